/*
 * Presents an optical spectrum analyser as a proxy with seven named settings, and adds typed calls
 * to the device and an acquisition. One index, the Setting enumerator, ties together a setting's
 * name, context key, failure text and read call: a named request is turned into that index first
 * and then dispatched on it. The device is held weakly, so a call takes a strong reference for its
 * own duration, and the integer calls that need the device answer -2 once it is gone.
 */
#include "KcProxyOpticSpectrumAnalyzer.h"

#include "system/proxy/KContextInfo.h"
#include "system/proxy/KcProxyMenus.h"
#include "devices/KcOpticSpectrumAnalyzer.h"
#include "util/KError.h"
#include "util/KLog.h"
#include "util/number/KStrictNumber.h"

#include <QAction>
#include <QMenu>

#include <algorithm>
#include <climits>
#include <cmath>

namespace {
const QString missingOsa = QStringLiteral("Error: Missing OSA resource");
constexpr t_NodeType osaAcquisitionNode = 31;

// The order is shared by position with operationNames(), contextKeys() and the failure texts in
// operations(), so an entry inserted or moved here has to be inserted or moved there too.
// SettingCount stays last because it is the loop bound.
enum Setting { Wavelength = 0, Span, LevelScale, Resolution, Sampling, Sensitivity, Averaging, SettingCount };

const QStringList& operationNames()
{
    // These texts are both what operations() lists and what operationIndex() matches exactly, case
    // included. After a change here, requests that still use the old text get the not-supported
    // code.
    static const QStringList names{"Wavelenght", "Span", "Level Scale", "Resolution", "Sampling Pts.", "Sensitivity",
                                   "Avg. Time"};
    return names;
}

const QStringList& contextKeys()
{
    // The keys cannot be derived from the operation names: "Avg. Time", for example, is recorded
    // under "OpticSpectrumAnalyzer/AverageTime".
    static const QStringList keys{"OpticSpectrumAnalyzer/Wavelenght", "OpticSpectrumAnalyzer/Span",
                                  "OpticSpectrumAnalyzer/LevelScale", "OpticSpectrumAnalyzer/Resolution",
                                  "OpticSpectrumAnalyzer/Sampling",   "OpticSpectrumAnalyzer/Sensitivity",
                                  "OpticSpectrumAnalyzer/AverageTime"};
    return keys;
}

// Serves both the choices offered by operations() and the check in execute(), so what is offered
// and what is accepted stay the same. A numeric setting gets an empty list.
QStringList choicesOf(int k)
{
    switch (k) {
    case LevelScale:
        return KcOpticSpectrumAnalyzer::levelScaleNames();
    case Resolution:
        return KcOpticSpectrumAnalyzer::resolutionNames();
    case Sensitivity:
        return KcOpticSpectrumAnalyzer::sensitivityNames();
    default:
        return QStringList();
    }
}

// A finite double whose value is an int (truncate: toward zero first).
bool toCount(const QVariant& value, bool truncate, int* count)
{
    double number = 0.0;
    if (!variantToFiniteDouble(value, &number))
        return false;
    // With truncate set, 12.7 becomes 12 and passes; without it, 12.7 fails the whole-number test
    // below, while 12.0 passes either way.
    if (truncate)
        number = std::trunc(number);
    // The limits are tested on the double before the cast, because converting a double outside the
    // range of int is undefined behaviour. On refusal count keeps its old value.
    if (number != std::trunc(number) || number < static_cast<double>(INT_MIN) || number > static_cast<double>(INT_MAX))
        return false;
    *count = static_cast<int>(number);
    return true;
}

// Reduces the device's own failure codes to -1, so that -2 from forward() can only mean a missing
// device.
int folded(int result)
{
    return result == 0 ? 0 : -1;
}
} // namespace

// The shared pointer passed in is kept only as a weak one, so the proxy does not prolong the
// analyser's life.
KcProxyOpticSpectrumAnalyzer::KcProxyOpticSpectrumAnalyzer(const KcComponentId& id,
                                                           QSharedPointer<KcOpticSpectrumAnalyzer> analyzer)
    : KcProxy(id), m_analyzer(analyzer)
{
}

