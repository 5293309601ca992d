/*
 * Checks how sequencer variables are written to XML and read back, how they are looked up by name,
 * and how an abort request is seen from another thread. writeVariable gives the compact text of
 * one variable and roundTrip sends that text through unserialize, so both directions are tested on
 * real text. Calls that fill a target return 0 on success and -1 on failure, and a failure must
 * leave the target as it was.
 */
#include "gui/sequencer/FakeSequencer.h"
#include "TestSupport.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <thread>

namespace {

QString writeVariable(const KuiSeqVar& variable)
{
    QDomDocument document;
    QDomElement element = document.createElement("Variable");
    document.appendChild(element);
    // EXPECT and not ASSERT, since ASSERT returns without a value and cannot stand in a function
    // that returns one.
    EXPECT_EQ(variable.serialize(element), 0);
    return compactXml(element);
}

TEST(KuiSeqVar, WritesNameTypeValueWithSixteenDigits)
{
    // Sixteen significant digits keep 0.1 short, where seventeen would give 0.10000000000000001,
    // and cut a third after sixteen 3s. In texts < and & are escaped while > stays, and an empty
    // text still gets a Value element.
    const struct
    {
        KuiSeqVar variable;
        const char* xml;
    } cases[] = {
        {KuiSeqVar("half", 0.5), "<Variable><Name>half</Name><Type>Numeric</Type><Value>0.5</Value></Variable>"},
        {KuiSeqVar("t", 0.1), "<Variable><Name>t</Name><Type>Numeric</Type><Value>0.1</Value></Variable>"},
        {KuiSeqVar("third", 1.0 / 3.0),
         "<Variable><Name>third</Name><Type>Numeric</Type><Value>0.3333333333333333</Value></Variable>"},
        {KuiSeqVar("big", 1e21), "<Variable><Name>big</Name><Type>Numeric</Type><Value>1e+21</Value></Variable>"},
        {KuiSeqVar("s", QString("a <b> & c")),
         "<Variable><Name>s</Name><Type>Textual</Type><Value>a &lt;b> &amp; c</Value></Variable>"},
        {KuiSeqVar("e", QString()), "<Variable><Name>e</Name><Type>Textual</Type><Value></Value></Variable>"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(writeVariable(c.variable), c.xml) << c.variable.getName().toStdString();
}

// Goes through the text and not the element, so escaping and number formatting take part. If
// reading fails, the failure is recorded and a default variable comes back.
KuiSeqVar roundTrip(const KuiSeqVar& variable)
{
    KuiSeqVar back;
    EXPECT_EQ(KuiSeqVar::unserialize(parseFragment(writeVariable(variable)), back), 0);
    return back;
}

TEST(KuiSeqVar, RoundTripKeepsSixteenDigits)
{
    // Edge cases that must come back equal: the smallest positive double, an infinity, a text with
    // an accent and trailing spaces, and a text made of digits, which stays a text because its
    // type is written too.
    const QList<KuiSeqVar> exact = {
        KuiSeqVar("x", 2.0),
        KuiSeqVar("tiny", 4.9406564584124654e-324),
        KuiSeqVar("inf", -std::numeric_limits<double>::infinity()),
        KuiSeqVar("path", QString("C:/data/scan_\u00e9.h5  ")),
        KuiSeqVar("num-text", QString("12")),
    };
    for (const KuiSeqVar& variable : exact)
        EXPECT_EQ(roundTrip(variable), variable) << variable.getName().toStdString();
    // The seventeenth digit is not kept.
    const double precise = -1234.5678901234567;
    // Sixteen digits give -1234.567890123457, about 3e-13 away from the value and so within the
    // 1e-12 allowed.
    EXPECT_NEAR(roundTrip(KuiSeqVar("neg", precise)).getNumber(), precise, 1e-12);
    // NaN differs from itself, so it cannot go in the list compared with equality.
    EXPECT_TRUE(std::isnan(roundTrip(KuiSeqVar("nan", std::nan(""))).getNumber()));
    // The largest doubles round up past the range: they come back as the largest, not as
    // infinity or 0.
    const double max = std::numeric_limits<double>::max();
    // In sixteen digits 1.7976931348623157e308 is rounded up to 1.797693134862316e+308, which no
    // double can hold.
    EXPECT_EQ(roundTrip(KuiSeqVar("max", max)).getNumber(), max);
    EXPECT_EQ(roundTrip(KuiSeqVar("min", -max)).getNumber(), -max);
}

TEST(KuiSeqVar, ReadsHandWrittenFragments)
{
    // Textual gives a text; the other type words here, even Text, give a number. A numeric value
    // that cannot be read, such as abc or an empty element, becomes 0 without failing.
    const struct
    {
        const char* xml;
        t_varType type;
        const char* text;
        double number;
    } cases[] = {
        {"<Variable><Name>a</Name><Type>numeric</Type><Value>3</Value></Variable>", KVarType::Numeric, "", 3},
        {"<Variable><Name>a</Name><Type>Text</Type><Value>3</Value></Variable>", KVarType::Numeric, "", 3},
        {"<Variable><Name>a</Name><Type>Textual</Type><Value>12</Value></Variable>", KVarType::Textual, "12", 0},
        {"<Variable><Name>a</Name><Type>Numeric</Type><Value>abc</Value></Variable>", KVarType::Numeric, "", 0},
        {"<Variable><Name>a</Name><Type>Numeric</Type><Value/></Variable>", KVarType::Numeric, "", 0},
        {"<Variable><Name>a</Name><Type>Textual</Type><Value/></Variable>", KVarType::Textual, "", 0},
        // Children are found by name, in any order.
        {"<Variable><Value>-2.5</Value><Type>Numeric</Type><Name>a</Name></Variable>", KVarType::Numeric, "", -2.5},
    };
    for (const auto& c : cases) {
        KuiSeqVar back;
        ASSERT_EQ(KuiSeqVar::unserialize(parseFragment(c.xml), back), 0) << c.xml;
        EXPECT_EQ(back.getName(), "a");
        EXPECT_EQ(back.getType(), c.type) << c.xml;
        // Only the column that fits the type is compared; the other one in the row is a filler.
        if (c.type == KVarType::Textual)
            EXPECT_EQ(back.getText(), c.text) << c.xml;
        else
            EXPECT_EQ(back.getNumber(), c.number) << c.xml;
    }
}

TEST(KuiSeqVar, MissingChildFailsLoggedAndLeavesTargetAlone)
{
    // Each missing tag is logged with its fixed line, whatever the layout of the source.
    const struct
    {
        const char* xml;
        const char* message;
        int line;
    } cases[] = {
        {"<Variable><Type>Numeric</Type><Value>1</Value></Variable>",
         "Sequencer Variable Unserializing Failure: Cannot Retrieve 'Name' tag", 110},
        {"<Variable><Name>v</Name><Value>1</Value></Variable>",
         "Sequencer Variable Unserializing Failure: Cannot Retrieve 'Type' tag (name: v)", 118},
        {"<Variable><Name>v</Name><Type>Numeric</Type></Variable>",
         "Sequencer Variable Unserializing Failure: Cannot Retrieve 'Value' tag (name: v)", 126},
        // A grandchild does not count as the child.
        {"<Variable><Name>v</Name><Type>Numeric</Type><X><Value>1</Value></X></Variable>",
         "Sequencer Variable Unserializing Failure: Cannot Retrieve 'Value' tag (name: v)", 126},
        {"<Variable><Name>v</Name>", "Sequencer Variable Unserializing Failure: Cannot Retrieve 'Name' tag", 110},
    };
    testsupport::LogCapture log;
    // Name is looked for first. The last fragment never closes its Variable element, so it is not
    // well formed and gets the message for Name although a Name stands in it.
    for (const auto& c : cases) {
        // A new target with known content for each case, so a failed read that wrote to it would
        // show.
        KuiSeqVar target("kept", 7.0);
        EXPECT_EQ(KuiSeqVar::unserialize(parseFragment(c.xml), target), -1) << c.xml;
        EXPECT_EQ(target, KuiSeqVar("kept", 7.0));
        EXPECT_TRUE(log.allLines().last().endsWith(QString("|%1|gui/sequencer/variable/KuiSeqVar").arg(c.line)))
            << log.allLines().last().toStdString();
        // Each pass expects its own message and no other, so taking the failures has to empty the
        // list as well.
        EXPECT_EQ(log.takeFailures(), QStringList{c.message});
    }
}

TEST(KuiSeqVar, TextLongerThanTheBoundIsNotRead)
{
    testsupport::LogCapture log;
    const QString xml = "<Variable><Name>s</Name><Type>Textual</Type><Value>%1</Value></Variable>";
    KuiSeqVar target("kept", 7.0);
    // A text of exactly the bound, 1048576 characters, is read; with one more it is refused.
    const QString longest(KuiSeqVar::maxTextLength, QLatin1Char('a'));
    ASSERT_EQ(KuiSeqVar::unserialize(parseFragment(xml.arg(longest)), target), 0);
    EXPECT_EQ(target.getText().size(), KuiSeqVar::maxTextLength);
    // The read that succeeded replaced the target, so a known value is put back before the one
    // that must fail.
    target = KuiSeqVar("kept", 7.0);
    EXPECT_EQ(KuiSeqVar::unserialize(parseFragment(xml.arg(longest + "b")), target), -1);
    EXPECT_EQ(target, KuiSeqVar("kept", 7.0));
    EXPECT_EQ(log.takeFailures(),
              QStringList{"Sequencer Variable Unserializing Failure: the value of 's' is longer than 1048576 "
                          "characters"});
}

TEST(KuiSeqVar, LookupsIgnoreCaseAndFilterByType)
{
    const QList<KuiSeqVar> list = {KuiSeqVar("Count", 1.0), KuiSeqVar("name", QString("n")),
                                   KuiSeqVar("gain", 2.0)};
    // The result is the position in the list, counted from 0. The beginning of a name, such as gai
    // for gain, is no match, nor is an empty name.
    EXPECT_EQ(findVariable(list, "count"), 0);
    EXPECT_EQ(findVariable(list, "GAIN"), 2);
    EXPECT_EQ(findVariable(list, "gai"), -1);
    EXPECT_EQ(findVariable(list, ""), -1);
    // Names come in list order and keep their own capitals.
    EXPECT_EQ(getVariableNames(list, KVarType::Numeric), (QStringList{"Count", "gain"}));
    EXPECT_EQ(getVariableNames(list, KVarType::Textual), (QStringList{"name"}));
}

TEST(KuiSeqVar, SequencerLookupCopiesOrLeavesUntouched)
{
    FakeSequencer sequencer;
    sequencer.vars = {KuiSeqVar("Gain", 3.0)};
    KuiSeqVar out("before", QString("x"));
    EXPECT_EQ(sequencer.getVariable("GAIN", out), 0);
    // The copy carries the stored spelling, Gain, and not the one asked for, and its type replaces
    // the Textual one out had before.
    EXPECT_EQ(out, KuiSeqVar("Gain", 3.0));
    KuiSeqVar untouched("before", QString("x"));
    EXPECT_EQ(sequencer.getVariable("offset", untouched), -1);
    EXPECT_EQ(untouched, KuiSeqVar("before", QString("x")));
}

TEST(IKuiSequencer, AbortRequestIsSeenFromWorkerThreads)
{
    FakeSequencer sequencer;
    EXPECT_FALSE(sequencer.isAbortRequested());
    sequencer.setAbortRequested(true);
    bool seen = false;
    std::thread worker([&] { seen = sequencer.isAbortRequested(); });
    // The join comes before seen is read, so the plain bool is not shared by two running threads.
    worker.join();
    EXPECT_TRUE(seen);
    EXPECT_TRUE(sequencer.isAbortRequested());
    sequencer.setAbortRequested(false);
    EXPECT_FALSE(sequencer.isAbortRequested());
}

// Without a main window, no data window is open.
TEST(IKuiSequencer, DataWindowCountWithoutMainWindowIsZero)
{
    class Plain : public IKuiSequencer
    {
    public:
        // Returns a reference to a member, which lives as long as the sequencer itself.
        const QList<KuiSeqVar>& variables() const override { return none; }
        QList<KuiSeqVar> none;
    } sequencer;
    // The counts below describe the case without a main window only while no application object
    // exists, so the test stops here otherwise.
    ASSERT_EQ(KuiCorvaneApp::instance(), nullptr);
    for (t_ObjectType type : {KObjectType::Cube, KObjectType::Image, KObjectType::Graph, KObjectType::Camera})
        EXPECT_EQ(sequencer.dataWindowCount(type), 0);
}

} // namespace
