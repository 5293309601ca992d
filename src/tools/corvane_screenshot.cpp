// Renders Corvane's main window into a PNG file for the documentation:
//   corvane_screenshot <output.png> [program options]
// The window is built exactly as at start-up; the Data Explorer, View Info and the toolbars are
// shown as a user would arrange them.

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "util/KAppOptions.h"

#include <QApplication>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolBar>

#include <cstdio>

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        std::fprintf(stderr, "usage: corvane_screenshot <output.png> [options]\n");
        return 2;
    }
    parseCommandLine(arguments);
    KuiCorvaneApp::createInstance();
    KuiCorvaneApp* window = KuiCorvaneApp::instance();
    window->init();
    for (QToolBar* toolBar : window->findChildren<QToolBar*>())
        toolBar->show();
    for (const char* name : {" Data Explorer", " View Info"})
        window->findChild<QDockWidget*>(name)->show();
    window->resize(1280, 800);
    window->show();

    int result = 0;
    QTimer::singleShot(500, [&]() {
        if (!window->grab().save(arguments.at(1), "PNG")) {
            std::fprintf(stderr, "corvane_screenshot: cannot write %s\n", qPrintable(arguments.at(1)));
            result = 1;
        }
        app.quit();
    });
    app.exec();
    KuiCorvaneApp::deleteInstance();
    return result;
}
