/*
 * Checks the table that lists a graph's curves, from the container through model and delegate to
 * the view. The fixture joins the parts: a change of the curve list makes the model announce a new
 * layout, and edits made through the model or the view are checked on the curves themselves.
 * Dialogs raised on the way are answered by a responder, so no test waits for a user. Clipboard
 * text is made by a static function and is tested without a table.
 */
#include "gui/CorvaneApp/KuiDialogs.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/KuiGraphStyleDialog.h"
#include "gui/data-viewer/KuiSymbolComboBox.h"
#include "gui/data-viewer/KuiGraphTreeDelegate.h"
#include "gui/data-viewer/KuiGraphTreeModel.h"
#include "gui/data-viewer/KuiGraphTreeView.h"

#include "data/KcSpectrum.h"

#include <QHeaderView>
#include <QLineEdit>
#include <QSpinBox>
#include <QComboBox>
#include <QSignalSpy>
#include <QTest>

#include <gtest/gtest.h>

namespace {

KcSpectrumCPtr spectrumOf(const QString& name, const QVector<QPointF>& points = {{1.0, 2.0}})
{
    KcSpectrumPtr spectrum(new KcSpectrum(points));
    spectrum->setName(name);
    return spectrum;
}

// Returns a bare pointer that the caller must place: the clipboard test keeps it in a unique_ptr,
// the table tests pass it to graph.append. It stays null if create sets nothing.
KuiGraphData* plainCurve(const QString& name, const QVector<QPointF>& points = {{1.0, 2.0}})
{
    KuiGraphData* curve = nullptr;
    KuiGraphData::create(spectrumOf(name, points), &curve);
    return curve;
}

// A graph of curves with its table; every question is recorded and answered OK.
class GraphTreeTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The model keeps working on this graph, so curves appended later in a test show up
        // without a new model.
        model.reset(new KuiGraphTreeModel(&graph));
        view.setModel(model.get());
        view.setItemDelegate(new KuiGraphTreeDelegate(&view, &view));
        // The model is the connection's context object, so the connection ends with the model and
        // the lambda cannot run on a deleted one.
        QObject::connect(&graph, &KuiGraphContainer::sigPlotListChanged, model.get(),
                         [this] { emit model->layoutChanged(); });
    }

    // The order of these members matters: they are destroyed in reverse, so the view goes before
    // its model, and the model before the graph it was built on.
    KuiGraphContainer graph;
    std::unique_ptr<KuiGraphTreeModel> model;
    KuiGraphTreeView view;
    QStringList questions;
    // Stores title and text joined by "|", the form the renaming test compares. Declared after
    // questions, so it is gone before the list it writes to.
    KuiScopedDialogResponder responder{[this](const KuiDialogs::Request& request) {
        questions << request.title + "|" + request.text;
        return KuiDialogs::Answer();
    }};
};

} // namespace

TEST(GraphTreeText, ClipboardTextOfPoints)
{
    // A point gives one line, x, tab, y, with a newline after the last one too. Numbers take the
    // fewest digits that read back as the same double: 0.1 stays "0.1", but 0.1 + 0.2 needs 17
    // digits.
    const struct {
        const char* name;
        QVector<QPointF> points;
        const char* text;
    } cases[] = {
        {"two points", {{1, 2.5}, {2, 1e-20}}, "1\t2.5\n2\t1e-20\n"},
        {"shortest exact form", {{0.1, 1.0 / 3.0}}, "0.1\t0.3333333333333333\n"},
        {"seventeen digits when needed", {{0.1 + 0.2, 1}}, "0.30000000000000004\t1\n"},
        {"negative and large", {{-400.25, 123456789012.5}}, "-400.25\t123456789012.5\n"},
        {"no point", {}, ""},
    };
    for (const auto& c : cases) {
        std::unique_ptr<KuiGraphData> curve(plainCurve("c", c.points));
        EXPECT_EQ(KuiGraphTreeView::pointsText(curve.get()), QString(c.text)) << c.name;
    }
    // A null curve is accepted and gives an empty text.
    EXPECT_EQ(KuiGraphTreeView::pointsText(nullptr), QString());
}

