// The objective and microscope proxies, and the focus polynomial records of an achromatic
// filter.
#include "components/system/BenchProxyFixtures.h"
#include "TestSupport.h"

#include "devices/KcObjective.h"
#include "drivers/KdClock.h"
#include "system/filter/KcFocusCorrector.h"
#include "system/stage/KcProxyMicroscope.h"
#include "system/stage/KcProxyObjective.h"
#include "system/stage/KcProxyZStage.h"
#include "util/number/KNumericUtils.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QDomDocument>
#include <QMenu>
#include <QSignalSpy>

namespace {

// Uses EXPECT because the ASSERT macros need a function returning void. After malformed XML the
// test is marked as failed but goes on with a null element. The caller provides the document and
// keeps it in scope while the element is read.
QDomElement parse(QDomDocument& document, const QString& xml)
{
    EXPECT_TRUE(document.setContent(xml));
    return document.documentElement();
}

class ObjectiveFixture : public ::testing::Test
{
protected:
    // Declared before the proxy, whose initialiser uses it. The proxy does not keep the objective
    // alive, so resetting this pointer in a test plays the loss of the device.
    QSharedPointer<KcObjective> objective =
        QSharedPointer<KcObjective>::create("Objective", QStringList{"10x", "40x"});
    QSharedPointer<KcProxyObjective> proxy =
        QSharedPointer<KcProxyObjective>::create(benchId("Objective", ComponentObjective), objective);
};

// The listed operation carries the first name of the list as its value, whatever is selected:
// "10x" although the objective is at "40x". The current name comes from getValue and the context
// info.
TEST_F(ObjectiveFixture, ListsTheFirstNameAndReportsTheCurrentOne)
{
    ASSERT_EQ(objective->setObjective("40x"), 0);
    const QList<KcOperation> ops = proxy->operations();
    ASSERT_EQ(ops.size(), 1);
    EXPECT_EQ(ops.first().value().toString(), "10x");
    QVariant value;
    ASSERT_EQ(proxy->getValue("Objective", value), 0);
    EXPECT_EQ(value.toString(), "40x");
    // The old entry shows that the value is overwritten, and comparing the whole map shows that no
    // other key is added.
    QMap<QString, QVariant> info{{"Optics/Objective", "old"}};
    proxy->updateContextInfo(info);
    EXPECT_EQ(info, (QMap<QString, QVariant>{{"Optics/Objective", "40x"}}));
}

// Names are compared with their case, so "10X" is refused just like the unknown "20x", both with
// -1. An operation of another name gives -101. The refused calls leave the selection at "40x" and
// signal nothing, which is why the spy still holds one entry.
TEST_F(ObjectiveFixture, SelectsOnlyNamesOfItsListExactly)
{
    QSignalSpy changed(proxy.data(), &KcProxy::sigStateChanged);
    EXPECT_EQ(proxy->execute(KcOperation("Objective", QStringList{"40x"}, 0), true), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "Objective");
    EXPECT_EQ(changed.at(0).at(1).toString(), "40x");
    EXPECT_EQ(proxy->execute(KcOperation("Objective", QStringList{"10X"}, 0), true), -1);
    EXPECT_EQ(proxy->execute(KcOperation("Objective", QStringList{"20x"}, 0), true), -1);
    EXPECT_EQ(proxy->execute(KcOperation("Lens", QStringList{"10x"}, 0), true), -101);
    EXPECT_EQ(changed.size(), 1);
    QString name;
    ASSERT_EQ(proxy->currentObjective(name), 0);
    EXPECT_EQ(name, "40x");
}

TEST(ObjectiveProxy, AnObjectiveWithoutNamesOffersNothingButAnswers)
{
    auto objective = QSharedPointer<KcObjective>::create("Objective", QStringList{});
    KcProxyObjective proxy(benchId("Objective", ComponentObjective), objective);
    EXPECT_TRUE(proxy.operations().isEmpty());
    QList<QAction*> actions;
    proxy.menus(actions);
    ASSERT_EQ(actions.size(), 1);
    // A QAction does not own the menu set on it, so the test takes the menu over and deletes it.
    std::unique_ptr<QMenu> menu(actions.first()->menu());
    EXPECT_TRUE(menu->actions().isEmpty());
    // Starts as a number, so the empty string read back below must have been written by getValue.
    // Having no name to report counts as success.
    QVariant value(1);
    ASSERT_EQ(proxy.getValue("Objective", value), 0);
    EXPECT_EQ(value.toString(), "");
}

TEST_F(ObjectiveFixture, AnObjectiveGoneLeavesTheNameUntouched)
{
    testsupport::LogCapture log;
    // Releases the last owner of the objective. From here on the proxy answers -3, and each of the
    // two calls logs its own message.
    objective.reset();
    // A failed query must not touch the output, so callers may keep their previous name.
    QString name("kept");
    EXPECT_EQ(proxy->currentObjective(name), -3);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(proxy->init(), -3);
    EXPECT_EQ(log.takeFailures(), (QStringList{"Error: Missing Objective resource", "Error: Missing Objective resource"}));
}

// Both FocusList elements count. The entry with the lower-case type yields no polynomial and the
// element named Other is not a focus entry, so 10x with G3 stays unknown. The entry with "abc" and
// the one without Objective are loaded all the same.
const char* const focusList = R"(<System Id="Bench">
  <FocusList>
    <Focus Objective="10x" Grating="G1" Type="Polynomial"><coef>100</coef><coef>0.01</coef></Focus>
    <Focus Objective="10x" Grating="G2" Type="Polynomial"><coef>99</coef></Focus>
    <Focus Objective="10x" Grating="G2" Type="Polynomial"><coef>120</coef></Focus>
    <Focus Objective="10x" Type="Polynomial"><coef>1</coef></Focus>
    <Focus Objective="10x" Grating="G3" Type="polynomial"><coef>1</coef></Focus>
    <Other Objective="10x" Grating="G3" Type="Polynomial"><coef>1</coef></Other>
  </FocusList>
  <FocusList>
    <Focus Objective="40x" Grating="G3" Type="Polynomial"><coef>5</coef><coef>abc</coef><coef>2</coef></Focus>
    <Focus Grating="G1" Type="Polynomial"><coef>7</coef></Focus>
  </FocusList>
</System>)";

