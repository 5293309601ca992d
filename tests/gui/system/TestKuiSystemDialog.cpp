// The system selection dialog and its list model, run through the dialog seam.

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/system/KuiSystemDialog.h"
#include "gui/system/KuiSystemDialogModel.h"
#include "gui/TextFit.h"

#include <QComboBox>
#include <QAbstractItemView>
#include <QDialogButtonBox>
#include <QImage>
#include <QPainter>
#include <QPushButton>

#include <gtest/gtest.h>

namespace {

const QList<KcComponentId> systems = {KcComponentId("Devices/a.xml", "Bench", "Bench", ComponentSystem, ""),
                                      KcComponentId("b.xml", "Cam", "Cam", ComponentCamera, "VirtualCam")};

QStringList entries(const QComboBox* combo)
{
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts << combo->itemText(i);
    return texts;
}

} // namespace

TEST(KuiSystemDialog, LayoutEntriesAndOkButton)
{
    KuiSystemDialog dialog(systems, true);
    EXPECT_EQ(dialog.windowTitle(), "Connect To System");
    EXPECT_EQ(dialog.minimumHeight(), 110);
    EXPECT_EQ(dialog.maximumHeight(), 110);
    auto* combo = dialog.findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    EXPECT_NE(qobject_cast<KuiSystemDialogModel*>(combo->model()), nullptr);
    EXPECT_EQ(entries(combo), QStringList({"[System]\tBench", "[Camera]\tCam"}));
    QPushButton* ok = dialog.findChild<QDialogButtonBox*>()->button(QDialogButtonBox::Ok);
    EXPECT_TRUE(ok->isEnabled());
    EXPECT_EQ(dialog.selectedSystem(), systems.at(0));
    combo->setCurrentIndex(1);
    EXPECT_EQ(dialog.selectedSystem(), systems.at(1));
    combo->setCurrentIndex(-1);
    EXPECT_FALSE(ok->isEnabled());
    EXPECT_EQ(dialog.selectedSystem(), KcComponentId());

    KuiSystemDialog disconnect(systems, false);
    EXPECT_EQ(disconnect.windowTitle(), "System To Disconnect");
}

TEST(KuiSystemDialog, ChoiceThroughTheDialogSeam)
{
    KuiSystemDialog dialog(systems, true);
    const KuiDialogs::Responder previous = KuiDialogs::setResponder([](const KuiDialogs::Request& request) {
        KuiDialogs::Answer answer;
        if (request.kind == KuiDialogs::Kind::Dialog && request.dialog) {
            request.dialog->findChild<QComboBox*>()->setCurrentIndex(1);
            answer.dialogResult = QDialog::Accepted;
        }
        return answer;
    });
    const int result = KuiDialogs::exec(&dialog);
    KuiDialogs::setResponder(previous);
    EXPECT_EQ(result, QDialog::Accepted);
    EXPECT_EQ(dialog.selectedSystem(), systems.at(1));
}

// The box and its list are as wide as the longest entry in the font at hand (its tab
// expanded in the list): no system's name is cut.
TEST(KuiSystemDialog, EntriesAreShownWhole)
{
    const QList<KcComponentId> shipped = {
        KcComponentId("a.xml", "SimulatedAchromaticImager", "SimulatedAchromaticImager", ComponentSystem, ""),
        KcComponentId("b.xml", "SimulatedImagerPowerMeter", "SimulatedImagerPowerMeter", ComponentSystem, ""),
        KcComponentId("c.xml", "Cam", "Cam", ComponentCamera, "VirtualCam")};
    KuiSystemDialog dialog(shipped, true);
    dialog.show();
    auto* combo = dialog.findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    EXPECT_EQ(textfit::cutComboItems(*combo), QStringList());
    EXPECT_TRUE(textfit::popupFits(*combo));
    EXPECT_EQ(dialog.height(), 110);
}

// The popup draws each entry's type and name in two columns: a name starts at the same place
// whatever the length of the type before it (a tab stop put a spectrometer's name one stop
// further than a system's), and the row is as wide as it is drawn.
TEST(KuiSystemDialog, NamesStartInOneColumnWhateverTheType)
{
    const QList<KcComponentId> mixed = {KcComponentId("a.xml", "Same", "Same", ComponentSpectrometer, ""),
                                        KcComponentId("b.xml", "Same", "Same", ComponentSystem, "")};
    KuiSystemDialog dialog(mixed, true);
    auto* combo = dialog.findChild<QComboBox*>();
    ASSERT_NE(combo, nullptr);
    ASSERT_EQ(entries(combo), QStringList({"[Spectrometer]\tSame", "[System]\tSame"}));
    QAbstractItemView* view = combo->view();
    QList<int> inkEnds;
    for (int row = 0; row < combo->count(); ++row) {
        QStyleOptionViewItem option;
        option.initFrom(view);
        option.state |= QStyle::State_Enabled;
        option.font = view->font();
        option.fontMetrics = QFontMetrics(view->font());
        const QModelIndex index = combo->model()->index(row, 0);
        const QSize hint = combo->itemDelegate()->sizeHint(option, index);
        option.rect = QRect(QPoint(0, 0), QSize(600, hint.height()));
        QImage image(option.rect.size(), QImage::Format_RGB32);
        image.fill(Qt::white);
        QPainter painter(&image);
        combo->itemDelegate()->paint(&painter, option, index);
        painter.end();
        // The names are the same: where the ink ends tells where each name was drawn.
        int end = -1;
        for (int x = image.width() - 1; x >= 0 && end < 0; --x)
            for (int y = 0; y < image.height() && end < 0; ++y)
                if (image.pixel(x, y) != image.pixel(image.width() - 1, 0))
                    end = x;
        ASSERT_GT(end, 0) << row;
        EXPECT_GT(hint.width(), end) << "row " << row << " is drawn past its width";
        inkEnds << end;
    }
    EXPECT_EQ(inkEnds.at(0), inkEnds.at(1));
}

TEST(KuiSystemDialogModel, ConnectedEntriesCannotBeChosen)
{
    KuiSystemDialogModel model;
    model.setStringList({"[Camera]\tCam   ** Connected **", "[Camera]\tCam  ** Connected **",
                         "[Camera]\tCam   ** connected **", "[Camera]\tOther"});
    EXPECT_EQ(model.flags(model.index(0)), Qt::NoItemFlags);
    for (int row : {1, 2, 3})
        EXPECT_EQ(model.flags(model.index(row)), Qt::ItemIsSelectable | Qt::ItemIsEnabled) << row;
}
