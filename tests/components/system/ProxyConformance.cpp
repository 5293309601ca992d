/*
 * Runs one set of behaviour checks against every registered kind of proxy. Registrars add
 * descriptions to a shared registry, and googletest then instantiates each test once per
 * description. A description holds a factory plus the expected operations, values, ranges, codes
 * and context keys, so the tests hold no knowledge of a concrete proxy. Each test builds its own
 * initialized proxy, drives it through the KcProxy interface and compares the answers with the
 * description. Output arguments are filled with marker values beforehand, which shows whether a
 * refused call wrote to them.
 */
#include "ProxyConformance.h"

#include "TestSupport.h"
#include "operation/KcOpEntryBool.h"
#include "operation/KcOpEntryChoice.h"
#include "operation/KcOpEntryDbl.h"
#include "operation/KcOpEntryInt.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QMenu>
#include <QSettings>
#include <QSignalSpy>
#include <QTemporaryDir>

#include <cmath>
#include <ostream>

namespace proxyconformance {

namespace {
// The registry is a local static, so it is constructed on first use. A Registrar that is itself a
// static object in another source file can then add to it whatever the order of initialization.
std::vector<ProxyKind>& kindRegistry()
{
    static std::vector<ProxyKind> kinds;
    return kinds;
}

const QString unknownName = QStringLiteral("No Such Operation");
// A value getValue must leave alone.
const QVariant untouched = QVariant(QStringLiteral("untouched"));

// The same value as the kind of entry sees it.
bool sameValue(int kind, const QVariant& a, const QVariant& b)
{
    switch (kind) {
    case KcOpEntry::Bool:
        return a.toBool() == b.toBool();
    case KcOpEntry::Choice:
        return a.toString() == b.toString();
    case KcOpEntry::Double:
        // The tolerance is relative for large values and absolute for small ones: around 550 it
        // allows a difference of 5.5e-7, and for magnitudes up to 1 it allows 1e-9.
        return std::fabs(a.toDouble() - b.toDouble()) <= 1e-9 * std::max(1.0, std::fabs(b.toDouble()));
    default:
        return a.toInt() == b.toInt();
    }
}

std::string text(const QVariant& value)
{
    return value.toString().toStdString();
}
}

Registrar::Registrar(const std::function<std::vector<ProxyKind>()>& kinds)
{
    // The returned vector lives until the loop ends, so its elements can be moved out. Repeated
    // names are not filtered here, although googletest needs them unique.
    for (ProxyKind& kind : kinds())
        kindRegistry().push_back(std::move(kind));
}

const std::vector<ProxyKind>& registeredKinds()
{
    return kindRegistry();
}

// Found by googletest through the namespace of ProxyKind; without it a failure would print the raw
// bytes of the parameter.
void PrintTo(const ProxyKind& kind, std::ostream* os)
{
    *os << kind.name.toStdString();
}

// Puts a test value into an operation through whichever entry type it has, and returns that
// operation for execute. An entry of another type, or none, leaves the value as it was.
KcOperation withValue(KcOperation operation, const QVariant& value)
{
    KcOpEntry* entry = operation.entry();
    if (auto* b = dynamic_cast<KcOpEntryBool*>(entry)) {
        b->setValue(value.toBool());
    } else if (auto* c = dynamic_cast<KcOpEntryChoice*>(entry)) {
        // A choice can be given by text or by index. With the choices Slow, Fast and Turbo, "Fast"
        // becomes 1, and a text not in the list becomes -1, which is how a bad choice is
        // expressed.
        c->setIndex(value.userType() == QMetaType::QString ? c->choices().indexOf(value.toString()) : value.toInt());
    } else if (auto* d = dynamic_cast<KcOpEntryDbl*>(entry)) {
        d->setValue(value.toDouble());
    } else if (auto* i = dynamic_cast<KcOpEntryInt*>(entry)) {
        i->setValue(value.toInt());
    }
    return operation;
}

namespace {

class ProxyConformance : public ::testing::TestWithParam<ProxyKind>
{
protected:
    const ProxyKind& kind() const { return GetParam(); }

    ProxyUnderTest make() const
    {
        ProxyUnderTest made = kind().make();
        // EXPECT is used because the ASSERT macros return without a value and so cannot stand in a
        // function that returns one.
        EXPECT_EQ(made.proxy->init(), 0);
        return made;
    }

