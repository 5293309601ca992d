/*
 * Holds the state that simulated devices share, such as wavelength, focus, lamp and sample
 * position, and works out from it the signal a camera would see. Setters store their values under
 * one mutex; exposure() copies that state, releases the mutex and computes signals per class, per
 * column or both. Functions given by callers (column map, filter optics, listeners) run with the
 * mutex free, because it is not recursive and they may call the bench again. A wavelength of NaN
 * stands for broadband light.
 */
#include "KcSimulatedBench.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kRadToDeg = 57.29577951308232;

// False for NaN as well as for zero, negative and infinite values. Callers take false as broadband
// light or, for a spectrograph's column in exposure(), as no light.
bool passes(double nm)
{
    return std::isfinite(nm) && nm > 0.0;
}

double lineSpectrum(const std::vector<KcSimulatedBench::LampLine>& lines, double fwhm, double nm)
{
    return KcSimulatedScene::lineSpectrum(lines, fwhm, nm);
}

// The lines seen without a filter: their mean over the panchromatic band.
double panchromaticLines(const std::vector<KcSimulatedBench::LampLine>& lines, double fwhm)
{
    double sum = 0.0;
    int n = 0;
    for (double nm = KcSimulatedScene::panchromaticLow; nm <= KcSimulatedScene::panchromaticHigh; nm += 1.0, ++n)
        sum += lineSpectrum(lines, fwhm, nm);
    return sum / n;
}

// The contrast a bar of period P pixels keeps at defocus f.
double barContrast(double f, int period)
{
    // Contrast halves where the defocus is 2.5 periods: a period of 4 at defocus 10 gives s = 1
    // and 0.5, a period of 2 gives s = 2 and 0.2. Fine bars thus fade first.
    const double s = f / (2.5 * period);
    return 1.0 / (1.0 + s * s);
}

} // namespace

KcSimulatedBench& KcSimulatedBench::instance()
{
    static KcSimulatedBench bench;
    return bench;
}

// A bench of its own, apart from instance(): it starts in broadband light and live, whereas
// reset() leaves the default wavelength and live off.
std::shared_ptr<KcSimulatedBench> KcSimulatedBench::create()
{
    auto bench = std::make_shared<KcSimulatedBench>();
    bench->m_wavelength = kNaN;
    bench->m_live = true;
    return bench;
}

double KcSimulatedBench::wavelength() const
{
    FilterOptics optics;
    double angle = 0.0;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Once filter optics are set they decide the wavelength, at the middle of the angle range;
        // the value from setWavelength() is kept but not reported.
        if (!m_optics)
            return m_wavelength;
        optics = m_optics;
        angle = 0.5 * (m_angleFrom + m_angleTo);
    }
    return optics(angle);
}

void KcSimulatedBench::setWavelength(double nm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wavelength = passes(nm) ? nm : kNaN;
}

bool KcSimulatedBench::isBroadband() const
{
    return !passes(wavelength());
}

double KcSimulatedBench::focus() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_focus;
}

void KcSimulatedBench::setFocus(double micrometres)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_focus = micrometres;
}

double KcSimulatedBench::chromaticFocusShift() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_chromaticShift;
}

void KcSimulatedBench::setChromaticFocusShift(double micrometresPerNm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_chromaticShift = std::isfinite(micrometresPerNm) ? micrometresPerNm : 0.0;
}

double KcSimulatedBench::bestFocus() const
{
    // Asked before the lock is taken, since wavelength() locks the same mutex and would otherwise
    // deadlock. With a shift of 0.02 micrometres per nm, light 50 nm above the reference focuses
    // at 1 micrometre.
    const double lambda = wavelength();
    std::lock_guard<std::mutex> lock(m_mutex);
    // Broadband light focuses where the reference wavelength does.
    return passes(lambda) ? m_chromaticShift * (lambda - referenceWavelength) : 0.0;
}

double KcSimulatedBench::defocus() const
{
    const double best = bestFocus();
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_focus - best;
}

double KcSimulatedBench::focusTarget() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_focusTarget;
}

void KcSimulatedBench::setFocusTarget(double counts)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_focusTarget = std::isfinite(counts) && counts > 0.0 ? counts : 0.0;
}

double KcSimulatedBench::lightLevel() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_lightLevel;
}

void KcSimulatedBench::setLightLevel(double level)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lightLevel = std::isfinite(level) && level > 0.0 ? level : 0.0;
}

bool KcSimulatedBench::isLive() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_live;
}

void KcSimulatedBench::setLive(bool on)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_live = on;
}

// Listeners and filter optics go too, so devices that need them must register again after a reset.
void KcSimulatedBench::reset()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_wavelength = defaultWavelength;
    m_focus = defaultFocus;
    m_lightLevel = defaultLightLevel;
    m_chromaticShift = 0.0;
    m_focusTarget = 0.0;
    m_live = false;
    m_lampLines.clear();
    m_lampFwhm = 1.0;
    m_passband = 1.0;
    m_columnWavelength = nullptr;
    m_optics = nullptr;
    m_focalLengthUm = 0.0;
    m_angleFrom = m_angleTo = 0.0;
    m_sampleX = m_sampleY = 0.0;
    m_listeners.clear();
}

