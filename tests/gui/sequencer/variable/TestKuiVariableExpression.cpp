/*
 * Pins down how expressions typed for sequence variables are evaluated: numeric ones by a parser,
 * textual ones by joining terms split at plus signs, and an entry point that picks between the two
 * from the type of the target variable. Each test gets a fresh fixture with its own fake sequence,
 * so a test may replace the variables without affecting the next. Most tests run a table of cases
 * through an evaluating function and its validating twin, so that the two agree on what is
 * accepted and on the error text. The last tests cover length limits and the conversion of an
 * error to markup.
 */
#include "gui/sequencer/FakeSequencer.h"

#include "gui/sequencer/variable/KuiVariableExpression.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

class VariableExpressionTest : public ::testing::Test
{
protected:
    VariableExpressionTest()
    {
        // The order matters: the textual table changes idx through its index, 1. The other entries
        // serve as edge cases: "Count" for upper and lower case, "my-var" for a name that reads as
        // a subtraction, "label" for a Textual value and "sin" for a clash with a function.
        sequencer.vars = {KuiSeqVar("x", 2.0),          KuiSeqVar("idx", 3.0),
                          KuiSeqVar("Count", 10.0),     KuiSeqVar("my-var", 5.0),
                          KuiSeqVar("label", QString("scan")), KuiSeqVar("sin", 9.0)};
        // Different counts per type, so that mixing up two types changes a result: @ImageCount +
        // @GraphCount is 1 + 4 = 5, where taking cubes for images would give 6.
        sequencer.counts = {{KObjectType::Cube, 2}, {KObjectType::Image, 1}, {KObjectType::Graph, 4}};
    }

    FakeSequencer sequencer;
};

TEST_F(VariableExpressionTest, NumericExpressionsByTable)
{
    const struct
    {
        const char* expression;
        // Written as a sum where the expression has several calls, so each part can be matched:
        // floor 2, ceil 1, round 3, trunc -1 and pow 8 make 13. round(2.5) being 3 fixes halves as
        // going away from zero, not to the even neighbour.
        double value;
    } cases[] = {
        {"x * 2 + 1", 5},
        {"pi", 3.141592653589793},
        {"epsilon", 1e-10},
        {"X*COUNT", 20}, // names ignore case
        {"@CubeCount * 3", 6},
        {"@ Cube Count*3", 6}, // blanks go first
        {"@ImageCount + @GraphCount", 5},
        {"2^10", 1024},
        {"7 % 3", 1},
        {"x = 2", 1}, // equality, never an assignment
        {"x == 3", 0},
        {"x >= 2", 1},
        {"floor(2.7) + ceil(0.2) + round(2.5) + trunc(-1.5) + pow(2, 3)", 2 + 1 + 3 - 1 + 8},
        {"min(x, idx) + max(1, 2, 3) + sum(1, 2) + abs(-1)", 2 + 3 + 3 + 1},
        {"sqrt(16) + ln(1) + exp(0)", 5},
        {"1/0", HUGE_VAL},
        {"-inf", -HUGE_VAL},
    };
    for (const auto& c : cases) {
        bool ok = false;
        // Starts non-empty so that the emptiness check below proves a successful evaluation clears
        // an old message.
        QString error = "untouched";
        const KuiSeqVar result = evaluateNumericExpression(&sequencer, "out", c.expression, &ok, &error);
        EXPECT_TRUE(ok) << c.expression << ": " << error.toStdString();
        EXPECT_TRUE(error.isEmpty()) << c.expression;
        EXPECT_EQ(result.getName(), "out");
        EXPECT_EQ(result.getType(), KVarType::Numeric);
        // The exact comparison also serves the infinite cases: infinity equals itself, whereas a
        // tolerance check would subtract two infinities and get NaN.
        EXPECT_EQ(result.getNumber(), c.value) << c.expression;
        QString validation;
        EXPECT_TRUE(validateNumericExpression(&sequencer, c.expression, &validation)) << c.expression;
        // The twins report success differently: evaluation empties the error, validation writes
        // "No Error".
        EXPECT_EQ(validation, "No Error");
    }
}