class MicroscopeFixture : public ObjectiveFixture
{
protected:
    // The z-stage proxy is initialised first, because it refuses moves until init() has taken over
    // the stage's resolution. The focus list is then loaded before the microscope's own init().
    void SetUp() override
    {
        ASSERT_EQ(stageProxy->init(), 0);
        QDomDocument document;
        testsupport::LogCapture log;
        ASSERT_EQ(KcProxyMicroscope::loadConfiguration(parse(document, focusList), &microscope), 0);
        // The capture ends with SetUp, so its messages are kept in a member for the test that
        // checks them.
        loadFailures = log.takeFailures();
        ASSERT_EQ(microscope.init(), 0);
    }

    KdVirtualClock clock;
    KdClockScope clockScope{&clock};
    QSharedPointer<ScriptedZStage> stage = QSharedPointer<ScriptedZStage>::create();
    QSharedPointer<KcProxyZStage> stageProxy =
        QSharedPointer<KcProxyZStage>::create(benchId("Focus", ComponentZStage), stage);
    // Needs the objective proxy of the base class and the stage proxy above, so it must stay
    // declared after stageProxy.
    KcProxyMicroscope microscope{benchId("Microscope", ComponentMicroscope), proxy, stageProxy};
    QStringList loadFailures;
};

TEST_F(MicroscopeFixture, ReadsTheFocusListSkippingMalformedEntries)
{
    EXPECT_EQ(loadFailures, (QStringList{"Cannot parse focus list (Focus).", "Cannot parse focus list (Focus)."}));
    // (objective, grating) -> coefficients; a later entry of a pair wins, text that is no
    // number reads 0, an entry without objective applies to an objective without name.
    const struct
    {
        QString objective;
        QString grating;
        int result;
        QVector<double> coefficients;
    } cases[] = {
        {"10x", "G1", 0, {100, 0.01}}, {"10x", "G2", 0, {120}},  {"10x", "G3", -101, {-1}},
        {"40x", "G3", 0, {5, 0, 2}},   {"40x", "G1", -101, {-1}}, {"", "G1", 0, {7}},
    };
    // The fixture's objective knows "10x" and "40x" only. This one also has an empty name, which
    // makes it possible to select the objective that the entry without Objective applies to.
    auto unnamed = QSharedPointer<KcObjective>::create("Objective", QStringList{"", "10x", "40x"});
    auto unnamedProxy = QSharedPointer<KcProxyObjective>::create(benchId("Objective", ComponentObjective), unnamed);
    // Never initialised: the lookup needs just the loaded list and the objective's current name.
    KcProxyMicroscope all(benchId("Microscope", ComponentMicroscope), unnamedProxy, stageProxy);
    QDomDocument document;
    testsupport::LogCapture log;
    ASSERT_EQ(KcProxyMicroscope::loadConfiguration(parse(document, focusList), &all), 0);
    for (const auto& c : cases) {
        SCOPED_TRACE((c.objective + "/" + c.grating).toStdString());
        ASSERT_EQ(unnamed->setObjective(c.objective), 0);
        // The -1 is a marker. Where the lookup fails with -101 it must still be there, so a
        // failure does not clear or alter the caller's vector.
        QVector<double> coefficients{-1};
        EXPECT_EQ(all.getFocusPolynomial(c.grating, coefficients), c.result);
        EXPECT_EQ(coefficients, c.coefficients);
    }
}