KcProxyOpticSpectrumAnalyzer::~KcProxyOpticSpectrumAnalyzer() = default;

// The strong reference returned keeps the device alive until the caller drops it, even if its
// owner lets go meanwhile. Callers therefore hold it in a local across all their device calls.
QSharedPointer<KcOpticSpectrumAnalyzer> KcProxyOpticSpectrumAnalyzer::deviceOrLog() const
{
    QSharedPointer<KcOpticSpectrumAnalyzer> device = m_analyzer.toStrongRef();
    if (!device)
        KLOG_FAILURE(missingOsa);
    return device;
}

// An unknown name gives -1, which matches no enumerator. Callers either test for a negative index
// or compare with the settings they support.
int KcProxyOpticSpectrumAnalyzer::operationIndex(const QString& name)
{
    return operationNames().indexOf(name);
}

// Writes value even when the device call fails: a number then holds -1 and a text is empty, unless
// the device changed them. The callers decide what that is worth: updateContextInfo() passes it
// on, operations() and getValue() discard it.
int KcProxyOpticSpectrumAnalyzer::readSetting(KcOpticSpectrumAnalyzer& device, int k, QVariant& value)
{
    double number = -1.0;
    int count = -1;
    QString text;
    int result = 0;
    switch (k) {
    case Wavelength:
        result = device.getCenterWavelength(number);
        value = number;
        break;
    case Span:
        result = device.getSpan(number);
        value = number;
        break;
    case LevelScale:
        result = device.getLevelScale(text);
        value = text;
        break;
    case Resolution:
        result = device.getResolution(text);
        value = text;
        break;
    case Sampling:
        result = device.getSampling(count);
        value = count;
        break;
    case Sensitivity:
        result = device.getSensitivity(text);
        value = text;
        break;
    // Averaging lands here, but so would an index of -1, so callers rule out unknown names first.
    default:
        result = device.getAveraging(count);
        value = count;
        break;
    }
    return result;
}

// Only checks that the analyser still exists; no command is sent to it.
int KcProxyOpticSpectrumAnalyzer::init()
{
    return deviceOrLog() ? 0 : -2;
}

// There is nothing to give back, as the proxy owns no share of the device.
void KcProxyOpticSpectrumAnalyzer::release()
{
}

// Builds the menu itself instead of calling appendStandardMenu(), since the acquisition entry and
// a separator come before the setup actions. operations() reads the settings from the device, so
// opening the way to a menu costs device calls, and a setting that cannot be read gets no setup
// action.
void KcProxyOpticSpectrumAnalyzer::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    QAction* action = addAcquisitionAction(menu, componentId(), QStringLiteral("Acquisition"),
                                           QStringLiteral("Start Osa Acquisition"));
    connect(action, &QAction::triggered, this, &KcProxyOpticSpectrumAnalyzer::slotSetupAcquisition);
    menu->addSeparator();
    createSetupActions(operations(), menu);
    actions.append(menu->menuAction());
}

void KcProxyOpticSpectrumAnalyzer::updateContextInfo(QMap<QString, QVariant>& info)
{
    const QSharedPointer<KcOpticSpectrumAnalyzer> device = deviceOrLog();
    if (!device)
        return;
    for (int k = 0; k < SettingCount; ++k) {
        QVariant value;
        // The result is not looked at, so a setting that fails to read is still handed on with
        // whatever readSetting() left in value.
        readSetting(*device, k, value);
        insertContextValue(info, contextKeys().at(k), value);
    }
}

void KcProxyOpticSpectrumAnalyzer::saveSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

void KcProxyOpticSpectrumAnalyzer::loadSettings(QSettings& settings)
{
    Q_UNUSED(settings);
}

