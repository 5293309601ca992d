/*
 * Translates named operations into calls on a fake device that the proxy does not own. Each access
 * takes a strong reference for the length of one call, so a vanished device turns into an error
 * code instead of a dangling pointer. A change enters through execute, is converted and applied by
 * executeOn, is read back through getValue and is then announced by signal. Names the proxy does
 * not know go to the base class for queries and are refused outright by execute.
 */
#include "FakeProxy.h"

#include "system/proxy/KContextInfo.h"
#include "util/KLog.h"

#include <QMenu>
#include <QSettings>

namespace {
const QString positionOp = QStringLiteral("Position");
const QString gainOp = QStringLiteral("Gain");
const QString shutterOp = QStringLiteral("Shutter");
const QString modeOp = QStringLiteral("Mode");
constexpr int failure = -1;
constexpr int unsupported = -101;

// Decides who answers: the proxy itself for these four names, the base class or an error code for
// others. The comparison is exact, so "position" is not "Position".
bool isOwnOperation(const QString& name)
{
    return name == positionOp || name == gainOp || name == shutterOp || name == modeOp;
}
}

FakeProxy::FakeProxy(const KcComponentId& id, const QSharedPointer<FakeDevice>& device)
    : KcProxy(id), m_device(device)
{
}

FakeProxy::~FakeProxy() = default;

QSharedPointer<FakeDevice> FakeProxy::lockDevice() const
{
    // The strong reference keeps the device alive until the caller lets go of it, even if its
    // owner drops it meanwhile.
    QSharedPointer<FakeDevice> device = m_device.toStrongRef();
    if (!device)
        KLOG_FAILURE(QStringLiteral("Error: Missing test resource"));
    return device;
}

int FakeProxy::init()
{
    return lockDevice() ? 0 : missingResource;
}

void FakeProxy::release()
{
    // Drops only the weak reference. Calls after this take the missing device path even when the
    // device still lives elsewhere.
    m_device.clear();
}

void FakeProxy::menus(QList<QAction*>& actions)
{
    QMenu* menu = createComponentMenu();
    createSetupActions(operations(), menu);
    actions.append(menu->menuAction());
}

void FakeProxy::updateContextInfo(QMap<QString, QVariant>& info)
{
    QVariant value;
    // A failed read leaves its key out of the map, so with the device gone nothing is added and
    // existing entries stay.
    if (getValue(positionOp, value) == 0)
        insertContextValue(info, QStringLiteral("Test/Position"), value.toDouble());
    if (getValue(modeOp, value) == 0)
        insertContextValue(info, QStringLiteral("Test/Mode"), value.toString());
}

void FakeProxy::saveSettings(QSettings& settings)
{
    const QSharedPointer<FakeDevice> device = lockDevice();
    if (!device)
        return;
    // The component name is the group, which keeps the same keys of differently named components
    // apart. loadSettings must open the same group.
    settings.beginGroup(componentId().componentName());
    settings.setValue(positionOp, device->position());
    settings.setValue(gainOp, device->gain());
    settings.endGroup();
}

void FakeProxy::loadSettings(QSettings& settings)
{
    const QSharedPointer<FakeDevice> device = lockDevice();
    if (!device)
        return;
    settings.beginGroup(componentId().componentName());
    // Stored values are outside input: the device refuses what it cannot take.
    bool ok = false;
    // A missing or unreadable entry gives ok false, and the device keeps its present value. The
    // values go straight to the device, so no sigStateChanged is emitted.
    const double position = settings.value(positionOp).toDouble(&ok);
    if (ok)
        device->setPosition(position);
    const int gain = settings.value(gainOp).toInt(&ok);
    if (ok)
        device->setGain(gain);
    settings.endGroup();
}