// A missing list is no error when loading, which returns 0. It shows later, as -101 from each
// lookup.
TEST_F(MicroscopeFixture, AnElementWithoutFocusListLeavesTheListEmpty)
{
    KcProxyMicroscope empty(benchId("Microscope", ComponentMicroscope), proxy, stageProxy);
    QDomDocument document;
    EXPECT_EQ(KcProxyMicroscope::loadConfiguration(parse(document, "<System Id=\"Bench\"/>"), &empty), 0);
    QVector<double> coefficients;
    EXPECT_EQ(empty.getFocusPolynomial("G1", coefficients), -101);
}

TEST_F(MicroscopeFixture, TheFocusFollowsGratingAndWavelength)
{
    // What a filter on the microscope does when its setting changes.
    auto refocus = [this](const QString& oldGrating, double oldNm, const QString& newGrating, double newNm) {
        QVector<double> oldPolynomial, newPolynomial;
        int result = microscope.getFocusPolynomial(oldGrating, oldPolynomial);
        // Both polynomials have to be found before anything moves, so a grating without one leaves
        // the focus where it is.
        if (result == 0)
            result = microscope.getFocusPolynomial(newGrating, newPolynomial);
        if (result != 0)
            return result;
        // Moves by the difference of the two foci and not to an absolute one, so an offset already
        // present in the focus position is kept.
        return microscope.moveFocusBy(evaluatePolynomial(newPolynomial, newNm) - evaluatePolynomial(oldPolynomial, oldNm));
    };
    // The proxy takes the resolution over in init(), so the finer value needs a second init() to
    // have an effect. With the fine steps, rounding does not disturb the positions compared below.
    stage->resolution_ = 0.001;
    ASSERT_EQ(stageProxy->init(), 0);
    // At 10x the polynomial of G1 is 100 + 0.01 w: 105 at 500 nm and 106 at 600 nm, a move of 1.
    // G2 is the constant 120, so changing to it at 600 nm adds 120 - 106 = 14 and ends at 15.
    ASSERT_EQ(refocus("G1", 500, "G1", 600), 0);
    EXPECT_NEAR(stageProxy->focusPosition(), 1.0, 1e-9);
    ASSERT_EQ(refocus("G1", 600, "G2", 600), 0);
    EXPECT_NEAR(stageProxy->focusPosition(), 15.0, 1e-9);
    EXPECT_NEAR(stage->targets.back(), 15.0, 1e-9);
    // G3 has a polynomial for 40x only, so at 10x the lookup gives -101 and no move is asked for.
    EXPECT_EQ(refocus("G2", 600, "G3", 600), -101);
    bool done = false;
    ASSERT_EQ(microscope.isFocusMotionDone(done), 0);
    EXPECT_TRUE(done);
}

// The switch is on from the start and shows as 1 or 0 under Optics/FocusStatus. Changing it
// signals its new value under its own name. The context info also holds the objective's entry, so
// the microscope reports both.
TEST_F(MicroscopeFixture, MotorizedFocusIsASwitchOfItsOwn)
{
    QMap<QString, QVariant> info;
    microscope.updateContextInfo(info);
    EXPECT_EQ(info, (QMap<QString, QVariant>{{"Optics/Objective", "10x"}, {"Optics/FocusStatus", 1}}));
    EXPECT_TRUE(microscope.isMotorizedFocus());
    QSignalSpy changed(&microscope, &KcProxy::sigStateChanged);
    ASSERT_EQ(microscope.execute(KcOperation("Motorized Focus", false), true), 0);
    EXPECT_FALSE(microscope.isMotorizedFocus());
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(0).toString(), "Motorized Focus");
    EXPECT_EQ(changed.at(0).at(1), QVariant(false));
    microscope.updateContextInfo(info);
    EXPECT_EQ(info.value("Optics/FocusStatus"), QVariant(0));
    QVariant value;
    EXPECT_EQ(microscope.getValue("Zoom", value), -101);
    EXPECT_EQ(microscope.execute(KcOperation("Zoom", 1.0), true), -101);
}