QList<KcOperation> KcProxyOpticSpectrumAnalyzer::operations()
{
    const QSharedPointer<KcOpticSpectrumAnalyzer> device = deviceOrLog();
    if (!device)
        return QList<KcOperation>();
    static const QStringList failures{"Failure to get OSA wavelenght.",     "Failure to get OSA span.",
                                      "Failure to get OSA Level Scale.",    "Failure to get OSA Resolution.",
                                      "Failure to get OSA Sampling Points.", "Failure to get OSA Sensitivity.",
                                      "Failure to get OSA averaging time."};
    QList<KcOperation> list;
    for (int k = 0; k < SettingCount; ++k) {
        QVariant value;
        // A failed setting is logged and left out without ending the list. The list can therefore
        // have fewer than seven entries, and a position in it is not a Setting index.
        if (readSetting(*device, k, value) != 0) {
            KLOG_FAILURE(failures.at(k));
            continue;
        }
        const QString& name = operationNames().at(k);
        if (k == Wavelength || k == Span) {
            list.append(KcOperation(name, value.toDouble()));
        } else if (k == Sampling || k == Averaging) {
            list.append(KcOperation(name, value.toInt()));
        } else {
            const QStringList choices = choicesOf(k);
            // The device's text is turned into its position among the choices: the third text
            // gives 2, and a text not in the list gives -1.
            list.append(KcOperation(name, choices, choices.indexOf(value.toString())));
        }
    }
    return applyOperationFlags(list);
}

// The name is checked before the device, so an unknown name gets the not-supported code even when
// the analyser is gone. A value that does not fit the setting gives -2 before anything is sent,
// and a failure reported by the device gives -1.
int KcProxyOpticSpectrumAnalyzer::execute(const KcOperation& operation, bool wait)
{
    Q_UNUSED(wait);
    const int k = operationIndex(operation.name());
    if (k < 0)
        return KErr::NotSupportedByProxy;
    const QSharedPointer<KcOpticSpectrumAnalyzer> device = deviceOrLog();
    if (!device)
        return -2;
    const QVariant value = operation.value();
    int result = 0;
    if (k == Wavelength || k == Span) {
        double number = 0.0;
        if (!variantToFiniteDouble(value, &number))
            return -2;
        result = k == Wavelength ? device->setCenterWavelength(number) : device->setSpan(number);
    } else if (k == Sampling || k == Averaging) {
        int count = 0;
        // Only averaging is truncated: 3.9 is sent as 3 for averaging but refused for sampling.
        if (!toCount(value, k == Averaging, &count))
            return -2;
        result = k == Sampling ? device->setSampling(count) : device->setAveraging(count);
    } else {
        // Only the analyser's own texts: anything else would reach it as an invalid code.
        const QString text = value.isValid() ? value.toString() : QString();
        if (!choicesOf(k).contains(text))
            return -2;
        result = k == LevelScale ? device->setLevelScale(text)
            : k == Resolution    ? device->setResolution(text)
                                 : device->setSensitivity(text);
    }
    if (result != 0)
        return -1;
    QVariant current;
    // The value signalled is read back from the device, so listeners get what it reports even if
    // that differs from the request. If the read fails, only the signal is omitted: the setting
    // was already accepted, so the result stays 0.
    if (readSetting(*device, k, current) == 0)
        emit sigStateChanged(operation.name(), current);
    return 0;
}

int KcProxyOpticSpectrumAnalyzer::getValue(const QString& operation, QVariant& value)
{
    const int k = operationIndex(operation);
    if (k < 0)
        return KErr::NotSupportedByProxy;
    const QSharedPointer<KcOpticSpectrumAnalyzer> device = deviceOrLog();
    if (!device)
        return -2;
    // Read into a local because readSetting() writes its output even on failure; the caller's
    // value changes only on success.
    QVariant current;
    if (readSetting(*device, k, current) != 0)
        return -1;
    value = current;
    return 0;
}

int KcProxyOpticSpectrumAnalyzer::isAvailable(const QString& operation, bool& available)
{
    // While the analyser exists, the base class looks the name up among operations(), so this
    // question reads the settings from the device.
    if (m_analyzer.toStrongRef())
        return KcProxy::isAvailable(operation, available);
    // Availability only enables the editors; each setting of an analyser that is gone fails
    // by itself with the missing-resource code.
    if (operationIndex(operation) < 0)
        return KErr::NotSupportedByProxy;
    available = true;
    return KErr::Ok;
}

