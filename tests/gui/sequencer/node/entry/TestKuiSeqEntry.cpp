/*
 * Pins down how sequencer node entries of the bool, choice, int, num and string kinds are created,
 * stored, validated, resolved and copied. A shared fixture holds a fake sequencer with a fixed set
 * of variables, and a log capture that receives failure lines. Many tests walk a table: an entry
 * is built directly or parsed from XML, then its text, validity, value or log lines are compared
 * with the row. An input that starts with a dollar sign is looked up in the sequencer's variables,
 * except in choice entries, where items are plain text. Expected log lines are drained row by row,
 * so a line left over from one row would fail the next comparison.
 */
#include "gui/sequencer/FakeSequencer.h"
#include "TestSupport.h"

#include "gui/sequencer/node/entry/KuiSeqEntryBool.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/sequencer/node/entry/KuiSeqEntryInt.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "operation/KcOpEntryBool.h"
#include "operation/KcOpEntryChoice.h"

#include <gtest/gtest.h>

#include <memory>

namespace {

// GoogleTest builds a new fixture for each test, so variables and captured log lines do not carry
// over from one test to another.
class SeqEntryTest : public ::testing::Test
{
protected:
    SeqEntryTest()
    {
        // These values are chosen for edge cases: halves of both signs for rounding, 0.99 and -1
        // for the conversion to bool, 1e300 beyond the int range, a name with an inner and a
        // trailing blank, and one textual variable to provoke type mismatches.
        sequencer.vars = {KuiSeqVar("x", 2.5),         KuiSeqVar("neg", -2.5),   KuiSeqVar("small", 0.99),
                          KuiSeqVar("minus", -1.0),    KuiSeqVar("Gain", 4.0),   KuiSeqVar("label", QString("scan")),
                          KuiSeqVar("huge", 1e300),    KuiSeqVar("a b ", 7.0)};
    }

    // The entry written into a "Property" element, as its text.
    static QString write(const KuiSeqEntry& entry)
    {
        return writeEntryXml(entry);
    }

    // Reads an entry back through the factory, as the node reader does.
    std::unique_ptr<KuiSeqEntry> read(const QString& xml)
    {
        // The result is null when a type or field cannot be read, so callers check it before use.
        return readEntryXml(&sequencer, xml);
    }

    // Pass a message pointer to receive the text that goes with the result; null is accepted when
    // only the code matters.
    KuiSeqEntry::t_entryValidity validity(const KuiSeqEntry& entry, QString* message = nullptr)
    {
        return entry.validate(message);
    }

