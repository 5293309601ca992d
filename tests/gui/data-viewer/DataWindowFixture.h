/*
 * Gives tests a running main window whose dialogs answer themselves. SetUp opens the window and
 * installs the answer callback, which reads click and standardAnswer when a dialog appears, so a
 * test sets them before the action that asks. Message box texts and formats pile up in boxTexts
 * and boxFormats in the order shown.
 */
#ifndef DATAWINDOWFIXTURE_H
#define DATAWINDOWFIXTURE_H

#include "components/processor/SpectraTestSupport.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/MainWindowFixture.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"

#include <QAbstractButton>
#include <QMessageBox>
#include <QTest>

// A main window with its data manager, cubes made in memory, and message boxes answered
// by clicking the button with a given text.
class DataWindowTest : public MainWindowTest
{
protected:
    void SetUp() override
    {
        MainWindowTest::SetUp();
        openWindow();
        manager = KuiCorvaneApp::instance()->dataMgr();
        KuiCorvaneApp::instance()->resize(1000, 800);
        KuiCorvaneApp::instance()->show();
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
                boxTexts << box->text();
                boxFormats << box->textFormat();
                // The '&' that marks a shortcut is dropped first, so "&Cancel" matches "Cancel".
                // If no button matches, none is clicked and the untouched reply is returned.
                for (QAbstractButton* button : box->buttons())
                    if (button->text().remove('&') == click)
                        button->click();
            } else {
                reply.button = standardAnswer;
            }
            return reply;
        };
    }

    static KcCubePtr cube(int width, int height, int planes, const QString& name, int fileState = 0,
                          const std::function<double(int, int, int)>& value = nullptr,
                          const std::function<QMap<QString, QVariant>(int)>& info = nullptr)
    {
        // Without a value function a pixel is p * 100 + x + y, so plane 1 at x 2, y 3 holds 105.
        auto made = spectratest::makeCube<quint16>(
            width, height, planes, value ? value : [](int p, int x, int y) { return p * 100 + x + y; }, info);
        made->setName(name);
        made->setFileState(fileState);
        return made;
    }

    KuiMdiChildCube* cubeWindow(int id) const { return qobject_cast<KuiMdiChildCube*>(manager->mdiChildById(id)); }

    void closeAndSettle(int id)
    {
        manager->closeMdi(id);
        QCoreApplication::processEvents();
        // processEvents does not deliver deferred deletes posted at this loop level, so they are
        // sent explicitly.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    KuiDataMgr* manager = nullptr;
    QString click = "Cancel";
    QMessageBox::StandardButton standardAnswer = QMessageBox::Ok;
    QStringList boxTexts;
    QList<Qt::TextFormat> boxFormats;
};

#endif // DATAWINDOWFIXTURE_H