TEST_F(VariableExpressionTest, NumericFailuresGiveTheParserTextNeverZero)
{
    const char* const cases[] = {
        "label + 1", // a Textual variable is not bound
        "nothing * 2",
        "my-var",    // "-" reads as a minus sign
        "x +",
        "(x",
        "",
        "1, 2",
        "x := 3",
        "for(;;)",
        "@cubecount", // count names are case-sensitive
        "sin(1)",     // a variable named like a function is not bound, the function stays
    };
    for (const char* expression : cases) {
        // Starts true, so a failure has to clear the flag itself; a function that left it alone
        // would not pass.
        bool ok = true;
        QString error;
        const KuiSeqVar result = evaluateNumericExpression(&sequencer, "out", expression, &ok, &error);
        QString validation;
        const bool valid = validateNumericExpression(&sequencer, expression, &validation);
        // The one entry of the table that succeeds. The QString is needed because comparing two
        // const char pointers would compare addresses, not characters.
        if (QString(expression) == "sin(1)") {
            EXPECT_TRUE(ok);
            EXPECT_NEAR(result.getNumber(), std::sin(1.0), 1e-15);
            continue;
        }
        EXPECT_FALSE(ok) << expression;
        EXPECT_FALSE(valid) << expression;
        EXPECT_FALSE(error.isEmpty()) << expression;
        EXPECT_EQ(validation, error) << expression;
        // A failed numeric evaluation returns an unnamed, empty Textual variable, so a caller that
        // ignores the flag can't mistake it for a computed 0.
        EXPECT_EQ(result.getType(), KVarType::Textual) << expression;
        EXPECT_TRUE(result.getName().isEmpty() && result.getText().isEmpty()) << expression;
    }
}

TEST_F(VariableExpressionTest, UndefinedNameNamesTheToken)
{
    QString error;
    EXPECT_FALSE(validateNumericExpression(&sequencer, "x + Nothing * 2", &error));
    // The position counts from 0 in the text without its blanks, and the name comes back in lower
    // case: "x + Nothing * 2" becomes "x+nothing*2", where the name starts at 2 rather than 4.
    EXPECT_EQ(error, "Unexpected token \"nothing\" found at position 2.");
    EXPECT_FALSE(validateNumericExpression(&sequencer, "label", &error));
    // A Textual variable gets the same message as a name that doesn't exist, since it isn't bound.
    EXPECT_EQ(error, "Unexpected token \"label\" found at position 0.");
}

TEST_F(VariableExpressionTest, VariableNamedPiHidesTheConstants)
{
    sequencer.vars = {KuiSeqVar("pi", 3.0), KuiSeqVar("y", 1.0)};
    bool ok = false;
    EXPECT_EQ(evaluateNumericExpression(&sequencer, "v", "pi * 2", &ok).getNumber(), 6.0);
    EXPECT_TRUE(ok);
    // One variable called pi takes away the other constants too: epsilon and inf become unknown
    // names, though neither is the name of a variable here.
    EXPECT_FALSE(validateNumericExpression(&sequencer, "epsilon"));
    EXPECT_FALSE(validateNumericExpression(&sequencer, "inf"));
    // Evaluation works on copies: the sequence's variables are never changed.
    evaluateNumericExpression(&sequencer, "v", "y = 5", &ok);
    EXPECT_EQ(sequencer.vars.at(1).getNumber(), 1.0);
}