int KcProxyOpticSpectrumAnalyzer::getDoubleRange(const QString& operation, QPair<double, double>& range,
                                                 int& decimals)
{
    const int k = operationIndex(operation);
    // An unknown name has index -1, which differs from both settings, so it is refused here
    // together with the integer and text settings.
    if (k != Wavelength && k != Span)
        return KErr::NotSupportedByProxy;
    const QSharedPointer<KcOpticSpectrumAnalyzer> device = deviceOrLog();
    if (!device)
        return -2;
    // Set before the limits are queried, so decimals is written even when the call ends with -1;
    // the earlier returns leave it untouched.
    decimals = 2;
    double minimum = -1.0, maximum = -1.0;
    if (k == Wavelength)
        device->getCenterWavelengthMin(minimum);
    else
        device->getSpanMin(minimum);
    const int result = k == Wavelength ? device->getCenterWavelengthMax(maximum) : device->getSpanMax(maximum);
    if (result != 0) {
        range = qMakePair(-1.0, -1.0);
        return -1;
    }
    // Puts the smaller limit first even if the device reports them the other way round: 1700 and
    // 600 become 600 to 1700.
    range = qMakePair(std::min(minimum, maximum), std::max(minimum, maximum));
    return 0;
}

// The integer counterpart of getDoubleRange(). A missing device leaves range untouched, while a
// failed maximum query overwrites it with -1 for both ends.
int KcProxyOpticSpectrumAnalyzer::getIntRange(const QString& operation, QPair<int, int>& range)
{
    const int k = operationIndex(operation);
    if (k != Sampling && k != Averaging)
        return KErr::NotSupportedByProxy;
    const QSharedPointer<KcOpticSpectrumAnalyzer> device = deviceOrLog();
    if (!device)
        return -2;
    int minimum = -1, maximum = -1;
    if (k == Sampling)
        device->getSamplingMin(minimum);
    else
        device->getAveragingMin(minimum);
    const int result = k == Sampling ? device->getSamplingMax(maximum) : device->getAveragingMax(maximum);
    if (result != 0) {
        range = qMakePair(-1, -1);
        return -1;
    }
    range = qMakePair(std::min(minimum, maximum), std::max(minimum, maximum));
    return 0;
}

// Runs one device call under a strong reference that lasts until the call has returned. Without a
// device the call is not made at all. The definition stands in this source file, so code elsewhere
// cannot instantiate it.
template <class F>
int KcProxyOpticSpectrumAnalyzer::forward(F call)
{
    const QSharedPointer<KcOpticSpectrumAnalyzer> device = deviceOrLog();
    return device ? folded(call(*device)) : -2;
}

// Does not go through forward() because a failure is also logged here. The list is handed straight
// to the device, so its content after a failure is whatever the device left.
int KcProxyOpticSpectrumAnalyzer::acquire(QList<QPointF>& points)
{
    const QSharedPointer<KcOpticSpectrumAnalyzer> device = deviceOrLog();
    if (!device)
        return -2;
    if (device->acquire(points) != 0) {
        KLOG_FAILURE_AT(3, QStringLiteral("ERROR KcProxyOSA Aquire."));
        return -1;
    }
    return 0;
}

typedef KcOpticSpectrumAnalyzer Osa;
// The lambda captures nm by reference, so the device writes directly into the caller's variable,
// which keeps its value when the analyser is gone.
int KcProxyOpticSpectrumAnalyzer::getCenterWavelength(double& nm)
{
    return forward([&](Osa& a) { return a.getCenterWavelength(nm); });
}

// Unlike execute(), the typed setters pass their argument on unchecked and emit no
// sigStateChanged, so listeners do not learn of the change.
int KcProxyOpticSpectrumAnalyzer::setCenterWavelength(double nm)
{
    return forward([&](Osa& a) { return a.setCenterWavelength(nm); });
}

// Returns the outcome of the minimum query itself, whereas getDoubleRange() takes its result from
// the maximum query.
int KcProxyOpticSpectrumAnalyzer::getCenterWavelengthMin(double& nm)
{
    return forward([&](Osa& a) { return a.getCenterWavelengthMin(nm); });
}

int KcProxyOpticSpectrumAnalyzer::getCenterWavelengthMax(double& nm)
{
    return forward([&](Osa& a) { return a.getCenterWavelengthMax(nm); });
}

