#include "KuiMdiChildCamera.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/data-viewer/KuiImageFeeder.h"
#include "gui/processors/KuiProcessor.h"
#include "gui/system/KuiSystemMgr.h"
#include "processor/KcProcUtilities.h"
#include "system/filter/IKcProxyFilter.h"
#include "system/camera/KcProxyCamera.h"
#include "system/filter/KcProxyFilterRaman.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QMdiSubWindow>
#include <QSpacerItem>
#include <QStatusBar>
#include <QToolBar>
#include <QToolButton>

#include <algorithm>
#include <limits>

namespace {

// A note on what the camera window did of its own accord: in the main window's status bar,
// where the user looks, and in the log.
void tellUserAboutCamera(const QString& text)
{
    KLog::instance()->log(2, text);
    if (KuiCorvaneApp* app = KuiCorvaneApp::instance())
        app->statusBar()->showMessage(text);
}

} // namespace

KuiMdiChildCamera::KuiMdiChildCamera(QSharedPointer<KcProxyCamera> camera, QWidget* parent, Qt::WindowFlags flags)
    : KuiMdiChildImageViewer(KcCubeCPtr(new KcCubeT<quint16>()), parent, flags)
    , cameraProxy(std::move(camera))
    , cameraName(cameraProxy ? cameraProxy->componentId().componentName() : QString())
{
    objectType = KObjectType::Camera;
    feeder = new KuiImageFeeder(cameraProxy);
    setWindowModified(false);
    setWindowIcon(QIcon(QStringLiteral(":/camera_Ico")));
    setWindowTitle(cameraName);
    connect(feeder, &KuiImageFeeder::sigImage, this, &KuiMdiChildCamera::slotImage);
    feederThread.setObjectName(QStringLiteral("KuiImageFeeder-Camera"));
    startFeederThread();
}

KuiMdiChildCamera::~KuiMdiChildCamera()
{
    // The feeder (and with it the camera source) stops before the proxy reference goes; the
    // proxy itself stays with its system.
    stopFeeder();
}

KcComponentId KuiMdiChildCamera::getComponentId() const
{
    return cameraProxy ? cameraProxy->componentId() : KcComponentId();
}

bool KuiMdiChildCamera::roiEditable() const
{
    if (!cameraProxy)
        return false;
    bool hasRoi = false;
    cameraProxy->hasRoi(hasRoi);
    if (!hasRoi)
        return false;
    static const QStringList roiOperations = {QStringLiteral("Roi Left"), QStringLiteral("Roi Top"),
                                              QStringLiteral("Roi Width"), QStringLiteral("Roi Height")};
    for (const KcOperation& operation : cameraProxy->operations())
        if (roiOperations.contains(operation.name()) && (operation.isHidden() || operation.isReadOnly()))
            return false;
    return true;
}