TEST_F(MicroscopeFixture, RelaysTheObjectiveOnceAndAsksItAboutItsObjective)
{
    ASSERT_EQ(microscope.init(), 0); // a second init adds no second relay
    QSignalSpy changed(&microscope, &KcProxy::sigStateChanged);
    // The operation is passed on to the objective proxy, whose signal the microscope repeats.
    // init() has run twice by now, in SetUp and above, and a second connection would show here as
    // two signals.
    ASSERT_EQ(microscope.execute(KcOperation("Objective", QStringList{"40x"}, 0), true), 0);
    ASSERT_EQ(changed.size(), 1);
    EXPECT_EQ(changed.at(0).at(1).toString(), "40x");
    QVector<double> coefficients;
    // The microscope asks for the objective at each lookup. G3 is unknown at 10x and is found now
    // because 40x has just been selected.
    EXPECT_EQ(microscope.getFocusPolynomial("G3", coefficients), 0);
    EXPECT_EQ(coefficients, (QVector<double>{5, 0, 2}));
    testsupport::LogCapture log;
    // The lookup answers -2 here, while the objective proxy's own calls answer -3 for the same
    // loss. The single log line comes from the lookup.
    objective.reset();
    EXPECT_EQ(microscope.getFocusPolynomial("G3", coefficients), -2);
    // The switch still works without the objective, and says nothing about it.
    EXPECT_EQ(microscope.execute(KcOperation("Motorized Focus", false), true), 0);
    EXPECT_EQ(log.takeFailures(), QStringList{"Error: Missing Objective resource"});
}

TEST(MicroscopeProxy, FocusCallsWithoutAZStageGiveMinusTwo)
{
    auto objective = QSharedPointer<KcObjective>::create("Objective", QStringList{"10x"});
    auto objectiveProxy = QSharedPointer<KcProxyObjective>::create(benchId("Objective", ComponentObjective), objective);
    // The empty braces pass a null z-stage proxy. Construction accepts it, and the focus calls
    // then answer -2 instead of using the pointer.
    KcProxyMicroscope microscope(benchId("Microscope", ComponentMicroscope), objectiveProxy, {});
    bool done = false;
    EXPECT_EQ(microscope.moveFocusBy(1.0), -2);
    EXPECT_EQ(microscope.isFocusMotionDone(done), -2);
}

// Focus-correction data read from the "FocusPolynomial" blocks of a component's element.
struct FocusBlockCase
{
    const char* name;
    QString blocks; // the component's children
    // Runs parallel to coefficients: entry i of both lists describes the same polynomial, in the
    // order in which the gratings were accepted.
    QStringList gratings;
    QList<QVector<double>> coefficients;
    // With a result of -1 the expected broadband value is -7.0, the marker the test puts into the
    // variable before asking, so an untouched output passes.
    int broadbandResult;
    double broadband;
    QStringList failures;
};