QList<KcOperation> FakeProxy::operations()
{
    const QSharedPointer<FakeDevice> device = lockDevice();
    if (!device)
        return {};
    QList<KcOperation> list;
    // Built apart from the others because the unit has to be set before the operation goes into
    // the list.
    KcOperation position(positionOp, device->position());
    position.setUnit(QStringLiteral("um"));
    list << position << KcOperation(gainOp, device->gain())
         << KcOperation(shutterOp, QStringLiteral("Opened"), QStringLiteral("Closed"), device->isShutterOpen())
         << KcOperation(modeOp, FakeDevice::modeNames(), FakeDevice::modeNames().indexOf(device->mode()));
    return applyOperationFlags(list);
}

int FakeProxy::execute(const KcOperation& operation, bool wait)
{
    Q_UNUSED(wait); // the fake device finishes at once
    const QString name = operation.name();
    // The name is checked before the device, so an unknown name gives -101 even when the device is
    // gone.
    if (!isOwnOperation(name))
        return unsupported;
    const QSharedPointer<FakeDevice> device = lockDevice();
    if (!device)
        return missingResource;
    // Has to be read before executeOn, since a mode change can alter it.
    const bool gainWasAvailable = device->isGainAvailable();
    const int result = executeOn(*device, name, operation.value());
    if (result != 0) {
        KLOG_FAILURE(QStringLiteral("Failure to set %1 to %2").arg(name, operation.value().toString()));
        return result;
    }
    // Reads the value back so that listeners get what the device now holds, not what was
    // requested.
    QVariant value;
    getValue(name, value);
    emit sigStateChanged(name, value);
    // Signals only a change of availability: Fast to Turbo reports the gain as unavailable, Slow
    // to Fast reports nothing.
    if (device->isGainAvailable() != gainWasAvailable)
        emit sigUpdateAvailable(gainOp, device->isGainAvailable());
    return 0;
}

// Converts the value to the type the setter needs. The ok flag matters because a failed conversion
// yields 0, which is a valid position and would otherwise move the device there.
int FakeProxy::executeOn(FakeDevice& device, const QString& name, const QVariant& value)
{
    if (name == positionOp) {
        bool ok = false;
        const double position = value.toDouble(&ok);
        return ok ? device.setPosition(position) : failure;
    }
    if (name == gainOp) {
        bool ok = false;
        const int gain = value.toInt(&ok);
        return ok ? device.setGain(gain) : failure;
    }
    if (name == shutterOp)
        return value.isValid() ? device.setShutterOpen(value.toBool()) : failure;
    // A choice outside its list has no value.
    return value.isValid() ? device.setMode(value.toString()) : failure;
}

int FakeProxy::getValue(const QString& operation, QVariant& value)
{
    if (!isOwnOperation(operation))
        return KcProxy::getValue(operation, value);
    const QSharedPointer<FakeDevice> device = lockDevice();
    if (!device)
        return missingResource;
    if (operation == positionOp)
        value = device->position();
    else if (operation == gainOp)
        value = device->gain();
    else if (operation == shutterOp)
        value = device->isShutterOpen();
    else
        value = device->mode();
    return 0;
}

int FakeProxy::isAvailable(const QString& operation, bool& available)
{
    if (!isOwnOperation(operation))
        return KcProxy::isAvailable(operation, available);
    // Without the device the editors stay enabled, silently: the operations fail by themselves.
    const QSharedPointer<FakeDevice> device = m_device.toStrongRef();
    // False only for the gain in Turbo mode with the device present.
    available = !device || operation != gainOp || device->isGainAvailable();
    return 0;
}

int FakeProxy::getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals)
{
    if (operation != positionOp)
        return KcProxy::getDoubleRange(operation, range, decimals);
    // The limits are constants, but the device is still required, so that a missing one gives -3
    // and leaves range and decimals untouched.
    if (!lockDevice())
        return missingResource;
    range = qMakePair(FakeDevice::minPosition, FakeDevice::maxPosition);
    decimals = 2;
    return 0;
}

int FakeProxy::getIntRange(const QString& operation, QPair<int, int>& range)
{
    if (operation != gainOp)
        return KcProxy::getIntRange(operation, range);
    if (!lockDevice())
        return missingResource;
    range = qMakePair(FakeDevice::minGain, FakeDevice::maxGain);
    return 0;
}
