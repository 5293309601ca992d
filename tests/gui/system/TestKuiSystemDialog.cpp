// The system selection dialog and its list model, run through the dialog seam.

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/system/KuiSystemDialog.h"
#include "gui/system/KuiSystemDialogModel.h"
#include "gui/TextFit.h"

#include <QComboBox>
#include <QDialogButtonBox>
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

TEST(KuiSystemDialogModel, ConnectedEntriesCannotBeChosen)
{
    KuiSystemDialogModel model;
    model.setStringList({"[Camera]\tCam   ** Connected **", "[Camera]\tCam  ** Connected **",
                         "[Camera]\tCam   ** connected **", "[Camera]\tOther"});
    EXPECT_EQ(model.flags(model.index(0)), Qt::NoItemFlags);
    for (int row : {1, 2, 3})
        EXPECT_EQ(model.flags(model.index(row)), Qt::ItemIsSelectable | Qt::ItemIsEnabled) << row;
}
