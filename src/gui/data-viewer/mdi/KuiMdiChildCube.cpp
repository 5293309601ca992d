/*
 * Shows a cube one plane at a time, with a slider to choose the plane and a label that names it. A
 * slider move runs slotSetImage, which asks the feeder for the plane; the rendered picture comes
 * back through sigImage. Scale changes are passed to the feeder and followed by a refresh. A
 * feeder is built for one cube, so setData replaces it and carries the display settings over to
 * the new one.
 */
#include "KuiMdiChildCube.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/KuiImageFeeder.h"
#include "processor/KcPreviewStrategy.h"
#include "processor/KcProcSpectrum.h"
#include "processor/KcProcUtilities.h"

#include <QCloseEvent>
#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QToolBar>

KuiMdiChildCube::KuiMdiChildCube(KcCubeCPtr cube, QWidget* parent, Qt::WindowFlags flags)
    : KuiMdiChildImageViewer(cube, parent, flags)
    , slider(Qt::Horizontal)
{
    objectType = KObjectType::Cube;
    scale.setScopeEnabled(true);
    applyWindowKind();
    startFeeder(new KuiImageFeeder(data));
}

KuiMdiChildCube::~KuiMdiChildCube()
{
    // Stopped here, before the members of this class are destroyed.
    stopFeeder();
}

void KuiMdiChildCube::startFeeder(KuiImageFeeder* newFeeder)
{
    feeder = newFeeder;
    // At most one picture on its way beside the one shown (KMemoryBudget::windowBytes).
    feeder->setPaced(true);
    // Queued delivery runs slotImage from the window's own event loop, never inside the feeder's
    // emit.
    connect(feeder, &KuiImageFeeder::sigImage, this, &KuiMdiChildCube::slotImage, Qt::QueuedConnection);
    feederThread.setObjectName(QString("KuiImageFeeder-Cube-%1").arg(getId()));
    startFeederThread();
}

void KuiMdiChildCube::applyWindowKind()
{
    // A cube of a single plane counts as an image, which changes the icon and hides the slider
    // toolbar.
    if (data && data->getImageCount() == 1)
        objectType = KObjectType::Image;
    updateTitle();
    setWindowModified(data && data->getFileState() != 0);
    setWindowIcon(QIcon(objectType == KObjectType::Image ? QStringLiteral(":/image_Ico")
                                                         : QStringLiteral(":/cube_Ico")));
}

// Id 7 and the name "scan" give "[*]007: scan"; Qt shows the modified mark in place of "[*]". Both
// texts go in through one arg call, so a "%1" within the name is not replaced.
void KuiMdiChildCube::updateTitle()
{
    if (!data)
        return;
    // Shown as plain text by the window frame: the name is never interpreted.
    setWindowTitle(QString("[*]%1: %2").arg(paddedId(getId()), data->getName()));
}

