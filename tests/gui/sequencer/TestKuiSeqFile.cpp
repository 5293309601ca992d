#include "SeqTestNodes.h"
#include "TestSupport.h"

#include "drivers/KdClock.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/node/flow/KuiSeqNodeDelay.h"
#include "gui/sequencer/node/flow/KuiSeqNodeOpInstr.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"

#include <QDir>
#include <QDomDocument>
#include <QFile>
#include <QTemporaryDir>

#include <gtest/gtest.h>

namespace {

QByteArray seqFileFixture(const char* name)
{
    QFile file(QStringLiteral(CORVANE_TEST_DATA_DIR "/sequencer/") + name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The sequence of the "nested loops" fixture, built in code.
QList<KuiSeqNode*> seqFileNestedSequence(SeqHarness& h)
{
    const auto outer = h.loop("$n");
    const auto inner = h.loop("3");
    auto* delay = new KuiSeqNodeDelay(&h);
    delay->getPropertyEntry("Delay")->setInputText("0.5");
    delay->updateDescription();
    auto* note = new KuiSeqNodeOpInstr(&h);
    note->getPropertyEntry("Message")->setInputText("Change the <sample> & go");
    note->updateDescription();
    return {outer.first, inner.first, h.varEdit("n", "n + 1"), inner.second, delay, outer.second, note};
}

QString seqFileShape(const QList<KuiSeqNode*>& nodes)
{
    QStringList out;
    for (const KuiSeqNode* node : nodes) {
        QString text = KuiSeqNode::typeToString(node->getType()) + ":" + node->getDescription();
        if (node->getLinkedNode() != nullptr)
            text += ">" + QString::number(nodes.indexOf(node->getLinkedNode()));
        out << text;
    }
    return out.join(" | ");
}

TEST(SeqFile, WritesTheExactLayoutAndReadsItBack)
{
    SeqHarness h;
    h.vars = {KuiSeqVar("n", 2.0), KuiSeqVar("folder", QString("/data/é"))};
    const QList<KuiSeqNode*> nodes = seqFileNestedSequence(h);
    h.model.setNodes(nodes);
    QByteArray bytes;
    ASSERT_EQ(KuiSeqFile::serialize(h.vars, h.model.nodes(), bytes), 0);
    EXPECT_EQ(bytes.toStdString(), seqFileFixture("nested_loops.seq").toStdString());

    QList<KuiSeqVar> vars;
    QList<KuiSeqNode*> read;
    ASSERT_EQ(KuiSeqFile::unserialize(&h, bytes, vars, read), 0);
    EXPECT_EQ(vars, h.vars);
    EXPECT_EQ(seqFileShape(read).toStdString(), seqFileShape(h.model.nodes()).toStdString());
    QByteArray again;
    KuiSeqFile::serialize(vars, read, again);
    EXPECT_EQ(again, bytes);
    qDeleteAll(read);
}

TEST(SeqFile, EmptySequence)
{
    QByteArray bytes;
    KuiSeqFile::serialize({}, {}, bytes);
    EXPECT_EQ(bytes, "<Sequence>\n <Version>1</Version>\n <Variables/>\n <Nodes/>\n</Sequence>\n");
    FakeSequencer sequencer;
    QList<KuiSeqVar> vars{KuiSeqVar("stale", 1.0)};
    QList<KuiSeqNode*> nodes;
    EXPECT_EQ(KuiSeqFile::unserialize(&sequencer, bytes, vars, nodes), 0);
    EXPECT_TRUE(vars.isEmpty());
    EXPECT_TRUE(nodes.isEmpty());
}

TEST(SeqFile, HandWrittenFileReadsAndRuns)
{
    KdVirtualClock clock;
    KdClockScope scope(&clock);
    QStringList shown;
    KuiScopedDialogResponder responder([&shown](const KuiDialogs::Request& request) {
        shown << request.title + ": " + request.text;
        return KuiDialogs::Answer();
    });
    SeqHarness h;
    QList<KuiSeqNode*> nodes;
    ASSERT_EQ(KuiSeqFile::unserialize(&h, seqFileFixture("handwritten.seq"), h.vars, nodes), 0);
    ASSERT_EQ(nodes.size(), 8);
    EXPECT_EQ(nodes.at(0)->getLinkedNode(), nodes.at(6));
    EXPECT_EQ(nodes.at(2)->getLinkedNode(), nodes.at(4));
    EXPECT_EQ(nodes.at(5)->getDescription(), "Wait { 0 } seconds");
    for (KuiSeqNode* node : nodes) {
        if (auto* edit = qobject_cast<KuiSeqNodeVarEdit*>(node))
            QObject::connect(edit, &KuiSeqNodeVarEdit::sigChangeVariableValue,
                             [&h](const KuiSeqVar& variable) { h.applyVariable(variable); });
    }
    h.model.setNodes(nodes);
    h.model.updateValidity();
    ASSERT_TRUE(h.run());
    ASSERT_EQ(h.vars.size(), 3);
    EXPECT_EQ(h.vars.at(1).getNumber(), 6.0); // 3 outer passes of 2 inner ones
    EXPECT_EQ(h.vars.at(2).getText(), QString::fromUtf8("runé0é2é4"));
    EXPECT_EQ(shown, QStringList({QString::fromUtf8("Operator instructions: runé0é2é4")}));
}

TEST(SeqFile, BrokenFilesAreRefusedWithTheirCode)
{
    const QString vars = "<Variables><Variable><Name>a</Name><Type>Numeric</Type><Value>1</Value></Variable>"
                         "</Variables>";
    const QString forNode = "<Node><Type>For</Type><Properties/></Node>";
    const QString endNode = "<Node><Type>EndFor</Type><Properties/></Node>";
    const QString delay = "<Node><Type>Delay</Type><Properties/></Node>";
    struct Case {
        QByteArray data;
        int result;
    } cases[] = {
        {seqFileFixture("corrupt.seq"), -2},
        {seqFileFixture("future_version.seq"), -6},
        {"", -2},
        {"<?xml version=\"1.0\"?><Sequence><Variables/><Nodes/></Sequence>", -2},
        {"<!-- c --><Sequence><Variables/><Nodes/></Sequence>", -2},
        {"<!DOCTYPE x [<!ENTITY e \"x\">]><Sequence><Variables/><Nodes/></Sequence>", -2},
        {"<Sequence><Version>x</Version><Variables/><Nodes/></Sequence>", -6},
        {"<Sequence><Nodes/></Sequence>", -2},
        {("<Sequence>" + vars + "</Sequence>").toUtf8(), -3},
        {"<Sequence><Variables><Variable><Name>a</Name><Type>Numeric</Type></Variable></Variables><Nodes/>"
         "</Sequence>",
         -5},
        {("<Other>" + vars + "<Nodes>" + forNode + delay + forNode + endNode + endNode + "</Nodes></Other>").toUtf8(),
         0},
        {("<Sequence>" + vars + "<Nodes>" + forNode + forNode + endNode + "</Nodes></Sequence>").toUtf8(), -4},
        {("<Sequence>" + vars + "<Nodes>" + endNode + forNode + "</Nodes></Sequence>").toUtf8(), -4},
        {("<Sequence>" + vars + "<Nodes><Node><Type>Nope</Type><Properties/></Node></Nodes></Sequence>").toUtf8(),
         -4},
        {("<Sequence>" + vars + "<Nodes><Node><Type>ImportData</Type></Node></Nodes></Sequence>").toUtf8(), -4},
    };
    for (const Case& c : cases) {
        FakeSequencer sequencer;
        QList<KuiSeqVar> read;
        QList<KuiSeqNode*> nodes;
        EXPECT_EQ(KuiSeqFile::unserialize(&sequencer, c.data, read, nodes), c.result) << c.data.toStdString();
        if (c.result != 0) {
            EXPECT_TRUE(read.isEmpty());
            EXPECT_TRUE(nodes.isEmpty());
        } else {
            ASSERT_EQ(nodes.size(), 5);
            EXPECT_EQ(nodes.at(0)->getLinkedNode(), nodes.at(4)); // For, Delay, For, End, End
            EXPECT_EQ(nodes.at(2)->getLinkedNode(), nodes.at(3));
        }
        qDeleteAll(nodes);
    }
}

// The file is read a piece at a time, never as one document; each part still reads as a
// document of the file would hold it: text with references and CDATA, comments that come first,
// a position counted over every child of "Nodes", the first of two parts of one name.
TEST(SeqFile, PartsReadAsADocumentOfTheFileHoldsThem)
{
    const QString delay = "<Node><Type>Delay</Type><Properties><Property><Tag>Delay</Tag><Name>Wait</Name>"
                          "<Unit>s</Unit><IsVisible>1</IsVisible><Entry><EntryType>NumEntry</EntryType>"
                          "<InputedValue>%1</InputedValue></Entry></Property></Properties></Node>";
    const QString variable = "<Variables><Variable><Name>t</Name><Type>Textual</Type><Value>%1</Value></Variable>"
                             "</Variables>";
    const struct {
        QString xml;
        int result;
        QString text;        // the variable's text
        QString description; // the first node's
        QString logged;      // the last failure logged
    } cases[] = {
        {"<S>" + variable.arg("a &amp; b&#65;<![CDATA[<c>]]>") + "<Nodes>" + delay.arg("2") + "</Nodes></S>", 0,
         "a & bA<c>", "Wait { 2 } s", ""},
        // A field's value is its whole text; a comment is no part of it.
        {"<S>" + variable.arg("<!--c-->x") + "<Nodes/></S>", 0, "x", "", ""},
        {"<S>" + variable.arg("<![CDATA[ ]]>") + "<Nodes/></S>", 0, " ", "", ""},
        {"<S>" + variable.arg("  ") + "<Nodes/></S>", 0, "", "", ""},
        // Text, comments and other elements count among the children of "Nodes"; blanks do not.
        {"<S>" + variable.arg("x") + "<Nodes>\n  text<!--c--> <Other><Node/></Other>\n " + delay.arg("1")
             + "<Node><Type>Nope</Type><Properties/></Node></Nodes></S>",
         -4, "", "", "Sequence Unserialization Failure: Node (index 4) corrupted"},
        // The first part of a name is read; a second one is not.
        {"<S>" + variable.arg("first") + variable.arg("second") + "<Nodes>" + delay.arg("3") + "</Nodes><Nodes>"
             + delay.arg("4") + "</Nodes></S>",
         0, "first", "Wait { 3 } s", ""},
        // A processing instruction is found by its name: an empty part.
        {"<S><?Nodes x?>" + variable.arg("v") + "<Nodes>" + delay.arg("5") + "</Nodes></S>", 0, "v", "", ""},
        // Nodes before the variables read as well; a variable that fails drops the nodes.
        {"<S><Nodes>" + delay.arg("6") + "</Nodes>" + variable.arg("v") + "</S>", 0, "v", "Wait { 6 } s", ""},
        {"<S><Nodes>" + delay.arg("6") + "</Nodes><Variables><Variable><Name>v</Name></Variable></Variables></S>", -5,
         "", "", "Cannot Unserialize Variable (index 0)"},
        // The root comes first: what comes before it refuses the file, and the failure says so.
        {"<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<S>" + variable.arg("v") + "<Nodes/></S>", -2, "", "",
         "Sequence Unserialization Failure: the file must begin with its root element, not with an XML declaration, "
         "a comment or a processing instruction"},
        {"<!-- c --><S>" + variable.arg("v") + "<Nodes/></S>", -2, "", "",
         "Sequence Unserialization Failure: the file must begin with its root element, not with an XML declaration, "
         "a comment or a processing instruction"},
        // Text that is not XML after the nodes refuses the whole file.
        {"<S>" + variable.arg("v") + "<Nodes>" + delay.arg("7") + "</Nodes></S><", -2, "", "",
         "Sequence Unserialization Failure: Variables Root Node Not Found"},
        {"<S>" + variable.arg("v") + "<Nodes>" + delay.arg("7") + "</Nodes>" + QString("<a>").repeated(70)
             + QString("</a>").repeated(70) + "</S>",
         -2, "", "", "Sequence Unserialization Failure: Variables Root Node Not Found"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.xml.toStdString());
        testsupport::LogCapture log("WRN");
        FakeSequencer sequencer;
        QList<KuiSeqVar> read;
        QList<KuiSeqNode*> nodes;
        EXPECT_EQ(KuiSeqFile::unserialize(&sequencer, c.xml.toUtf8(), read, nodes), c.result);
        const QStringList failures = log.takeFailures();
        if (c.result != 0) {
            EXPECT_TRUE(read.isEmpty());
            EXPECT_TRUE(nodes.isEmpty());
            ASSERT_FALSE(failures.isEmpty());
            EXPECT_EQ(failures.last(), c.logged);
            continue;
        }
        EXPECT_TRUE(failures.isEmpty()) << failures.join("\n").toStdString();
        ASSERT_EQ(read.size(), 1);
        EXPECT_EQ(read.first().getText(), c.text);
        EXPECT_EQ(nodes.isEmpty() ? QString() : nodes.first()->getDescription(), c.description);
        qDeleteAll(nodes);
    }
}

// A value is the whole text of its element, as this program writes it: comments and processing
// instructions among its text are no part of it, CDATA sections and references are text. A
// delay written "<!--99-->0.2" waits 0.2 s (it waited 99), "1<!--x-->.5" is 1.5 (it was 1).
TEST(SeqFile, ValuesAreTheWholeTextOfTheirElement)
{
    const QString delay = "<Node><Type>Delay</Type><Properties><Property><Tag>Delay</Tag><Name>Wait</Name>"
                          "<Unit>s</Unit><IsVisible>1</IsVisible><Entry><EntryType>NumEntry</EntryType>"
                          "<InputedValue>%1</InputedValue></Entry></Property></Properties></Node>";
    const QString variables = "<Variables><Variable><Name>n</Name><Type>Numeric</Type><Value>%1</Value></Variable>"
                              "<Variable><Name>t</Name><Type>Textual</Type><Value>%1</Value></Variable></Variables>";
    const struct {
        const char* written;
        double number; // of the numeric variable and of the delay's seconds
        const char* text;
    } cases[] = {
        {"<!--7-->5", 5, "5"},
        {"<!--99-->0.2", 0.2, "0.2"},
        {"1<!--x-->.5", 1.5, "1.5"},
        {"<?p 9?>3<?p 4?>", 3, "3"},
        {"0.<![CDATA[25]]>", 0.25, "0.25"},
        {"<![CDATA[1]]><!--x--><![CDATA[2]]>", 12, "12"},
        {"&#50;&#x2E;5", 2.5, "2.5"},
        {"1&#46;<!--x--><![CDATA[2]]>5<?p?>", 1.25, "1.25"},
        {"<!--only a comment-->", 0, ""},
        {"6", 6, "6"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.written);
        const QString xml = "<Sequence>" + variables.arg(c.written) + "<Nodes>" + delay.arg(c.written)
                            + "</Nodes></Sequence>";
        FakeSequencer sequencer;
        QList<KuiSeqVar> read;
        QList<KuiSeqNode*> nodes;
        ASSERT_EQ(KuiSeqFile::unserialize(&sequencer, xml.toUtf8(), read, nodes), 0);
        ASSERT_EQ(read.size(), 2);
        EXPECT_EQ(read.at(0).getNumber(), c.number);
        EXPECT_EQ(read.at(1).getText(), QString(c.text));
        ASSERT_EQ(nodes.size(), 1);
        const auto* entry = dynamic_cast<const KuiSeqEntryNum*>(nodes.first()->getPropertyEntry("Delay"));
        ASSERT_NE(entry, nullptr);
        EXPECT_EQ(entry->getInputText(), QString(c.text));
        EXPECT_EQ(entry->getNumber(), c.number);
        EXPECT_EQ(nodes.first()->getDescription(), QString("Wait { %1 } s").arg(c.text));
        qDeleteAll(nodes);
    }
}

TEST(SeqFile, MoreNodesThanTheBoundAreRefusedBeforeAnyIsMade)
{
    // Nodes that could not even be read count: the file is refused on their number alone.
    const QByteArray head = "<Sequence><Variables/><Nodes>";
    const QByteArray tail = "</Nodes></Sequence>";
    for (const int count : {KuiSeqFile::maxNodeCount, KuiSeqFile::maxNodeCount + 1}) {
        const QByteArray node = count > KuiSeqFile::maxNodeCount ? "<Node/>"
                                                                 : "<Node><Type>EndFor</Type><Properties/></Node>";
        FakeSequencer sequencer;
        QList<KuiSeqVar> read;
        QList<KuiSeqNode*> nodes;
        testsupport::LogCapture log("WRN");
        // At the bound, the first node already fails (an End For without its For).
        const int expected = count > KuiSeqFile::maxNodeCount ? -7 : -4;
        EXPECT_EQ(KuiSeqFile::unserialize(&sequencer, head + node.repeated(count) + tail, read, nodes), expected);
        EXPECT_TRUE(nodes.isEmpty());
        const QStringList failures = log.takeFailures();
        ASSERT_FALSE(failures.isEmpty());
        if (expected == -7) {
            EXPECT_EQ(failures, QStringList{"Sequence Unserialization Failure: 100001 nodes, a sequence holds at most "
                                            "100000"});
        } else {
            EXPECT_TRUE(failures.last().startsWith("Sequence Unserialization Failure: 'End For' node"));
        }
    }
}

// Each text within its own bound, the variables of a file are refused when their texts together
// pass the bound of a sequence. The document shares one text among its values, so the test
// stays small.
TEST(SeqFile, VariablesHoldingTooMuchTextTogetherAreRefused)
{
    const QString mebi(KuiSeqVar::maxTextLength, QLatin1Char('a'));
    const int atBound = int(KuiSeqVar::maxTotalTextLength / KuiSeqVar::maxTextLength);
    for (const int count : {atBound, atBound + 1}) {
        QDomDocument document;
        QDomElement root = document.createElement("Sequence");
        document.appendChild(root);
        QList<KuiSeqVar> written;
        for (int i = 0; i < count; ++i)
            written << KuiSeqVar(QString("t%1").arg(i), mebi);
        KuiSeqFile::writeVariables(root, written);
        QList<KuiSeqVar> read{KuiSeqVar("stale", 1.0)};
        testsupport::LogCapture log("WRN");
        if (count == atBound) {
            EXPECT_EQ(KuiSeqFile::readVariables(root.childNodes(), read), 0);
            EXPECT_EQ(read.size(), count);
            EXPECT_TRUE(log.takeFailures().isEmpty());
        } else {
            EXPECT_EQ(KuiSeqFile::readVariables(root.childNodes(), read), -5);
            EXPECT_TRUE(read.isEmpty());
            EXPECT_EQ(log.takeFailures(),
                      QStringList{"Sequence Unserialization Failure: the variables hold 34603008 characters of "
                                  "text, at most 33554432 together"});
        }
    }
}

TEST(SeqFile, SaveGoesThroughTheSafeWriter)
{
    QTemporaryDir dir;
    const QString path = dir.filePath("run.seq");
    QByteArray bytes;
    KuiSeqFile::serialize({KuiSeqVar("a", 1.0)}, {}, bytes);
    ASSERT_EQ(KuiSeqFile::writeFile(path, bytes), 0);
    QByteArray back;
    ASSERT_EQ(KuiSeqFile::readFile(path, back), 0);
    EXPECT_EQ(back, bytes);
    // A file that cannot be written leaves the old one and says so.
    QString error;
    EXPECT_NE(KuiSeqFile::writeFile(dir.filePath("missing/run.seq"), bytes, &error), 0);
    EXPECT_FALSE(error.isEmpty());
    QFile::setPermissions(path, QFile::ReadOwner);
    if (!QFileInfo(path).isWritable()) { // (root may write anyway)
        EXPECT_NE(KuiSeqFile::writeFile(path, "<Sequence/>"), 0);
        KuiSeqFile::readFile(path, back);
        EXPECT_EQ(back, bytes);
    }
    EXPECT_NE(KuiSeqFile::readFile(dir.filePath("none.seq"), back), 0);
    EXPECT_NE(KuiSeqFile::readFile(dir.path(), back), 0);
}

// A FIFO named as a sequence (File > Open File, or a link to one) is refused with its reason,
// without being opened: its open would wait for a writer for ever.
TEST(SeqFile, AFifoIsRefusedWithoutBeingOpened)
{
    QTemporaryDir dir;
    testsupport::FifoTrap fifo(dir.path(), "run.seq");
    ASSERT_TRUE(fifo.isValid());
    for (const QString& path : {fifo.path(), fifo.linkPath()}) {
        QByteArray back = "untouched";
        QString error;
        EXPECT_EQ(KuiSeqFile::readFile(path, back, &error), -1);
        EXPECT_EQ(error, "Cannot open sequence file: " + path + " (not a regular file)");
        EXPECT_TRUE(back.isEmpty() || back == "untouched");
    }
    EXPECT_FALSE(fifo.wasOpened());
}

} // namespace
