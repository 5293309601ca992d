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
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiCorvaneMain.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "util/KLog.h"
#include "util/KThreadStart.h"

#include <QCoreApplication>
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

// Queued at the application's start, to run once the event loop does.
void playAtStart()
{
    if (qEnvironmentVariableIntValue("CORVANE_PLAYED_UNSAVED_CUBE") == 1)
        QMetaObject::invokeMethod(qApp, &showUnsavedCube, Qt::QueuedConnection);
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
