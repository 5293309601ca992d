/*
 * Checks the values behind a proxy's operations: entries that give a type number, a text and a
 * QVariant, and the operation that owns at most one entry beside its name, unit and flags. An
 * operation reads its value through that entry, so one without an entry has no valid value.
 * Cloning an entry, copying or assigning an operation and wrapping one in an object must each
 * leave source and result independent.
 */
#include "operation/KcOpEntryBool.h"
#include "operation/KcOpEntryChoice.h"
#include "operation/KcOpEntryDbl.h"
#include "operation/KcOpEntryInt.h"
#include "operation/KcOperation.h"
#include "system/proxy/KcOperationObj.h"

#include <gtest/gtest.h>

#include <QPointer>

namespace {

TEST(KcOpEntry, TextAndValueOfEveryKind)
{
    struct Case
    {
        const char* what;
        std::shared_ptr<KcOpEntry> entry;
        int type;
        QString text;
        QVariant value; // invalid: the entry's value must be invalid
    };
    const QStringList two{"Slow", "Fast"};
    // Double texts follow six significant digits in the shorter notation: 0.0001234567 has
    // exponent -4 and stays fixed, a decade lower gives 1.23457e-05, and 1500000 reaches exponent
    // 6 and becomes 1.5e+06. Choice positions -1 and 2 lie just outside the two texts.
    const Case cases[] = {
        {"bool true", std::make_shared<KcOpEntryBool>(true), 0, "Enabled", QVariant(true)},
        {"bool false", std::make_shared<KcOpEntryBool>(false), 0, "Disabled", QVariant(false)},
        {"bool texts", std::make_shared<KcOpEntryBool>("Opened", "Closed", false), 0, "Closed", QVariant(false)},
        {"choice -1", std::make_shared<KcOpEntryChoice>(two, -1), 1, "", QVariant()},
        {"choice past end", std::make_shared<KcOpEntryChoice>(two, 2), 1, "", QVariant()},
        {"choice 1", std::make_shared<KcOpEntryChoice>(two, 1), 1, "Fast", QVariant(QString("Fast"))},
        {"double whole", std::make_shared<KcOpEntryDbl>(10.0), 2, "10", QVariant(10.0)},
        {"double small", std::make_shared<KcOpEntryDbl>(0.0001234567), 2, "0.000123457", QVariant(0.0001234567)},
        {"double tiny", std::make_shared<KcOpEntryDbl>(0.00001234567), 2, "1.23457e-05", QVariant(0.00001234567)},
        {"double large", std::make_shared<KcOpEntryDbl>(1500000.0), 2, "1.5e+06", QVariant(1500000.0)},
        {"int", std::make_shared<KcOpEntryInt>(-5), 3, "-5", QVariant(-5)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.entry->type(), c.type);
        EXPECT_EQ(c.entry->toString(), c.text);
        const QVariant v = c.entry->toVariant();
        EXPECT_EQ(v.isValid(), c.value.isValid());
        if (c.value.isValid()) {
            // The type is compared as well because QVariant equality converts between numbers: an
            // int 10 would equal the double 10.0.
            EXPECT_EQ(v.userType(), c.value.userType());
            EXPECT_EQ(v, c.value);
        }
        // A clone is an independent copy of the same value.
        std::unique_ptr<KcOpEntry> copy(c.entry->clone());
        EXPECT_EQ(copy->type(), c.type);
        EXPECT_EQ(copy->toString(), c.text);
        EXPECT_NE(copy.get(), c.entry.get());
    }
}

// The index is kept even when the new list is too short for it: 2 picks "z" out of four texts, and
// with one text it still reads 2 but gives an empty text and an invalid value. Code that shrinks a
// list has to choose a new index itself.
TEST(KcOpEntry, SetChoicesKeepsTheIndex)
{
    KcOpEntryChoice choice({"A", "B", "C"}, 2);
    choice.setChoices({"x", "y", "z", "w"});
    EXPECT_EQ(choice.toString(), "z");
    choice.setChoices({"only"});
    EXPECT_EQ(choice.index(), 2);
    EXPECT_EQ(choice.toString(), "");
    EXPECT_FALSE(choice.toVariant().isValid());
}

// The tool tip starts out as the name. A default operation holds an int entry of 0, so only an
// explicit null pointer gives one without an entry.
TEST(KcOperation, ConstructorsSetNameToolTipAndEntry)
{
    struct Case
    {
        const char* what;
        KcOperation operation;
        int type; // -1: no entry
        QVariant value;
    };
    const Case cases[] = {
        {"default", KcOperation(), 3, QVariant(0)},
        {"bool", KcOperation("Shutter", true), 0, QVariant(true)},
        {"bool texts", KcOperation("Shutter", "Opened", "Closed", false), 0, QVariant(false)},
        {"choice", KcOperation("Mode", QStringList{"A", "B"}, 1), 1, QVariant(QString("B"))},
        {"double", KcOperation("Move X", 2.5), 2, QVariant(2.5)},
        {"int", KcOperation("Gain", 4), 3, QVariant(4)},
        {"entry", KcOperation("Own", new KcOpEntryInt(7)), 3, QVariant(7)},
        {"no entry", KcOperation("Flags only", nullptr), -1, QVariant()},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const KcOperation& op = c.operation;
        EXPECT_EQ(op.toolTip(), op.name());
        EXPECT_TRUE(op.unit().isEmpty());
        EXPECT_FALSE(op.isHidden());
        EXPECT_FALSE(op.isReadOnly());
        if (c.type < 0) {
            EXPECT_EQ(op.entry(), nullptr);
            EXPECT_FALSE(op.value().isValid());
        } else {
            ASSERT_NE(op.entry(), nullptr);
            EXPECT_EQ(op.entry()->type(), c.type);
            EXPECT_EQ(op.value(), c.value);
            EXPECT_EQ(op.value().userType(), c.value.userType());
        }
    }
    EXPECT_TRUE(KcOperation().name().isEmpty());
}

TEST(KcOperation, CopiesNeverShareAnEntry)
{
    KcOperation first("Move X", 1.0);
    first.setUnit("um");
    first.setHidden(true);
    first.setReadOnly(true);

    KcOperation copy(first);
    EXPECT_NE(copy.entry(), first.entry());
    EXPECT_EQ(copy.name(), "Move X");
    EXPECT_EQ(copy.toolTip(), "Move X");
    EXPECT_EQ(copy.unit(), "um");
    EXPECT_TRUE(copy.isHidden());
    EXPECT_TRUE(copy.isReadOnly());

    KcOperation assigned("Gain", 3);
    // The target held an int entry; assignment replaces it with a double one, so the type goes
    // from 3 to 2.
    assigned = first;
    EXPECT_EQ(assigned.name(), "Move X");
    EXPECT_EQ(assigned.toolTip(), "Move X");
    EXPECT_EQ(assigned.entry()->type(), 2);
    // The cast is unchecked and relies on first having been built from a double. Writing 9.0 here
    // must not show in either copy.
    static_cast<KcOpEntryDbl*>(first.entry())->setValue(9.0);
    EXPECT_EQ(assigned.value(), QVariant(1.0));
    EXPECT_EQ(copy.value(), QVariant(1.0));

    // Self-assignment, written through a reference: an operator that deleted its entry before
    // cloning the source would lose the 1.0.
    KcOperation& self = assigned;
    assigned = self;
    EXPECT_EQ(assigned.value(), QVariant(1.0));

    const KcOperation empty("Empty", nullptr);
    KcOperation emptyCopy(empty);
    EXPECT_EQ(emptyCopy.entry(), nullptr);
    EXPECT_FALSE(emptyCopy.value().isValid());
    // Taking over a null entry must drop the one held so far, not keep the old value under the new
    // name.
    assigned = empty;
    EXPECT_EQ(assigned.entry(), nullptr);
    EXPECT_EQ(assigned.name(), "Empty");
}

// The source is changed from 2 to 5 after the object is made, and the object still answers 2. It
// has no parent here, so nothing but its creator would delete it.
TEST(KcOperationObj, HoldsACopy)
{
    KcOperation op("Gain", 2);
    KcOperationObj object(op);
    static_cast<KcOpEntryInt*>(op.entry())->setValue(5);
    EXPECT_EQ(object.operation().value(), QVariant(2));
    EXPECT_EQ(object.operation().name(), "Gain");
    EXPECT_EQ(object.parent(), nullptr);
}

} // namespace