void KuiMdiChildCube::init()
{
    display.setTargetAllowed(true);
    display.setProfileTargetAllowed(true);
    display.setAllowedTool({KuiImageDisplayLabel::RectangleTool, KuiImageDisplayLabel::EllipseTool,
                            KuiImageDisplayLabel::LineTool});
    setCentralWidget(&display);
    requestRefresh();
    connect(&scale, &KcScaleData::sigScaleScopeChanged, this, &KuiMdiChildCube::slotScaleScopeChanged);
    connect(display.surface(), &KuiImageDisplayLabel::sigFixBadPixel, this, &KuiMdiChildCube::slotFixBadPixel);

    const int count = data ? data->getImageCount() : 0;
    indexLabel.setText(QString("1 of %1").arg(count));
    QFont font = indexLabel.font();
    font.setPointSize(10);
    indexLabel.setFont(font);
    const QFontMetrics metrics(indexLabel.font());
    indexLabel.setFixedWidth(qMax(metrics.horizontalAdvance(QStringLiteral("999.9 nm")),
                                  metrics.horizontalAdvance(indexLabel.text())));
    QFile sheet(QStringLiteral(":/slider_StyleSheet"));
    if (sheet.open(QIODevice::ReadOnly | QIODevice::Text))
        slider.setStyleSheet(QString::fromUtf8(sheet.readAll()));
    slider.setRange(1, qMax(1, count));

    toolbar = new QToolBar(QStringLiteral("Cube Utility"), this);
    toolbar->setMaximumHeight(22);
    toolbar->setFloatable(false);
    toolbar->setContextMenuPolicy(Qt::PreventContextMenu);
    toolbar->setAllowedAreas(Qt::TopToolBarArea | Qt::BottomToolBarArea);
    auto* holder = new QWidget(toolbar);
    auto* layout = new QHBoxLayout(holder);
    layout->setSpacing(2);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(&indexLabel);
    layout->addWidget(&slider);
    toolbar->addWidget(holder);
    addToolBar(Qt::TopToolBarArea, toolbar);
    toolbar->setVisible(objectType != KObjectType::Image);

    // The slider starts at 1, so 0 matches no position and the closing slotSetImage call gets past
    // its guard. The value is set before the connection is made, which leaves that call as the
    // only one.
    shownIndex = 0;
    slider.setValue(1);
    connect(&slider, &QSlider::valueChanged, this, &KuiMdiChildCube::slotSetImage);
    KuiMdiChildImageViewer::init();
    slotSetImage();
}

// Takes a zero-based index and returns the plane's Z-axis value with its unit, or a count such as
// "3 of 10" for index 2 when there is no usable value.
QString KuiMdiChildCube::planeText(const KcCube* cube, int index)
{
    const int count = cube ? cube->getImageCount() : 0;
    const QString fallback = QString("%1 of %2").arg(index + 1).arg(count);
    if (!cube)
        return fallback;
    QString name;
    QString key;
    QString unit;
    QVector<double> coefficients;
    QVector<QVector<double>> values;
    getAxisInfoByKey(cube, QStringLiteral("Cube/ZAxis"), &name, &key, &unit, &coefficients, &values);
    if (!unit.isEmpty())
        unit.prepend(QLatin1Char(' '));
    // A negative count means the value is taken as stored text. Without a stored count, a
    // Wavelength axis gets two decimals: 532.128 with the unit nm reads "532.13 nm".
    int decimals = -1;
    if (cube->getInfoInt(QStringLiteral("Cube/ZAxis/Decimals"), decimals, true) != 0)
        decimals = key == QLatin1String("Wavelength") ? 2 : -1;
    QString value;
    if (decimals >= 0 && !key.isEmpty()) {
        double number = 0.0;
        if (cube->getImageInfoDouble(index, key, number, true) == 0)
            value = QString::number(number, 'f', qMin(decimals, 15));
    }
    // Reached with an empty value when no decimals apply or the number could not be read.
    if (value.isEmpty() && !key.isEmpty())
        cube->getImageInfoString(index, key, value, true);
    // A plain index says no more than the count does, so that axis shows the fallback.
    if (!value.isEmpty() && key != QLatin1String("Index"))
        return value + unit;
    return fallback;
}

void KuiMdiChildCube::slotUpdateSlider()
{
    slotSetImage();
}

void KuiMdiChildCube::slotSetImage()
{
    const int v = slider.value();
    // Asking for the plane already shown does nothing; setData resets shownIndex to force a new
    // request.
    if (v == shownIndex)
        return;
    shownIndex = v;
    indexLabel.setText(planeText(data.data(), v - 1));
    const int textWidth = QFontMetrics(indexLabel.font()).horizontalAdvance(indexLabel.text());
    // The label only grows while stepping, so a shorter text does not shift the slider.
    if (textWidth > indexLabel.maximumWidth())
        indexLabel.setFixedWidth(textWidth);
    if (feeder)
        feeder->setImageIndex(v - 1);
    // Slider positions count from 1 and planes from 0: position 3 is announced as plane 2.
    emit sigImageIdxChanged(v - 1);
    emit sigImageIdxChanged(data, v - 1);
}

