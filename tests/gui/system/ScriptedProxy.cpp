/*
 * Answers the proxy interface from tables that a test fills, so code above a proxy can run without
 * a device. A query copies its table entry into the caller's variable and returns 0; a name
 * missing from the table gives -101 and leaves that variable as it was. Execution goes the other
 * way: it writes the table that getValue reads, then signals the change.
 */
#include "ScriptedProxy.h"

namespace {
constexpr int unsupported = -101;
}

ScriptedProxy::ScriptedProxy(const QString& name)
    : KcProxy(KcComponentId("/tmp/bench.xml", "Bench", name, ComponentCamera, ""))
{
}

ScriptedProxy::~ScriptedProxy() = default;

int ScriptedProxy::execute(const KcOperation& operation, bool)
{
    // Recorded before the refusal check, so refused attempts are listed too.
    executed << operation;
    if (refused.contains(operation.name()))
        return -1;
    // Stored before the signal, so a slot that calls getValue reads the new value.
    values[operation.name()] = operation.value();
    emit sigStateChanged(operation.name(), operation.value());
    return 0;
}

int ScriptedProxy::getValue(const QString& operation, QVariant& value)
{
    if (!values.contains(operation))
        return unsupported;
    value = values.value(operation);
    return 0;
}

int ScriptedProxy::isAvailable(const QString& operation, bool& available)
{
    if (!availability.contains(operation))
        return unsupported;
    available = availability.value(operation);
    return 0;
}

int ScriptedProxy::getDoubleRange(const QString& operation, QPair<double, double>& range, int& count)
{
    if (!doubleRanges.contains(operation))
        return unsupported;
    range = doubleRanges.value(operation);
    if (decimals.contains(operation))
        count = decimals.value(operation);
    return 0;
}

int ScriptedProxy::getIntRange(const QString& operation, QPair<int, int>& range)
{
    if (!intRanges.contains(operation))
        return unsupported;
    range = intRanges.value(operation);
    return 0;
}

int ScriptedProxy::stateListeners() const
{
    return receivers(SIGNAL(sigStateChanged(QString,QVariant)));
}