void KuiMdiChildCamera::init()
{
    display.setAllowedTool({KuiImageDisplayLabel::RectangleTool, KuiImageDisplayLabel::EllipseTool,
                            KuiImageDisplayLabel::LineTool});
    display.setTargetAllowed(true);
    display.setProfileTargetAllowed(true);
    display.setCameraToolsAllowed(roiEditable());
    setCentralWidget(&display);
    connect(&display, &KuiImageDisplay::sigClearRoi, this, &KuiMdiChildCamera::slotClearRoi);
    connect(&display, &KuiImageDisplay::sigSelectionToRoi, this, &KuiMdiChildCamera::slotSelectionToRoi);

    const auto makeButton = [this](int minimumWidth, const QString& icon, const QString& tip) {
        auto* button = new QToolButton(this);
        button->setAutoRaise(true);
        button->setMinimumWidth(minimumWidth);
        button->setIcon(QIcon(icon));
        button->setToolTip(tip);
        button->setStatusTip(tip);
        return button;
    };
    snapButton = makeButton(30, QStringLiteral(":/snapOn_Ico"), QStringLiteral("Take a snapshot (Space bar)"));
    snapButton->setShortcut(QKeySequence(QStringLiteral("Space")));
    videoButton = makeButton(30, QStringLiteral(":/videoOn_Ico"),
                             QStringLiteral("Start/stop continuous acquisition (Shift + Space bar)"));
    videoButton->setShortcut(QKeySequence(QStringLiteral("Shift+Space")));
    videoButton->setCheckable(true);
    exportButton = makeButton(24, QStringLiteral(":/exportImage_Ico"),
                              QStringLiteral("Create a new image from the current display"));
    exportButton->setIconSize(QSize(20, 20));
    connect(snapButton, &QToolButton::clicked, this, &KuiMdiChildCamera::slotSnap);
    connect(videoButton, &QToolButton::clicked, this, &KuiMdiChildCamera::slotVideo);
    connect(exportButton, &QToolButton::clicked, this, &KuiMdiChildCamera::slotExport);

    auto* toolbar = new QToolBar(QStringLiteral("Camera Utility"), this);
    toolbar->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    toolbar->setFloatable(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    auto* holder = new QWidget(toolbar);
    auto* layout = new QHBoxLayout(holder);
    layout->setSpacing(2);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(snapButton);
    layout->addWidget(videoButton);
    layout->addItem(new QSpacerItem(1, 1, QSizePolicy::Expanding, QSizePolicy::Minimum));
    layout->addWidget(exportButton);
    toolbar->addWidget(holder);
    toolbar->setMaximumHeight(24);
    addToolBar(Qt::TopToolBarArea, toolbar);

    KuiMdiChildImageViewer::init();
}

void KuiMdiChildCamera::setData(KcCubeCPtr cube)
{
    KuiMdiChildImageViewer::setData(std::move(cube));
    requestRefresh();
}

void KuiMdiChildCamera::slotRelativeScaleChanged()
{
    if (feeder)
        feeder->setRelativeScale(scale.getRelativeScale());
    requestRefresh();
}

void KuiMdiChildCamera::setButtonsEnabled(bool enabled)
{
    for (QToolButton* button : {snapButton, videoButton, exportButton})
        if (button)
            button->setEnabled(enabled);
}

void KuiMdiChildCamera::slotSnap()
{
    state = SnapshotPending;
    setButtonsEnabled(false);
    // The next frame is asked for before the camera is: a frame that came before the request
    // would be dropped, and the snapshot never shown.
    if (feeder)
        feeder->setImageIndex(0);
    if (cameraProxy)
        cameraProxy->snapShot();
}

void KuiMdiChildCamera::slotVideo()
{
    const bool on = videoButton && videoButton->isChecked();
    if (snapButton)
        snapButton->setEnabled(!on);
    if (exportButton)
        exportButton->setEnabled(!on);
    if (on) {
        state = Video;
        if (feeder)
            feeder->setImageIndex(0);
        if (cameraProxy)
            cameraProxy->launchVideo();
    } else {
        state = Idle;
        if (cameraProxy)
            cameraProxy->abort();
        setWindowTitle(cameraName);
    }
}

void KuiMdiChildCamera::slotEnableCamera(bool enable)
{
    if (enable) {
        if (state == Disabled) {
            state = Idle;
            setWindowTitle(cameraName);
            // The live view is not started again by itself: the user is told it is off.
            if (videoStoppedByUse)
                tellUserAboutCamera(liveViewStoppedText(cameraName));
            videoStoppedByUse = false;
        }
    } else {
        if (state == Video && videoButton) {
            videoButton->setChecked(false);
            slotVideo();
            videoStoppedByUse = true;
        }
        state = Disabled;
        // The window follows the frames of whatever uses the camera meanwhile.
        if (feeder)
            feeder->setImageIndex(0);
    }
    setButtonsEnabled(enable);
}

QString KuiMdiChildCamera::liveViewStoppedText(const QString& cameraName)
{
    return QStringLiteral("Camera \"%1\": the live view was stopped for the acquisition or set-up that used its "
                          "system, and stays off now that it has ended; start it again with the video button "
                          "(Shift+Space).")
        .arg(cameraName);
}

QString KuiMdiChildCamera::minimisedText(const QString& cameraName)
{
    return QStringLiteral("Camera \"%1\": its window was minimised, not closed, and its live view goes on; a "
                          "camera window closes when its system is disconnected.")
        .arg(cameraName);
}

QString KuiMdiChildCamera::frameRateTitle() const
{
    double shown = 0.0;
    double source = 0.0;
    if (feeder)
        feeder->frameRates(&shown, &source);
    return frameRateTitle(cameraName, source, shown, isHiddenFeaturesRunLevel());
}

QString KuiMdiChildCamera::frameRateTitle(const QString& name, double sourceRate, double shownRate, bool developer)
{
    QString title = name;
    if (sourceRate > 1.0 && shownRate > 1.0) {
        title += QString(" (%1 fps)").arg(sourceRate, 0, 'f', 1);
        if (developer)
            title += QString(" (@Displayed: %1 fps)").arg(shownRate, 0, 'f', 1);
    }
    return title;
}

void KuiMdiChildCamera::slotImage(KcImageCPtr image, QImage picture, double lower, double upper)
{
    if (!image)
        return;
    if (state == Video || state == Disabled) {
        // The next frame is asked for only now that this one is here: frames that came
        // meanwhile have replaced each other in the source.
        if (feeder)
            feeder->setImageIndex(0);
        setWindowTitle(frameRateTitle());
    }
    display.setImage(picture);
    // The copy shares the pixels; only its metadata is its own.
    QScopedPointer<KcImage> stamped(image->clone());
    addImageMetadata(stamped.data());
    // The data change without a refresh of the display: the picture shown is this image's
    // own, and a refresh would render the held frame once more for every frame shown.
    KuiMdiChildImageViewer::setData(KcCubeCPtr(stamped->toCube()));
    KcImageCPtr shown(stamped.take());
    scale.setData(shown);
    if (scale.getScaleMode() == 0)
        scale.setAbsoluteScale(lower, upper);
    emit sigMouseOnImage(mousePosition);
    if (state == SnapshotPending) {
        setButtonsEnabled(true);
        state = Idle;
    }
}

void KuiMdiChildCamera::addImageMetadata(KcImage* image) const
{
    if (!image || state == Disabled)
        return;
    // The first tunable filter of the camera's own system (never a filter of another system
    // that happens to share a name); a camera whose system has none leaves its images without
    // filter keys, and a failed query leaves out the key it would have written.
    const QList<QSharedPointer<IKcProxyFilter>> filters =
        KuiSystemMgr::instance()->systemProxies<IKcProxyFilter>(getComponentId());
    if (filters.isEmpty())
        return;
    const QSharedPointer<IKcProxyFilter> filter = filters.first();
    QMap<QString, QVariant> info = image->getInfoMap();
    filter->updateContextInfo(info);
    image->setInfoMap(info);
    bool filtering = true;
    if (filter->isFiltering(filtering) == 0)
        image->setInfoInt(QStringLiteral("Cube/BroadBand"), filtering ? 0 : 1);
    if (filtering) {
        double wavelength = -1.0;
        if (filter->getRealWavelength(wavelength) == 0)
            image->setImageInfoDouble(QStringLiteral("Wavelength"), wavelength);
        // A Raman filter's images also carry the shift from its laser line.
        if (auto* raman = qobject_cast<KcProxyFilterRaman*>(filter.data())) {
            double shift = 0.0;
            if (raman->currentWavenumber(shift) == 0)
                image->setImageInfoDouble(QStringLiteral("Wavenumber"), shift);
        }
        const QStringList names = filter->physicalFilterList();
        QString current;
        if (filter->getCurrentFilter(current) == 0 && names.contains(current))
            image->setImageInfoInt(QStringLiteral("GratingID"), names.indexOf(current));
    }
    double angle = 0.0;
    if (filter->getAngle(angle) == 0)
        image->setImageInfoDouble(QStringLiteral("Angle"), angle);
}

void KuiMdiChildCamera::slotExport()
{
    // Before the first frame the window holds an empty cube: there is no image to export.
    if (!data || data->getImageCount() == 0)
        return;
    KcCubePtr copy(data->clone());
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    if (app && app->dataMgr())
        copy->setName(KuiProcessor::makeUniqueDataName(app->dataMgr(), copy->getName(), QString()));
    emit sigExport(copy);
}

void KuiMdiChildCamera::slotClearRoi()
{
    if (!cameraProxy)
        return;
    QSize size(-1, -1);
    if (cameraProxy->getSensorSize(size) != 0 || size.width() <= 0 || size.height() <= 0)
        return;
    if (cameraProxy->setRoi(QRect(QPoint(0, 0), QPoint(size.width() - 1, size.height() - 1))) == 0 && state == Idle)
        slotSnap();
}

void KuiMdiChildCamera::slotSelectionToRoi()
{
    if (!data || !cameraProxy)
        return;
    QVector<QPoint> selection;
    getSelection(selection);
    if (selection.isEmpty())
        return;
    int minX = selection.first().x(), maxX = minX;
    int minY = selection.first().y(), maxY = minY;
    for (const QPoint& p : selection) {
        minX = std::min(minX, p.x());
        maxX = std::max(maxX, p.x());
        minY = std::min(minY, p.y());
        maxY = std::max(maxY, p.y());
    }
    KcCameraGeometry geometry;
    if (getCameraGeometry(data.data(), &geometry) != 0)
        return;
    // Positions in the frame are binned pixels from the region's start; the camera wants
    // unbinned detector pixels, corners included.
    const qint64 left = qint64(geometry.roiStartX) + qint64(geometry.binningX) * minX;
    const qint64 right = qint64(geometry.roiStartX) + qint64(geometry.binningX) * maxX;
    const qint64 top = qint64(geometry.roiStartY) + qint64(geometry.binningY) * minY;
    const qint64 bottom = qint64(geometry.roiStartY) + qint64(geometry.binningY) * maxY;
    const auto fits = [](qint64 v) { return v >= 0 && v <= std::numeric_limits<int>::max(); };
    if (!fits(left) || !fits(right) || !fits(top) || !fits(bottom))
        return;
    if (cameraProxy->setRoi(QRect(QPoint(int(left), int(top)), QPoint(int(right), int(bottom)))) == 0
        && state == Idle)
        slotSnap();
}

void KuiMdiChildCamera::closeEvent(QCloseEvent* event)
{
    if (closeAllowed) {
        event->accept();
        return;
    }
    // The user's close only minimises the window: it lives as long as its system is connected.
    // During the live view the user may take the close for the stream's end: told once.
    if (state == Video && !minimisedSaid) {
        minimisedSaid = true;
        tellUserAboutCamera(minimisedText(cameraName));
    }
    if (auto* sub = qobject_cast<QMdiSubWindow*>(parentWidget()))
        sub->showMinimized();
    else
        setWindowState(Qt::WindowMinimized);
    event->ignore();
}
