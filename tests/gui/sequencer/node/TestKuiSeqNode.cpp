/*
 * Checks how sequence nodes are written to and read from XML, how their state, progress and
 * description change, and how the factory maps type numbers to strings and objects. A small local
 * node with two numeric properties lets the base-class behaviour be tested with known defaults,
 * while a fake sequencer supplies the variables that entry texts can refer to. Reading goes from
 * an XML fragment to property entries found by tag, and from there to the state and description.
 * Several tests first put a node in a state that differs from the expected one, so that a call
 * which does nothing cannot pass.
 */
#include "gui/sequencer/SeqTestNodes.h"
#include "TestSupport.h"

#include "gui/sequencer/node/flow/KuiSeqNodeDelay.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntryInt.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "operation/KcOperation.h"

#include <QDomDocument>
#include <QSet>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <memory>

namespace {

// A kind with two numeric properties, "Gain" required and "Offset" optional.
class SeqTwoPropertyNode : public KuiSeqNode
{
public:
    explicit SeqTwoPropertyNode(IKuiSequencer* sequencer) : KuiSeqNode(sequencer, 0)
    {
        // The defaults "1" and "0" matter to the reading test: a fragment with an empty Properties
        // element is accepted, and these entries then stay in place.
        addProperty(t_NodeProperty("Gain", "Gain", "dB", true, new KuiSeqEntryNum(sequencer, "1")));
        addProperty(t_NodeProperty("Offset", "Offset", "", false, new KuiSeqEntryInt(sequencer, "0")));
    }
    // Tests only that the entry exists, not its value. The constructor adds "Gain", so a fragment
    // that omits it can still be read successfully.
    bool hasRequiredProperties() const override { return getPropertyEntry("Gain") != nullptr; }
    // Uses the raw input text, so "7.5" gives "Gain 7.5". The entry is dereferenced without a
    // check, so "Gain" must exist before this runs. The constructor does not call it, which is why
    // a new node still says "Undefined Node".
    void updateDescription() override { setDescription("Gain " + getPropertyEntry("Gain")->getInputText()); }
};

// The caller supplies the document because a DOM element has to be created by one. The node writes
// its children into the element it is given, so Type and Properties end up directly under Node.
QDomElement seqNodeWrite(const KuiSeqNode& node, QDomDocument& document)
{
    QDomElement element = document.createElement("Node");
    document.appendChild(element);
    node.serialize(element);
    return element;
}

TEST(SeqNodeBase, WritesTypeAndPropertiesInOrder)
{
    FakeSequencer sequencer;
    KuiSeqNodeDelay node(&sequencer);
    QDomDocument document;
    // The whole string is compared, so the order of the elements and the default text are both
    // fixed here. The value is kept as typed: "3.0" must not turn into "3".
    EXPECT_EQ(compactXml(seqNodeWrite(node, document)),
              "<Node><Type>Delay</Type><Properties><Property><Tag>Delay</Tag><Name>Wait</Name><Unit>seconds</Unit>"
              "<IsVisible>1</IsVisible><Entry><EntryType>NumEntry</EntryType><InputedValue>3.0</InputedValue></Entry>"
              "</Property></Properties></Node>");
}

TEST(SeqNodeBase, ReadsPropertiesByTagAndRefusesBrokenOnes)
{
    FakeSequencer sequencer;
    // %1 is the visibility flag and %2 the input text, so gain.arg("2", "7.5") gives a property
    // with flag 2 and value 7.5.
    const QString gain = "<Property><Tag>Gain</Tag><Name>G</Name><Unit>x</Unit><IsVisible>%1</IsVisible>"
                         "<Entry><EntryType>NumEntry</EntryType><InputedValue>%2</InputedValue></Entry></Property>";
    // A well-formed property whose tag the node does not have. Reading skips it and still returns
    // 0, and no "Other" entry appears on the node.
    const QString unknown = "<Property><Tag>Other</Tag><Name>O</Name><Unit/><IsVisible>1</IsVisible>"
                            "<Entry><EntryType>IntEntry</EntryType><InputedValue>4</InputedValue></Entry></Property>";
    // An empty Properties element is accepted, but a missing one gives -2. The visibility flag
    // must be a number, so "2" is read while "true" is refused. A property without an entry, or
    // with an unknown entry type, also fails the whole read.
    struct Case {
        QString xml;
        int result;
    } cases[] = {
        {"<Node><Properties>" + gain.arg("2", "7.5") + unknown + "</Properties></Node>", 0},
        {"<Node><Properties/></Node>", 0}, // defaults stay
        {"<Node/>", -2},
        {"<Node><Properties>" + gain.arg("true", "1") + "</Properties></Node>", -2},
        {"<Node><Properties><Property><Tag>Gain</Tag><Name>G</Name><Unit/><IsVisible>1</IsVisible></Property>"
         "</Properties></Node>",
         -2},
        {"<Node><Properties><Property><Tag>Gain</Tag><Name>G</Name><Unit/><IsVisible>1</IsVisible>"
         "<Entry><EntryType>NoSuchEntry</EntryType></Entry></Property></Properties></Node>",
         -2},
    };
    for (const Case& c : cases) {
        SeqTwoPropertyNode node(&sequencer);
        // Starting from Error makes the Ready check below meaningful: it shows that a successful
        // read clears an earlier result.
        node.setState(KExecState::Error);
        EXPECT_EQ(node.unserialize(parseFragment(c.xml)), c.result) << c.xml.toStdString();
        if (c.result == 0) {
            EXPECT_EQ(node.getState(), KExecState::Ready);
        }
    }
    SeqTwoPropertyNode node(&sequencer);
    // Name and unit come from the fragment too, so "Gain" and "dB" from the constructor become "G"
    // and "x". The description is refreshed as part of the read, with no separate call.
    ASSERT_EQ(node.unserialize(parseFragment(cases[0].xml)), 0);
    EXPECT_EQ(node.getPropertyName("Gain"), "G");
    EXPECT_EQ(node.getPropertyUnit("Gain"), "x");
    EXPECT_EQ(node.getProperties().at(0).visible, false); // "2" reads as hidden
    EXPECT_EQ(node.getPropertyEntry("Gain")->getInputText(), "7.5");
    EXPECT_EQ(node.getPropertyEntry("Other"), nullptr);
    EXPECT_EQ(node.getDescription(), "Gain 7.5");
}

TEST(SeqNodeBase, DescriptionStateAndProgressSignals)
{
    FakeSequencer sequencer;
    SeqTwoPropertyNode node(&sequencer);
    EXPECT_EQ(node.getDescription(), "Undefined Node");
    QSignalSpy described(&node, &KuiSeqNode::sigDescriptionChanged);
    // Setting the same text twice signals once, because an unchanged description is not announced.
    // The slot below signals even for equal text, which brings the count to 2.
    node.setDescription("one");
    node.setDescription("one");
    EXPECT_EQ(described.count(), 1);
    node.slotDescriptionChanged("one");
    EXPECT_EQ(described.count(), 2);

    QSignalSpy progress(&node, &KuiSeqNode::sigProgressChanged);
    node.setNodeState(KExecState::Running, 0.25);
    EXPECT_EQ(node.getNodeState().state, KExecState::Running);
    EXPECT_DOUBLE_EQ(node.getNodeState().progress, 0.25);
    EXPECT_EQ(progress.count(), 1);

    // A reset turns an execution result such as Aborted back into Ready but leaves Invalid alone,
    // since running again would not cure an entry that cannot be evaluated.
    node.setState(KExecState::Aborted);
    node.resetState();
    EXPECT_EQ(node.getState(), KExecState::Ready);
    node.setState(KExecState::Invalid);
    node.resetState();
    EXPECT_EQ(node.getState(), KExecState::Invalid);

    QSignalSpy finished(&node, &KuiSeqNode::sigFinished);
    // One call both stores the final state on the node and passes state and message on through the
    // signal, in that order.
    node.slotExecFinished(KExecState::NodeError, "worker said no");
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.at(0).at(0).toInt(), KExecState::NodeError);
    EXPECT_EQ(finished.at(0).at(1).toString(), "worker said no");
    EXPECT_EQ(node.getState(), KExecState::NodeError);
}

