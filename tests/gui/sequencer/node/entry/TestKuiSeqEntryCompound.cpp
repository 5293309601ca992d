/*
 * Checks sequence entries that are built from smaller entries: a reference to a data window (a
 * choice plus an index), a video length (a count plus a unit) and a component id (five child
 * entries). The tests set the children, then look at the resolved value, the validation result,
 * the handling of variables and the exact XML, which is read back and written again. All but the
 * last share one fixture whose sequencer supplies both the variables and the window counts. The
 * last works on real data windows and follows a reference from choice and index to a position, and
 * from there to a window id.
 */
#include "gui/sequencer/FakeSequencer.h"
#include "TestSupport.h"

#include "gui/data-viewer/DataWindowFixture.h"
#include "data/KuiGraphContainer.h"
#include "gui/sequencer/node/entry/KuiSeqEntryComponentId.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/sequencer/node/entry/KuiSeqEntryVideo.h"
#include "operation/KcComponentId.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// Googletest builds a new fixture for each test, so variables and window counts changed in one
// test do not reach the next. Entries are given a pointer to the sequencer, which therefore has to
// outlive them.
class SeqEntryCompoundTest : public ::testing::Test
{
protected:
    SeqEntryCompoundTest()
    {
        // A whole number, a fraction and a text: $i gives index 1, $n shows how 2.5 is rounded,
        // and $sys fills a string field.
        sequencer.vars = {KuiSeqVar("i", 1.0), KuiSeqVar("n", 2.5), KuiSeqVar("sys", QString("Bench"))};
    }

    static QString write(const KuiSeqEntry& entry)
    {
        return writeEntryXml(entry);
    }

    std::unique_ptr<KuiSeqEntry> read(const QString& xml)
    {
        return readEntryXml(&sequencer, xml);
    }

    // The choice is changed on a copy, so it has to be put back with setChoiceEntry; without that
    // step the reference would stay at its first choice. The index text is stored even when the
    // choice ignores it.
    KuiSeqEntryDataRef dataRef(KuiSeqEntryDataRef::t_refType type, const QString& choice,
                               const QString& index = "0")
    {
        KuiSeqEntryDataRef entry(&sequencer, type);
        KuiSeqEntryChoice choices = entry.getChoiceEntry();
        choices.setCurrentChoice(choice);
        entry.setChoiceEntry(choices);
        entry.setIndexInput(index);
        return entry;
    }

    FakeSequencer sequencer;
    testsupport::LogCapture log;
};

TEST_F(SeqEntryCompoundTest, ChoicesFollowTheReferenceType)
{
    EXPECT_EQ(KuiSeqEntryDataRef(&sequencer, KuiSeqEntryDataRef::CubeRef).getChoiceEntry().getChoices(),
              QStringList({"First Cube", "Cube At", "Last Cube"}));
    EXPECT_EQ(KuiSeqEntryDataRef::choicesFor(KuiSeqEntryDataRef::GraphRef),
              QStringList({"First Graph", "Graph At", "Last Graph"}));
    // AllRef joins the three lists in the order cube, image, graph. An unknown type such as 7
    // falls back to the same nine choices.
    const QStringList all = {"First Cube",  "Cube At",  "Last Cube",   "First Image", "Image At",
                             "Last Image",  "First Graph", "Graph At", "Last Graph"};
    EXPECT_EQ(KuiSeqEntryDataRef::choicesFor(KuiSeqEntryDataRef::AllRef), all);
    EXPECT_EQ(KuiSeqEntryDataRef::choicesFor(7), all);
    const KuiSeqEntryDataRef made(&sequencer, KuiSeqEntryDataRef::ImageRef);
    EXPECT_EQ(made.getChoiceEntry().getCurrentChoice(), "First Image");
    EXPECT_EQ(made.getIndexEntry().getInputText(), "0");
    EXPECT_EQ(made.getIndexEntry().getEntryType(), KuiSeqEntry::IntEntry);
}