    // The proxy's current operation of that name (a default operation when it lists none).
    static KcOperation current(KcProxy& proxy, const QString& name)
    {
        for (const KcOperation& op : proxy.operations()) {
            if (op.name() == name)
                return op;
        }
        // Records the failure and lets the caller go on with an empty operation, for the same
        // reason as in make.
        ADD_FAILURE() << "no operation " << name.toStdString();
        return KcOperation();
    }
};

TEST_P(ProxyConformance, ListsItsOperationsInOrder)
{
    ProxyUnderTest made = make();
    const QList<KcOperation> ops = made.proxy->operations();
    // Has to stop the test on a mismatch, because the loop indexes both lists with the same i.
    ASSERT_EQ(ops.size(), kind().operations.size());
    for (int i = 0; i < ops.size(); ++i) {
        const OperationCase& c = kind().operations.at(i);
        SCOPED_TRACE(c.name.toStdString());
        EXPECT_EQ(ops[i].name(), c.name);
        EXPECT_EQ(ops[i].toolTip(), c.name);
        // Fatal, since the next line dereferences the entry.
        ASSERT_NE(ops[i].entry(), nullptr);
        EXPECT_EQ(ops[i].entry()->type(), c.kind);
        EXPECT_TRUE(ops[i].value().isValid());
        EXPECT_FALSE(ops[i].isHidden());
        EXPECT_FALSE(ops[i].isReadOnly());
        // What the list shows is what getValue reports.
        QVariant value = untouched;
        ASSERT_EQ(made.proxy->getValue(c.name, value), 0);
        // An operation that reports no value still answers 0 but must leave the variant alone, so
        // the marker has to survive.
        if (!c.reportsValue) {
            EXPECT_EQ(value, untouched);
        } else if (c.listsCurrentValue) {
            EXPECT_TRUE(sameValue(c.kind, value, ops[i].value())) << text(value) << " / " << text(ops[i].value());
        }
    }
}

TEST_P(ProxyConformance, ExecutesGoodValuesAndReportsThem)
{
    for (const OperationCase& c : kind().operations) {
        SCOPED_TRACE(c.name.toStdString());
        // A fresh proxy for each operation keeps one from disturbing the next: on the fake device,
        // a mode left at Turbo would make every gain fail. The good values of one operation do run
        // in sequence on the same proxy.
        ProxyUnderTest made = make();
        for (const QVariant& good : c.goodValues) {
            SCOPED_TRACE(text(good));
            QSignalSpy changed(made.proxy.get(), &KcProxy::sigStateChanged);
            // The operation is fetched anew for each value, so it is built on the state the
            // previous value left behind.
            ASSERT_EQ(made.proxy->execute(withValue(current(*made.proxy, c.name), good), true), 0);
            QVariant value = untouched;
            ASSERT_EQ(made.proxy->getValue(c.name, value), 0);
            if (c.reportsValue) {
                EXPECT_TRUE(sameValue(c.kind, value, good)) << text(value);
            } else {
                EXPECT_EQ(value, untouched);
            }
            if (c.listsCurrentValue) {
                EXPECT_TRUE(sameValue(c.kind, current(*made.proxy, c.name).value(), good));
            }
            if (c.signalsChange) {
                // Only the last signal is compared, so a proxy may emit others on the way, but it
                // has to finish with this name and the new value.
                ASSERT_FALSE(changed.isEmpty());
                EXPECT_EQ(changed.last().at(0).toString(), c.name);
                EXPECT_TRUE(sameValue(c.kind, changed.last().at(1), good));
            }
        }
    }
}

TEST_P(ProxyConformance, RefusesBadValuesAndKeepsTheOldOne)
{
    for (const OperationCase& c : kind().operations) {
        SCOPED_TRACE(c.name.toStdString());
        ProxyUnderTest made = make();
        // Read once, before all bad values, so a change let through by one of them also shows up
        // in the later comparisons.
        QVariant before;
        ASSERT_EQ(made.proxy->getValue(c.name, before), 0);
        for (const QVariant& bad : c.badValues) {
            SCOPED_TRACE(text(bad));
            QSignalSpy changed(made.proxy.get(), &KcProxy::sigStateChanged);
            // Any negative code will do here; the exact code for a refused value is left to the
            // proxy.
            EXPECT_LT(made.proxy->execute(withValue(current(*made.proxy, c.name), bad), true), 0);
            QVariant after;
            ASSERT_EQ(made.proxy->getValue(c.name, after), 0);
            EXPECT_TRUE(sameValue(c.kind, after, before)) << text(after);
            EXPECT_TRUE(changed.isEmpty());
        }
    }
}

TEST_P(ProxyConformance, AnswersUnknownNamesWithUnsupported)
{
    ProxyUnderTest made = make();
    KcProxy& proxy = *made.proxy;
    // The empty name is tried as well. For a first operation "Position" the upper case form
    // "POSITION" joins the list; a name already in upper case adds nothing, since it would be a
    // known name.
    QStringList unknown{unknownName, QString()};
    // Names are exact: another case is another name.
    if (!kind().operations.isEmpty() && kind().operations.first().name.toUpper() != kind().operations.first().name)
        unknown << kind().operations.first().name.toUpper();
    for (const QString& name : unknown) {
        SCOPED_TRACE(name.toStdString());
        EXPECT_EQ(proxy.execute(KcOperation(name, 1.0), true), kind().unknownExecuteCode);
        QVariant value = untouched;
        EXPECT_EQ(proxy.getValue(name, value), kind().unknownValueCode);
        EXPECT_EQ(value, untouched);
        // Tried from both starting values, because a proxy that wrongly wrote false would go
        // unnoticed if the flag were already false.
        for (bool flag : {false, true}) {
            bool available = flag;
            EXPECT_EQ(proxy.isAvailable(name, available), -101);
            EXPECT_EQ(available, flag);
        }
        // Markers with the lower bound above the upper one, so an untouched range cannot be
        // confused with a sensible one.
        QPair<double, double> range(-7.0, -8.0);
        int decimals = -9;
        EXPECT_EQ(proxy.getDoubleRange(name, range, decimals), kind().noDoubleRangeCode);
        EXPECT_EQ(range, qMakePair(-7.0, -8.0));
        EXPECT_EQ(decimals, -9);
        QPair<int, int> intRange(-7, -8);
        EXPECT_EQ(proxy.getIntRange(name, intRange), kind().noIntRangeCode);
        EXPECT_EQ(intRange, qMakePair(-7, -8));
    }
}

TEST_P(ProxyConformance, ReportsRangesAndDecimals)
{
    ProxyUnderTest made = make();
    for (const OperationCase& c : kind().operations) {
        SCOPED_TRACE(c.name.toStdString());
        QPair<double, double> range(-7.0, -8.0);
        int decimals = -9;
        // An operation without a range in its description must refuse the query with the code of
        // its kind and leave the markers standing. An operation may have a double range, an
        // integer range or neither.
        if (c.doubleRange) {
            ASSERT_EQ(made.proxy->getDoubleRange(c.name, range, decimals), 0);
            EXPECT_EQ(range, *c.doubleRange);
            EXPECT_EQ(decimals, c.decimals);
        } else {
            EXPECT_EQ(made.proxy->getDoubleRange(c.name, range, decimals), kind().noDoubleRangeCode);
            EXPECT_EQ(range, qMakePair(-7.0, -8.0));
            EXPECT_EQ(decimals, -9);
        }
        QPair<int, int> intRange(-7, -8);
        if (c.intRange) {
            ASSERT_EQ(made.proxy->getIntRange(c.name, intRange), 0);
            EXPECT_EQ(intRange, *c.intRange);
        } else {
            EXPECT_EQ(made.proxy->getIntRange(c.name, intRange), kind().noIntRangeCode);
            EXPECT_EQ(intRange, qMakePair(-7, -8));
        }
    }
}

TEST_P(ProxyConformance, ReportsAvailability)
{
    ProxyUnderTest made = make();
    for (const OperationCase& c : kind().operations) {
        SCOPED_TRACE(c.name.toStdString());
        // Starts as the opposite of the expected answer, so a call that returns 0 without writing
        // the flag fails.
        bool available = !c.available;
        ASSERT_EQ(made.proxy->isAvailable(c.name, available), 0);
        EXPECT_EQ(available, c.available);
    }
}

TEST_P(ProxyConformance, DescribesItsStateInContextKeys)
{
    ProxyUnderTest made = make();
    // The foreign entry shows that the proxy adds to the map and neither clears it nor overwrites
    // what others put there.
    QMap<QString, QVariant> info{{"Other/Key", 1}};
    made.proxy->updateContextInfo(info);
    QStringList expected = kind().contextKeys;
    expected << "Other/Key";
    // QMap returns its keys in ascending order, so the expected list must be sorted to match.
    expected.sort();
    EXPECT_EQ(info.keys(), expected);
    EXPECT_EQ(info.value("Other/Key"), QVariant(1));

    // Configured context information is kept as given.
    made.proxy->setContextInfo({{"Conformance/Key", QStringLiteral("set")}});
    EXPECT_EQ(made.proxy->contextInfo().value("Conformance/Key"), QVariant(QStringLiteral("set")));
}

TEST_P(ProxyConformance, MenuOffersEverySetupAction)
{
    ProxyUnderTest made = make();
    // The null entry stands for an action added by someone else. A proxy with a menu must append
    // exactly one action after it, and one without a menu must leave the list alone.
    QList<QAction*> actions{nullptr};
    made.proxy->menus(actions);
    if (!kind().hasMenu) {
        EXPECT_EQ(actions, QList<QAction*>{nullptr});
        return;
    }
    ASSERT_EQ(actions.size(), 2);
    ASSERT_NE(actions[1], nullptr);
    // The test takes ownership of the menu. Its menu action belongs to it and is deleted along
    // with it, so actions[1] must not be used after the menu is gone.
    std::unique_ptr<QMenu> menu(actions[1]->menu());
    ASSERT_NE(menu, nullptr);
    const KcComponentId id = made.proxy->componentId();
    EXPECT_EQ(menu->title(), id.componentName());
    EXPECT_EQ(actions[1]->data().value<KcComponentId>(), id);
    QStringList texts;
    for (QAction* action : menu->actions())
        texts << action->text();
    // The menu may hold further entries; the check is only that no operation is absent.
    for (const OperationCase& c : kind().operations)
        EXPECT_TRUE(texts.contains(c.name)) << c.name.toStdString();

    if (kind().operations.isEmpty())
        return;
    // Triggering an entry must ask once for a setup node, carrying the id of this component and
    // the operation of that name.
    QSignalSpy setup(made.proxy.get(), &KcProxy::sigAddSystemSetupNode);
    const QString first = kind().operations.first().name;
    menu->actions().at(texts.indexOf(first))->trigger();
    ASSERT_EQ(setup.size(), 1);
    EXPECT_EQ(setup.at(0).at(0).value<KcComponentId>(), id);
    EXPECT_EQ(setup.at(0).at(1).value<KcOperation>().name(), first);
}

TEST_P(ProxyConformance, SettingsCarryValuesToAnotherProxy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    // An explicit file in a temporary directory keeps the test away from the user's own settings.
    QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
    ProxyUnderTest first = make();
    for (const OperationCase& c : kind().operations) {
        // Moves each stored operation to its last good value. Where that value differs from the
        // initial one, the second proxy can match only by really loading it.
        if (kind().settingsOperations.contains(c.name) && !c.goodValues.isEmpty()) {
            ASSERT_EQ(first.proxy->execute(withValue(current(*first.proxy, c.name), c.goodValues.last()), true), 0);
        }
    }
    first.proxy->saveSettings(settings);
    settings.sync();

    ProxyUnderTest second = make();
    second.proxy->loadSettings(settings);
    for (const OperationCase& c : kind().operations) {
        // Operations that are not stored are skipped, as nothing is promised about their value in
        // the second proxy.
        if (!kind().settingsOperations.contains(c.name))
            continue;
        SCOPED_TRACE(c.name.toStdString());
        QVariant saved, loaded;
        ASSERT_EQ(first.proxy->getValue(c.name, saved), 0);
        ASSERT_EQ(second.proxy->getValue(c.name, loaded), 0);
        EXPECT_TRUE(sameValue(c.kind, loaded, saved)) << text(loaded) << " / " << text(saved);
    }
}

TEST_P(ProxyConformance, AnswersMissingResourceOnceTheDeviceIsGone)
{
    ProxyUnderTest made = make();
    KcProxy& proxy = *made.proxy;
    // Taken while the device is still there, because a proxy may list nothing without it, as
    // FakeProxy does, and execute still needs operations to be tried with.
    const QList<KcOperation> before = proxy.operations();
    QMap<QString, QVariant> valuesBefore;
    for (const OperationCase& c : kind().operations) {
        QVariant value;
        // Some proxies answer from their own memory. Their last values are kept here to compare
        // with what they report once the device is gone.
        if (c.readsWithoutDevice && proxy.getValue(c.name, value) == 0)
            valuesBefore.insert(c.name, value);
    }
    testsupport::LogCapture log;
    // The proxy gives up its reference first, then the test drops its own, so neither keeps the
    // device alive.
    proxy.release();
    made.dropDevice();
    const int missing = kind().missingResourceCode;
    // A kind that names no code is expected to answer availability with success even without a
    // device.
    const int missingAvailability = kind().missingAvailabilityCode.value_or(0);
    QStringList failures;
    // Asked twice: a proxy whose device is gone stays usable.
    for (int round = 0; round < 2; ++round) {
        proxy.operations();
        for (const OperationCase& c : kind().operations) {
            if (!c.needsDevice)
                continue;
            SCOPED_TRACE(c.name.toStdString());
            for (const KcOperation& op : before) {
                if (op.name() == c.name) {
                    // A good value is used where there is one, so that the missing device and not
                    // a bad value is the reason for the refusal.
                    const QVariant value = c.goodValues.isEmpty() ? op.value() : c.goodValues.first();
                    EXPECT_EQ(proxy.execute(withValue(op, value), true), missing);
                }
            }
            QVariant value = untouched;
            if (!c.reportsValue) {
                EXPECT_EQ(proxy.getValue(c.name, value), 0);
                EXPECT_EQ(value, untouched);
            } else if (c.readsWithoutDevice) {
                EXPECT_EQ(proxy.getValue(c.name, value), 0);
                EXPECT_TRUE(sameValue(c.kind, value, valuesBefore.value(c.name))) << text(value);
            } else {
                EXPECT_EQ(proxy.getValue(c.name, value), missing);
                EXPECT_EQ(value, untouched);
            }
            // Collects the messages logged so far, so that the check after isAvailable sees only
            // what that call logged.
            failures << log.takeFailures();
            bool available = !c.available;
            EXPECT_EQ(proxy.isAvailable(c.name, available), missingAvailability);
            // Success also means silence: the flag must be the usual one and nothing may be
            // logged, as in FakeProxy, which avoids lockDevice for this query.
            if (missingAvailability == 0) {
                EXPECT_EQ(available, c.available);
                EXPECT_EQ(log.takeFailures(), QStringList());
            }
            QPair<double, double> range;
            int decimals = 0;
            if (c.doubleRange) {
                // Ranges follow the same rule as values: a proxy that reads without its device
                // must still give the full answer, any other gives the missing code.
                EXPECT_EQ(proxy.getDoubleRange(c.name, range, decimals), c.readsWithoutDevice ? 0 : missing);
                if (c.readsWithoutDevice) {
                    EXPECT_EQ(range, *c.doubleRange);
                    EXPECT_EQ(decimals, c.decimals);
                }
            }
            QPair<int, int> intRange;
            if (c.intRange) {
                EXPECT_EQ(proxy.getIntRange(c.name, intRange), c.readsWithoutDevice ? 0 : missing);
            }
        }
        QMap<QString, QVariant> info{{"Other/Key", 1}};
        proxy.updateContextInfo(info);
        // A kind may keep some keys without its device; the foreign entry has to survive in either
        // case.
        QStringList expected = kind().contextKeysWithoutDevice;
        expected << "Other/Key";
        expected.sort();
        EXPECT_EQ(info.keys(), expected);
        QList<QAction*> actions;
        proxy.menus(actions);
        // Deleting the menu deletes its action too, so the pointers in the list are not touched
        // afterwards.
        for (QAction* action : actions)
            delete action->menu();
        QTemporaryDir dir;
        QSettings settings(dir.filePath("settings.ini"), QSettings::IniFormat);
        // No result is compared here; saving and loading only have to get through without the
        // device.
        proxy.saveSettings(settings);
        proxy.loadSettings(settings);
    }
    failures << log.takeFailures();
    // The message has to appear at least once over both rounds; which call logged it does not
    // matter. A kind with an empty message skips the check.
    if (!kind().missingResourceMessage.isEmpty()) {
        EXPECT_TRUE(failures.contains(kind().missingResourceMessage));
    }
}

// Turns the kind's name into the suffix of the test name. googletest accepts only letters, digits
// and underscores there, and each name must be unique within the suite.
std::string kindName(const ::testing::TestParamInfo<ProxyKind>& info)
{
    return info.param.name.toStdString();
}

// googletest evaluates this generator when it registers the parameterized tests, during
// InitGoogleTest, so a kind added to the registry later gets no tests.
INSTANTIATE_TEST_SUITE_P(Kinds, ProxyConformance, ::testing::ValuesIn(registeredKinds()), kindName);

} // namespace

} // namespace proxyconformance