TEST(SeqNodeBase, ValidityRenameAndClone)
{
    FakeSequencer sequencer;
    sequencer.vars = {KuiSeqVar("g", 2.0)};
    SeqTwoPropertyNode node(&sequencer);
    node.getPropertyEntry("Gain")->setInputText("$g");
    node.setState(KExecState::Done);
    node.updateValidity();
    EXPECT_EQ(node.getState(), KExecState::Ready); // any execution result is cleared
    // Renaming rewrites the reference in the entry but not the sequencer's variable list. That
    // list still holds only "g", so "$gain" cannot be resolved and the node is Invalid until the
    // list is replaced below.
    node.renameVariable("g", "gain");
    EXPECT_EQ(node.getPropertyEntry("Gain")->getInputText(), "$gain");
    node.updateValidity();
    EXPECT_EQ(node.getState(), KExecState::Invalid);
    sequencer.vars = {KuiSeqVar("gain", 2.0)};
    node.updateValidity();
    EXPECT_EQ(node.getState(), KExecState::Ready);

    // A clone copies the progress of 0.5 but not the Running state, because the copy itself is not
    // executing. Invalid is carried over, as the copied entries have the same problem.
    node.setNodeState(KExecState::Running, 0.5);
    std::unique_ptr<KuiSeqNode> copy(node.clone());
    EXPECT_EQ(copy->getState(), KExecState::Ready);
    EXPECT_DOUBLE_EQ(copy->getProgress(), 0.5);
    EXPECT_NE(copy->getPropertyEntry("Gain"), node.getPropertyEntry("Gain")); // entries are cloned
    EXPECT_EQ(copy->getPropertyEntry("Gain")->getInputText(), "$gain");
    node.setState(KExecState::Invalid);
    std::unique_ptr<KuiSeqNode> invalidCopy(node.clone());
    EXPECT_EQ(invalidCopy->getState(), KExecState::Invalid);

    // A cloned loop node keeps its count but has no partner; its abort relay is its own.
    SeqHarness h;
    const auto loop = h.loop("7");
    std::unique_ptr<KuiSeqNode> loopCopy(loop.first->clone());
    EXPECT_EQ(loopCopy->getLinkedNode(), nullptr);
    EXPECT_EQ(loopCopy->getPropertyEntry("Loop")->getInputText(), "7");
    // Starts as true so that the false expected for the opening node proves the call wrote it. The
    // flag tells whether the node asked is the closing one of the pair.
    bool closer = true;
    loop.first->getLinkedNode(&closer);
    EXPECT_FALSE(closer);
    loop.second->getLinkedNode(&closer);
    EXPECT_TRUE(closer);
    QSignalSpy aborted(loopCopy.get(), &KuiSeqNode::sigAbort);
    h.requestAbort();
    EXPECT_EQ(aborted.count(), 1);
    EXPECT_TRUE(loopCopy->isAborted());
    // The harness hands out the pair as plain pointers, so the test deletes both. The clone has no
    // partner and can outlive them.
    delete loop.first;
    delete loop.second;
}

