// Renders Corvane's main window into a PNG file for the documentation:
//   corvane_screenshot <output.png> [program options]
// The window is built exactly as at start-up; the Data Explorer, View Info, Scale Histogram and the toolbars are
// shown as a user would arrange them. With CORVANE_SCREENSHOT_SYSTEM naming a system description, its first system
// is connected instead of showing a cube: its System dock, and its camera windows with a snapshot (with
// CORVANE_SCREENSHOT_VIDEO=1, running video). With CORVANE_SCREENSHOT_PATCHES listing patches of the simulated scene
// ("2,5"), the cube of CORVANE_SCREENSHOT_CUBE opens beside a graph of those patches' mean spectra.

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "devices/KcSimulatedScene.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/KuiTarget.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "util/KAppOptions.h"
#include "description/KcDataConverter.h"

#include <QApplication>
#include <QDockWidget>
#include <QMenu>
#include <QMdiSubWindow>
#include <QMenuBar>
#include <QPainter>
#include <QPixmap>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>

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

// Connects the first system of the description file and takes a snapshot in each of its camera
// windows, tiled; false when no system could be connected.
bool showConnectedSystem(KuiCorvaneApp* window, const QString& file)
{
    const QList<KcComponentId> systems = KcDataConverter::listSystems(file);
    if (systems.isEmpty() || window->connectSystem(systems.first()) != 0)
        return false;
    KuiDataMgr* manager = window->dataMgr();
    manager->mdiArea()->tileSubWindows();
    for (int id : manager->mdiIdsByType(KObjectType::Camera)) {
        auto* camera = qobject_cast<KuiMdiChildCamera*>(manager->mdiChildById(id));
        if (!camera)
            continue;
        if (qgetenv("CORVANE_SCREENSHOT_VIDEO") == "1")
            camera->videoToggle()->click(); // as the user starts it
        else
            camera->slotSnap();
        // Fitted once the frame has arrived (the first picture sets the image size).
        QTimer::singleShot(1500, camera, [camera] { camera->zoomFit(); });
    }
    return true;
}

// Side by side: the cube window on the left, the graph on the right; the cube fitted, and the
// view tools following the cube window as on a new activation, selection included.
void showSideBySide(KuiCorvaneApp* window, KuiMdiChildCube* cubeWindow, int graphId)
{
    KuiDataMgr* manager = window->dataMgr();
    QMdiSubWindow* cubeSub = manager->subWindowById(cubeWindow->getId());
    QMdiSubWindow* graphSub = manager->subWindowById(graphId);
    const QSize area = manager->mdiArea()->viewport()->size();
    cubeSub->setGeometry(0, 0, area.width() / 2, area.height());
    graphSub->setGeometry(area.width() / 2, 0, area.width() - area.width() / 2, area.height());
    cubeWindow->zoomFit();
    manager->mdiArea()->setActiveSubWindow(cubeSub);
    window->slotChangeSubWindow(cubeSub);
}

