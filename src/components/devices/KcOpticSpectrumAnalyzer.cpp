/*
 * Turns the texts and values that callers use into the codes of a spectrum analyser driver, and
 * its results into the smaller set offered to callers. A setter looks up the code if the setting
 * is a text, hands it to the driver and keeps it once the driver has answered 0; the matching
 * getter reads that kept value without asking the instrument. Limits come from the driver at the
 * time of the call. A measurement is copied from the driver's trace into the caller's points.
 */
#include "KcOpticSpectrumAnalyzer.h"

#include "KdOpticSpectrumAnalyzer.h"
#include "util/KLog.h"

#include <QPair>
#include <QVector>

namespace {

// The failed measurement carries a fixed line number so that support can match the
// log line to its cause whatever the build.
const char* const analyzerPath = "components/devices/KcOpticSpectrumAnalyzer";
constexpr int acquireFailureLine = 104;

// Driver codes -6 and -5 become -3 and -2; any other non-zero code, positive ones included,
// becomes -1.
int mapped(int result)
{
    switch (result) {
    case 0:
        return 0;
    case -6:
        return -3;
    case -5:
        return -2;
    default:
        return -1;
    }
}

// Entries are searched in order. The codes of each table run from 0 without a gap, which is what
// makes the table's size a code that no entry has; a new entry must keep to that.
typedef QVector<QPair<QString, int>> CodeTable;

const CodeTable& levelScaleTable()
{
    static const CodeTable table = {{"Linear", 1}, {"Logarithmic", 0}};
    return table;
}

const CodeTable& resolutionTable()
{
    static const CodeTable table = {{"00.05", 0}, {"00.10", 1}, {"00.20", 2}, {"00.50", 3},
                                    {"01.00", 4}, {"02.00", 5}, {"05.00", 6}, {"10.00", 7}};
    return table;
}

const CodeTable& sensitivityTable()
{
    static const CodeTable table = {{"High 1", 0}, {"High 2", 1}, {"High 3", 2}, {"Hold", 3}, {"Auto", 4}};
    return table;
}

// An unknown text gives the code just past the table's codes.
int codeOf(const CodeTable& table, const QString& text)
{
    for (const auto& entry : table)
        if (entry.first == text)
            return entry.second;
    // With the five sensitivities an unlisted text gives 5. The setters pass it on, so the
    // driver's answer decides what the caller gets.
    return table.size();
}

QString textOf(const CodeTable& table, int code)
{
    for (const auto& entry : table)
        if (entry.second == code)
            return entry.first;
    return QStringLiteral("Invalid");
}

} // namespace

// The starting values are what the getters report until a setter succeeds; open() neither sends
// them nor reads the instrument's own. Level scale 0 thus reads back as "Logarithmic" and
// resolution 0 as "00.05".
struct KcOpticSpectrumAnalyzer::Private
{
    std::shared_ptr<KdOpticSpectrumAnalyzer> driver;
    double center = 350.0;
    double span = 5.0;
    int levelScale = 0;
    int resolution = 0;
    int sensitivity = 0;
    int sampling = 500;
    int averaging = 10;
};

KcOpticSpectrumAnalyzer::KcOpticSpectrumAnalyzer(KdOpticSpectrumAnalyzer* driver) : d(new Private)
{
    d->driver.reset(driver);
}

KcOpticSpectrumAnalyzer::~KcOpticSpectrumAnalyzer() = default;

int KcOpticSpectrumAnalyzer::open()
{
    return mapped(d->driver->open());
}

int KcOpticSpectrumAnalyzer::getCenterWavelength(double& nm) const { nm = d->center; return 0; }
int KcOpticSpectrumAnalyzer::getSpan(double& nm) const { nm = d->span; return 0; }
int KcOpticSpectrumAnalyzer::getSampling(int& count) const { count = d->sampling; return 0; }
int KcOpticSpectrumAnalyzer::getAveraging(int& count) const { count = d->averaging; return 0; }

int KcOpticSpectrumAnalyzer::getLevelScale(QString& text) const
{
    text = textOf(levelScaleTable(), d->levelScale);
    return 0;
}

int KcOpticSpectrumAnalyzer::getResolution(QString& text) const
{
    text = textOf(resolutionTable(), d->resolution);
    return 0;
}

int KcOpticSpectrumAnalyzer::getSensitivity(QString& text) const
{
    text = textOf(sensitivityTable(), d->sensitivity);
    return 0;
}