TEST_F(SeqEntryCompoundTest, DataReferenceValueByChoice)
{
    sequencer.counts = {{KObjectType::Cube, 2}, {KObjectType::Image, 3}, {KObjectType::Graph, 0}};
    // With 2 cubes, 3 images and no graph, "First" gives 0 and "Last" gives count - 1, so 1, 2 and
    // -1. Both ignore the index, even the undefined $x. "At" rounds it, with halves going up: 1.6
    // becomes 2, $n (2.5) becomes 3 and -0.5 becomes 0. The position is not limited to the count:
    // "Cube At" yields 2 although only positions 0 and 1 exist.
    const struct
    {
        const char* choice;
        const char* index;
        int type;
        int position;
    } cases[] = {
        {"First Cube", "7", 1, 0},   {"Cube At", "1.6", 1, 2},   {"Last Cube", "0", 1, 1},
        {"First Image", "$x", 0, 0}, {"Image At", "$n", 0, 3},   {"Last Image", "0", 0, 2},
        {"First Graph", "0", 3, 0},  {"Graph At", "-0.5", 3, 0}, {"Last Graph", "0", 3, -1},
    };
    for (const auto& c : cases) {
        const KuiSeqEntryDataRef entry = dataRef(KuiSeqEntryDataRef::AllRef, c.choice, c.index);
        const QVariant value = entry.getValue();
        // Stops here on a wrong type, because value() would otherwise return a default-constructed
        // struct and the checks below would compare that.
        ASSERT_TRUE(value.canConvert<KuiSeqEntryDataRef::t_refInfo>()) << c.choice;
        const auto info = value.value<KuiSeqEntryDataRef::t_refInfo>();
        EXPECT_EQ(info.type, c.type) << c.choice;
        EXPECT_EQ(info.index, c.position) << c.choice;
    }
    EXPECT_EQ(QMetaType::type("KuiSeqEntryDataRef::t_refInfo"), qMetaTypeId<KuiSeqEntryDataRef::t_refInfo>());

    // "Last" is read when the value is asked for, not when the entry was made.
    const KuiSeqEntryDataRef last = dataRef(KuiSeqEntryDataRef::CubeRef, "Last Cube");
    // The entry stays as it is and only the count drops from 2 to 0, so the position is now 0 - 1
    // = -1.
    sequencer.counts[KObjectType::Cube] = 0;
    EXPECT_EQ(last.getRefInfo().index, -1);

    // A choice outside the nine (a hand-edited file) names no window.
    KuiSeqEntryDataRef odd = dataRef(KuiSeqEntryDataRef::CubeRef, "First Cube");
    // Replacing the choice entry swaps the list as well as the selection, so the current text
    // matches none of the known choices. The position must then be -1, not 0, which would point at
    // the first cube.
    KuiSeqEntryChoice choices(&sequencer, {"Middle Cube"}, 0);
    odd.setChoiceEntry(choices);
    EXPECT_EQ(odd.getRefInfo().index, -1);
    EXPECT_FALSE(odd.needsIndex());
}

TEST_F(SeqEntryCompoundTest, UnusedIndexNeverMakesTheNodeInvalid)
{
    KuiSeqEntryDataRef entry = dataRef(KuiSeqEntryDataRef::ImageRef, "First Image", "$missing");
    // A marker text, to show that a successful validate() leaves the caller's message alone.
    QString message = "untouched";
    EXPECT_EQ(entry.validate(&message), KuiSeqEntry::Valid);
    EXPECT_EQ(message, "untouched");
    // checkVariables() clears the flag when a variable is missing and otherwise leaves it, so one
    // flag can be passed through several entries. It has to start at 1.
    int state = 1;
    entry.checkVariables(&state);
    EXPECT_EQ(state, 1);

    // The same index text now counts, because "Image At" uses it: validate() reports the variable
    // and the flag falls to 0.
    entry = dataRef(KuiSeqEntryDataRef::ImageRef, "Image At", "$missing");
    EXPECT_EQ(entry.validate(&message), KuiSeqEntry::UndefinedVariable);
    EXPECT_EQ(message, "Undefined numeric variable");
    entry.checkVariables(&state);
    EXPECT_EQ(state, 0);

    entry.setIndexInput("1x");
    EXPECT_EQ(entry.validate(&message), KuiSeqEntry::InvalidText);
    EXPECT_EQ(message, "Invalid text entry");

    // An index outside the choice list is an invalid choice.
    KuiSeqEntryChoice choices = entry.getChoiceEntry();
    // The list has three choices, 0 to 2, so 3 is the first index past its end.
    choices.setCurrentIndex(3);
    entry.setChoiceEntry(choices);
    EXPECT_EQ(entry.validate(&message), KuiSeqEntry::InvalidText);
}

