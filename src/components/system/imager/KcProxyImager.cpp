#include "KcProxyImager.h"

#include "system/camera/KcProxyCamera.h"
#include "system/proxy/KcProxyMenus.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"

#include <QAction>
#include <QMenu>
#include <QRect>
#include <QSize>

#include <cmath>

namespace {

// Node kinds the imager's menu entries ask the sequencer for.
constexpr t_NodeType kImagerNodeStep = 1;
constexpr t_NodeType kImagerNodeFast = 2;
constexpr t_NodeType kImagerNodeRaman = 5;
constexpr t_NodeType kImagerNodeStaticWheel = 6;
constexpr t_NodeType kImagerNodeFocus = 7;

// The low part of a run (first - n step, ..., first - step) or its high part
// (last + step, ..., last + m step), each point with the given exposure time.
void imagerGradientPart(double from, double step, int count, bool below, double exposure, QList<double>& wavelengths,
                        QList<double>& exposureTimes)
{
    for (int k = 0; k < count; ++k) {
        // Each position is computed from the run's end, never accumulated.
        const double w = below ? from - double(count - k) * step : from + double(k + 1) * step;
        wavelengths.append(w);
        exposureTimes.append(exposure);
    }
}

} // namespace

KcProxyImager::KcProxyImager(const KcComponentId& id, QSharedPointer<IKcProxyFilter> filter,
                             QSharedPointer<KcProxyCamera> camera)
    : KcProxy(id), m_filter(std::move(filter)), m_camera(std::move(camera))
{
}

KcProxyImager::~KcProxyImager() = default;

QList<KcOperation> KcProxyImager::operations()
{
    return applyOperationFlags(QList<KcOperation>());
}

bool KcProxyImager::isRamanAvailable()
{
    if (!m_filter)
        return false;
    for (const KcOperation& operation : m_filter->operations()) {
        if (operation.name() == QLatin1String("Wavenumber"))
            return true;
    }
    return false;
}

void KcProxyImager::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    const KcComponentId id = componentId();
    const QString tip = QStringLiteral("Configure an hyperspectral acquisition");
    QAction* action = addAcquisitionAction(menu, id, QStringLiteral("Hyperspectral acquisition"), tip);
    connect(action, &QAction::triggered, this, &KcProxyImager::slotAcqAction);
    if (isRamanAvailable()) {
        action = addAcquisitionAction(menu, id, QStringLiteral("Raman acquisition"),
                                      QStringLiteral("Configure an hyperspectral acquisition in terms of wavenumbers"));
        connect(action, &QAction::triggered, this, &KcProxyImager::slotRamanAcqAction);
    }
    // Filter kinds are told apart by class name, so the imager does not depend on each of them.
    if (m_filter && m_filter->inherits("KcProxyFilterCombo")) {
        action = addAcquisitionAction(menu, id, QStringLiteral("Static Filter acquisition"),
                                      QStringLiteral("Configure a static filter wheel acquisition"));
        connect(action, &QAction::triggered, this, &KcProxyImager::slotStaticWheelAcqAction);
    }
    if (contextInfo().contains(QStringLiteral("FastAcqSupport"))) {
        action = addAcquisitionAction(menu, id, QStringLiteral("Fast Hyperspectral acquisition"), tip);
        connect(action, &QAction::triggered, this, &KcProxyImager::slotFastAcqAction);
    }
    if (isHiddenFeaturesRunLevel() && m_filter && m_filter->inherits("KcProxyAchromaticFilter")) {
        action = addAcquisitionAction(menu, id, QStringLiteral("Focus acquisition"),
                                      QStringLiteral("Configure an focus acquisition"));
        connect(action, &QAction::triggered, this, &KcProxyImager::slotFocusAcqAction);
    }
    actions.append(menu->menuAction());
}

void KcProxyImager::slotAcqAction()
{
    emit sigAddSystemNode(kImagerNodeStep, componentId());
}

void KcProxyImager::slotRamanAcqAction()
{
    emit sigAddSystemNode(kImagerNodeRaman, componentId());
}

void KcProxyImager::slotFastAcqAction()
{
    emit sigAddSystemNode(kImagerNodeFast, componentId());
}

void KcProxyImager::slotStaticWheelAcqAction()
{
    emit sigAddSystemNode(kImagerNodeStaticWheel, componentId());
}

void KcProxyImager::slotFocusAcqAction()
{
    emit sigAddSystemNode(kImagerNodeFocus, componentId());
}

int KcProxyImager::wavelengthsToCoverGradient(const QString& filteringMode, double step, QList<double>& wavelengths,
                                              QList<double>& exposureTimes, QList<QString>& filters)
{
    if (!m_filter || !m_filter->isAutomaticMode(filteringMode))
        return coverFilterGradient(filteringMode, step, wavelengths, exposureTimes, filters);

    QList<double> outWavelengths;
    QList<double> outExposures;
    QList<QString> outFilters;
    const int count = qMin(wavelengths.size(), exposureTimes.size());
    int i = 0;
    while (i < count) {
        // One run: consecutive points that the same physical filter covers.
        const QString name = m_filter->filterForWavelength(wavelengths.at(i));
        QList<double> runWavelengths;
        QList<double> runExposures;
        while (i < count && m_filter->filterForWavelength(wavelengths.at(i)) == name) {
            runWavelengths.append(wavelengths.at(i));
            runExposures.append(exposureTimes.at(i));
            ++i;
        }
        QList<QString> runFilters;
        const int code = coverFilterGradient(name, step, runWavelengths, runExposures, runFilters);
        if (code != 0)
            return code;
        outWavelengths += runWavelengths;
        outExposures += runExposures;
        outFilters += runFilters;
    }
    wavelengths = outWavelengths;
    exposureTimes = outExposures;
    filters = outFilters;
    return 0;
}

