// Renders Corvane's main window into a PNG file for the documentation:
//   corvane_screenshot <output.png> [program options]
// The window is built exactly as at start-up; the Data Explorer, View Info and the toolbars are
// shown as a user would arrange them.

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "util/KAppOptions.h"

#include <QApplication>
#include <QDockWidget>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolBar>

#include <cmath>
#include <cstdio>

namespace {
// Example data: 40 planes from 450 to 840 nm of a 320 x 240 scene with two spots whose
// brightness follows two spectra.
KcCubeCPtr exampleCube()
{
    QSharedPointer<KcCubeT<quint16>> cube(new KcCubeT<quint16>());
    const int w = 320, h = 240;
    for (int p = 0; p < 40; ++p) {
        const double nm = 450.0 + 10.0 * p;
        const double a = std::exp(-std::pow((nm - 550.0) / 60.0, 2.0));
        const double b = std::exp(-std::pow((nm - 700.0) / 80.0, 2.0));
        QVector<quint16> pixels(w * h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                const double d1 = std::hypot(x - 100.0, y - 110.0) / 45.0;
                const double d2 = std::hypot(x - 220.0, y - 130.0) / 60.0;
                pixels[x + y * w] = quint16(2000 + 40000 * a * std::exp(-d1 * d1) + 30000 * b * std::exp(-d2 * d2)
                                            + 300 * std::sin(x * 0.2) * std::cos(y * 0.15));
            }
        cube->appendImage(KcImageT<quint16>(pixels, KcImageInfo(QSize(w, h), {{"Wavelength", nm}})));
    }
    cube->setName("leaf sample");
    cube->setInfoString("Cube/ZAxis/Key", "Wavelength");
    cube->setFileState(2);
    return cube;
}
}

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

    // A cube shown as the Open command shows it: the file named by
    // CORVANE_SCREENSHOT_CUBE, else the example cube, shown at its 14th plane with a selection.
    KuiDataMgr* manager = window->dataMgr();
    const QByteArray file = qgetenv("CORVANE_SCREENSHOT_CUBE");
    if (!file.isEmpty()) {
        window->processorWorker()->slotOpenFiles({QString::fromLocal8Bit(file)});
    } else {
        const int id = manager->newCubeWindow(exampleCube());
        if (auto* cubeWindow = qobject_cast<KuiMdiChildCube*>(manager->mdiChildById(id))) {
            cubeWindow->imageSlider()->setValue(14);
            // The selection goes on once the first picture has arrived (a new image size clears it).
            QTimer::singleShot(1000, cubeWindow, [cubeWindow] {
                QVector<QPoint> spot;
                for (int x = 195; x < 245; ++x)
                    for (int y = 110; y < 150; ++y)
                        spot << QPoint(x, y);
                cubeWindow->imageDisplay()->setSelection(spot, SelectionReplace);
                cubeWindow->slotCreateSpectrumTarget(cubeWindow->imageDisplay()->surface(), QPoint(100, 110),
                                                     Qt::green);
            });
        }
    }

    int result = 0;
    QTimer::singleShot(2000, [&]() {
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