TEST_F(GraphTreeTest, SizeHintGrowsWithTheRowsUpTo400)
{
    const int header = view.header()->height();
    // The height is the header plus 66 plus 22 per curve: 5 curves give 66 + 110 = 176. With 20 it
    // would be 506 and the header, so the limit of 400 applies.
    const struct {
        int curves;
        int height;
    } cases[] = {{0, header + 66}, {1, header + 88}, {5, header + 176}, {20, 400}};
    for (const auto& c : cases) {
        // Adjusts the one graph to the wanted number of curves, so the same view must give a new
        // hint after the list changes.
        while (graph.count() > c.curves)
            graph.remove(0);
        while (graph.count() < c.curves)
            graph.append(plainCurve(QString("c%1").arg(graph.count())));
        EXPECT_EQ(view.sizeHint().height(), qMin(c.height, 400)) << c.curves;
    }
}

TEST_F(GraphTreeTest, ModelShowsNamesStylesInfoAndVisibility)
{
    KuiGraphContainer none;
    // A model without a container has no rows and no valid index, and a refresh of a row that does
    // not exist must send no signal.
    KuiGraphTreeModel empty(nullptr);
    EXPECT_EQ(empty.rowCount(), 0);
    EXPECT_FALSE(empty.index(0, 0).isValid());
    QSignalSpy emptyChanged(&empty, &QAbstractItemModel::dataChanged);
    empty.slotRefreshName(0);
    EXPECT_EQ(emptyChanged.count(), 0);

    graph.append(plainCurve("first"));
    ASSERT_EQ(model->rowCount(), 1);
    EXPECT_EQ(model->columnCount(), 4);
    EXPECT_FALSE(model->index(1, 0).isValid());
    EXPECT_FALSE(model->index(0, 4).isValid());
    EXPECT_EQ(model->data(model->index(0, 0)).toString(), "first");
    // The edit role carries a t_GraphNameRow, the name with its linked flag, where the display
    // role gives the plain name.
    const t_GraphNameRow row = model->data(model->index(0, 0), Qt::EditRole).value<t_GraphNameRow>();
    EXPECT_FALSE(row.linked);
    EXPECT_EQ(row.name, "first");
    EXPECT_EQ(model->data(model->index(0, 1)).value<t_GraphDataStyle>(), graph.at(0)->style());
    EXPECT_EQ(model->data(model->index(0, 3), Qt::CheckStateRole).toInt(), int(Qt::Checked));
    EXPECT_EQ(model->headerData(2, Qt::Horizontal).toString(), "Info");
    EXPECT_TRUE(model->flags(model->index(0, 3)).testFlag(Qt::ItemIsUserCheckable));
    // The visibility cell is switched by its check box, so it must not open an editor as well.
    EXPECT_FALSE(model->flags(model->index(0, 3)).testFlag(Qt::ItemIsEditable));

    // The check box hides and shows the curve.
    EXPECT_TRUE(model->setData(model->index(0, 3), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_FALSE(graph.at(0)->isVisible());
    EXPECT_EQ(model->data(model->index(0, 3), Qt::CheckStateRole).toInt(), int(Qt::Unchecked));
    // The same Unchecked value a second time shows the curve again: the call flips the visibility
    // instead of storing the value passed.
    EXPECT_TRUE(model->setData(model->index(0, 3), Qt::Unchecked, Qt::CheckStateRole));
    EXPECT_TRUE(graph.at(0)->isVisible());
    // Wrong roles change nothing.
    EXPECT_FALSE(model->setData(model->index(0, 3), true, Qt::EditRole));
    EXPECT_FALSE(model->setData(model->index(0, 0), "other", Qt::DisplayRole));
    EXPECT_EQ(graph.at(0)->name(), "first");
}

TEST_F(GraphTreeTest, RenamingKeepsNamesNeverEmpty)
{
    graph.append(plainCurve("first"));
    QSignalSpy changed(model.get(), &QAbstractItemModel::dataChanged);
    // The cases run in order on one curve, so name and questions are the state after all cases so
    // far. A refused value keeps "from row" and adds one question.
    const struct {
        QVariant value;
        bool accepted;
        const char* name;
        int questions;
    } cases[] = {
        {QString("renamed"), true, "renamed", 0},
        {QVariant::fromValue(t_GraphNameRow{false, "from row"}), true, "from row", 0},
        {QString(""), false, "from row", 1},
        {QVariant::fromValue(t_GraphNameRow{true, ""}), false, "from row", 2},
        {QString("from row"), true, "from row", 2}, // same name: accepted, nothing renamed
    };
    for (const auto& c : cases) {
        EXPECT_EQ(model->setData(model->index(0, 0), c.value, Qt::EditRole), c.accepted) << c.name;
        EXPECT_EQ(graph.at(0)->name(), c.name);
        EXPECT_EQ(questions.size(), c.questions) << c.name;
    }
    EXPECT_EQ(questions.last(), "Invalid name|The name cannot be empty");
    // As many changes as accepted values, the unchanged name included; the two refusals send none.
    EXPECT_EQ(changed.count(), 3);
}

TEST_F(GraphTreeTest, DeleteKeyRemovesOnlyOneSelectedCurve)
{
    graph.append(plainCurve("a"));
    graph.append(plainCurve("b"));
    view.show();
    // Nothing selected: nothing removed, and the key is consumed.
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier);
    // Sent directly because the test has to read the accepted flag from the event afterwards,
    // which keyClick would keep to itself.
    QCoreApplication::sendEvent(&view, &press);
    EXPECT_TRUE(press.isAccepted());
    EXPECT_EQ(graph.count(), 2);
    // Picks the second row, so the curve left over shows that the chosen one was removed and not
    // simply the first.
    view.setCurrentIndex(model->index(1, 0));
    QTest::keyClick(&view, Qt::Key_Delete);
    ASSERT_EQ(graph.count(), 1);
    EXPECT_EQ(graph.at(0)->name(), "a");
    EXPECT_EQ(model->rowCount(), 1);
}

TEST_F(GraphTreeTest, EditorsForTextCellsOnly)
{
    graph.append(plainCurve("a"));
    KuiGraphTreeDelegate delegate(&view);
    // Parent of the editors. It is declared before the pointers that own them, so they are deleted
    // first and the parent has no children left to delete.
    QWidget parent;
    QStyleOptionViewItem option;
    std::unique_ptr<QWidget> name(delegate.createEditor(&parent, option, model->index(0, 0)));
    std::unique_ptr<QWidget> style(delegate.createEditor(&parent, option, model->index(0, 1)));
    std::unique_ptr<QWidget> info(delegate.createEditor(&parent, option, model->index(0, 2)));
    ASSERT_TRUE(qobject_cast<QLineEdit*>(name.get()));
    // A style has no editor in the cell; a double click opens the style dialog for it instead.
    EXPECT_EQ(style, nullptr);
    ASSERT_TRUE(qobject_cast<QLineEdit*>(info.get()));
    delegate.setEditorData(name.get(), model->index(0, 0));
    EXPECT_EQ(static_cast<QLineEdit*>(name.get())->text(), "a");
    static_cast<QLineEdit*>(info.get())->setText("note");
    // Takes the text out of the editor and writes it through the model, so the note must arrive at
    // the curve itself.
    delegate.setModelData(info.get(), model.get(), model->index(0, 2));
    EXPECT_EQ(graph.at(0)->info(), "note");
}

TEST_F(GraphTreeTest, StyleCellOpensTheStyleDialogAndAppliesEachChange)
{
    graph.append(plainCurve("a"));
    int dialogs = 0;
    // Answers in place of the user while slotDoubleClicked has the dialog open. Requests for other
    // dialogs get a default answer and are not counted.
    KuiScopedDialogResponder styleResponder([&](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        auto* dialog = qobject_cast<KuiGraphStyleDialog*>(request.dialog);
        if (!dialog)
            return reply;
        ++dialogs;
        // The dialog must open with the curve's present style, or its first change would overwrite
        // the other settings.
        EXPECT_EQ(dialog->style(), graph.at(0)->style());
        dialog->widthBox()->setValue(7);
        dialog->symbolBox()->setCurrentIndex(1);
        reply.dialogResult = QDialog::Accepted;
        return reply;
    });
    const t_GraphDataStyle before = graph.at(0)->style();
    // Name and info cells open no style dialog.
    view.slotDoubleClicked(model->index(0, 0));
    view.slotDoubleClicked(model->index(0, 2));
    EXPECT_EQ(dialogs, 0);
    view.slotDoubleClicked(model->index(0, 1));
    EXPECT_EQ(dialogs, 1);
    const t_GraphDataStyle after = graph.at(0)->style();
    EXPECT_EQ(after.penWidth, 7);
    // Entry 1 of the symbol box is Ellipse, whose Qwt value is 0.
    EXPECT_EQ(after.symbolStyle, 0);
    // A setting that was not touched in the dialog keeps its old value.
    EXPECT_EQ(after.color, before.color);
    // Changes reported after the dialog closed reach nothing.
    view.slotStyleChanged(t_GraphDataStyle());
    EXPECT_EQ(graph.at(0)->style(), after);
}
