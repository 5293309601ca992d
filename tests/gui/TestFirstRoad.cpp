// The first road of a lab user, driven through the main window's own actions and the dialog
// seam: open an HDF5 cube, its reference and a FITS dark; normalise; smooth; take the spectrum
// of a target into a graph and fit a Gaussian to it; save the smoothed cube as HDF5 and FITS;
// read both files back.
//
// With CORVANE_FIRST_ROAD_KEEP=<folder> the inputs and the saved files stay in that folder, so
// that other readers (bench/compare/first_road_check.py) can check them.

#include "data/KcSpectrum.h"
#include "gui/data-viewer/DataWindowFixture.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/data-viewer/KuiImageDisplayLabel.h"
#include "gui/data-viewer/KuiTarget.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/processors/cube/KuiGaussianFilterDialog.h"
#include "gui/processors/cube/KuiProcCubeNormalizationDialog.h"
#include "gui/processors/graph/KuiFitCurveDialog.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QMenu>
#include <QRadioButton>
#include <QRegularExpression>
#include <QTimer>

#include <algorithm>
#include <cmath>

namespace {

constexpr int W = 24;
constexpr int H = 20;
constexpr int P = 6;
constexpr int waitMs = testsupport::kGenerousWaitMs;

// Planes lie at 500, 520, ... 600 nm. Normalised, plane p is the constant gain[p]: a peak at
// 550 nm, in quarters so that every input pixel is an exact integer.
const double gain[P] = {0.25, 1.5, 3.5, 3.5, 1.5, 0.25};
double wavelength(int p) { return 500.0 + 20.0 * p; }

// The dark varies over the plane; the reference's signal above it varies over the plane
// and from plane to plane, so a wrong pixel, a wrong dark or a wrong reference plane shows.
double dark(int x, int y) { return 100 + 3 * x + 5 * y; }
double signal(int p, int x, int y) { return 400.0 * (1 + (x + 2 * y) % 3) * (1 + p % 2); }
double reference(int p, int x, int y) { return dark(x, y) + signal(p, x, y); }
double data(int p, int x, int y) { return dark(x, y) + gain[p] * signal(p, x, y); }

// What the normalisation makes of the stored inputs, as a 32-bit float.
float normalised(int p, int x, int y)
{
    return float((data(p, x, y) - dark(x, y)) / (reference(p, x, y) - dark(x, y)));
}

// As an acquisition writes them: the grating and the wavelength of each plane.
QMap<QString, QVariant> planeInfo(int p) { return {{"GratingID", 0}, {"Wavelength", wavelength(p)}}; }

// Right-clicks the widget at a position and answers the popup menu that the click opens with
// its entry of that text (or closes the menu when the entry is missing). The menu runs its own
// event loop inside the mouse press, hence the timer, which ends with the click. Returns the
// entry chosen, empty when none was.
QString rightClickAndChoose(QWidget* widget, const QPoint& position, const QString& text)
{
    QString chosen;
    QTimer timer;
    QObject::connect(&timer, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        timer.stop();
        QAction* wanted = nullptr;
        for (QAction* action : menu->actions())
            if (action->text() == text && action->isVisible() && action->isEnabled())
                wanted = action;
        if (!wanted) {
            menu->close();
            return;
        }
        chosen = text;
        menu->setActiveAction(wanted);
        QTest::keyClick(menu, Qt::Key_Return);
    });
    timer.start(25);
    QTest::mouseClick(widget, Qt::RightButton, Qt::NoModifier, position);
    return chosen;
}

class FirstRoadTest : public DataWindowTest
{
protected:
    void SetUp() override
    {
        DataWindowTest::SetUp();
        const QByteArray keep = qgetenv("CORVANE_FIRST_ROAD_KEEP");
        if (!keep.isEmpty()) {
            dir = QDir(QString::fromLocal8Bit(keep));
            ASSERT_TRUE(dir.mkpath("."));
        } else {
            ASSERT_TRUE(files.isValid());
            dir = QDir(files.path());
        }
        answer = [this](const KuiDialogs::Request& request) { return respond(request); };
    }