// Among hundreds of variables, an expression sees exactly the ones it names, wherever the
// parser reads a name: after an operator, inside a call, right after a number ("2v7" is 2 then
// v7, which the parser refuses as a variable it did not expect, not as an unknown token), after
// an exponent. Its result and its error are those of a sequence holding only those variables.
TEST_F(VariableExpressionTest, ManyVariablesGiveWhatTheNamedOnesGive)
{
    FakeSequencer many;
    for (int i = 0; i < 400; ++i)
        many.vars << KuiSeqVar(QString("v%1").arg(i), double(i));
    many.vars << KuiSeqVar("Mixed_Case", 0.5) << KuiSeqVar("text", QString("7"));
    const struct
    {
        const char* expression;
        // What the small sequence holds. The list is empty where nothing can be bound: "text" is
        // Textual, although its content is 7, and v400 is one past the last variable created,
        // v399.
        QList<KuiSeqVar> named;
    } cases[] = {
        {"v399 - v1", {KuiSeqVar("v399", 399.0), KuiSeqVar("v1", 1.0)}},
        {"MIXED_case * floor(v12 / 5)", {KuiSeqVar("mixed_case", 0.5), KuiSeqVar("v12", 12.0)}},
        {"1e2+v10", {KuiSeqVar("v10", 10.0)}},
        {"2v7", {KuiSeqVar("v7", 7.0)}},
        {"1e3v5", {KuiSeqVar("v5", 5.0)}},
        {"v3 = 3", {KuiSeqVar("v3", 3.0)}},
        {"text + 1", {}},
        {"v400", {}},
    };
    for (const auto& c : cases) {
        // Created anew for each case, so no variable of an earlier case can make a later name
        // known.
        FakeSequencer few;
        few.vars = c.named;
        bool manyOk = false;
        bool fewOk = false;
        QString manyError;
        QString fewError;
        const double manyValue = evaluateNumericExpression(&many, "r", c.expression, &manyOk, &manyError).getNumber();
        const double fewValue = evaluateNumericExpression(&few, "r", c.expression, &fewOk, &fewError).getNumber();
        EXPECT_EQ(manyOk, fewOk) << c.expression;
        EXPECT_EQ(manyError, fewError) << c.expression;
        EXPECT_EQ(manyValue, fewValue) << c.expression;
        // Validation against the large sequence is held to the outcome of the small one, which
        // ties the validating path to the same rule.
        EXPECT_EQ(validateNumericExpression(&many, c.expression), fewOk) << c.expression;
    }
    // The values themselves, and an unexpected variable told apart from an unknown name.
    bool ok = false;
    EXPECT_EQ(evaluateNumericExpression(&many, "r", "v399 - v1", &ok).getNumber(), 398.0);
    // 12 / 5 is 2.4, floored to 2, times 0.5 gives 1.
    EXPECT_EQ(evaluateNumericExpression(&many, "r", "MIXED_case * floor(v12 / 5)", &ok).getNumber(), 1.0);
    EXPECT_EQ(evaluateNumericExpression(&many, "r", "1e2+v10", &ok).getNumber(), 110.0);
    QString unexpected;
    QString unknown;
    EXPECT_FALSE(validateNumericExpression(&many, "2v7", &unexpected));
    EXPECT_FALSE(validateNumericExpression(&many, "2w7", &unknown));
    // Both messages quote the name, so they would differ even if worded alike. Putting v7 in place
    // of w7 leaves the kind of error as the only possible difference.
    EXPECT_NE(unexpected, unknown.replace("w7", "v7"));
}