namespace {
// The raw driver result is tested before it is mapped. A driver answer of -5 leaves kept as it was
// and reaches the caller as -2, so the getter goes on giving the last accepted value.
template <typename T, typename Setter>
int keepOnSuccess(T value, T& kept, Setter setter)
{
    const int result = setter(value);
    if (result == 0)
        kept = value;
    return mapped(result);
}
} // namespace

int KcOpticSpectrumAnalyzer::setCenterWavelength(double nm)
{
    return keepOnSuccess(nm, d->center, [this](double v) { return d->driver->setCenterWavelength(v); });
}

int KcOpticSpectrumAnalyzer::setSpan(double nm)
{
    return keepOnSuccess(nm, d->span, [this](double v) { return d->driver->setSpan(v); });
}

int KcOpticSpectrumAnalyzer::setSampling(int count)
{
    return keepOnSuccess(count, d->sampling, [this](int v) { return d->driver->setSampling(v); });
}

int KcOpticSpectrumAnalyzer::setAveraging(int count)
{
    return keepOnSuccess(count, d->averaging, [this](int v) { return d->driver->setAveraging(v); });
}

int KcOpticSpectrumAnalyzer::setLevelScale(const QString& text)
{
    return keepOnSuccess(codeOf(levelScaleTable(), text), d->levelScale,
                         [this](int v) { return d->driver->setLevelScale(v); });
}

int KcOpticSpectrumAnalyzer::setResolution(const QString& text)
{
    return keepOnSuccess(codeOf(resolutionTable(), text), d->resolution,
                         [this](int v) { return d->driver->setResolution(v); });
}

int KcOpticSpectrumAnalyzer::setSensitivity(const QString& text)
{
    return keepOnSuccess(codeOf(sensitivityTable(), text), d->sensitivity,
                         [this](int v) { return d->driver->setSensitivity(v); });
}

int KcOpticSpectrumAnalyzer::getCenterWavelengthMin(double& nm) { return mapped(d->driver->getCenterWavelengthMin(nm)); }
int KcOpticSpectrumAnalyzer::getCenterWavelengthMax(double& nm) { return mapped(d->driver->getCenterWavelengthMax(nm)); }
int KcOpticSpectrumAnalyzer::getSpanMin(double& nm) { return mapped(d->driver->getSpanMin(nm)); }
int KcOpticSpectrumAnalyzer::getSpanMax(double& nm) { return mapped(d->driver->getSpanMax(nm)); }
int KcOpticSpectrumAnalyzer::getSamplingMin(int& count) { return mapped(d->driver->getSamplingMin(count)); }
int KcOpticSpectrumAnalyzer::getSamplingMax(int& count) { return mapped(d->driver->getSamplingMax(count)); }
int KcOpticSpectrumAnalyzer::getAveragingMin(int& count) { return mapped(d->driver->getAveragingMin(count)); }
int KcOpticSpectrumAnalyzer::getAveragingMax(int& count) { return mapped(d->driver->getAveragingMax(count)); }

int KcOpticSpectrumAnalyzer::acquire(QList<QPointF>& points)
{
    // Filled apart from points, so that a failure halfway leaves the caller's list as it was.
    KdOpticSpectrumTrace trace;
    if (d->driver->acquire(trace) != 0) {
        // At the warning level, so that the default log keeps the failed measurement.
        KLog::logFailure(1, QStringLiteral("ERROR KcOSA Aquire."), acquireFailureLine, analyzerPath);
        return -1;
    }
    // Appended after whatever the list holds: a caller that wants one trace passes an empty list.
    for (const auto& point : trace)
        points.append(QPointF(point.first, point.second));
    return 0;
}

QStringList KcOpticSpectrumAnalyzer::levelScaleNames()
{
    return {"Linear", "Logarithmic"};
}

QStringList KcOpticSpectrumAnalyzer::resolutionNames()
{
    return {"00.05", "00.10", "00.20", "00.50", "01.00", "02.00", "05.00", "10.00"};
}

// The order is not that of the codes: "Auto" comes first here but has code 4. The texts must match
// sensitivityTable() letter for letter, since codeOf() compares whole strings.
QStringList KcOpticSpectrumAnalyzer::sensitivityNames()
{
    return {"Auto", "Hold", "High 1", "High 2", "High 3"};
}