void KuiMdiChildCube::slotRelativeScaleChanged()
{
    if (!feeder)
        return;
    feeder->setRelativeScale(scale.getRelativeScale());
    if (data && scale.getScaleScope() == ScaleScopeCube)
        feeder->setScaleCube(data);
    requestRefresh();
}

void KuiMdiChildCube::slotScaleScopeChanged()
{
    if (!feeder)
        return;
    // Outside the cube scope the feeder is given a null cube in place of the previous one.
    feeder->setScaleCube(data && scale.getScaleScope() == ScaleScopeCube ? data : KcCubeCPtr());
    requestRefresh();
}

void KuiMdiChildCube::slotFixBadPixel(QPoint position)
{
    if (!data)
        return;
    // A failed repair leaves the window's data as they were; a successful one goes through setData
    // and so gets a new feeder.
    KcCubePtr repaired;
    if (fixBadPixel(data.data(), position.x(), position.y(), &repaired) == 0 && repaired)
        setData(repaired);
}

void KuiMdiChildCube::setLocked(bool locked)
{
    KuiMdiChildImageViewer::setLocked(locked);
    if (toolbar)
        toolbar->setEnabled(!locked);
}

void KuiMdiChildCube::setData(KcCubeCPtr cube)
{
    // The base takes the cube first, because the title, the window kind and the new feeder are all
    // derived from data.
    KuiMdiChildImageViewer::setData(cube);
    applyWindowKind();

    auto* newFeeder = new KuiImageFeeder(data);
    const int map = colorMap();
    const int mode = scale.getScaleMode();
    const double fraction = scale.getRelativeScale();
    const double lower = scale.getAbsoluteMin();
    const double upper = scale.getAbsoluteMax();
    // The strategy and the settings above are held in locals across the change of feeder, then
    // applied again. The strategy object itself is reused, not freed.
    KcPreviewStrategy* strategy = previewStrategy;
    stopFeeder();
    startFeeder(newFeeder);
    feeder->setPreviewStrategy(strategy);

    setColorMap(map);
    scale.setScaleMode(mode);
    if (mode == 1)
        scale.setAbsoluteScale(lower, upper);
    else
        scale.setRelativeScale(fraction);
    // Called directly because the scope itself may not have changed, yet the new feeder still
    // needs the new cube to scale by.
    slotScaleScopeChanged();

    // The slider follows the new number of planes; a plane past the end gives way to the first.
    const int count = data ? data->getImageCount() : 0;
    // The toolbar exists only once init has run.
    if (toolbar) {
        // Blocked so that slotSetImage does not run halfway through; it is called once at the end.
        const QSignalBlocker block(&slider);
        // Read before setRange, which would clamp the value: from position 8, a cube of 5 planes
        // would end on 5 instead of going back to 1.
        const bool outside = slider.value() > count;
        slider.setRange(1, qMax(1, count));
        if (outside)
            slider.setValue(1);
        toolbar->setVisible(objectType != KObjectType::Image);
    }
    // Lifts the fixed width that suited the old cube's texts.
    indexLabel.setMinimumWidth(0);
    indexLabel.setMaximumWidth(QWIDGETSIZE_MAX);
    // No slider position equals -1, so the plane is requested from the new feeder even when the
    // slider has not moved.
    shownIndex = -1;
    requestRefresh();
    slotSetImage();
}

// The window owns the strategy and deletes the one it replaces. Passing the current one again
// keeps it, and null removes it.
void KuiMdiChildCube::setPreviewStrategy(KcPreviewStrategy* strategy)
{
    if (feeder)
        feeder->setPreviewStrategy(strategy);
    // Detached from the feeder before it is freed.
    if (previewStrategy != strategy)
        delete previewStrategy;
    previewStrategy = strategy;
    requestRefresh();
}

void KuiMdiChildCube::clearPreviewStrategy()
{
    setPreviewStrategy(nullptr);
}

void KuiMdiChildCube::closeEvent(QCloseEvent* event)
{
    closeIfConfirmed(event, askOnClose);
}