TEST(FocusCorrector, ReadsGratingPolynomialsAndTheBroadbandOffset)
{
    // Reused by several cases: G1 is 1 + 2 w and G2 the constant 3.
    const QString g1 = "<PolynomGrating GratingName=\"G1\"><coef>1.0</coef><coef>2.0</coef></PolynomGrating>";
    const QString g2 = "<PolynomGrating GratingName=\"G2\"><coef>3</coef></PolynomGrating>";
    auto block = [](const QString& elements) { return "<FocusPolynomial>" + elements + "</FocusPolynomial>"; };
    // Expected once for each grating refused, whether for a coefficient that is no number or for
    // 65 of them. A second entry for a known grating is dropped without this message.
    const QString failure = "Cannot parse focus polynomial (PolynomGrating).";
    const FocusBlockCase cases[] = {
        {"no broadband", block(g1 + g2), {"G1", "G2"}, {{1.0, 2.0}, {3.0}}, -1, -7.0, {}},
        {"broadband: its first coefficient",
         block(g1 + "<PolynomBroadband><coef>12</coef><coef>3</coef></PolynomBroadband>"), {"G1"}, {{1.0, 2.0}}, 0,
         12.0, {}},
        {"a later broadband replaces an earlier one",
         block("<PolynomBroadband><coef>1</coef></PolynomBroadband><PolynomBroadband><coef>2</coef></PolynomBroadband>"),
         {}, {}, 0, 2.0, {}},
        {"broadband without coef", block("<PolynomBroadband/>" + g2), {"G2"}, {{3.0}}, -1, -7.0, {}},
        {"first grating kept", block(g1 + "<PolynomGrating GratingName=\"G1\"><coef>9</coef></PolynomGrating>"),
         {"G1"}, {{1.0, 2.0}}, -1, -7.0, {}},
        {"an empty coef is 0", block("<PolynomGrating GratingName=\"G\"><coef>4</coef><coef/></PolynomGrating>"),
         {"G"}, {{4.0, 0.0}}, -1, -7.0, {}},
        {"no grating name", block("<PolynomGrating><coef>5</coef></PolynomGrating>"), {""}, {{5.0}}, -1, -7.0, {}},
        // No focus is made up for a grating whose polynomial cannot be read: it has none.
        {"coefficient no number",
         block("<PolynomGrating GratingName=\"G2\"><coef>x</coef></PolynomGrating>" + g1), {"G1"}, {{1.0, 2.0}}, -1,
         -7.0, {failure}},
        {"too many coefficients",
         block("<PolynomGrating GratingName=\"G2\">" + QString("<coef>1</coef>").repeated(65) + "</PolynomGrating>"),
         {}, {}, -1, -7.0, {failure}},
        {"every block in document order, other children ignored",
         block(g2) + "<Other><PolynomGrating GratingName=\"G9\"/></Other>"
             + block("<PolynomBroadband><coef>-4</coef></PolynomBroadband>" + g1),
         {"G2", "G1"}, {{3.0}, {1.0, 2.0}}, 0, -4.0, {}},
        {"no block", "", {}, {}, -1, -7.0, {}},
    };
    for (const FocusBlockCase& c : cases) {
        SCOPED_TRACE(c.name);
        QDomDocument document;
        testsupport::LogCapture log;
        KcFocusCorrector corrector;
        corrector.setBroadbandOffset(99.0); // replaced by the reading
        // Must be gone after the reading, too. In the "no block" case the list ends empty, so a
        // reading replaces the corrector's content even when it finds nothing to put there.
        corrector.addGrating("Old", {1.0});
        // Returns 0 in all cases, also where a polynomial is refused. A caller learns of bad
        // entries from the log and from the missing grating.
        EXPECT_EQ(KcFocusCorrector::readConfiguration(parse(document, "<Component>" + c.blocks + "</Component>"),
                                                      &corrector),
                  0);
        QStringList gratings;
        QList<QVector<double>> coefficients;
        for (const KcFocusPolynomial& polynomial : corrector.polynomials()) {
            gratings << polynomial.gratingName();
            coefficients << polynomial.coefficients();
        }
        EXPECT_EQ(gratings, c.gratings);
        EXPECT_EQ(coefficients, c.coefficients);
        double offset = -7.0;
        EXPECT_EQ(corrector.getBroadbandOffset(offset), c.broadbandResult);
        EXPECT_EQ(offset, c.broadband);
        EXPECT_EQ(log.takeFailures(), c.failures);
    }
}

TEST(FocusCorrector, FindsGratingsExactlyAndEvaluatesTheirPolynomial)
{
    KcFocusCorrector corrector;
    ASSERT_EQ(corrector.addGrating("G1", {1.0, 2.0}), 0);
    ASSERT_EQ(corrector.addGrating("G2", {3.0}), 0);
    // The first polynomial of a grating stays. The value 21 computed below still comes from {1.0,
    // 2.0} and not from {5.0}.
    EXPECT_EQ(corrector.addGrating("G1", {5.0}), -1);
    EXPECT_EQ(corrector.polynomials().size(), 2);
    const QList<KcFocusPolynomial> list = corrector.polynomials();
    // The position in the list is returned, or -1. The comparison minds the case, and an empty
    // name does not match just anything.
    const std::pair<QString, int> cases[] = {{"G1", 0}, {"G2", 1}, {"g1", -1}, {"", -1}};
    for (const auto& c : cases)
        EXPECT_EQ(KcFocusCorrector::indexOfGrating(c.first, list), c.second) << c.first.toStdString();
    EXPECT_EQ(KcFocusCorrector::indexOfGrating("G1", {}), -1);
    double focus = -1.0;
    // Coefficients start with the constant term: 1 + 2 * 10 = 21. The unknown G3 afterwards must
    // leave this 21 in the variable.
    ASSERT_EQ(corrector.focusForGrating("G1", 10.0, focus), 0);
    EXPECT_DOUBLE_EQ(focus, 21.0);
    EXPECT_EQ(corrector.focusForGrating("G3", 10.0, focus), -1);
    EXPECT_DOUBLE_EQ(focus, 21.0);
    const KcFocusPolynomial copy = list.at(0);
    EXPECT_EQ(copy.coefficients(), (QVector<double>{1.0, 2.0}));
    // A polynomial without coefficients evaluates to 0 at any wavelength.
    EXPECT_DOUBLE_EQ(KcFocusPolynomial("G", {}).focusAt(3.0), 0.0);
}

} // namespace
