#include "gui/sequencer/FakeSequencer.h"

#include "gui/sequencer/variable/KuiSeqVarIndex.h"
#include "gui/sequencer/variable/KuiVariableExpression.h"

#include <gtest/gtest.h>

namespace {

// Names whose case rules differ: a Greek capital sigma and its two small forms (ignoring case,
// all three are one name, though lowering keeps the final form apart), the Kelvin sign (a "k"
// once lowered or folded), a letter beyond the 16-bit range and its small form, two
// spellings of one name, and a Textual variable that shares a Numeric one's name.
QList<KuiSeqVar> indexTestList()
{
    return {KuiSeqVar("Rate", 1.0),
            KuiSeqVar("rate", 2.0),
            KuiSeqVar("label", QStringLiteral("x")),
            KuiSeqVar("LABEL", 3.0),
            KuiSeqVar(QString::fromUtf8("\xCE\xA3um"), 4.0),     // Σum
            KuiSeqVar(QString::fromUtf8("\xE2\x84\xAA"), 5.0),   // Kelvin sign
            KuiSeqVar(QString::fromUtf8("\xF0\x90\x90\x80"), 6.0), // Deseret capital long I
            KuiSeqVar("pi", 7.0),
            KuiSeqVar("", 8.0)};
}

// Every look-up of the index gives what a walk over the list gives, for names that differ only
// in case, in folding, in type and beyond the 16-bit range.
TEST(KuiSeqVarIndex, LookUpsMatchAWalkOverTheList)
{
    const QList<KuiSeqVar> list = indexTestList();
    const KuiSeqVarIndex index(list);
    const QStringList probes = {"Rate",
                                "RATE",
                                "rate",
                                "label",
                                "Label",
                                "LABEL",
                                QString::fromUtf8("\xCF\x83um"), // σum
                                QString::fromUtf8("\xCF\x82um"), // ςum
                                QString::fromUtf8("\xCE\xA3UM"),
                                "k",
                                "K",
                                QString::fromUtf8("\xF0\x90\x90\xA8"), // its small form
                                "pi",
                                "PI",
                                "",
                                "absent",
                                "Rat"};
    for (const QString& probe : probes) {
        SCOPED_TRACE(probe.toStdString());
        EXPECT_EQ(index.find(probe), findVariable(list, probe));
        int exact = -1;
        for (int i = 0; i < list.size() && exact < 0; ++i)
            exact = list.at(i).getName() == probe ? i : -1;
        EXPECT_EQ(index.findExact(probe), exact);
        for (const t_varType type : {KVarType::Numeric, KVarType::Textual})
            EXPECT_EQ(index.hasExact(probe, type), getVariableNames(list, type).contains(probe, Qt::CaseSensitive));
        int numeric = -1;
        for (int i = 0; i < list.size() && numeric < 0; ++i) {
            if (list.at(i).getType() == KVarType::Numeric && list.at(i).getName().toLower() == probe)
                numeric = i;
        }
        EXPECT_EQ(index.findNumericLowered(probe), numeric);
    }
    EXPECT_EQ(index.size(), list.size());
    EXPECT_EQ(KuiSeqVarIndex().find("Rate"), -1);
}

// A sequencer whose list is changed in place (as tests and simple implementers do) is looked up
// in its new list: the default index notices the change without being told, and a lookup that
// finds the list unchanged builds nothing.
TEST(KuiSeqVarIndex, TheDefaultIndexFollowsChangesOfTheList)
{
    FakeSequencer sequencer;
    sequencer.vars = {KuiSeqVar("a", 1.0)};
    KuiSeqVar out;
    ASSERT_EQ(sequencer.getVariable("A", out), 0);
    EXPECT_EQ(out.getNumber(), 1.0);
    const quint64 builds = KuiSeqVarIndex::buildCount();
    for (int i = 0; i < 10; ++i)
        ASSERT_EQ(sequencer.getVariable("a", out), 0);
    EXPECT_EQ(KuiSeqVarIndex::buildCount(), builds);

    sequencer.vars[0].setName("b");
    EXPECT_EQ(sequencer.getVariable("a", out), -1);
    ASSERT_EQ(sequencer.getVariable("B", out), 0);
    sequencer.vars.prepend(KuiSeqVar("b", 2.0));
    ASSERT_EQ(sequencer.getVariable("b", out), 0);
    EXPECT_EQ(out.getNumber(), 2.0);
    sequencer.vars = {KuiSeqVar("c", QStringLiteral("t"))};
    EXPECT_EQ(sequencer.getVariable("b", out), -1);
    EXPECT_TRUE(validateVariableExpression(&sequencer, "c", "c + \"!\""));
    EXPECT_FALSE(validateVariableExpression(&sequencer, "C", "c"));
}

// An expression's parser is given only the variables it names, found through the index,
// whatever the number of variables in the list.
TEST(KuiSeqVarIndex, AnExpressionIsGivenOnlyTheVariablesItNames)
{
    for (const int count : {10, 10000}) {
        SCOPED_TRACE(count);
        FakeSequencer sequencer;
        for (int i = 0; i < count; ++i)
            sequencer.vars << KuiSeqVar(QStringLiteral("v%1").arg(i), double(i));
        sequencer.variableIndex();
        const quint64 given = expressionVariablesGiven();
        const quint64 builds = KuiSeqVarIndex::buildCount();
        bool ok = false;
        const KuiSeqVar result = evaluateNumericExpression(&sequencer, "r", "V3 * 2 + v7 + v9 - v7", &ok);
        ASSERT_TRUE(ok);
        EXPECT_DOUBLE_EQ(result.getNumber(), 3 * 2 + 9);
        EXPECT_EQ(expressionVariablesGiven() - given, 3u);
        EXPECT_EQ(KuiSeqVarIndex::buildCount(), builds);
    }
}

} // namespace