TEST(SeqNodeBase, PropertySettersChangeEveryMatchAndOwnTheirEntries)
{
    FakeSequencer sequencer;
    SeqTwoPropertyNode node(&sequencer);
    node.setPropertyEntry("Gain", new KuiSeqEntryNum(&sequencer, "9"));
    EXPECT_EQ(node.getPropertyEntry("Gain")->getInputText(), "9");
    node.setPropertyEntry("Missing", new KuiSeqEntryNum(&sequencer, "1")); // dropped, not leaked
    node.setPropertyUnit("Offset", "px");
    node.setPropertyName("Nope", "x");
    EXPECT_EQ(node.getPropertyUnit("Offset"), "px");
    // Setting the name of an unknown tag adds no property, and asking for it gives an empty
    // string.
    EXPECT_EQ(node.getPropertyName("Nope"), "");
    // A node without a visible property edits as accepted without any dialog.
    KuiSeqNodeForEnd end(&sequencer);
    EXPECT_TRUE(end.edit(nullptr));
}

TEST(SeqNodeFactory, TypeStringsAndKinds)
{
    EXPECT_EQ(KuiSeqNode::typeToString(24), "For");
    EXPECT_EQ(KuiSeqNode::typeToString(25), "EndFor");
    // 14 is a gap in the numbering and 38 lies just past the last kind; both give an empty string.
    EXPECT_EQ(KuiSeqNode::typeToString(14), "");
    EXPECT_EQ(KuiSeqNode::typeToString(38), "");
    bool ok = true;
    // Matching is case-sensitive. A failed lookup returns 0, which is not a valid kind, and clears
    // the flag; the flag argument may be left out.
    EXPECT_EQ(KuiSeqNode::stringToType("for", &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(KuiSeqNode::stringToType("", &ok), 0);
    EXPECT_FALSE(ok);
    EXPECT_EQ(KuiSeqNode::stringToType("SystemSetup", &ok), 30);
    EXPECT_TRUE(ok);
    EXPECT_EQ(KuiSeqNode::stringToType("OsaAcq"), 31);
    EXPECT_EQ(KuiSeqNode::stringToType("CameraPropertiesAcq"), 37);
    // Every kind has its own type string, so every saved node can be read back.
    QSet<QString> strings;
    for (t_NodeType type = 1; type <= 37; ++type) {
        if (type == 14)
            continue;
        const QString text = KuiSeqNode::typeToString(type);
        EXPECT_FALSE(text.isEmpty()) << type;
        EXPECT_EQ(KuiSeqNode::stringToType(text), type) << type;
        strings.insert(text);
    }
    // Numbers 1 to 37 without 14 make 36 kinds, so a set of 36 strings means no two kinds share
    // one.
    EXPECT_EQ(strings.size(), 36);

    FakeSequencer sequencer;
    for (t_NodeType type : {0, 14, 38, -1})
        EXPECT_EQ(KuiSeqNode::createNode(&sequencer, type), nullptr) << type;
    const struct {
        t_NodeType type;
        const char* name;
        // 0 is a node outside the loop pair, 1 opens a loop and 2 closes it.
        int loopRole;
    } built[] = {{21, "Set Delay", 0}, {22, "Set Operator Instructions", 0}, {23, "Variable Edition", 0},
                 {24, "Set Loop Count", 1}, {25, "End For", 2}, {8, "Set Video", 0}, {9, "Set Video", 0},
                 {30, "Set System Operation", 0}, {37, "Set Acquisition", 0}, {3, "Set Acquisition", 0},
                 {4, "Set Acquisition", 0}};
    for (const auto& kind : built) {
        std::unique_ptr<KuiSeqNode> node(KuiSeqNode::createNode(&sequencer, kind.type));
        ASSERT_NE(node, nullptr) << kind.type;
        EXPECT_EQ(node->getType(), kind.type);
        EXPECT_EQ(node->getName(), kind.name);
        EXPECT_EQ(node->getLoopRole(), kind.loopRole);
        EXPECT_EQ(node->getState(), KExecState::Ready);
        EXPECT_FALSE(node->getIcon().pixmap(16, 16).isNull()) << kind.type;
        std::unique_ptr<KuiSeqNode> copy(node->clone());
        EXPECT_EQ(copy->getType(), kind.type);
    }
    // A kind this program does not know is refused, with a log line.
    const t_NodeType unknownKind = 99;
    EXPECT_FALSE(KuiSeqNodeFactory::isAvailable(unknownKind));
    EXPECT_EQ(KuiSeqNode::createNode(&sequencer, unknownKind), nullptr);
    // A For node can be built by the general call but is refused here, where a system is named.
    EXPECT_EQ(KuiSeqNode::createSystemNode(&sequencer, KNodeType::For, "Cam"), nullptr);
    std::unique_ptr<KuiSeqNode> setup(KuiSeqNode::createSystemSetupNode(&sequencer, "Cam", KcOperation()));
    ASSERT_NE(setup, nullptr);
    EXPECT_EQ(setup->getType(), KNodeType::SystemSetup);
    // The galvanometer signal kinds have no name and no icon, only their description.
    for (t_NodeType type : {KNodeType::WaitSignalGalvanometer, KNodeType::SendSignalGalvanometer}) {
        std::unique_ptr<KuiSeqNode> node(KuiSeqNode::createNode(&sequencer, type));
        ASSERT_NE(node, nullptr) << type;
        EXPECT_EQ(node->getType(), type);
    }
    EXPECT_TRUE(KuiSeqNodeFactory::isSystemBound(KNodeType::FilterScan));
    EXPECT_FALSE(KuiSeqNodeFactory::isSystemBound(KNodeType::Delay));
}

TEST(SeqNodeFactory, CreateFromXmlRefusesAmbiguousOrUnknownTypes)
{
    FakeSequencer sequencer;
    // The second Type sits inside Entry, yet it still counts, so the node is refused with the same
    // message as one that has no type.
    const QString two = "<Node><Type>Delay</Type><Properties><Property><Tag>Delay</Tag><Name>Wait</Name><Unit/>"
                        "<IsVisible>1</IsVisible><Entry><EntryType>NumEntry</EntryType><Type>x</Type>"
                        "<InputedValue>1</InputedValue></Entry></Property></Properties></Node>";
    // The two type failures are the node unit's, at fixed lines that log readers match.
    const QString typeCount = "Failure to retrieve node type|365|gui/sequencer/node/KuiSeqNode";
    const QString typeString = "Invalid node type string: %1|372|gui/sequencer/node/KuiSeqNode";
    const struct {
        const char* xml;
        QString logged; // the end of the first line logged
    } refused[] = {
        {"<Node><Properties/></Node>", typeCount},
        {"<Node><Type></Type><Properties/></Node>", typeString.arg("")},
        {"<Node><Type>Wait</Type><Properties/></Node>", typeString.arg("Wait")},
        {"<Node><Type>MhrcStepAcquisition</Type><Properties/></Node>", typeString.arg("MhrcStepAcquisition")},
        {"<Node><Type>For</Type></Node>", "Sequencer node (For): its fields cannot be read"},
    };
    testsupport::LogCapture log("WRN");
    for (const auto& c : refused) {
        // Remembers where this case's output begins, so the first new line is checked even if more
        // follow.
        const int before = log.allLines().size();
        EXPECT_EQ(KuiSeqNode::createFromXml(&sequencer, parseFragment(c.xml)), nullptr) << c.xml;
        const QStringList lines = log.allLines();
        ASSERT_GT(lines.size(), before) << c.xml;
        EXPECT_TRUE(lines.at(before).contains(c.logged)) << lines.at(before).toStdString();
    }
    EXPECT_EQ(KuiSeqNode::createFromXml(&sequencer, parseFragment(two)), nullptr);
    EXPECT_TRUE(log.allLines().last().endsWith(typeCount));
    std::unique_ptr<KuiSeqNode> node(
        KuiSeqNode::createFromXml(&sequencer, parseFragment("<Node><Type>For</Type><Properties/></Node>")));
    ASSERT_NE(node, nullptr);
    // With no Loop property in the fragment, the default count of 2 remains and shows in the
    // description.
    EXPECT_EQ(node->getDescription(), "Loop { 2 } times");
}

} // namespace
