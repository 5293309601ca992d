#ifndef PROXYCONFORMANCE_H
#define PROXYCONFORMANCE_H

#include "system/proxy/KcProxy.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <functional>
#include <iosfwd>
#include <memory>
#include <optional>
#include <vector>

// The conformance suite every proxy kind joins: one descriptor per kind says how to make the
// proxy over its simulated device and what the proxy must answer; the suite runs the same
// checks on every kind (operation list, execution and read-back with good and bad values,
// ranges, availability, unknown names, context keys, menu, settings round trip, and every
// call after the device is gone).
//
// A kind registers from its own test file, with a registrar named after the file (test files are
// compiled in batches, where two registrars of one name would clash):
//     static const proxyconformance::Registrar myKindRegistrar([] {
//         return std::vector<proxyconformance::ProxyKind>{ myKind() };
//     });
namespace proxyconformance {

// One operation of a kind, as it stands on a freshly made proxy.
struct OperationCase
{
    OperationCase(const QString& operationName, int entryKind) : name(operationName), kind(entryKind) {}

    QString name;
    int kind = 0; // entry kind: 0 bool, 1 choice, 2 double, 3 int
    bool available = true;
    // Values execute accepts and getValue then reports (a choice by its text); each is
    // executed in turn on one proxy.
    QList<QVariant> goodValues;
    // Values execute refuses with a negative code, the reported value unchanged (a choice by
    // text, or by an index outside its list as an int).
    QList<QVariant> badValues;
    // Whether a successful execution emits sigStateChanged(name, new value).
    bool signalsChange = true;
    // Whether operations() lists the current value; otherwise it lists a fixed starting value
    // and only getValue reports the state.
    bool listsCurrentValue = true;
    // Whether getValue reports a value at all; otherwise it answers 0 and leaves the caller's
    // value as it was, with or without the device (an operation that keeps no state).
    bool reportsValue = true;
    // Whether the operation answers the missing-resource code once the device is gone (a
    // setting the proxy keeps itself does not).
    bool needsDevice = true;
    // Whether getValue and the ranges still answer, from what the proxy keeps, once the device
    // is gone (the value as it was before); execute still needs the device.
    bool readsWithoutDevice = false;
    // Ranges the proxy reports; an operation without one answers -101 to that query.
    std::optional<QPair<double, double>> doubleRange;
    int decimals = 0;
    std::optional<QPair<int, int>> intRange;
};

// A proxy over its simulated device, and the way to make that device go away as a
// disconnected system does.
struct ProxyUnderTest
{
    std::unique_ptr<KcProxy> proxy;
    std::function<void()> dropDevice;
};

struct ProxyKind
{
    QString name; // letters and digits: it names the tests
    std::function<ProxyUnderTest()> make;
    QList<OperationCase> operations; // in the order operations() lists them
    // Keys updateContextInfo inserts while the device is present.
    QStringList contextKeys;
    // Keys it still inserts once the device is gone (state the proxy keeps itself).
    QStringList contextKeysWithoutDevice;
    // Operations whose values saveSettings / loadSettings carry to another proxy.
    QStringList settingsOperations;
    // Whether menus() appends the component's menu (a proxy without any leaves the list alone).
    bool hasMenu = true;
    int missingResourceCode = -3;
    QString missingResourceMessage; // the logged failure text
    // What isAvailable answers once the device is gone, when not 0. By default a proxy whose
    // device is gone answers each of its operations as available as it was before, without a
    // log line: availability only enables or disables the editors, and the operations
    // themselves fail with the missing-resource code.
    std::optional<int> missingAvailabilityCode;
    // What execute and getValue answer for a name the kind does not offer.
    int unknownExecuteCode = -101;
    int unknownValueCode = -101;
    // What getDoubleRange and getIntRange answer for a name without such a range (an unknown
    // name, or an operation of another kind); the caller's range and decimals stay as they were.
    int noDoubleRangeCode = -101;
    int noIntRangeCode = -101;
};

// Adds the kinds a function returns; use one static Registrar per test file.
class Registrar
{
public:
    explicit Registrar(const std::function<std::vector<ProxyKind>()>& kinds);
};

// Every kind registered so far.
const std::vector<ProxyKind>& registeredKinds();

// gtest prints a kind by its name.
void PrintTo(const ProxyKind& kind, std::ostream* os);

// A copy of the operation with its entry set to the value (a choice by text or by index).
KcOperation withValue(KcOperation operation, const QVariant& value);

} // namespace proxyconformance

#endif // PROXYCONFORMANCE_H