    KuiDialogs::Answer respond(const KuiDialogs::Request& request)
    {
        KuiDialogs::Answer reply;
        if (request.kind == KuiDialogs::Kind::OpenFiles) {
            asked << "open: " + request.title;
            reply.files = toOpen;
        } else if (request.kind == KuiDialogs::Kind::SaveFile) {
            asked << "save: " + request.title;
            reply.files = QStringList {saveTo};
        } else if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
            // Closing the unsaved results at the end: their data is not kept.
            for (QAbstractButton* button : box->buttons())
                if (button->text().remove('&') == "Don't Save")
                    button->click();
            unexpected << box->windowTitle() + " | " + box->text();
        } else if (auto* normalization = qobject_cast<KuiProcCubeNormalizationDialog*>(request.dialog)) {
            asked << "dialog: " + normalization->windowTitle();
            for (int i = 0; i < normalization->cB_ReferenceFlatField->count(); ++i)
                referenceOffered << normalization->cB_ReferenceFlatField->itemData(i).toInt();
            for (int i = 0; i < normalization->cB_DataDark->count(); ++i)
                darkOffered << normalization->cB_DataDark->itemData(i).toInt();
            normalization->cB_ReferenceFlatField->setCurrentIndex(
                normalization->cB_ReferenceFlatField->findData(referenceId));
            normalization->cB_DataDark->setCurrentIndex(normalization->cB_DataDark->findData(darkId));
            normalization->cB_ReferenceDark->setCurrentIndex(normalization->cB_ReferenceDark->findData(darkId));
            outputTypeShown = normalization->cB_OutputType->currentText();
            reply.dialogResult = QDialog::Accepted;
        } else if (auto* gaussian = qobject_cast<KuiGaussianFilterDialog*>(request.dialog)) {
            asked << "dialog: " + gaussian->windowTitle();
            gaussian->setMaskSize(5);
            reply.dialogResult = QDialog::Accepted;
        } else if (auto* fit = qobject_cast<KuiFitCurveDialog*>(request.dialog)) {
            asked << "dialog: " + fit->windowTitle();
            fullRangeProposed = fit->rbFullRange->isChecked();
            reply.dialogResult = QDialog::Accepted;
        } else if (request.dialog && request.dialog->objectName() == "AddToGraphDialog") {
            asked << "dialog: " + request.dialog->windowTitle();
            request.dialog->findChild<QRadioButton*>("rbNewGraph")->setChecked(true);
            reply.dialogResult = QDialog::Accepted;
        } else {
            unexpected << request.title + " | " + request.text;
        }
        return reply;
    }

    static void writeCube(KcCubeCPtr cube, const QString& path, int format)
    {
        KcProcCubeFileHandler writer;
        writer.setExport(cube, path, format);
        KError result = 1;
        QObject::connect(&writer, &KcProcessor::sigProcessDone, [&](KError code, KcCubeCPtr) { result = code; });
        writer.start();
        ASSERT_TRUE(writer.wait(waitMs));
        QCoreApplication::processEvents();
        ASSERT_EQ(result, 0) << path.toStdString();
    }

    static KcCubeCPtr readCube(const QString& path, int format)
    {
        KcProcCubeFileHandler reader;
        reader.setImport(path, checkCubeFile(path, format));
        KcCubeCPtr read;
        QObject::connect(&reader, &KcProcessor::sigProcessDone, [&](KError code, KcCubeCPtr cube) {
            if (code == 0)
                read = cube;
        });
        reader.start();
        EXPECT_TRUE(reader.wait(waitMs));
        QCoreApplication::processEvents();
        return read;
    }

    // Triggers a menu action on the given window, as a user who activated that window and
    // chose the command; waits until a window appeared and no data window is locked.
    int runAction(const QString& text, int on)
    {
        manager->setCurrentMdi(on);
        QAction* command = action(text);
        EXPECT_NE(command, nullptr) << text.toStdString();
        if (!command)
            return -1;
        EXPECT_TRUE(command->isEnabled()) << text.toStdString();
        const QList<int> before = manager->mdiIds();
        command->trigger();
        int appeared = -1;
        const bool done = testsupport::waitUntil(
            [&] {
                for (int id : manager->mdiIds())
                    if (!before.contains(id))
                        appeared = id;
                return (appeared > 0 && !anyLocked()) || !unexpected.isEmpty();
            },
            waitMs);
        EXPECT_TRUE(done && unexpected.isEmpty())
            << text.toStdString() << ": " << unexpected.join('\n').toStdString() << "\n" << logText().toStdString();
        settle();
        return done && unexpected.isEmpty() ? appeared : -1;
    }

    QString logText() const { return QString::fromLocal8Bit(testsupport::readFile(logPath())); }

    bool anyLocked() const
    {
        for (int id : manager->mdiIds())
            if (manager->mdiChildById(id)->isDataLocked())
                return true;
        return false;
    }

    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    int windowNamed(const QString& name) const
    {
        for (int id : manager->mdiIds())
            if (auto* viewer = manager->imageViewerById(id))
                if (viewer->getData() && viewer->getData()->getName() == name)
                    return id;
        return -1;
    }

    // Save As on the window, answering the file dialog with the path; waits until the window
    // holds the saved file.
    void saveAs(int id, const QString& path)
    {
        saveTo = path;
        manager->setCurrentMdi(id);
        QAction* command = action("Save As...");
        ASSERT_NE(command, nullptr);
        command->trigger();
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return cubeWindow(id)->getData()->getFullPath() == path && !anyLocked(); }, waitMs))
            << path.toStdString() << ": " << unexpected.join('\n').toStdString();
        settle();
        EXPECT_EQ(asked.takeLast(), "save: Save Cube File");
        EXPECT_EQ(cubeWindow(id)->getData()->getFileState(), 0);
        EXPECT_FALSE(cubeWindow(id)->isWindowModified());
        EXPECT_TRUE(cubeWindow(id)->windowTitle().endsWith(": " + QFileInfo(path).completeBaseName()))
            << cubeWindow(id)->windowTitle().toStdString();
    }

    // Checks a cube read back from a saved file: float planes of the smoothed constants, at
    // their wavelengths.
    void checkSaved(const QString& path, int format)
    {
        SCOPED_TRACE(path.toStdString());
        KcCubeCPtr back = readCube(path, format);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->getDataType(), 2);
        ASSERT_EQ(back->getImageCount(), P);
        for (int p = 0; p < P; ++p) {
            QSize size;
            ASSERT_EQ(back->getImageSize(p, size), 0);
            EXPECT_EQ(size, QSize(W, H));
            QMap<QString, QVariant> info;
            ASSERT_EQ(back->getImageInfoMap(p, info), 0);
            EXPECT_DOUBLE_EQ(info.value("Wavelength").toDouble(), wavelength(p));
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    double pixel = std::nan("");
                    ASSERT_EQ(back->getPixel(p, x, y, pixel), 0);
                    // The weights sum to 1 in double: a constant plane stays constant.
                    ASSERT_NEAR(pixel, normalised(p, x, y), 1e-6) << p << " " << x << " " << y;
                }
        }
    }

    QTemporaryDir files;
    QDir dir;
    QStringList toOpen;
    QString saveTo;
    int referenceId = 0;
    int darkId = 0;
    QList<int> referenceOffered;
    QList<int> darkOffered;
    QString outputTypeShown;
    bool fullRangeProposed = false;
    QStringList asked;
    QStringList unexpected;
};