// Lines without a finite position or a positive finite strength are dropped. If none is left the
// bench has no calibration lamp, because an empty list is how the other methods tell.
void KcSimulatedBench::setCalibrationLamp(const std::vector<LampLine>& lines, double fwhmNm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_lampLines.clear();
    for (const LampLine& line : lines) {
        if (std::isfinite(line.first) && std::isfinite(line.second) && line.second > 0.0)
            m_lampLines.push_back(line);
    }
    m_lampFwhm = std::isfinite(fwhmNm) && fwhmNm > 0.0 ? fwhmNm : 1.0;
}

void KcSimulatedBench::setLineLamp(double fwhmNm)
{
    setCalibrationLamp(KcSimulatedScene::lineLamp(), fwhmNm);
}

void KcSimulatedBench::setPassband(double fwhmNm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_passband = std::isfinite(fwhmNm) && fwhmNm > 0.0 ? fwhmNm : 1.0;
    if (!m_lampLines.empty())
        m_lampFwhm = m_passband;
}

double KcSimulatedBench::passband() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_passband;
}

bool KcSimulatedBench::hasCalibrationLamp() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_lampLines.empty();
}

void KcSimulatedBench::setColumnWavelength(ColumnWavelength map)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_columnWavelength = std::move(map);
}

// Gives 0 without a calibration lamp. The column map, if set, replaces the stored wavelength; the
// filter optics are not asked here.
double KcSimulatedBench::lampSpectrum(int column, int width) const
{
    std::vector<LampLine> lines;
    double fwhm = 1.0;
    double lambda = 0.0;
    ColumnWavelength map;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        if (m_lampLines.empty())
            return 0.0;
        lines = m_lampLines;
        fwhm = m_lampFwhm;
        lambda = m_wavelength;
        map = m_columnWavelength;
    }
    if (map)
        lambda = map(column, width);
    return lineSpectrum(lines, fwhm, lambda);
}

void KcSimulatedBench::setFilterOptics(FilterOptics angleToWavelength, double focalLengthUm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_optics = std::move(angleToWavelength);
    // A focal length of 0 turns off the filter's change of wavelength across the field in
    // exposure(); the optics then still give one wavelength for the whole image.
    m_focalLengthUm = std::isfinite(focalLengthUm) && focalLengthUm > 0.0 ? focalLengthUm : 0.0;
}

void KcSimulatedBench::setFilterAngle(double from, double to)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_angleFrom = from;
    m_angleTo = to;
}

void KcSimulatedBench::setSamplePosition(double xUm, double yUm)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_sampleX = xUm;
    m_sampleY = yUm;
}

std::pair<double, double> KcSimulatedBench::samplePosition() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return {m_sampleX, m_sampleY};
}

void KcSimulatedBench::addExposureListener(std::function<void()> started, std::function<void()> ended)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listeners.emplace_back(std::move(started), std::move(ended));
}

void KcSimulatedBench::exposureStarted()
{
    std::vector<std::pair<std::function<void()>, std::function<void()>>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // Listeners run from a copy, in the order they were added, so one may add another or call
        // reset() without upsetting the loop; a listener added meanwhile is first told at the next
        // event.
        listeners = m_listeners;
    }
    for (const auto& listener : listeners) {
        if (listener.first)
            listener.first();
    }
}

void KcSimulatedBench::exposureEnded()
{
    std::vector<std::pair<std::function<void()>, std::function<void()>>> listeners;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        listeners = m_listeners;
    }
    for (const auto& listener : listeners) {
        // Either half of a pair may be empty, and a pair added during an exposure hears its end
        // without its start.
        if (listener.second)
            listener.second();
    }
}

bool KcSimulatedBench::Exposure::operator==(const Exposure& other) const
{
    // Compared exactly: a change in the last bit counts as a different exposure, and a NaN signal
    // makes one unequal even to itself.
    return layout == other.layout && width == other.width && classSignal == other.classSignal
        && columnSignal == other.columnSignal && chartLevel == other.chartLevel
        && chartContrast == other.chartContrast && live == other.live;
}

namespace {

// The relative light a class of the scene sends at lambda under the broadband lamp (the
// panchromatic mean when lambda is no wavelength), target bars blurred by the defocus f.
double sceneSpectrum(int cls, double lambda, double f)
{
    const auto seen = [lambda](int c) {
        return passes(lambda) ? KcSimulatedScene::broadbandLamp(lambda) * KcSimulatedScene::reflectance(c, lambda)
                              : KcSimulatedScene::panchromatic(c);
    };
    const double r = seen(cls);
    if (!KcSimulatedScene::isTarget(cls))
        return r;
    // Blur pulls a bar towards the mean of white and black.
    const int group = (cls - KcSimulatedScene::FirstTarget) / 2;
    // Targets lie in pairs, white then black: class FirstTarget + 5 is in group 2, whose white is
    // FirstTarget + 4.
    const int white = KcSimulatedScene::FirstTarget + 2 * group;
    const double mean = 0.5 * (seen(white) + seen(white + 1));
    // For white 0.9, black 0.1 and a contrast of 0.5 the mean is 0.5, and the bars come out at 0.7
    // and 0.3.
    return mean + (r - mean) * barContrast(f, KcSimulatedScene::targetPeriod(group));
}

} // namespace

