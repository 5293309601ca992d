/*
 * Builds an imager's acquisition menu and extends a list of wavelengths so that a filter whose
 * passed wavelength varies over the image still covers the camera's region. Each menu slot emits a
 * node kind with the component id and leaves the acquisition itself to the receiver of the signal.
 * For the plan, wavelengthsToCoverGradient cuts the points into runs per physical filter,
 * coverFilterGradient adds points at both ends of a run, and gradientStepCount works out from
 * camera and filter how many are needed. The filter and camera pointers may be null, so the
 * planning methods test them before use.
 */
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
// The numbers from here on equal ImagerAcqNoStep, ImagerAcqStepRaman, ImagerAcqStaticWheel and
// ImagerFocusAcq of KNodeType. Only the number travels with the signal, so a change on one side
// has to be made on the other too.
constexpr t_NodeType kImagerNodeFast = 2;
constexpr t_NodeType kImagerNodeRaman = 5;
constexpr t_NodeType kImagerNodeStaticWheel = 6;
constexpr t_NodeType kImagerNodeFocus = 7;

// The points beyond one end of a run's range, in the run's own order: from its nearest
// point outward (the end the run finishes at) or from its farthest point inward (the end it
// starts at), each computed from the range's end, never accumulated, with the given exposure.
// outward is the direction away from the range (-1 below it, +1 above it).
void imagerGradientPart(double end, double step, int count, double outward, bool leaving, double exposure,
                        QList<double>& wavelengths, QList<double>& exposureTimes)
{
    // With end 500, step 2, count 3 and outward -1, the points are 494, 496, 498 when arriving and
    // 498, 496, 494 when leaving. The distance is at least 1, so the range's end itself is not
    // repeated.
    for (int k = 0; k < count; ++k) {
        const int distance = leaving ? k + 1 : count - k;
        wavelengths.append(end + outward * double(distance) * step);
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
    // The flags only alter entries already in the list, so the result stays empty whatever was
    // configured.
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
    // The presence of the key decides, not its value, so the entry depends on the context
    // information stored at the time the menu is built.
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
    // The base class constructor has connected this signal to the relay, which passes the request
    // on.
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
    // Without a filter or outside automatic mode, the mode string itself serves as the filter name
    // and the whole plan is one run.
    if (!m_filter || !m_filter->isAutomaticMode(filteringMode))
        return coverFilterGradient(filteringMode, step, wavelengths, exposureTimes, filters);

    // Results gather in separate lists, so that an early return leaves the caller's three lists as
    // they were.
    QList<double> outWavelengths;
    QList<double> outExposures;
    QList<QString> outFilters;
    // Points without a partner in the other list are dropped: five wavelengths with three exposure
    // times give a plan of three points.
    const int count = qMin(wavelengths.size(), exposureTimes.size());
    int i = 0;
    while (i < count) {
        // One run: consecutive points that the same physical filter covers.
        const QString name = m_filter->filterForWavelength(wavelengths.at(i));
        QList<double> runWavelengths;
        QList<double> runExposures;
        // The first test repeats the lookup just made, so the run takes at least one point and the
        // outer loop advances, provided the filter gives the same answer for the same wavelength.
        // Only neighbours are grouped: points on filters A, A, B, A make three runs.
        while (i < count && m_filter->filterForWavelength(wavelengths.at(i)) == name) {
            runWavelengths.append(wavelengths.at(i));
            runExposures.append(exposureTimes.at(i));
            ++i;
        }
        QList<QString> runFilters;
        // The physical filter's name goes in here, not the automatic mode. As each run is extended
        // on its own, added points of two neighbouring runs can overlap in wavelength where the
        // filter changes.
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
    // With no wavelengths there is nothing to extend, and with no exposure times there is none to
    // give to added points. The wavelengths stay as they are, each with the filter's name.
    if (wavelengths.isEmpty() || exposureTimes.isEmpty()) {
        filters = QList<QString>();
        for (int i = 0; i < wavelengths.size(); ++i)
            filters.append(filter);
        return 0;
    }
    // The run may go either way. Its gradient points lie beyond its range, below its lowest
    // and above its highest wavelength, never inside it, and follow its order: the points
    // beyond the end it starts from come before it, those beyond the end it finishes at after.
    const double first = wavelengths.first();
    const double last = wavelengths.last();
    // Only the two ends are compared, so the run must rise or fall steadily for them to be its
    // lowest and highest points. A single point counts as upward.
    const bool downward = last < first;
    const double lowest = downward ? last : first;
    const double highest = downward ? first : last;
    int below = 0;
    if (gradientStepCount(lowest, step, filter, true, below) != 0)
        below = 0;
    int above = 0;
    if (gradientStepCount(highest, step, filter, false, above) != 0)
        above = 0;
    // The direction out of the range at the first wavelength; its negative is the one at the last.
    // For 500 to 510 the lead goes below 500 and the trail above 510, for 510 down to 500 the
    // other way round.
    const double away = downward ? 1.0 : -1.0;

    QList<double> lead;
    QList<double> leadExposures;
    imagerGradientPart(first, step, downward ? above : below, away, false, exposureTimes.first(), lead,
                       leadExposures);
    QList<double> trail;
    QList<double> trailExposures;
    imagerGradientPart(last, step, downward ? below : above, -away, true, exposureTimes.last(), trail,
                       trailExposures);
    // Only the outermost points can leave the filter's reach; the filter moves them inside.
    if (m_filter && !lead.isEmpty()) {
        // The lead runs inward, so its outermost point is its first; the trail runs outward, so
        // there it is the last. If the filter returns a failure, the point stays as computed.
        double capped = lead.first();
        if (m_filter->capWavelength(filter, lead.first(), &capped) == 0)
            lead.first() = capped;
    }
    if (m_filter && !trail.isEmpty()) {
        double capped = trail.last();
        if (m_filter->capWavelength(filter, trail.last(), &capped) == 0)
            trail.last() = capped;
    }
    // For 500, 502, 504 with two steps below and one above, the lead is 496, 498 and the trail
    // 506, which gives 496 to 506 in steps of 2 when nothing is capped. The lead takes the first
    // exposure time and the trail the last.
    wavelengths = lead + wavelengths + trail;
    exposureTimes = leadExposures + exposureTimes + trailExposures;
    filters = QList<QString>();
    for (int i = 0; i < wavelengths.size(); ++i)
        filters.append(filter);
    return 0;
}

int KcProxyImager::gradientStepCount(double wavelength, double step, const QString& filter, bool below, int& count)
{
    // Cleared first and set again only at the very end, so a failing return leaves it at zero.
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
        // A step that is NaN ends up here as well, because the test is negated; a plain "step <=
        // 0.0" would be false for it.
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
    // QRect's right and bottom are the last pixels inside the region, so a mirrored index is size
    // - 1 - index. Mirroring swaps the edges: the new left comes from the old right, which keeps
    // left at or below right.
    switch (rotation) {
    case 90:
        // For a 100 by 80 sensor and a region of columns 10 to 29 and rows 5 to 24, this gives
        // columns 5 to 24 and rows 70 to 89 in a frame 80 wide and 100 high.
        left = roi.top();
        top = w - 1 - roi.right();
        right = roi.bottom();
        bottom = w - 1 - roi.left();
        width = h;
        height = w;
        break;
    case 180:
        // Columns 10 to 29 of 100 become 70 to 89; the frame keeps its width and height.
        left = w - 1 - roi.right();
        top = h - 1 - roi.bottom();
        right = w - 1 - roi.left();
        bottom = h - 1 - roi.top();
        break;
    case 270:
        // The same region as in the 90 degree example, rows 5 to 24 of 80, becomes columns 55 to
        // 74, while its columns 10 to 29 become the rows.
        left = h - 1 - roi.bottom();
        top = roi.left();
        right = h - 1 - roi.top();
        bottom = roi.right();
        width = h;
        height = w;
        break;
    default:
        // Zero and any value not listed leave the region as the camera gave it.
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
    // From 500 down to a bound of 495 in steps of 2 the loop passes 498, 496 and 494 and counts 3:
    // the last step reaches or passes the bound, so the bound is covered. A wavelength already at
    // or beyond its bound needs no step.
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
    // The loops may run one step past the limit, which is how a count that is too large differs
    // here from one of exactly kMaxGradientSteps. The limit also ends a loop whose step is too
    // small to change the wavelength in double precision.
    if (steps > kMaxGradientSteps) {
        KLOG_FAILURE(QStringLiteral("Get gradient bound Failure: more than %1 steps").arg(kMaxGradientSteps));
        return -6;
    }
    count = steps;
    return 0;
}
