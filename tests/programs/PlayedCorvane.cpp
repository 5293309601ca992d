// The program as it starts and ends (runCorvane), with what a test plays in place of the system
// or of the user where neither can be made to do it:
// - CORVANE_PLAYED_ADDRESS_LIMIT (bytes): the address-space limit the program bounds its threads
//   to, in place of its own (none can be set on a sanitized program: the sanitizer maps terabytes
//   of shadow memory at its start);
// - CORVANE_REFUSE_A_POOL_THREAD=1: a thread of Qt's pool that the system refused, as when its
//   memory or threads have run out (Qt counts it as busy for good);
// - CORVANE_PLAYED_UNSAVED_CUBE=1: a cube never saved (256 x 256 x 16 pixels of 16 bits, 2 MiB
//   in a file), shown in a window of its own once the main window is, as a run's or a
//   processing's result is; the log then says "Played: an unsaved cube is shown."
// - CORVANE_PLAYED_LIVE_VIEW=NAME: once the main window is shown, the system NAME of the
//   description file given by --conffile is connected (its selection answered), every camera
//   window's exposure set to the camera's shortest and its live view started; the log then says
//   "Played: live view runs." Every question asked from then on is answered with its default.
// - CORVANE_PLAYED_EXIT_AFTER_MS=N: N ms after the live view started, File > Exit, as a user
//   would choose it.
// - CORVANE_PLAYED_POOL_REPORT=1: once the event loop runs, the log says "Played: Qt's pool has N
//   thread(s)." with the most threads Qt's global pool runs.
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiCorvaneMain.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "devices/camera/KcCamFactory.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KLog.h"
#include "util/KThreadStart.h"

#include <QAction>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialog>
#include <QToolButton>
#include <QThreadPool>
#include <QTimer>

namespace {

void showUnsavedCube()
{
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    if (!app || !app->isVisible()) {
        QTimer::singleShot(10, qApp, &showUnsavedCube);
        return;
    }
    constexpr int side = 256;
    QSharedPointer<KcCubeT<quint16>> cube(new KcCubeT<quint16>());
    for (int p = 0; p < 16; ++p) {
        QVector<quint16> pixels(side * side);
        for (int i = 0; i < pixels.size(); ++i)
            pixels[i] = quint16(p * 100 + i % side + i / side);
        cube->appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(side, side), {})));
    }
    cube->setName(QStringLiteral("played"));
    cube->setFileState(KcCube::FileNew);
    app->dataMgr()->newCubeWindow(cube);
    KLog::instance()->log(1, QStringLiteral("Played: an unsaved cube is shown."));
}

QAction* mainAction(const QString& text)
{
    for (QAction* candidate : KuiCorvaneApp::instance()->findChildren<QAction*>()) {
        if (candidate->text() == text)
            return candidate;
    }
    return nullptr;
}

void startLiveView()
{
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    if (!app || !app->isVisible()) {
        QTimer::singleShot(10, qApp, &startLiveView);
        return;
    }
    const QString system = qEnvironmentVariable("CORVANE_PLAYED_LIVE_VIEW");
    KuiDialogs::setResponder([system](const KuiDialogs::Request& request) {
        KuiDialogs::Answer reply;
        reply.button = request.defaultButton != QMessageBox::NoButton ? request.defaultButton : QMessageBox::Ok;
        if (request.kind == KuiDialogs::Kind::Dialog && request.dialog) {
            auto* combo = request.dialog->findChild<QComboBox*>();
            for (int i = 0; combo && i < combo->count(); ++i) {
                if (combo->itemText(i).endsWith(system)) {
                    combo->setCurrentIndex(i);
                    reply.dialogResult = QDialog::Accepted;
                }
            }
        }
        return reply;
    });
    QAction* connect = mainAction(QStringLiteral("Connect..."));
    if (!connect) {
        KLog::instance()->log(1, QStringLiteral("Played: no Connect... command."));
        return;
    }
    connect->trigger();
    int started = 0;
    for (KuiMdiChildCamera* window : app->findChildren<KuiMdiChildCamera*>()) {
        const QSharedPointer<KcProxyCamera> camera = window->getCameraProxy();
        QPair<double, double> range(0.0, 0.0);
        if (camera && camera->getExposureTimeRange(range) == 0)
            camera->setExposureTime(range.first);
        for (QToolButton* button : window->findChildren<QToolButton*>()) {
            if (button->isCheckable() && button->toolTip().startsWith(QStringLiteral("Start/stop continuous"))) {
                button->click();
                ++started;
            }
        }
    }
    KLog::instance()->log(1, started > 0 ? QStringLiteral("Played: live view runs.")
                                         : QStringLiteral("Played: no camera window to start."));
    bool timed = false;
    const int exitAfterMs = qEnvironmentVariable("CORVANE_PLAYED_EXIT_AFTER_MS").toInt(&timed);
    if (timed && exitAfterMs >= 0) {
        QTimer::singleShot(exitAfterMs, qApp, [] {
            if (QAction* exit = mainAction(QStringLiteral("Exit")))
                exit->trigger();
        });
    }
}

void reportPool()
{
    KLog::instance()->log(1, QStringLiteral("Played: Qt's pool has %1 thread(s).")
                                 .arg(QThreadPool::globalInstance()->maxThreadCount()));
}

// Queued at the application's start, to run once the event loop does.
void playAtStart()
{
    if (qEnvironmentVariableIntValue("CORVANE_PLAYED_POOL_REPORT") == 1)
        QMetaObject::invokeMethod(qApp, &reportPool, Qt::QueuedConnection);
    if (qEnvironmentVariableIntValue("CORVANE_PLAYED_UNSAVED_CUBE") == 1)
        QMetaObject::invokeMethod(qApp, &showUnsavedCube, Qt::QueuedConnection);
    if (!qEnvironmentVariable("CORVANE_PLAYED_LIVE_VIEW").isEmpty()) {
        KcCamFactory::setPluginFolder(QStringLiteral(CORVANE_CAMERA_PLUGIN_DIR));
        QMetaObject::invokeMethod(qApp, &startLiveView, Qt::QueuedConnection);
    }
}

} // namespace

Q_COREAPP_STARTUP_FUNCTION(playAtStart)

int main(int argc, char** argv)
{
    bool played = false;
    const qint64 limit = qEnvironmentVariable("CORVANE_PLAYED_ADDRESS_LIMIT").toLongLong(&played);
    if (qEnvironmentVariableIntValue("CORVANE_REFUSE_A_POOL_THREAD") == 1) {
        QThreadPool* pool = QThreadPool::globalInstance();
        pool->setStackSize(1); // a stack size the system does not take: the thread's start fails
        KThreadStart::startOnPool(*pool, [] {});
        pool->setStackSize(0);
    }
    return runCorvane(argc, argv, played ? limit : -2);
}