// A column map, or a filter field with the lamp, gives one signal per column; a filter field
// without the lamp gives each class at each column; otherwise each class gets one signal.
void KcSimulatedBench::exposure(int width, double pixelUm, double exposureMs, Exposure& out) const
{
    std::vector<LampLine> lines;
    double fwhm = 1.0;
    double lambda = kNaN;
    double light = 0.0;
    double angleFrom = 0.0;
    double angleTo = 0.0;
    double focalLength = 0.0;
    ColumnWavelength map;
    FilterOptics optics;
    int sampleClass = KcSimulatedScene::Background;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        lines = m_lampLines;
        fwhm = m_lampFwhm;
        lambda = m_wavelength;
        light = m_lightLevel;
        angleFrom = m_angleFrom;
        angleTo = m_angleTo;
        focalLength = m_focalLengthUm;
        map = m_columnWavelength;
        optics = m_optics;
        out.chartLevel = m_focusTarget;
        out.live = m_live;
        sampleClass = KcSimulatedScene::classAtSample(m_sampleX, m_sampleY);
    }
    // The maps run without the lock: they may ask other devices.
    const double angle = 0.5 * (angleFrom + angleTo);
    if (optics)
        lambda = optics(angle);
    // Called with the mutex free, as defocus() locks it itself and runs the optics once more
    // through bestFocus().
    const double f = defocus();
    {
        const double s = f / 10.0;
        out.chartContrast = 1.0 / (1.0 + s * s);
    }
    const double scale = light * exposureMs;
    const bool lamp = !lines.empty();
    out.width = std::max(width, 0);
    // out may hold an earlier exposure, so old signals are wiped here and the layout tells which
    // array to read.
    out.columnSignal.clear();
    out.classSignal.fill(0.0);
    // The wavelength each column sees: a spectrograph's dispersion, or the filter's field.
    std::function<double(int)> columnLambda;
    // The column map wins over the filter optics when both are set.
    if (map) {
        columnLambda = [&map, width](int x) { return map(x, width); };
    } else if (optics && focalLength > 0.0 && std::isfinite(pixelUm)) {
        columnLambda = [&optics, angle, focalLength, pixelUm, width](int x) {
            // The offset from the image centre as a slope. In a width of 5 with 10 micrometre
            // pixels and a focal length of 1000, column 4 gives u = 0.02 and is seen about 1.146
            // degrees below the filter angle; column 2 sees the angle itself.
            const double u = (x - (width - 1) * 0.5) * pixelUm / focalLength;
            return optics(angle - std::atan(u) * kRadToDeg);
        };
    }
    if (columnLambda && width > 0 && (map || lamp)) {
        // One signal per column: the lamp, or the spectrograph's sample point.
        out.layout = Exposure::PerColumn;
        out.columnSignal.resize(std::size_t(width));
        for (int x = 0; x < width; ++x) {
            const double nm = columnLambda(x);
            double s = 0.0;
            if (lamp)
                s = lineSpectrum(lines, fwhm, nm);
            else if (passes(nm))
                s = KcSimulatedScene::broadbandLamp(nm) * KcSimulatedScene::reflectance(sampleClass, nm);
            out.columnSignal[std::size_t(x)] = scale * s;
        }
        return;
    }
    if (columnLambda && width > 0) {
        // The scene through the filter's field: every class at every column's wavelength.
        out.layout = Exposure::PerClassAndColumn;
        // Stored class by class: class 2, column 3 of an image 100 wide is at index 203.
        out.columnSignal.resize(std::size_t(KcSimulatedScene::ClassCount) * std::size_t(width));
        for (int x = 0; x < width; ++x) {
            const double nm = columnLambda(x);
            for (int c = 0; c < KcSimulatedScene::ClassCount; ++c)
                out.columnSignal[std::size_t(c) * std::size_t(width) + std::size_t(x)] = scale * sceneSpectrum(c, nm, f);
        }
        return;
    }
    out.layout = Exposure::PerClass;
    for (int c = 0; c < KcSimulatedScene::ClassCount; ++c) {
        // The lamp lit card is a diffuser: every class sees the lamp alike.
        const double r = lamp ? (passes(lambda) ? lineSpectrum(lines, fwhm, lambda) : panchromaticLines(lines, fwhm))
                              : sceneSpectrum(c, lambda, f);
        out.classSignal[std::size_t(c)] = scale * r;
    }
}
