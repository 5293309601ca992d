#include "KuiCorvaneMain.h"

#include "KuiCorvaneApp.h"
#include "util/KAppOptions.h"
#include "util/KSafeWrite.h"

#include <QApplication>

int runCorvane(int argc, char** argv)
{
    ignoreFileSizeSignal();
    QApplication app(argc, argv);
    parseCommandLine(app.arguments());
    KuiCorvaneApp::createInstance();
    KuiCorvaneApp::instance()->init();
    KuiCorvaneApp::instance()->show();
    app.exec();
    KuiCorvaneApp::deleteInstance();
    return 0;
}