// The splitter knows about STR groups but not about quotes: a plus between quotes still cuts,
// which is why "a+b" falls into two halves that the evaluator then refuses. An empty side yields
// an empty term rather than being dropped, and an unclosed group runs to the end of the text.
TEST_F(VariableExpressionTest, SplitKeepsPlusInsideNumericGroups)
{
    const struct
    {
        const char* expression;
        QStringList terms;
    } cases[] = {
        {"\"Scan_\" + idx + \".h5\"", {"\"Scan_\"", "idx", "\".h5\""}},
        {"\"a\"+STR(idx+1)", {"\"a\"", "STR(idx+1)"}},
        {"STR((1+2)*(3+4))+x", {"STR((1+2)*(3+4))", "x"}},
        {"STR(STR(1)+2)", {"STR(STR(1)", "2)"}}, // each group restarts at depth 1
        {"\"a+b\"", {"\"a", "b\""}},
        {"", {""}},
        {"x+", {"x", ""}},
        {"STR(1+2", {"STR(1+2"}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(splitTextualExpression(c.expression), c.terms) << c.expression;
}

TEST_F(VariableExpressionTest, TextualExpressionsByTable)
{
    const struct
    {
        const char* expression;
        double idx;
        // Numbers become text with six significant digits: 2.5e6 gives 2.5e+06 and pi gives
        // 3.14159, while a whole number such as 3 shows no decimals.
        const char* text;
    } cases[] = {
        {"\"Scan_\" + idx + \".h5\"", 3, "Scan_3.h5"},
        {"\"Scan_\" + idx + \".h5\"", 2.5e6, "Scan_2.5e+06.h5"},
        {"\"a\" + STR(idx + 1)", 3, "a4"},
        {"STR(pi)", 0, "3.14159"},
        {"label + \"_\" + LABEL", 0, "scan_scan"}, // variables found ignoring case
        {"@CubeCount + \"/\" + @GraphCount", 0, "2/4"},
        {"\"\" + \"", 0, ""},
        {"  \"padded\"  ", 0, "padded"},
    };
    for (const auto& c : cases) {
        // Index 1 is idx in the fixture's list; reordering that list would change another variable
        // and break the cases that use idx.
        sequencer.vars[1].setNumber(c.idx);
        bool ok = false;
        QString error = "untouched";
        const KuiSeqVar result = evaluateTextualExpression(&sequencer, "name", c.expression, &ok, &error);
        EXPECT_TRUE(ok) << c.expression << ": " << error.toStdString();
        EXPECT_TRUE(error.isEmpty());
        EXPECT_EQ(result.getType(), KVarType::Textual);
        EXPECT_EQ(result.getName(), "name");
        EXPECT_EQ(result.getText(), c.text) << c.expression;
        EXPECT_TRUE(validateTextualExpression(&sequencer, c.expression)) << c.expression;
    }
}

TEST_F(VariableExpressionTest, TextualFailuresByTable)
{
    const struct
    {
        const char* expression;
        // The message ends with the first term that can't be resolved, not the whole expression.
        // For "label +" that is the empty term after the plus, so nothing follows the colon;
        // "scan" fails because it is the content of label, not a name.
        const char* evaluationError;
    } cases[] = {
        {"", "Invalid Textual expression: "},
        {"label +", "Invalid Textual expression: "},
        {"\"a+b\"", "Invalid Textual expression: \"a"},
        {"nothing", "Invalid Textual expression: nothing"},
        {"scan", "Invalid Textual expression: scan"},
        {"<b>bold</b>", "Invalid Textual expression: <b>bold</b>"},
    };
    for (const auto& c : cases) {
        bool ok = true;
        QString error;
        const KuiSeqVar result = evaluateTextualExpression(&sequencer, "name", c.expression, &ok, &error);
        EXPECT_FALSE(ok) << c.expression;
        EXPECT_EQ(error, c.evaluationError);
        EXPECT_TRUE(result.getName().isEmpty() && result.getText().isEmpty());
        QString validation;
        EXPECT_FALSE(validateTextualExpression(&sequencer, c.expression, &validation)) << c.expression;
        // For a term that can't be resolved, validation carries the same prefix as evaluation,
        // unlike the STR case below.
        EXPECT_EQ(validation, c.evaluationError);
    }
    // A numeric group that does not parse: the parser's text, prefixed at evaluation only.
    QString numericError;
    // Takes the expected text from the numeric validator, given exactly what stands inside the STR
    // group, so the test doesn't depend on the parser's wording.
    EXPECT_FALSE(validateNumericExpression(&sequencer, "idx+", &numericError));
    QString validation;
    EXPECT_FALSE(validateTextualExpression(&sequencer, "\"a\" + STR(idx+)", &validation));
    EXPECT_EQ(validation, numericError);
    bool ok = true;
    QString error;
    evaluateTextualExpression(&sequencer, "name", "\"a\" + STR(idx+)", &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Invalid Textual expression: " + numericError);
}

TEST_F(VariableExpressionTest, AssignmentDispatchesByTypeWithExactName)
{
    bool ok = false;
    QString error;
    KuiSeqVar result = evaluateVariableExpression(&sequencer, "Count", "Count + 1", &ok, &error);
    EXPECT_TRUE(ok);
    EXPECT_EQ(result, KuiSeqVar("Count", 11.0));
    result = evaluateVariableExpression(&sequencer, "label", "label + \"2\"", &ok, &error);
    EXPECT_TRUE(ok);
    // Evaluation returns the new value under the target's name: "scan" followed by "2".
    EXPECT_EQ(result, KuiSeqVar("label", QString("scan2")));
    // A textual expression for a Numeric variable does not parse as a number.
    EXPECT_FALSE(validateVariableExpression(&sequencer, "x", "\"text\""));
    EXPECT_TRUE(validateVariableExpression(&sequencer, "label", "STR(x)"));

    // The target name must match exactly, so "count" doesn't find "Count", although names inside
    // an expression ignore case.
    result = evaluateVariableExpression(&sequencer, "count", "1", &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, "Variable count doesn't exist");
    // Here a failure keeps the requested name with an empty text, whereas a failed expression
    // returns a variable without a name.
    EXPECT_EQ(result, KuiSeqVar("count", QString()));
    EXPECT_FALSE(validateVariableExpression(&sequencer, "count", "1", &error));
    EXPECT_EQ(error, "Variable count doesn't exist");
    // A null sequencer is accepted and reported as a missing variable. The empty name leaves two
    // blanks in a row in the message.
    EXPECT_FALSE(validateVariableExpression(nullptr, "", "1", &error));
    EXPECT_EQ(error, "Variable  doesn't exist");
}

TEST_F(VariableExpressionTest, ExpressionsFromFilesAreBounded)
{
    // With an even limit this is exactly one character too long: half the limit times the two
    // characters of "1+", plus the final 1. An odd limit would make it just fit, and the refusal
    // below would not come.
    const QString longNumeric = QString("1+").repeated(maxExpressionLength / 2) + "1";
    bool ok = true;
    QString error;
    evaluateNumericExpression(&sequencer, "v", longNumeric, &ok, &error);
    EXPECT_FALSE(ok);
    EXPECT_EQ(error, QString("Expression too long (more than %1 characters)").arg(maxExpressionLength));
    // Four characters per repeat make four times the limit, so the textual path is held to a
    // length limit as well.
    EXPECT_FALSE(validateTextualExpression(&sequencer, QString("\"a\"+").repeated(maxExpressionLength)));
    // Deep nesting within the limit parses without recursion trouble.
    const QString deep = QString("(").repeated(1000) + "x" + QString(")").repeated(1000);
    // The nested text has 1000 + 1 + 1000 = 2001 characters; a limit below that would make this
    // fail for its length instead of testing the depth.
    EXPECT_EQ(evaluateNumericExpression(&sequencer, "v", deep, &ok).getNumber(), 2.0);
    EXPECT_TRUE(ok);
}

TEST_F(VariableExpressionTest, TextualResultsStopAtTheTextBound)
{
    // Up to the bound a text grows; one character more fails with the reason, whatever the
    // term that would pass it, and the text is never built beyond it.
    const int bound = KuiSeqVar::maxTextLength;
    const struct
    {
        // Length of s before evaluation. Half the bound plus one, doubled, passes the bound by
        // two; from one below the bound, STR(7) adds one character and just fits, while STR(10)
        // adds two and is refused.
        int length;
        const char* expression;
        int result; // -1: refused
    } cases[] = {
        {bound / 2, "s + s", bound},
        {bound / 2 + 1, "s + s", -1},
        {bound, "s + \"\"", bound},
        {bound, "s + \"x\"", -1},
        {bound - 1, "s + STR(7)", bound},
        {bound - 1, "s + @CubeCount + \"\"", bound},
        {bound - 1, "s + STR(10)", -1},
    };
    for (const auto& c : cases) {
        // Replaces the whole variable list but leaves the counts, so @CubeCount still gives "2", a
        // single character.
        sequencer.vars = {KuiSeqVar("s", QString(c.length, QLatin1Char('a')))};
        bool ok = false;
        QString error;
        const KuiSeqVar value = evaluateVariableExpression(&sequencer, "s", c.expression, &ok, &error);
        if (c.result < 0) {
            EXPECT_FALSE(ok) << c.length << " " << c.expression;
            // The number is spelled out here while the cases derive from the constant, so a change
            // of maxTextLength needs this text changed too.
            EXPECT_EQ(error, "Text too long: the result would be longer than 1048576 characters");
            EXPECT_TRUE(value.getName().isEmpty()); // the editor changes nothing
        } else {
            EXPECT_TRUE(ok) << c.length << " " << c.expression << " " << error.toStdString();
            EXPECT_EQ(value.getText().size(), c.result) << c.length << " " << c.expression;
        }
    }
}

TEST_F(VariableExpressionTest, ErrorMarkupShowsTextAsTyped)
{
    QString error;
    // The flag pointer may be null when only the message is wanted. The message itself holds the
    // expression as typed; escaping happens only in the markup function, so text that already
    // contains an entity has its ampersand escaped again and displays unchanged.
    evaluateTextualExpression(&sequencer, "n", "<img src=x>&amp;", nullptr, &error);
    EXPECT_EQ(expressionErrorMarkup(error),
              "<font color='red'>Invalid Textual expression: &lt;img src=x&gt;&amp;amp;</font>");
    // The success text gets no special treatment: it is wrapped in red like an error, so the
    // caller has to decide when to show it.
    EXPECT_EQ(expressionErrorMarkup("No Error"), "<font color='red'>No Error</font>");
}

} // namespace