TEST_F(FirstRoadTest, OpenNormaliseSmoothFitAndSave)
{
    // 1. The inputs, written by the program's own writers.
    const QString dataPath = dir.filePath("data.h5");
    const QString referencePath = dir.filePath("reference.h5");
    const QString darkPath = dir.filePath("dark.fits");
    auto dataCube = spectratest::makeCube<quint16>(W, H, P, data, planeInfo);
    dataCube->setName("data");
    auto referenceCube = spectratest::makeCube<quint16>(W, H, P, reference, planeInfo);
    referenceCube->setName("reference");
    auto darkCube = spectratest::makeCube<quint16>(W, H, 1, [](int, int x, int y) { return dark(x, y); });
    darkCube->setName("dark");
    writeCube(dataCube, dataPath, 0);
    writeCube(referenceCube, referencePath, 0);
    writeCube(darkCube, darkPath, 6);

    toOpen = QStringList {dataPath, referencePath, darkPath};
    QAction* open = action("Open File...");
    ASSERT_NE(open, nullptr);
    open->trigger();
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().size() == 3; }, waitMs))
        << unexpected.join('\n').toStdString();
    settle();
    EXPECT_EQ(asked.takeFirst(), "open: Select data(s) to open");
    const int dataId = windowNamed("data");
    referenceId = windowNamed("reference");
    darkId = windowNamed("dark");
    ASSERT_GT(dataId, 0);
    ASSERT_GT(referenceId, 0);
    ASSERT_GT(darkId, 0);
    EXPECT_EQ(cubeWindow(dataId)->getObjectType(), KObjectType::Cube);
    EXPECT_EQ(cubeWindow(darkId)->getObjectType(), KObjectType::Image) << "a single plane opens as an image";
    EXPECT_EQ(cubeWindow(dataId)->getData()->getDataType(), 0);

    // 2. Normalisation of the data against the reference, the FITS plane as both darks.
    const int normalisedId = runAction("Normalization", dataId);
    ASSERT_GT(normalisedId, 0);
    EXPECT_EQ(asked.takeFirst(), "dialog: Cube Normalization Parameters");
    std::sort(referenceOffered.begin(), referenceOffered.end());
    EXPECT_EQ(referenceOffered, (QList<int> {std::min(dataId, referenceId), std::max(dataId, referenceId)}));
    EXPECT_EQ(darkOffered, QList<int> {darkId});
    EXPECT_EQ(outputTypeShown, "32-bits floating-point");
    EXPECT_TRUE(cubeWindow(normalisedId)->isVisible());
    KcCubeCPtr normalisedCube = cubeWindow(normalisedId)->getData();
    ASSERT_TRUE(normalisedCube);
    EXPECT_EQ(normalisedCube->getName(), "data(1)") << "named after its source, made unique";
    EXPECT_EQ(normalisedCube->getDataType(), 2);
    ASSERT_EQ(normalisedCube->getImageCount(), P);
    for (int p = 0; p < P; ++p)
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) {
                double pixel = std::nan("");
                ASSERT_EQ(normalisedCube->getPixel(p, x, y, pixel), 0);
                ASSERT_EQ(pixel, double(normalised(p, x, y))) << p << " " << x << " " << y;
            }

    // 3. Gaussian filter on the result.
    const int smoothedId = runAction("Gaussian Filter", normalisedId);
    ASSERT_GT(smoothedId, 0);
    EXPECT_EQ(asked.takeFirst(), "dialog: Gaussian Filter Parameters");
    EXPECT_TRUE(cubeWindow(smoothedId)->isVisible());
    KcCubeCPtr smoothedCube = cubeWindow(smoothedId)->getData();
    ASSERT_TRUE(smoothedCube);
    EXPECT_EQ(smoothedCube->getName(), "data(1)(1)");
    EXPECT_EQ(smoothedCube->getDataType(), 2);
    ASSERT_EQ(smoothedCube->getImageCount(), P);
    for (int p = 0; p < P; ++p) {
        double corner = std::nan(""), centre = std::nan("");
        ASSERT_EQ(smoothedCube->getPixel(p, 0, 0, corner), 0);
        ASSERT_EQ(smoothedCube->getPixel(p, W / 2, H / 2, centre), 0);
        EXPECT_NEAR(corner, gain[p], 1e-6);
        EXPECT_NEAR(centre, gain[p], 1e-6);
    }

    // 4. A target on the smoothed cube, its spectrum into a new graph window, a Gaussian fit.
    KuiMdiChildCube* smoothed = cubeWindow(smoothedId);
    manager->setCurrentMdi(smoothedId);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !smoothed->imageDisplay()->image().isNull(); }, waitMs));
    KuiImageDisplayLabel* surface = smoothed->imageDisplay()->surface();
    const QPoint pixel(7, 5);
    // The middle of the screen area that shows the pixel.
    QRect shown;
    for (int y = 0; y < surface->height(); ++y)
        for (int x = 0; x < surface->width(); ++x)
            if (surface->imagePixel(QPoint(x, y)) == pixel)
                shown |= QRect(x, y, 1, 1);
    const QPoint at = shown.center();
    ASSERT_FALSE(shown.isEmpty()) << "pixel (7, 5) is not shown";
    ASSERT_EQ(rightClickAndChoose(surface, at, "Create Target"), "Create Target");
    settle();
    const QList<KuiTargetXY*> targets = surface->findChildren<KuiTargetXY*>();
    ASSERT_EQ(targets.size(), 1);
    EXPECT_EQ(targets.first()->getPosition(), pixel);

    const QList<int> graphsBefore = manager->mdiIdsByType(KObjectType::Graph);
    ASSERT_EQ(rightClickAndChoose(surface, targets.first()->geometry().center(), "Add Target to Graph"),
              "Add Target to Graph");
    settle();
    EXPECT_EQ(asked.takeFirst(), "dialog: Add to Graph");
    const QList<int> graphs = manager->mdiIdsByType(KObjectType::Graph);
    ASSERT_EQ(graphs.size(), graphsBefore.size() + 1);
    const int graphId = graphs.last();
    KuiGraphContainer* container = manager->graphWindowById(graphId)->getGraphContainer();
    ASSERT_NE(container, nullptr);
    ASSERT_EQ(container->count(), 1);
    const QVector<QPointF> spectrum = container->at(0)->spectrum()->getPoints();
    ASSERT_EQ(spectrum.size(), P);
    for (int p = 0; p < P; ++p) {
        EXPECT_DOUBLE_EQ(spectrum[p].x(), wavelength(p));
        EXPECT_NEAR(spectrum[p].y(), gain[p], 1e-6);
    }

    manager->setCurrentMdi(graphId);
    QAction* fit = action("Fit Curve");
    ASSERT_NE(fit, nullptr);
    ASSERT_TRUE(fit->isEnabled());
    fit->trigger();
    ASSERT_TRUE(testsupport::waitUntil([&] { return container->count() == 2; }, waitMs))
        << unexpected.join('\n').toStdString();
    settle();
    EXPECT_EQ(asked.takeFirst(), "dialog: Fit Curve Parameters");
    EXPECT_TRUE(fullRangeProposed);
    KcSpectrumCPtr fitted = container->at(1)->spectrum();
    ASSERT_TRUE(fitted);
    EXPECT_EQ(fitted->getName(), container->at(0)->spectrum()->getName() + "_GaussianFit");
    ASSERT_EQ(fitted->getPoints().size(), P);
    // The history entry of the fit, wherever the earlier processings left it.
    const QMap<QString, QVariant> history = fitted->getInfoMap();
    QString entry;
    for (auto it = history.constBegin(); it != history.constEnd(); ++it)
        if (it.key().startsWith("Processings/") && it.key().endsWith("/Name") && it.value() == "Gaussian Fit")
            entry = it.key().chopped(4);
    ASSERT_FALSE(entry.isEmpty()) << "no Gaussian Fit entry";
    EXPECT_EQ(history.value(entry + "Source").toString(), container->at(0)->spectrum()->getName());
    const QRegularExpression twoDecimals("^-?\\d+\\.\\d\\d$");
    for (const char* key : {"Position", "FWHM", "Height", "Offset"})
        EXPECT_TRUE(twoDecimals.match(history.value(entry + key).toString()).hasMatch()) << key;
    // The symmetric six samples are fitted exactly by the Gaussian centred on their symmetry
    // axis (least-squares solution: height 3.9304, FWHM 51.6497, offset -0.0424); the drawn
    // curve is the model of the recorded parameters (written with two decimals).
    const double position = history.value(entry + "Position").toDouble();
    const double fwhm = history.value(entry + "FWHM").toDouble();
    const double height = history.value(entry + "Height").toDouble();
    const double offset = history.value(entry + "Offset").toDouble();
    EXPECT_NEAR(position, 550.0, 0.006);
    EXPECT_NEAR(height, 3.93, 0.006);
    EXPECT_NEAR(fwhm, 51.65, 0.006);
    EXPECT_NEAR(offset, -0.04, 0.006);
    for (int p = 0; p < P; ++p) {
        const double x = wavelength(p);
        EXPECT_DOUBLE_EQ(fitted->getPoints()[p].x(), x);
        const double model = height * std::exp(-(x - position) * (x - position) / (fwhm * fwhm * 0.36067376)) + offset;
        EXPECT_NEAR(fitted->getPoints()[p].y(), model, 0.02) << x;
    }

    // 5. Save As HDF5, then FITS: the window carries each saved file in turn.
    const QString hdfPath = dir.filePath("first_road.h5");
    const QString fitsPath = dir.filePath("first_road_copy.fits");
    saveAs(smoothedId, hdfPath);
    saveAs(smoothedId, fitsPath);

    // 6. Both files read back with the program's readers.
    checkSaved(hdfPath, 0);
    checkSaved(fitsPath, 6);

    // The HDF5 file, which no window shows any more, opens again through File > Open.
    toOpen = QStringList {hdfPath};
    const int windowsBefore = manager->mdiIds().size();
    open->trigger();
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().size() == windowsBefore + 1; }, waitMs))
        << unexpected.join('\n').toStdString();
    settle();
    EXPECT_EQ(asked.takeFirst(), "open: Select data(s) to open");
    const int reopened = windowNamed("first_road");
    ASSERT_GT(reopened, 0);
    KcCubeCPtr again = cubeWindow(reopened)->getData();
    EXPECT_EQ(again->getFullPath(), hdfPath);
    EXPECT_EQ(again->getDataType(), 2);
    EXPECT_EQ(again->getImageCount(), P);

    // The saved window closes without asking about its data.
    closeAndSettle(smoothedId);
    EXPECT_EQ(manager->mdiChildById(smoothedId), nullptr);

    EXPECT_EQ(KuiCorvaneApp::instance()->progressExplorer()->rowCount(), 0) << "every progress row removed";
    EXPECT_TRUE(asked.isEmpty()) << asked.join('\n').toStdString();
    EXPECT_TRUE(unexpected.isEmpty()) << unexpected.join('\n').toStdString();
    unexpected.clear();
}

} // namespace