TEST_F(SeqEntryCompoundTest, RenameFollowsIndexButTouchesStateOnlyWhenUsed)
{
    KuiSeqEntryDataRef first = dataRef(KuiSeqEntryDataRef::CubeRef, "First Cube", "$b");
    int state = 0;
    // The index already reads $b, the new name, so this rename would raise the flag if the index
    // were in use. "First Cube" ignores it, and the flag stays 0.
    first.renameVariable("a", "b", &state);
    EXPECT_EQ(state, 0);
    // The text is rewritten although the choice ignores it; otherwise a later switch to "Cube At"
    // would bring back the old name.
    first.renameVariable("b", "c", &state);
    EXPECT_EQ(first.getIndexEntry().getInputText(), "$c");

    KuiSeqEntryDataRef at = dataRef(KuiSeqEntryDataRef::CubeRef, "Cube At", "$b");
    // Same rename and same text as in the first case, but "Cube At" reads the index, so the flag
    // goes from 0 to 1.
    at.renameVariable("a", "b", &state);
    EXPECT_EQ(state, 1);
}

TEST_F(SeqEntryCompoundTest, DataReferenceFileLayoutAndRoundTrip)
{
    const KuiSeqEntryDataRef entry = dataRef(KuiSeqEntryDataRef::CubeRef, "Cube At", "$i");
    const QString xml = write(entry);
    // The exact text fixes the file format: element names, their order, the choice saved as a
    // position in its list, and the index saved as typed ($i, not 1).
    EXPECT_EQ(xml, "<Entry><EntryType>DataRefEntry</EntryType><RefType>CubeRef</RefType>"
                   "<ChoiceEntry><Entry><EntryType>ChoiceEntry</EntryType><ChoiceItem>First Cube</ChoiceItem>"
                   "<ChoiceItem>Cube At</ChoiceItem><ChoiceItem>Last Cube</ChoiceItem>"
                   "<CurrentChoice>1</CurrentChoice></Entry></ChoiceEntry>"
                   "<IndexEntry><Entry><EntryType>IntEntry</EntryType><InputedValue>$i</InputedValue></Entry>"
                   "</IndexEntry></Entry>");
    std::unique_ptr<KuiSeqEntry> back = read(xml);
    ASSERT_TRUE(back);
    auto* ref = dynamic_cast<KuiSeqEntryDataRef*>(back.get());
    ASSERT_NE(ref, nullptr);
    EXPECT_EQ(ref->getRefType(), KuiSeqEntryDataRef::CubeRef);
    // The entry read back is tied to the fixture's sequencer, so $i resolves to 1.0 and the
    // position is 1.
    EXPECT_EQ(ref->getRefInfo().index, 1);
    EXPECT_EQ(write(*ref), xml);
    std::unique_ptr<KuiSeqEntry> copy(ref->clone());
    EXPECT_EQ(write(*copy), xml);
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(SeqEntryCompoundTest, DataReferenceReading)
{
    // The saved list need not fit the reference type: the first and third cases below read this
    // graph choice under AllRef and an unrecognised type.
    const QString choice = "<ChoiceEntry><Entry><EntryType>ChoiceEntry</EntryType><ChoiceItem>First Graph</ChoiceItem>"
                           "<CurrentChoice>0</CurrentChoice></Entry></ChoiceEntry>";
    const QString index = "<IndexEntry><Entry><EntryType>IntEntry</EntryType><InputedValue>0</InputedValue>"
                          "</Entry></IndexEntry>";
    // Type names are case-sensitive: "cuberef" is not an error but reads as AllRef (3). A missing
    // RefType does fail. A missing child is reported under the field expected inside it,
    // CurrentChoice or InputedValue, not under the name of its wrapper.
    const struct
    {
        QString body;
        int refType; // -1: the read fails
        QStringList failures;
    } cases[] = {
        {"<RefType>AllRef</RefType>" + choice + index, 3, {}},
        {"<RefType>GraphRef</RefType>" + choice + index, 2, {}},
        {"<RefType>cuberef</RefType>" + choice + index, 3, {}},
        {choice + index, -1, {"Failure to set node field: RefType"}},
        {"<RefType>ImageRef</RefType>" + index, -1, {"Failure to set node field: CurrentChoice"}},
        {"<RefType>ImageRef</RefType>" + choice, -1, {"Failure to set node field: InputedValue"}},
    };
    for (const auto& c : cases) {
        std::unique_ptr<KuiSeqEntry> entry = read("<Entry><EntryType>DataRefEntry</EntryType>" + c.body + "</Entry>");
        EXPECT_EQ(entry ? dynamic_cast<KuiSeqEntryDataRef*>(entry.get())->getRefType() : -1, c.refType)
            << c.body.toStdString();
        // Taking the failures also empties the log, so each case is compared with its own messages
        // alone.
        EXPECT_EQ(log.takeFailures(), c.failures) << c.body.toStdString();
    }
}

TEST_F(SeqEntryCompoundTest, VideoEntry)
{
    KuiSeqEntryVideo video(&sequencer);
    EXPECT_TRUE(video.isSeconds());
    auto info = video.getValue().value<KuiSeqEntryVideo::t_videoInfo>();
    // A new video entry stands for one second. In the value struct, seconds is a flag for the unit
    // (1 or 0), while count holds the amount.
    EXPECT_EQ(info.count, 1.0);
    EXPECT_EQ(info.seconds, 1);

    KuiSeqEntryChoice unit = video.getTypeEntry();
    unit.setCurrentChoice("frames");
    video.setTypeEntry(unit);
    video.setCountInput("2.5");
    info = video.getValue().value<KuiSeqEntryVideo::t_videoInfo>();
    EXPECT_EQ(info.count, 2.5);
    EXPECT_EQ(info.seconds, 0);

    QString message;
    // The count is checked in the same way for both units. The loop ends on "frames", which the
    // XML further down relies on.
    for (const char* choice : {"seconds", "frames"}) {
        unit.setCurrentChoice(choice);
        video.setTypeEntry(unit);
        video.setCountInput("abc");
        EXPECT_EQ(video.validate(&message), KuiSeqEntry::InvalidText) << choice;
        EXPECT_EQ(message, "Invalid text entry");
    }
    video.setCountInput("$gone");
    int state = 1;
    video.checkVariables(&state);
    EXPECT_EQ(state, 0);
    // Renaming gone to n turns the text into $n, a defined number, so the entry becomes valid
    // again. The null argument shows that the message is optional.
    video.renameVariable("gone", "n", &state);
    EXPECT_EQ(video.getCountEntry().getInputText(), "$n");
    EXPECT_EQ(video.validate(nullptr), KuiSeqEntry::Valid);

    const QString xml = write(video);
    EXPECT_EQ(xml, "<Entry><EntryType>VideoEntry</EntryType>"
                   "<CountEntry><Entry><EntryType>NumEntry</EntryType><InputedValue>$n</InputedValue></Entry>"
                   "</CountEntry><TypeEntry><Entry><EntryType>ChoiceEntry</EntryType>"
                   "<ChoiceItem>seconds</ChoiceItem><ChoiceItem>frames</ChoiceItem>"
                   "<CurrentChoice>1</CurrentChoice></Entry></TypeEntry></Entry>");
    std::unique_ptr<KuiSeqEntry> back = read(xml);
    ASSERT_TRUE(back);
    EXPECT_EQ(write(*back), xml);
    EXPECT_FALSE(dynamic_cast<KuiSeqEntryVideo*>(back.get())->isSeconds());
    // Both children are absent but one failure is logged, the one for the count: reading stops at
    // the first child that fails.
    EXPECT_FALSE(read("<Entry><EntryType>VideoEntry</EntryType></Entry>"));
    EXPECT_EQ(log.takeFailures(), QStringList{"Failure to set node field: InputedValue"});
}

TEST_F(SeqEntryCompoundTest, ComponentEntryRoundTripAndValue)
{
    // Builds one wrapped child entry. The extra text holds the StrType element that string entries
    // carry and the integer entry lacks.
    const auto part = [](const char* wrapper, const char* type, const QString& value, const char* extra = "") {
        return QString("<%1><Entry><EntryType>%2</EntryType><InputedValue>%3</InputedValue>%4</Entry></%1>")
            .arg(wrapper, type, value, extra);
    };
    const QString xml = "<Entry><EntryType>ComponentId</EntryType>"
                        + part("ConfigurationLocationEntry", "StringEntry", "Devices/bench.xml",
                               "<StrType>Regular</StrType>")
                        + part("SystemNameEntry", "StringEntry", "$sys", "<StrType>Regular</StrType>")
                        + part("ComponentNameEntry", "StringEntry", "Camera 1", "<StrType>Regular</StrType>")
                        + part("ComponentTypeEntry", "IntEntry", "4")
                        + part("ComponentKindEntry", "StringEntry", "Virtual", "<StrType>Regular</StrType>")
                        + "</Entry>";
    std::unique_ptr<KuiSeqEntry> entry = read(xml);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getEntryType(), KuiSeqEntry::ComponentIdEntry);
    EXPECT_EQ(write(*entry), xml);
    // The value has $sys replaced by "Bench" and the type number 4 turned into ComponentFilter,
    // while the XML written above still holds $sys.
    const KcComponentId id = entry->getValue().value<KcComponentId>();
    EXPECT_EQ(id, KcComponentId("Devices/bench.xml", "Bench", "Camera 1", ComponentFilter, "Virtual"));
    EXPECT_EQ(entry->validate(nullptr), KuiSeqEntry::Valid);
    // This entry offers neither an editor nor an operation entry, so callers must expect null from
    // both.
    EXPECT_EQ(entry->createWidget(nullptr), nullptr);
    EXPECT_EQ(entry->createOpEntry(), nullptr);

    const KuiSeqEntryComponentId made(&sequencer, KcComponentId("a.xml", "S", "C", ComponentCamera, "K"));
    EXPECT_EQ(made.getComponentId(), KcComponentId("a.xml", "S", "C", ComponentCamera, "K"));

    // The replacement changes the opening and the closing tag, so the XML stays well formed and
    // the failure comes from the type child not being found.
    EXPECT_FALSE(read(QString(xml).replace("ComponentTypeEntry", "TypeEntry")));
    EXPECT_EQ(log.takeFailures(), QStringList{"Failure to set node field: InputedValue"});
}