int KcProxyOpticSpectrumAnalyzer::getSpan(double& nm) { return forward([&](Osa& a) { return a.getSpan(nm); }); }
int KcProxyOpticSpectrumAnalyzer::setSpan(double nm) { return forward([&](Osa& a) { return a.setSpan(nm); }); }
int KcProxyOpticSpectrumAnalyzer::getSpanMin(double& nm) { return forward([&](Osa& a) { return a.getSpanMin(nm); }); }
int KcProxyOpticSpectrumAnalyzer::getSpanMax(double& nm) { return forward([&](Osa& a) { return a.getSpanMax(nm); }); }
int KcProxyOpticSpectrumAnalyzer::getLevelScale(QString& text)
{
    return forward([&](Osa& a) { return a.getLevelScale(text); });
}

// The text is not compared with levelScaleNames() here, so the caller has to pass one from that
// list; the same holds for resolution and sensitivity.
int KcProxyOpticSpectrumAnalyzer::setLevelScale(const QString& text)
{
    return forward([&](Osa& a) { return a.setLevelScale(text); });
}

int KcProxyOpticSpectrumAnalyzer::getResolution(QString& text)
{
    return forward([&](Osa& a) { return a.getResolution(text); });
}

int KcProxyOpticSpectrumAnalyzer::setResolution(const QString& text)
{
    return forward([&](Osa& a) { return a.setResolution(text); });
}

int KcProxyOpticSpectrumAnalyzer::getSampling(int& count)
{
    return forward([&](Osa& a) { return a.getSampling(count); });
}

int KcProxyOpticSpectrumAnalyzer::setSampling(int count)
{
    return forward([&](Osa& a) { return a.setSampling(count); });
}

int KcProxyOpticSpectrumAnalyzer::getSamplingMin(int& count)
{
    return forward([&](Osa& a) { return a.getSamplingMin(count); });
}

int KcProxyOpticSpectrumAnalyzer::getSamplingMax(int& count)
{
    return forward([&](Osa& a) { return a.getSamplingMax(count); });
}

int KcProxyOpticSpectrumAnalyzer::getSensitivity(QString& text)
{
    return forward([&](Osa& a) { return a.getSensitivity(text); });
}

int KcProxyOpticSpectrumAnalyzer::setSensitivity(const QString& text)
{
    return forward([&](Osa& a) { return a.setSensitivity(text); });
}

int KcProxyOpticSpectrumAnalyzer::getAveraging(int& count)
{
    return forward([&](Osa& a) { return a.getAveraging(count); });
}

// Neither this call nor execute() compares count with the limits of getIntRange(); judging a value
// outside them is left to the device.
int KcProxyOpticSpectrumAnalyzer::setAveraging(int count)
{
    return forward([&](Osa& a) { return a.setAveraging(count); });
}

int KcProxyOpticSpectrumAnalyzer::getAveragingMin(int& count)
{
    return forward([&](Osa& a) { return a.getAveragingMin(count); });
}

int KcProxyOpticSpectrumAnalyzer::getAveragingMax(int& count)
{
    return forward([&](Osa& a) { return a.getAveragingMax(count); });
}


// The names are static and need no device. It is looked up all the same, so that a missing
// analyser yields an empty list and a log entry; the two lists below work alike.
QStringList KcProxyOpticSpectrumAnalyzer::levelScaleNames()
{
    return deviceOrLog() ? KcOpticSpectrumAnalyzer::levelScaleNames() : QStringList();
}

QStringList KcProxyOpticSpectrumAnalyzer::resolutionNames()
{
    return deviceOrLog() ? KcOpticSpectrumAnalyzer::resolutionNames() : QStringList();
}

QStringList KcProxyOpticSpectrumAnalyzer::sensitivityNames()
{
    return deviceOrLog() ? KcOpticSpectrumAnalyzer::sensitivityNames() : QStringList();
}

void KcProxyOpticSpectrumAnalyzer::slotSetupAcquisition()
{
    // Acquires nothing itself: it only requests a node of the acquisition type for this component,
    // while acquire() is a separate call.
    emit sigAddSystemNode(osaAcquisitionNode, componentId());
}