int KcProxyImager::coverFilterGradient(const QString& filter, double step, QList<double>& wavelengths,
                                       QList<double>& exposureTimes, QList<QString>& filters)
{
    if (wavelengths.isEmpty() || exposureTimes.isEmpty()) {
        filters = QList<QString>();
        for (int i = 0; i < wavelengths.size(); ++i)
            filters.append(filter);
        return 0;
    }
    const double first = wavelengths.first();
    const double last = wavelengths.last();
    int below = 0;
    if (gradientStepCount(first, step, filter, true, below) != 0)
        below = 0;
    int above = 0;
    if (gradientStepCount(last, step, filter, false, above) != 0)
        above = 0;

    QList<double> low;
    QList<double> lowExposures;
    imagerGradientPart(first, step, below, true, exposureTimes.first(), low, lowExposures);
    QList<double> high;
    QList<double> highExposures;
    imagerGradientPart(last, step, above, false, exposureTimes.last(), high, highExposures);
    // Only the outermost points can leave the filter's reach; the filter moves them inside.
    if (m_filter && !low.isEmpty()) {
        double capped = low.first();
        if (m_filter->capWavelength(filter, low.first(), &capped) == 0)
            low.first() = capped;
    }
    if (m_filter && !high.isEmpty()) {
        double capped = high.last();
        if (m_filter->capWavelength(filter, high.last(), &capped) == 0)
            high.last() = capped;
    }
    wavelengths = low + wavelengths + high;
    exposureTimes = lowExposures + exposureTimes + highExposures;
    filters = QList<QString>();
    for (int i = 0; i < wavelengths.size(); ++i)
        filters.append(filter);
    return 0;
}

int KcProxyImager::gradientStepCount(double wavelength, double step, const QString& filter, bool below, int& count)
{
    count = 0;
    if (!m_filter) {
        KLOG_FAILURE(QStringLiteral("No Filter (NULL)"));
        return -1;
    }
    if (!m_camera) {
        KLOG_FAILURE(QStringLiteral("No Filtered Camera (NULL)"));
        return -3;
    }
    // The counting loop below ends only for a positive step.
    if (!(step > 0.0) || !std::isfinite(step) || !std::isfinite(wavelength)) {
        KLOG_FAILURE(QStringLiteral("Get gradient bound Failure: invalid step %1").arg(step));
        return -6;
    }
    QSize sensor;
    double pixel = 0.0;
    QRect roi;
    int rotation = 0;
    bool flip = false;
    if (m_camera->getSensorSize(sensor) != 0 || m_camera->getPixelSize(pixel) != 0
        || m_camera->getOrientation(rotation, flip) != 0) {
        KLOG_FAILURE(QStringLiteral("Get gradient bound Failure"));
        return -4;
    }
    if (m_camera->getRoi(roi) != 0) {
        KLOG_FAILURE(QStringLiteral("Get gradient bound Failure: unable to get ROI"));
        return -4;
    }
    // The region in the unrotated detector frame; W and H before the transposition.
    const int w = sensor.width();
    const int h = sensor.height();
    int left = roi.left();
    int top = roi.top();
    int right = roi.right();
    int bottom = roi.bottom();
    int width = w;
    int height = h;
    switch (rotation) {
    case 90:
        left = roi.top();
        top = w - 1 - roi.right();
        right = roi.bottom();
        bottom = w - 1 - roi.left();
        width = h;
        height = w;
        break;
    case 180:
        left = w - 1 - roi.right();
        top = h - 1 - roi.bottom();
        right = w - 1 - roi.left();
        bottom = h - 1 - roi.top();
        break;
    case 270:
        left = h - 1 - roi.bottom();
        top = roi.left();
        right = h - 1 - roi.top();
        bottom = roi.right();
        width = h;
        height = w;
        break;
    default:
        break;
    }
    // The camera gives micrometres, the filter's bounds take nm; pixels are square.
    const double pixelNm = pixel * 1000.0;
    double lowest = 0.0;
    double highest = 0.0;
    if (m_filter->getGradientBounds(filter, wavelength, width, height, pixelNm, pixelNm, left, top, right, bottom,
                                    &lowest, &highest)
        != 0) {
        KLOG_FAILURE(QStringLiteral("Get gradient bound Failure"));
        return -2;
    }
    int steps = 0;
    double w0 = wavelength;
    if (below && w0 > lowest) {
        do {
            w0 -= step;
            ++steps;
        } while (lowest < w0 && steps <= kMaxGradientSteps);
    } else if (!below && w0 < highest) {
        do {
            w0 += step;
            ++steps;
        } while (w0 < highest && steps <= kMaxGradientSteps);
    }
    if (steps > kMaxGradientSteps) {
        KLOG_FAILURE(QStringLiteral("Get gradient bound Failure: more than %1 steps").arg(kMaxGradientSteps));
        return -6;
    }
    count = steps;
    return 0;
}
