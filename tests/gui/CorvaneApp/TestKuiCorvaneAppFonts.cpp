// The main window's fixed-layout widgets at two font sizes: every text shows whole and no
// two parts of a line overlap, whatever the width of the user's fonts. And the picture the
// empty data area shows.

#include "gui/data-viewer/DataWindowFixture.h"

#include "gui/CorvaneApp/KuiElidedLabel.h"
#include "gui/data-viewer/KuiScaleWidget.h"
#include "gui/processors/progress/KuiProcProgressWidget.h"
#include "gui/processors/progress/KuiProgressExplorer.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFontMetricsF>
#include <QImage>
#include <QLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QRadioButton>
#include <QToolBar>

#include <algorithm>
#include <cmath>
#include <memory>

namespace {

// Width a text needs in a widget's font, rounded up.
int needed(const QWidget* widget, const QString& text)
{
    return int(std::ceil(QFontMetricsF(widget->font()).horizontalAdvance(text)));
}

std::string describe(const QWidget* widget)
{
    QString text;
    if (auto* label = qobject_cast<const QLabel*>(widget))
        text = label->text();
    else if (auto* edit = qobject_cast<const QLineEdit*>(widget))
        text = edit->text();
    else if (auto* button = qobject_cast<const QAbstractButton*>(widget))
        text = button->text();
    return (QString(widget->metaObject()->className()) + " \"" + text + "\"").toStdString();
}

class FontLayoutTest : public DataWindowTest, public ::testing::WithParamInterface<int>
{
protected:
    void SetUp() override
    {
        savedFont = QApplication::font();
        QFont font = savedFont;
        font.setPointSize(GetParam());
        QApplication::setFont(font);
        DataWindowTest::SetUp();
    }

    void TearDown() override
    {
        DataWindowTest::TearDown();
        QApplication::setFont(savedFont);
    }

    QFont savedFont;
};

} // namespace

// The bounds of a float cube ("[ 2495.21; 2708.75]") with their labels: each edit and label
// at least as wide as its text, side by side without overlap, inside the panel.
TEST_P(FontLayoutTest, ScaleWidgetShowsEveryPartWhole)
{
    auto data = spectratest::makeCube<float>(40, 30, 2, [](int p, int x, int y) {
        return 2495.21 + (2708.75 - 2495.21) * double(x + y + p) / double(39 + 29 + 1);
    });
    data->setName("float cube");
    manager->newCubeWindow(data);
    KuiScaleWidget* scale = KuiCorvaneApp::instance()->scaleWidget();
    scale->parentWidget()->show(); // the View Utility toolbar, hidden at the first start
    QCoreApplication::processEvents();
    ASSERT_TRUE(scale->isVisible());
    // The bounds come from the image feeder's thread.
    const auto shown = [scale](QLineEdit* edit) {
        const double value = edit->text().toDouble();
        return value >= 2495.0 && value <= 2709.0;
    };
    for (int waited = 0; waited < testsupport::kGenerousWaitMs && !(shown(scale->minimumEdit()) && shown(scale->maximumEdit())); waited += 10)
        QTest::qWait(10);
    ASSERT_TRUE(shown(scale->minimumEdit())) << scale->minimumEdit()->text().toStdString();
    ASSERT_TRUE(shown(scale->maximumEdit())) << scale->maximumEdit()->text().toStdString();
    EXPECT_TRUE(scale->maximumEdit()->text().contains('.'));
    QCoreApplication::processEvents(); // the layouts that the new texts asked for

    QWidget* panel = scale->minimumEdit()->parentWidget();
    QList<QWidget*> parts;
    for (QWidget* child : panel->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (child->isVisible() && (qobject_cast<QLabel*>(child) || qobject_cast<QLineEdit*>(child)))
            parts << child;
    }
    ASSERT_EQ(parts.size(), 9); // the icon, four labels, three edits, the closing bracket

    std::sort(parts.begin(), parts.end(), [](QWidget* a, QWidget* b) { return a->x() < b->x(); });
    for (int i = 0; i < parts.size(); ++i) {
        QWidget* part = parts[i];
        SCOPED_TRACE(describe(part));
        EXPECT_TRUE(panel->contentsRect().contains(part->geometry())) << part->x() << "+" << part->width();
        if (i > 0) {
            EXPECT_GT(part->x(), parts[i - 1]->geometry().right()) << describe(parts[i - 1]);
        }
        if (auto* label = qobject_cast<QLabel*>(part); label && !label->text().isEmpty()) {
            EXPECT_GE(label->width(), needed(label, label->text()));
        }
        // A line edit draws its text 2 pixels in on each side and scrolls it when it does not
        // fit with the cursor beside it.
        if (auto* edit = qobject_cast<QLineEdit*>(part)) {
            EXPECT_GE(edit->width(), needed(edit, edit->text()) + 4 + 2);
        }
    }
    // What the panel shows, the toolbar gives it.
    EXPECT_LE(scale->width(), scale->maximumWidth());
    EXPECT_GE(scale->width(), scale->minimumSizeHint().width());
}

