#include "KuiCorvaneMain.h"

#include "KuiCorvaneApp.h"
#include "KuiTerminationSignals.h"
#include "util/KAppOptions.h"
#include "util/KSafeWrite.h"

#include <QApplication>

int runCorvane(int argc, char** argv)
{
    ignoreFileSizeSignal();
    QApplication app(argc, argv);
    parseCommandLine(app.arguments());
    // Told to end (logout, kill, Ctrl+C in the terminal), the program ends as File > Exit
    // ends it, without questions; the workspace is saved below. Installed first, so that a
    // signal during the start waits for the event loop instead of killing the program.
    KuiTerminationSignals termination;
    KuiCorvaneApp::createInstance();
    KuiCorvaneApp::instance()->init();
    QObject::connect(&termination, &KuiTerminationSignals::sigTerminationRequested, KuiCorvaneApp::instance(),
                     &KuiCorvaneApp::slotCloseWithoutQuestions);
    QObject::connect(KuiCorvaneApp::instance(), &KuiCorvaneApp::sigClosedWithoutQuestions, &app,
                     &QCoreApplication::quit, Qt::QueuedConnection);
    KuiCorvaneApp::instance()->show();
    app.exec();
    KuiCorvaneApp::deleteInstance();
    return 0;
}