// The cube window beside a graph of the mean spectra of the listed patches of the simulated
// scene, shown at the plane nearest 550 nm with the last patch selected; false without a cube
// window.
bool showPatchSpectra(KuiCorvaneApp* window, const QList<int>& patches)
{
    KuiDataMgr* manager = window->dataMgr();
    const QList<int> cubes = manager->mdiIdsByType(KObjectType::Cube);
    auto* cubeWindow = cubes.isEmpty() ? nullptr : qobject_cast<KuiMdiChildCube*>(manager->mdiChildById(cubes.last()));
    if (!cubeWindow || !cubeWindow->getData())
        return false;
    const KcCubeCPtr cube = cubeWindow->getData();
    int plane = 0;
    double nearest = 1e9;
    for (int k = 0; k < cube->getImageCount(); ++k) {
        double nm = 0.0;
        if (cube->getImageInfoDouble(k, "Wavelength", nm) == 0 && std::fabs(nm - 550.0) < nearest) {
            nearest = std::fabs(nm - 550.0);
            plane = k;
        }
    }
    cubeWindow->imageSlider()->setValue(plane);
    QSize size;
    cube->getImageSize(plane, size);
    const int graphId = manager->newGraphWindow(nullptr);
    KuiMdiChildGraph* graph = manager->graphWindowById(graphId);
    if (!graph)
        return true;
    for (int patch : patches) {
        const QRect r = KcSimulatedScene::patchRect(patch, size).adjusted(4, 4, -4, -4);
        QVector<QPoint> spot;
        for (int y = r.top(); y <= r.bottom(); ++y)
            for (int x = r.left(); x <= r.right(); ++x)
                spot << QPoint(x, y);
        cubeWindow->imageDisplay()->setSelection(spot, SelectionReplace);
        KuiGraphData* mean = nullptr;
        if (KuiGraphData::createForSelection(cube, plane, cubeWindow->getSelectionUi(), GraphSelectionSpectrum, false,
                                             &mean)
            == 0) {
            mean->setName(QStringLiteral("Patch %1 (mean)").arg(patch));
            // A colour of its own for each patch's curve.
            t_GraphDataStyle style = mean->style();
            style.color = patch == patches.first() ? QColor(Qt::darkGreen) : QColor(Qt::blue);
            mean->setStyle(style);
            graph->addGraphData(mean);
        }
    }
    graph->slotSetGraphTitle(QStringLiteral("Simulated scene: patch spectra"));
    showSideBySide(window, cubeWindow, graphId);
    return true;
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
    for (const char* name : {" Data Explorer", " View Info", " Scale Histogram"})
        window->findChild<QDockWidget*>(name)->show();
    window->resize(1280, 800);
    window->show();
    // The bottom docks at the height of the histogram's own size hint, leaving room for the cube.
    window->resizeDocks({window->findChild<QDockWidget*>(" Scale Histogram")}, {250}, Qt::Vertical);

    // A cube shown as the Open command shows it: the file named by CORVANE_SCREENSHOT_CUBE, else
    // the example cube, shown at its 14th plane with a selection and a pixel target, beside a graph
    // window with the target's spectrum (added as a drop of the target adds it) and the
    // selection's mean spectrum.
    KuiDataMgr* manager = window->dataMgr();
    const QByteArray file = qgetenv("CORVANE_SCREENSHOT_CUBE");
    const QByteArray systemFile = qgetenv("CORVANE_SCREENSHOT_SYSTEM");
    if (!systemFile.isEmpty()) {
        if (!showConnectedSystem(window, QString::fromLocal8Bit(systemFile))) {
            std::fprintf(stderr, "corvane_screenshot: cannot connect a system of %s\n", systemFile.constData());
            KuiCorvaneApp::deleteInstance();
            return 1;
        }
    }
    QList<int> patches;
    for (const QByteArray& part : qgetenv("CORVANE_SCREENSHOT_PATCHES").split(',')) {
        bool ok = false;
        const int patch = part.trimmed().toInt(&ok);
        if (ok && patch >= 1 && patch <= KcSimulatedScene::patchCount)
            patches << patch;
    }
    if (!file.isEmpty()) {
        // Opened after the system, so a cube acquired on it shows beside its camera.
        window->processorWorker()->slotOpenFiles({QString::fromLocal8Bit(file)});
        if (!patches.isEmpty()) {
            // Once the file has opened (its window appears a moment later) and its first picture
            // has arrived (a new image size clears a selection).
            auto* poll = new QTimer(window);
            QObject::connect(poll, &QTimer::timeout, window, [window, patches, poll] {
                const QList<int> cubes = window->dataMgr()->mdiIdsByType(KObjectType::Cube);
                if (cubes.isEmpty())
                    return;
                poll->deleteLater();
                QTimer::singleShot(1000, window, [window, patches] { showPatchSpectra(window, patches); });
            });
            poll->start(100);
        }
    } else if (systemFile.isEmpty()) {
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
                KuiDataMgr* manager = KuiCorvaneApp::instance()->dataMgr();
                const int graphId = manager->newGraphWindow(nullptr);
                KuiMdiChildGraph* graph = manager->graphWindowById(graphId);
                auto* target = cubeWindow->imageDisplay()->surface()->findChild<KuiTarget*>();
                if (!graph || !target)
                    return;
                target->slotNameChanged(QStringLiteral("Left spot"));
                graph->dropTarget(target);
                KuiGraphData* mean = nullptr;
                const KuiSelection* selection = cubeWindow->getSelectionUi();
                const_cast<KuiSelection*>(selection)->slotNameChanged(QStringLiteral("Right spot (mean)"));
                if (KuiGraphData::createForSelection(cubeWindow->getData(), cubeWindow->getImageIndex(), selection,
                                                     GraphSelectionSpectrum, true, &mean) == 0)
                    graph->addGraphData(mean);
                graph->slotSetGraphTitle(QStringLiteral("Leaf sample spectra"));
                showSideBySide(KuiCorvaneApp::instance(), cubeWindow, graphId);
            });
        }
    }

    int result = 0;
    // A cube file and its graph take longer to come than the example.
    QTimer::singleShot(patches.isEmpty() ? 2000 : 5000, [&]() {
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