// Every line of the Add to Graph dialog is as wide as its text and inside the dialog.
TEST_P(FontLayoutTest, AddToGraphDialogCutsNoText)
{
    std::unique_ptr<QDialog> dialog(KuiDataMgr::makeAddToGraphDialog());
    dialog->show();
    QCoreApplication::processEvents();
    EXPECT_GE(dialog->width(), 361);
    EXPECT_GE(dialog->height(), 211);
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize()); // a fixed size, as before
    const QRect inside = dialog->rect();
    for (const char* name : {"lblInvite", "rbNewGraph", "rbExistingGraph", "cbGraph", "cbLinkData", "buttonBox"}) {
        auto* widget = dialog->findChild<QWidget*>(name);
        ASSERT_TRUE(widget) << name;
        SCOPED_TRACE(describe(widget));
        EXPECT_TRUE(inside.contains(widget->geometry()));
        EXPECT_GE(widget->width(), widget->minimumSizeHint().width());
        EXPECT_GE(widget->height(), widget->sizeHint().height());
    }
    auto* link = dialog->findChild<QCheckBox*>("cbLinkData");
    EXPECT_GE(link->width(), link->sizeHint().width());
    EXPECT_GT(link->width(), needed(link, link->text()));
    auto* invite = dialog->findChild<QLabel*>("lblInvite");
    EXPECT_GE(invite->width(), needed(invite, invite->text()));
}

// A short step text shows whole in a row of the Progress dock, and the row is tall enough for
// the text above the bar.
TEST_P(FontLayoutTest, ProgressRowShowsAShortStepWhole)
{
    KuiProgressExplorer* explorer = KuiCorvaneApp::instance()->progressExplorer();
    ASSERT_TRUE(explorer);
    auto* row = new KuiProcProgressWidget(41);
    explorer->addProgressWidget(row);
    for (const QString& text : QStringList{"Saving data", "Saving Graph", "Extract Image"}) {
        SCOPED_TRACE(text.toStdString());
        row->slotSetProcessingMessage(text);
        QCoreApplication::processEvents();
        EXPECT_EQ(row->messageLabel()->text(), text);
        EXPECT_GE(row->messageLabel()->width(), needed(row->messageLabel(), text));
    }
    EXPECT_GE(row->messageLabel()->height(), row->messageLabel()->fontMetrics().height());
    EXPECT_GE(row->height(), row->layout()->minimumSize().height());
    explorer->removeProgressWidget(41);
}

INSTANTIATE_TEST_SUITE_P(TwoFontSizes, FontLayoutTest, ::testing::Values(9, 15));

// The picture of the empty data area: a stack of image planes drawn along the diagonal (so
// the same when mirrored on it, which no face is), at the size of the other pictures.
TEST(EmptyAreaPicture, IsAStackOfPlanesOfTheUsualSize)
{
    const QImage picture(":/backgroundLogo");
    ASSERT_FALSE(picture.isNull());
    EXPECT_EQ(picture.size(), QSize(160, 160));
    const QImage flipped = picture.transformed(QTransform(0, 1, 1, 0, 0, 0)); // mirrored on the diagonal
    int differing = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x)
            differing += qAbs(qGray(picture.pixel(x, y)) - qGray(flipped.pixel(x, y))) > 8 ? 1 : 0;
    EXPECT_LT(differing, picture.width()); // antialiasing aside, the same picture
}