// A sequence editor whose window counts are the main window's.
class SeqDataRefLiveSequencer : public IKuiSequencer
{
public:
    // Apart from variables(), this class overrides nothing, so window counts come from the base
    // interface.
    QList<KuiSeqVar> vars;
    const QList<KuiSeqVar>& variables() const override { return vars; }
};

// Adds nothing to the base fixture, but gives this test a suite name of its own.
class SeqDataRefWindowsTest : public DataWindowTest
{
};

TEST_F(SeqDataRefWindowsTest, ReferencesResolveToOpenWindowsAndStaleOnesAreRefused)
{
    SeqDataRefLiveSequencer sequencer;
    sequencer.vars = {KuiSeqVar("k", 0.0)};
    // Returns the position as it is at the time of the call. A stored result does not follow
    // windows that open or close later.
    const auto refTo = [&sequencer](const QString& choice, const QString& index = "0") {
        KuiSeqEntryDataRef entry(&sequencer, KuiSeqEntryDataRef::AllRef);
        KuiSeqEntryChoice choices = entry.getChoiceEntry();
        choices.setCurrentChoice(choice);
        entry.setChoiceEntry(choices);
        entry.setIndexInput(index);
        return entry.getRefInfo();
    };
    // No window is open yet, so "Last Cube" has position -1, which must map to no window.
    EXPECT_EQ(KuiSeqEntryDataRef::windowId(refTo("Last Cube"), manager), -1);

    const int cubeA = manager->newCubeWindow(cube(4, 3, 2, "a"));
    // A cube with a single layer is counted as an image, so it takes image position 0 and leaves
    // the two real cubes at cube positions 0 and 1.
    const int image = manager->newCubeWindow(cube(4, 3, 1, "single"));
    const int cubeB = manager->newCubeWindow(cube(4, 3, 3, "b"));
    const int graph = manager->newGraphWindow(nullptr);
    ASSERT_TRUE(cubeA >= 0 && image >= 0 && cubeB >= 0 && graph >= 0);

    EXPECT_EQ(KuiSeqEntryDataRef::windowId(refTo("First Cube"), manager), cubeA);
    const KuiSeqEntryDataRef::t_refInfo last = refTo("Last Cube");
    EXPECT_EQ(last.index, 1);
    EXPECT_EQ(KuiSeqEntryDataRef::windowId(last, manager), cubeB);
    EXPECT_EQ(KuiSeqEntryDataRef::windowId(refTo("Image At", "$k"), manager), image);
    EXPECT_EQ(KuiSeqEntryDataRef::windowId(refTo("Last Graph"), manager), graph);
    // Two cubes are open, so position 2 is just past the end; the next two lines try a negative
    // position and a number far beyond the range of int. Each must give -1, not a neighbouring
    // window.
    EXPECT_EQ(KuiSeqEntryDataRef::windowId(refTo("Cube At", "2"), manager), -1);
    EXPECT_EQ(KuiSeqEntryDataRef::windowId(refTo("Graph At", "-1"), manager), -1);
    EXPECT_EQ(KuiSeqEntryDataRef::windowId(refTo("Cube At", "1e300"), manager), -1);
    // Neither a camera nor "every window" is a data reference's type.
    EXPECT_EQ(KuiSeqEntryDataRef::windowId({KObjectType::Camera, 0}, manager), -1);
    EXPECT_EQ(KuiSeqEntryDataRef::windowId({-1, 0}, manager), -1);
    EXPECT_EQ(KuiSeqEntryDataRef::windowId(last, nullptr), -1);

    // A reference resolved before its window closed names nothing afterwards.
    KuiSeqEntryDataRef lastCube(&sequencer, KuiSeqEntryDataRef::CubeRef);
    KuiSeqEntryChoice choices = lastCube.getChoiceEntry();
    choices.setCurrentChoice("Last Cube");
    lastCube.setChoiceEntry(choices);
    // resolveWindowId() works from the entry, not from a saved position, so the same object can
    // give another window after the close below.
    EXPECT_EQ(lastCube.resolveWindowId(manager), cubeB);
    closeAndSettle(cubeB);
    // The saved position is still 1, but one cube is left and only position 0 exists. Resolving
    // "Last Cube" again gives 0, which is cubeA.
    EXPECT_EQ(KuiSeqEntryDataRef::windowId(last, manager), -1);
    EXPECT_EQ(KuiSeqEntryDataRef::windowId(refTo("Last Cube"), manager), cubeA);
    EXPECT_EQ(lastCube.resolveWindowId(manager), cubeA);
}

} // namespace