    // Entries keep a pointer to this object rather than a copy, so it has to outlive them. Entries
    // local to a test body are gone before the fixture is destroyed.
    FakeSequencer sequencer;
    testsupport::LogCapture log;
};

TEST_F(SeqEntryTest, FactoryKnowsTheTypeWordsExactly)
{
    const struct
    {
        const char* xml;
        // Zero stands for "no entry created", which is how a null result is mapped in the loop
        // below.
        int type;
    } cases[] = {
        {"<Entry><EntryType>NumEntry</EntryType></Entry>", KuiSeqEntry::NumEntry},
        {"<Entry><EntryType>IntEntry</EntryType></Entry>", KuiSeqEntry::IntEntry},
        {"<Entry><EntryType>BoolEntry</EntryType></Entry>", KuiSeqEntry::BoolEntry},
        {"<Entry><EntryType>ChoiceEntry</EntryType></Entry>", KuiSeqEntry::ChoiceEntry},
        {"<Entry><EntryType>StringEntry</EntryType></Entry>", KuiSeqEntry::StringEntry},
        {"<Entry><EntryType>numentry</EntryType></Entry>", 0},
        {"<Entry><EntryType> NumEntry</EntryType></Entry>", 0},
        {"<Entry></Entry>", 0},
        {"<Entry><X><EntryType>NumEntry</EntryType></X></Entry>", 0},
        {"<Entry><EntryType>Unknown Type</EntryType></Entry>", 0},
        {"<Entry><EntryType>NumEntry</EntryType>", 0}, // not XML: an empty node
        {"", 0},
    };
    for (const auto& c : cases) {
        // The factory returns a raw pointer that the caller must delete, so it goes straight into
        // a unique_ptr.
        std::unique_ptr<KuiSeqEntry> entry(KuiSeqEntry::createEntry(&sequencer, parseFragment(c.xml)));
        EXPECT_EQ(entry ? entry->getEntryType() : 0, c.type) << c.xml;
        if (entry) {
            EXPECT_EQ(entry->getSequencer(), &sequencer);
        }
    }
    // An unknown or absent type word gives null without a failure line, unlike a known type with
    // an unreadable field, which is logged.
    EXPECT_TRUE(log.takeFailures().isEmpty());
}

TEST_F(SeqEntryTest, WritesExactLayout)
{
    // The string kind gets its text and type through setters, so this one is prepared first and
    // copied into the table. The copy must carry both settings for its row to match.
    KuiSeqEntryString file(&sequencer);
    file.setInputText("$label");
    file.setStringType(KuiSeqEntryString::File);
    const struct
    {
        std::unique_ptr<KuiSeqEntry> entry;
        const char* xml;
    } cases[] = {
        {std::make_unique<KuiSeqEntryBool>(&sequencer, "Enabled", "Disabled", false),
         "<Entry><EntryType>BoolEntry</EntryType><InputedValue>Disabled</InputedValue>"
         "<TrueString>Enabled</TrueString><FalseString>Disabled</FalseString></Entry>"},
        {std::make_unique<KuiSeqEntryChoice>(&sequencer, QStringList{"a", "b", "a"}, 1),
         "<Entry><EntryType>ChoiceEntry</EntryType><ChoiceItem>a</ChoiceItem><ChoiceItem>b</ChoiceItem>"
         "<ChoiceItem>a</ChoiceItem><CurrentChoice>1</CurrentChoice></Entry>"},
        {std::make_unique<KuiSeqEntryNum>(&sequencer, " 1e3 "),
         "<Entry><EntryType>NumEntry</EntryType><InputedValue> 1e3 </InputedValue></Entry>"},
        {std::make_unique<KuiSeqEntryInt>(&sequencer, "$x"),
         "<Entry><EntryType>IntEntry</EntryType><InputedValue>$x</InputedValue></Entry>"},
        {std::make_unique<KuiSeqEntryString>(file),
         "<Entry><EntryType>StringEntry</EntryType><InputedValue>$label</InputedValue>"
         "<StrType>File</StrType></Entry>"},
        {std::make_unique<KuiSeqEntryString>(&sequencer),
         "<Entry><EntryType>StringEntry</EntryType><InputedValue></InputedValue>"
         "<StrType>Regular</StrType></Entry>"},
    };
    // The whole string is compared, so element order, blanks and spelling are all fixed. Blanks
    // around " 1e3 " survive, an empty text still writes its element, and a bool stores its
    // current state as the label text, here "Disabled".
    for (const auto& c : cases)
        EXPECT_EQ(write(*c.entry), c.xml);
}

TEST_F(SeqEntryTest, RoundTripThroughFactoryKeepsEveryField)
{
    KuiSeqEntryBool boolean(&sequencer, "On", "Off", true);
    // With a reference as input, the text equals neither label, so "On" and "Off" can only come
    // back from their own elements.
    boolean.setInputText("$small");
    // The item "<&>" consists of XML markup characters, so it survives only if writing escapes it
    // and reading restores it.
    KuiSeqEntryChoice choice(&sequencer, {"seconds", "frames", "<&>"}, 2);
    KuiSeqEntryString folder(&sequencer);
    folder.setInputText("  /data/a&b ");
    folder.setStringType(KuiSeqEntryString::Folder);
    const std::vector<const KuiSeqEntry*> entries = {&boolean, &choice, &folder};
    for (const KuiSeqEntry* entry : entries) {
        const QString xml = write(*entry);
        std::unique_ptr<KuiSeqEntry> back = read(xml);
        ASSERT_TRUE(back) << xml.toStdString();
        EXPECT_EQ(back->getEntryType(), entry->getEntryType());
        EXPECT_EQ(back->getInputText(), entry->getInputText());
        // Writing the reloaded entry again and comparing the XML also covers fields that the base
        // class getters do not reach, such as labels, items and the string type.
        EXPECT_EQ(write(*back), xml);
    }
    // release() gives up ownership so that the derived pointer can be used, hence the manual
    // delete further down.
    auto* choiceBack = dynamic_cast<KuiSeqEntryChoice*>(read(write(choice)).release());
    ASSERT_NE(choiceBack, nullptr);
    EXPECT_EQ(choiceBack->getChoices(), choice.getChoices());
    EXPECT_EQ(choiceBack->getCurrentIndex(), 2);
    delete choiceBack;
    // The loop above has already asserted that the same XML loads, so the result is dereferenced
    // here without another null check.
    std::unique_ptr<KuiSeqEntry> folderBack = read(write(folder));
    EXPECT_EQ(static_cast<KuiSeqEntryString&>(*folderBack).getStringType(), KuiSeqEntryString::Folder);
    std::unique_ptr<KuiSeqEntry> boolBack = read(write(boolean));
    EXPECT_EQ(static_cast<KuiSeqEntryBool&>(*boolBack).getTrueText(), "On");
    EXPECT_EQ(static_cast<KuiSeqEntryBool&>(*boolBack).getFalseText(), "Off");
}

TEST_F(SeqEntryTest, UnreadableFieldsFailWithTheirLogLine)
{
    // Each row breaks one thing: a missing element, a tag in the wrong case, or an index too far
    // out. With three items, index 4 is rejected, whereas 3 is still accepted, as the next test
    // shows.
    const struct
    {
        const char* xml;
        const char* failure;
    } cases[] = {
        {"<Entry><EntryType>BoolEntry</EntryType><InputedValue>True</InputedValue>"
         "<FalseString>False</FalseString></Entry>",
         "Failure to set node field: TrueString"},
        {"<Entry><EntryType>NumEntry</EntryType></Entry>", "Failure to set node field: InputedValue"},
        {"<Entry><EntryType>IntEntry</EntryType><Inputedvalue>1</Inputedvalue></Entry>",
         "Failure to set node field: InputedValue"},
        {"<Entry><EntryType>StringEntry</EntryType><InputedValue>a</InputedValue></Entry>",
         "Failure to set node field: StrType"},
        {"<Entry><EntryType>ChoiceEntry</EntryType><ChoiceItem>a</ChoiceItem></Entry>",
         "Failure to set node field: CurrentChoice"},
        {"<Entry><EntryType>ChoiceEntry</EntryType><ChoiceItem>a</ChoiceItem><ChoiceItem>b</ChoiceItem>"
         "<ChoiceItem>c</ChoiceItem><CurrentChoice>4</CurrentChoice></Entry>",
         "Failure to set node, cannot reach index: 4 out of 3"},
    };
    for (const auto& c : cases) {
        EXPECT_FALSE(read(c.xml)) << c.xml;
        // Comparing the full list also proves that reading stops with a single line and that
        // taking the failures empties the capture for the next row.
        EXPECT_EQ(log.takeFailures(), QStringList{c.failure}) << c.xml;
    }
    // A choice index that is no integer: the converter's line, then the field's.
    EXPECT_FALSE(read("<Entry><EntryType>ChoiceEntry</EntryType><CurrentChoice>1.5</CurrentChoice></Entry>"));
    EXPECT_EQ(log.takeFailures(), (QStringList{"The field: CurrentChoice is present but not an integer number",
                                               "Failure to set node field: CurrentChoice"}));
}

TEST_F(SeqEntryTest, ChoiceIndexAtTheEndLoadsButIsInvalid)
{
    // Index 3 with three items is one past the last. It loads, but selects nothing, so text and
    // value are empty and validation reports invalid text.
    std::unique_ptr<KuiSeqEntry> entry =
        read("<Entry><EntryType>ChoiceEntry</EntryType><ChoiceItem>a</ChoiceItem><ChoiceItem>b</ChoiceItem>"
             "<ChoiceItem>c</ChoiceItem><CurrentChoice>3</CurrentChoice></Entry>");
    ASSERT_TRUE(entry);
    QString message;
    EXPECT_EQ(validity(*entry, &message), KuiSeqEntry::InvalidText);
    EXPECT_EQ(message, "Invalid text entry");
    EXPECT_EQ(entry->getInputText(), "");
    EXPECT_EQ(entry->getValue().toString(), "");

    KuiSeqEntryChoice twice(&sequencer, {"x", "y", "x"}, 2);
    // Duplicates resolve to the first match: "x" sits at 0 and 2, and the result is 0 although 2
    // was current.
    EXPECT_EQ(twice.setCurrentChoice("x"), 0);
    // An unknown text returns -1 and also drops the previous selection, which is why the entry is
    // invalid afterwards.
    EXPECT_EQ(twice.setCurrentChoice("z"), -1);
    EXPECT_EQ(validity(twice), KuiSeqEntry::InvalidText);
    // The list type is spelled out to pick the overload with icons. Setting plain strings
    // afterwards must clear the icons, or they would no longer match the items.
    twice.setChoices(QList<QPair<QIcon, QString>>{{QIcon(), "p"}, {QIcon(), "q"}});
    EXPECT_EQ(twice.getIcons().size(), 2);
    twice.setChoices(QStringList{"r"});
    EXPECT_TRUE(twice.getIcons().isEmpty());
}

// Validity and value of the text-input kinds by input.
TEST_F(SeqEntryTest, ValueSyntaxByTable)
{
    enum Kind { Bool, Num, Int, Str };
    // Integers round to the nearest whole number with halves going upwards: 2.5 gives 3, -2.5
    // gives -2, -0.5 gives 0 and -2.6 gives -3. Values beyond the int range stop at its limits,
    // and nan becomes 0. A bool reference is truncated first and is true when the result is not
    // zero, so -1 is true.
    const struct
    {
        Kind kind;
        const char* input;
        // 0 means valid, 1 invalid text and 2 an undefined variable. A variable of the wrong type
        // counts as undefined too.
        int validity;
        const char* message;
        QVariant value;
    } cases[] = {
        {Bool, "True", 0, "Ok", true},
        {Bool, "False", 0, "Ok", false},
        {Bool, "true", 1, "Invalid text entry", false},
        {Bool, "", 1, "Invalid text entry", false},
        {Bool, "$small", 0, "Ok", false}, // 0.99 truncates to 0
        {Bool, "$minus", 0, "Ok", true},
        {Bool, "$label", 2, "Undefined numeric variable", false},
        {Num, "1e3", 0, "Ok", 1000.0},
        {Num, "-0.5", 0, "Ok", -0.5},
        {Num, " 12 ", 0, "Ok", 12.0},
        {Num, "abc", 1, "Invalid text entry", 0.0},
        {Num, "", 1, "Invalid text entry", 0.0},
        {Num, "1,5", 1, "Invalid text entry", 0.0},
        {Num, "$x", 0, "Ok", 2.5},
        {Num, "$", 2, "Undefined numeric variable", 0.0},
        {Num, " $x", 1, "Invalid text entry", 0.0}, // a blank first: a literal
        {Num, "$x ", 2, "Undefined numeric variable", 0.0},
        {Num, "$X", 2, "Undefined numeric variable", 2.5}, // validation is case-sensitive, lookup is not
        {Num, "$a b ", 0, "Ok", 7.0},
        {Num, "$label", 2, "Undefined numeric variable", 0.0},
        {Num, "$nothing", 2, "Undefined numeric variable", 0.0},
        {Int, "2.5", 0, "Ok", 3},
        {Int, "-2.6", 0, "Ok", -3},
        {Int, "-0.5", 0, "Ok", 0},
        {Int, "$neg", 0, "Ok", -2},
        {Int, "$x", 0, "Ok", 3},
        {Int, "$huge", 0, "Ok", 2147483647},
        {Int, "-1e300", 0, "Ok", -2147483647 - 1},
        {Int, "nan", 0, "Ok", 0},
        {Int, "$nothing", 2, "Undefined numeric variable", 0},
        {Str, "", 0, "Ok", QString()},
        {Str, "any text", 0, "Ok", QString("any text")},
        {Str, "$label", 0, "Ok", QString("scan")},
        {Str, "$x", 2, "Undefined textual variable", QString()},
        {Str, "$nothing", 2, "Undefined textual variable", QString()},
    };
    for (const auto& c : cases) {
        std::unique_ptr<KuiSeqEntry> entry;
        switch (c.kind) {
        case Bool:
            entry = std::make_unique<KuiSeqEntryBool>(&sequencer);
            break;
        case Num:
            entry = std::make_unique<KuiSeqEntryNum>(&sequencer);
            break;
        case Int:
            entry = std::make_unique<KuiSeqEntryInt>(&sequencer);
            break;
        case Str:
            entry = std::make_unique<KuiSeqEntryString>(&sequencer);
            break;
        }
        entry->setInputText(c.input);
        // The preset text proves that validation writes the message on success as well, where "Ok"
        // is expected.
        QString message = "untouched";
        EXPECT_EQ(validity(*entry, &message), c.validity) << c.kind << " '" << c.input << "'";
        EXPECT_EQ(message, c.message) << c.kind << " '" << c.input << "'";
        // The value is read whatever the validity was, since a failed entry must still return a
        // default of its own type, such as 0.0 or false.
        const QVariant value = entry->getValue();
        EXPECT_EQ(value, c.value) << c.kind << " '" << c.input << "' gave " << value.toString().toStdString();
        // QVariant equality converts between numeric types, so an int 3 would equal a double 3.0.
        // Comparing the type ids catches an entry that returns the wrong one.
        EXPECT_EQ(value.userType(), c.value.userType()) << c.kind << " '" << c.input << "'";
    }
}

TEST_F(SeqEntryTest, UnresolvedReferenceIsLoggedNeverSilent)
{
    const struct
    {
        std::unique_ptr<KuiSeqEntry> entry;
        const char* failure;
    } cases[] = {
        {std::make_unique<KuiSeqEntryBool>(&sequencer), "Cannot retrieve variable: nothing"},
        {std::make_unique<KuiSeqEntryNum>(&sequencer), "Cannot retrieve variable: nothing"},
        {std::make_unique<KuiSeqEntryInt>(&sequencer), "Cannot retrieve variable: nothing"},
        {std::make_unique<KuiSeqEntryString>(&sequencer), "Cannot retrieve variable: nothing"},
    };
    for (const auto& c : cases) {
        c.entry->setInputText("$nothing");
        EXPECT_EQ(validity(*c.entry), KuiSeqEntry::UndefinedVariable);
        // The value is dropped on purpose; the call is made for its log line. Validation and
        // lookup together must leave exactly one.
        c.entry->getValue();
        EXPECT_EQ(log.takeFailures(), QStringList{c.failure});
    }
    // A variable of the other type is no value either.
    KuiSeqEntryNum numeric(&sequencer, "$label");
    EXPECT_EQ(numeric.getValue().toDouble(), 0.0);
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot retrieve variable: label"});
    // Without a sequencer every reference is undefined.
    KuiSeqEntryNum orphan(nullptr, "$x");
    EXPECT_EQ(validity(orphan), KuiSeqEntry::UndefinedVariable);
    EXPECT_EQ(orphan.getValue().toDouble(), 0.0);
    EXPECT_EQ(log.takeFailures(), QStringList{"Cannot retrieve variable: x"});
}

TEST_F(SeqEntryTest, RenameFollowsOnlyTheExactReference)
{
    const struct
    {
        const char* input;
        const char* after;
        // The state becomes 1 when the entry already referred to the new name before the rename,
        // as "$b" does. A reference that was actually renamed leaves it at 0.
        int stateAfter;
    } cases[] = {
        {"$a", "$b", 0}, {"$ab", "$ab", 0}, {"a", "a", 0}, {"$A", "$A", 0}, {"$b", "$b", 1},
    };
    for (const auto& c : cases) {
        KuiSeqEntryNum entry(&sequencer, c.input);
        int state = 0;
        // Neither a nor b is defined in the fake sequencer, so the expected results depend on the
        // input text alone. The whole name must match in the same case: "$ab" and "$A" stay as
        // they are.
        entry.renameVariable("a", "b", &state);
        EXPECT_EQ(entry.getInputText(), c.after) << c.input;
        EXPECT_EQ(state, c.stateAfter) << c.input;
    }
    // An item that looks like a reference is ordinary text, so neither the item nor the state
    // changes.
    KuiSeqEntryChoice choice(&sequencer, {"$a"}, 0);
    int state = 0;
    choice.renameVariable("a", "b", &state);
    EXPECT_EQ(choice.getInputText(), "$a");
    EXPECT_EQ(state, 0);
}

TEST_F(SeqEntryTest, CheckFoldsReferencesIntoNodeState)
{
    // A resolved reference lifts 0 to 1 but keeps a higher state such as 3. An unresolved or
    // wrongly typed one forces 0 from any start. Input without a reference leaves the state alone,
    // even when it is invalid like "junk".
    const struct
    {
        std::unique_ptr<KuiSeqEntry> entry;
        int stateBefore;
        int stateAfter;
    } cases[] = {
        {std::make_unique<KuiSeqEntryNum>(&sequencer, "$x"), 0, 1},
        {std::make_unique<KuiSeqEntryNum>(&sequencer, "$x"), 3, 3},
        {std::make_unique<KuiSeqEntryNum>(&sequencer, "$nothing"), 1, 0},
        {std::make_unique<KuiSeqEntryNum>(&sequencer, "$nothing"), 5, 0},
        {std::make_unique<KuiSeqEntryNum>(&sequencer, "$label"), 1, 0},
        {std::make_unique<KuiSeqEntryNum>(&sequencer, "junk"), 0, 0},
        {std::make_unique<KuiSeqEntryNum>(&sequencer, "junk"), 1, 1},
        {std::make_unique<KuiSeqEntryString>(&sequencer), 1, 1},
        {std::make_unique<KuiSeqEntryChoice>(&sequencer, QStringList{"$nothing"}, 0), 1, 1},
    };
    for (const auto& c : cases) {
        int state = c.stateBefore;
        c.entry->checkVariables(&state);
        EXPECT_EQ(state, c.stateAfter) << c.entry->getInputText().toStdString() << " from " << c.stateBefore;
    }
    KuiSeqEntryString text(&sequencer);
    text.setInputText("$x");
    // Starting from 1 makes the drop visible: x is numeric, so a string entry cannot resolve it.
    int state = 1;
    text.checkVariables(&state);
    EXPECT_EQ(state, 0);
}

TEST_F(SeqEntryTest, CopiesAreIndependentAndKeepTheirKind)
{
    KuiSeqEntryInt original(&sequencer, "2.5");
    // Cloning through the base pointer must keep the derived kind. The copy turns "7" into an int
    // 7, while the original still rounds its own 2.5 to 3.
    std::unique_ptr<KuiSeqEntry> copy(original.clone());
    copy->setInputText("7");
    EXPECT_EQ(copy->getEntryType(), KuiSeqEntry::IntEntry);
    EXPECT_EQ(copy->getValue(), QVariant(7));
    EXPECT_EQ(original.getValue(), QVariant(3));
    EXPECT_EQ(copy->getSequencer(), &sequencer);
}

TEST_F(SeqEntryTest, OperationValuesCarryTheResolvedValue)
{
    const struct
    {
        std::unique_ptr<KuiSeqEntry> entry;
        int kind; // -1: none
        // Null means that the string form is not compared for this row.
        const char* text;
        QVariant value;
    } cases[] = {
        {std::make_unique<KuiSeqEntryBool>(&sequencer, "Enabled", "Disabled", false), KcOpEntry::Bool, "Disabled",
         false},
        {std::make_unique<KuiSeqEntryChoice>(&sequencer, QStringList{"Internal", "External"}, 1), KcOpEntry::Choice,
         "External", QString("External")},
        {std::make_unique<KuiSeqEntryNum>(&sequencer, "$x"), KcOpEntry::Double, nullptr, 2.5},
        {std::make_unique<KuiSeqEntryInt>(&sequencer, "$neg"), KcOpEntry::Int, nullptr, -2},
        {std::make_unique<KuiSeqEntryString>(&sequencer), -1, nullptr, QVariant()},
    };
    for (const auto& c : cases) {
        std::unique_ptr<KcOpEntry> op(c.entry->createOpEntry());
        // String entries yield no operation entry, so this row has to leave the loop before the
        // pointer is dereferenced.
        if (c.kind < 0) {
            EXPECT_FALSE(op);
            continue;
        }
        ASSERT_TRUE(op);
        EXPECT_EQ(op->type(), c.kind);
        // The operation entry holds the result, not the reference: "$neg" is -2.5 and arrives as
        // the rounded int -2.
        EXPECT_EQ(op->toVariant(), c.value) << c.entry->getInputText().toStdString();
        if (c.text != nullptr) {
            EXPECT_EQ(op->toString(), c.text);
        }
    }
    KuiSeqEntryBool boolean(&sequencer, "Enabled", "Disabled", true);
    std::unique_ptr<KcOpEntry> op(boolean.createOpEntry());
    // A cast to a reference throws if the type is wrong, so a mismatch fails the test instead of
    // giving a null pointer.
    const auto& opBool = dynamic_cast<const KcOpEntryBool&>(*op);
    EXPECT_EQ(opBool.trueText(), "Enabled");
    EXPECT_EQ(opBool.falseText(), "Disabled");
    EXPECT_TRUE(opBool.value());
}

TEST_F(SeqEntryTest, ManyChoiceItemsLoadInOnePass)
{
    QString xml = "<Entry><EntryType>ChoiceEntry</EntryType>";
    // Each item's text equals its index, so the final text shows whether the items kept their
    // places. If one were lost, 4999 would equal the item count; the entry would still load, but
    // its text would be empty.
    for (int i = 0; i < 5000; ++i)
        xml += QString("<ChoiceItem>%1</ChoiceItem>").arg(i);
    xml += "<CurrentChoice>4999</CurrentChoice></Entry>";
    std::unique_ptr<KuiSeqEntry> entry = read(xml);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->getInputText(), "4999");
}

} // namespace
