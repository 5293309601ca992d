/*
 * Checks and evaluates the expressions that give a sequence variable its new value. The variable's
 * type picks the path: a Numeric one hands the whole expression to muParser through
 * NumericExpression, a Textual one is split at its outer "+" signs and the terms are joined as
 * text, each "STR(...)" term going back through the numeric path. Validation and evaluation use
 * the same split and term tests, but only evaluation limits the length of the result. Names are
 * found through the sequencer's index and values read from its list, so the two must match. No
 * variable is changed here: the result is returned as a new KuiSeqVar.
 */
#include "KuiVariableExpression.h"

#include "gui/sequencer/IKuiSequencer.h"

#include <muParser.h>

#include <QSet>

#include <atomic>

#include <cmath>
#include <limits>
#include <vector>

namespace {

// Matched with their case in both kinds of expression: a numeric one has them replaced before its
// text is lowered, a textual one compares them with whole terms.
const QString cubeCountName = QStringLiteral("@CubeCount");
const QString imageCountName = QStringLiteral("@ImageCount");
const QString graphCountName = QStringLiteral("@GraphCount");
const QString strOpen = QStringLiteral("STR(");
const QString invalidTextual = QStringLiteral("Invalid Textual expression: ");
const QString textTooLong =
    QStringLiteral("Text too long: the result would be longer than %1 characters").arg(KuiSeqVar::maxTextLength);
const QString textsTooLong =
    QStringLiteral("Text too long: the variables would hold more than %1 characters together")
        .arg(KuiSeqVar::maxTotalTextLength);

// Without a sequencer an expression sees no variables, and every count is 0. The empty list is
// static because a reference to it is returned.
const QList<KuiSeqVar>& sequencerVariables(const IKuiSequencer* sequencer)
{
    static const QList<KuiSeqVar> none;
    return sequencer != nullptr ? sequencer->variables() : none;
}

const KuiSeqVarIndex& sequencerIndex(const IKuiSequencer* sequencer)
{
    static const KuiSeqVarIndex none;
    return sequencer != nullptr ? sequencer->variableIndex() : none;
}

std::atomic<quint64> variablesGivenToParsers{0};

int countOf(const IKuiSequencer* sequencer, t_ObjectType type)
{
    return sequencer != nullptr ? sequencer->dataWindowCount(type) : 0;
}

// Six significant digits, so a number loses precision on its way into a text: 1234567 becomes
// "1.23457e+06", while 0.5 stays "0.5".
QString numberText(double value)
{
    return QString::number(value, 'g', 6);
}

// The result takes the sign of a, and fractions are allowed: modulo(-7, 3) is -1 and modulo(5.5,
// 2) is 1.5.
double modulo(double a, double b)
{
    return std::fmod(a, b);
}
double floorOf(double v)
{
    return std::floor(v);
}
double ceilOf(double v)
{
    return std::ceil(v);
}
// Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
double roundOf(double v)
{
    return std::round(v);
}
// Drops the fraction, so it differs from floorOf below zero: -1.5 gives -1 here and -2 there.
double truncOf(double v)
{
    return std::trunc(v);
}
double power(double a, double b)
{
    return std::pow(a, b);
}

// An ASCII letter followed by ASCII letters, digits or underscores: "x_1" passes, while "_x", "1x"
// and an empty name do not. A Numeric variable with another kind of name is not bound to the
// parser.
bool isSymbolName(const QString& name)
{
    if (name.isEmpty() || !(name.at(0).isLetter() && name.at(0).unicode() < 128))
        return false;
    for (const QChar c : name) {
        const bool ascii = c.unicode() < 128;
        if (!ascii || !(c.isLetterOrNumber() || c == QLatin1Char('_')))
            return false;
    }
    return true;
}

// Every name the parser may look up as a variable in the (lowered) text. The parser reads a
// name as a whole run of name characters from where it stands; it stands inside such a run
// only after a number it has just read ("2x" is 2 then x). So the candidates are each run that
// starts with a letter, and the rest of a run from each letter that follows a digit.
QSet<QString> numericExprNameCandidates(const QString& text, const char* nameChars)
{
    const QString valid = QString::fromLatin1(nameChars);
    QSet<QString> names;
    int i = 0;
    while (i < text.size()) {
        if (!valid.contains(text.at(i))) {
            ++i;
            continue;
        }
        int end = i;
        while (end < text.size() && valid.contains(text.at(end)))
            ++end;
        // For "2x1y" the run is the whole text: "x" follows a digit and gives "x1y", "y" follows a
        // digit and gives "y". A candidate that names no variable costs one look-up and is then
        // skipped.
        for (int at = i; at < end; ++at) {
            const bool letter = text.at(at).isLetter();
            if (letter && (at == i || text.at(at - 1).isDigit()))
                names.insert(text.mid(at, end - at));
        }
        i = end;
    }
    return names;
}

// A lone "=" is an equality test, as in the usual expression syntax; the parser would take it
// as an assignment to the bound copy and give the assigned value instead.
QString equalityForLoneAssign(const QString& text)
{
    const QString pairing = QStringLiteral("=<>!:");
    QString out;
    out.reserve(text.size() + 8);
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        // "a=b" becomes "a==b". In "a==b" the first sign is followed by "=" and the second
        // preceded by it, so neither is doubled; "a<=b" and "a!=b" stay as they are because of the
        // character before the sign.
        const bool lone = c == QLatin1Char('=') && (i == 0 || !pairing.contains(text.at(i - 1))) &&
                          (i + 1 == text.size() || text.at(i + 1) != QLatin1Char('='));
        out += lone ? QStringLiteral("==") : QString(c);
    }
    return out;
}

// One numeric expression, prepared and parsed. Names are matched ignoring case, so the
// expression and the variable names are lowered before they reach the parser.
class NumericExpression
{
public:
    NumericExpression(const IKuiSequencer* sequencer, const QString& expression)
    {
        // Measured on the text as given, spaces included, before any work is done on it; a text of
        // exactly maxExpressionLength characters still passes.
        if (expression.size() > maxExpressionLength) {
            m_error = QString("Expression too long (more than %1 characters)").arg(maxExpressionLength);
            return;
        }
        QString text = expression;
        text.remove(QLatin1Char(' '));
        // The counts go in as digits: with three cube windows "@CubeCount*2" becomes "3*2". This
        // must come before toLower, after which the capitals in these names would no longer match.
        text.replace(cubeCountName, QString::number(countOf(sequencer, KObjectType::Cube)));
        text.replace(imageCountName, QString::number(countOf(sequencer, KObjectType::Image)));
        text.replace(graphCountName, QString::number(countOf(sequencer, KObjectType::Graph)));
        text = equalityForLoneAssign(text.toLower());

        try {
            // Drops the parser's own constants, so that only those defined further down are known.
            m_parser.ClearConst();
            // Ranks with "*" and "/" and groups from the left: 20%6%4 is (20%6)%4 = 2, where
            // grouping from the right would give 0.
            m_parser.DefineOprt("%", modulo, mu::prMUL_DIV, mu::oaLEFT);
            m_parser.DefineFun("floor", floorOf);
            m_parser.DefineFun("ceil", ceilOf);
            m_parser.DefineFun("round", roundOf);
            m_parser.DefineFun("trunc", truncOf);
            m_parser.DefineFun("pow", power);

            // Holds the parser's built-in functions as well as the five just defined, so a
            // variable called "sin" or "floor" is not bound and the name stays the function's.
            const mu::funmap_type& functions = m_parser.GetFunDef();
            const QList<KuiSeqVar>& variables = sequencerVariables(sequencer);
            const KuiSeqVarIndex& index = sequencerIndex(sequencer);
            // Only the variables the expression can name reach the parser, each found through
            // the list's index: a sequence of thousands of variables re-checks its expressions
            // after every change, and going over all of them each time made that cost grow
            // with their square. The first Numeric variable of a lowered name takes it, unless
            // the name is no symbol or a function's.
            const auto variableNamed = [&](const QString& name) -> const KuiSeqVar* {
                const int at = index.findNumericLowered(name);
                if (at < 0 || at >= variables.size() || !isSymbolName(name)
                    || functions.count(name.toStdString()) > 0)
                    return nullptr;
                return &variables.at(at);
            };
            const QSet<QString> named = numericExprNameCandidates(text, m_parser.ValidNameChars());
            const std::pair<const char*, double> constants[] = {
                {"pi", 3.141592653589793}, {"epsilon", 1e-10}, {"inf", std::numeric_limits<double>::infinity()}};
            // Asked of the variable list, not of the names in the text: a Numeric variable called
            // "epsilon" leaves pi defined but neither of the other two constants, even in an
            // expression that does not mention it.
            bool constantTaken[3] = {false, false, false};
            for (int c = 0; c < 3; ++c)
                constantTaken[c] = variableNamed(QLatin1String(constants[c].first)) != nullptr;
            std::vector<QString> names;
            for (const QString& name : named) {
                const KuiSeqVar* variable = variableNamed(name);
                if (variable == nullptr)
                    continue;
                names.push_back(name);
                // Pushed in step with names, so that the same i below pairs a name with its value.
                m_values.push_back(variable->getNumber());
            }
            variablesGivenToParsers.fetch_add(names.size(), std::memory_order_relaxed);
            // Bound to copies held here; the vector does not grow after this point.
            for (std::size_t i = 0; i < names.size(); ++i)
                m_parser.DefineVar(names[i].toStdString(), &m_values[i]);
            // A variable named like a constant hides it and the constants after it.
            for (int c = 0; c < 3; ++c) {
                if (constantTaken[c])
                    break;
                m_parser.DefineConst(constants[c].first, constants[c].second);
            }

            m_parser.SetExpr(text.toStdString());
            m_value = m_parser.Eval();
            // Known only after Eval, which gives the last of several values: "1,2" evaluates to 2
            // with two results and is refused. The comma in "pow(2,3)" separates arguments and
            // leaves one result.
            if (m_parser.GetNumResults() != 1) {
                m_error = QStringLiteral("An expression gives one value: no \",\" between values");
                return;
            }
            // Set last, so an expression that is too long, makes the parser throw or gives several
            // values leaves it false; value() is a result only when ok() is true.
            m_ok = true;
        } catch (const mu::Parser::exception_type& e) {
            m_error = QString::fromStdString(e.GetMsg()).trimmed();
        }
    }

    bool ok() const { return m_ok; }
    double value() const { return m_value; }
    QString error() const { return m_ok ? QStringLiteral("No Error") : m_error; }

private:
    mu::Parser m_parser;
    // The parser holds pointers into this vector, so it must stay alive and keep its size as long
    // as the parser evaluates.
    std::vector<double> m_values;
    double m_value = 0.0;
    bool m_ok = false;
    QString m_error;
};

// Both output pointers are optional: a null one is skipped, so callers can ask for the result
// alone.
void setOut(bool* ok, bool value)
{
    if (ok != nullptr)
        *ok = value;
}

void setOut(QString* error, const QString& text)
{
    if (error != nullptr)
        *error = text;
}

// The one exit for a failed evaluation. The variable it returns has no name and no text and only
// fills the return value, so callers must look at ok before using it.
KuiSeqVar failed(bool* ok, QString* error, const QString& text)
{
    setOut(ok, false);
    setOut(error, text);
    return KuiSeqVar(QString(), QString());
}

bool isCountName(const QString& term)
{
    return term == cubeCountName || term == imageCountName || term == graphCountName;
}

int countFor(const IKuiSequencer* sequencer, const QString& term)
{
    if (term == cubeCountName)
        return countOf(sequencer, KObjectType::Cube);
    if (term == imageCountName)
        return countOf(sequencer, KObjectType::Image);
    return countOf(sequencer, KObjectType::Graph);
}

// The last character must be the ")" that closes the term: "STR(1)*2" is not a numeric term. "STR"
// counts only in capitals.
bool isNumericTerm(const QString& term)
{
    return term.startsWith(strOpen) && term.endsWith(QLatin1Char(')')) && term.size() >= strOpen.size() + 1;
}

bool isLiteral(const QString& term)
{
    return term.startsWith(QLatin1Char('"')) && term.endsWith(QLatin1Char('"'));
}

QString literalText(const QString& term)
{
    // Takes off the two quotes: a term of five characters gives the three in the middle, and one
    // of two quotes gives an empty text.
    return term.size() >= 2 ? term.mid(1, term.size() - 2) : QString();
}

// The first variable whose name is exactly name, case included: the one a Variable Edition
// sets.
const KuiSeqVar* exactVariable(const IKuiSequencer* sequencer, const QString& name)
{
    const QList<KuiSeqVar>& variables = sequencerVariables(sequencer);
    const int at = sequencerIndex(sequencer).findExact(name);
    // A position past the end of the list counts as not found. The pointer leads into the
    // sequencer's own list, so it must not be kept across a change of that list.
    return at >= 0 && at < variables.size() ? &variables.at(at) : nullptr;
}

} // namespace

bool validateVariableExpression(const IKuiSequencer* sequencer, const QString& variableName,
                                const QString& expression, QString* error)
{
    // The type of the variable being set decides how the expression is read: "a+b" adds two
    // numbers for a Numeric variable and joins two texts for a Textual one.
    const KuiSeqVar* variable = exactVariable(sequencer, variableName);
    if (variable != nullptr) {
        return variable->getType() == KVarType::Textual ? validateTextualExpression(sequencer, expression, error)
                                                         : validateNumericExpression(sequencer, expression, error);
    }
    setOut(error, "Variable " + variableName + " doesn't exist");
    return false;
}

KuiSeqVar evaluateVariableExpression(const IKuiSequencer* sequencer, const QString& variableName,
                                     const QString& expression, bool* ok, QString* error)
{
    const KuiSeqVar* variable = exactVariable(sequencer, variableName);
    if (variable != nullptr) {
        return variable->getType() == KVarType::Textual
                   ? evaluateTextualExpression(sequencer, variable->getName(), expression, ok, error)
                   : evaluateNumericExpression(sequencer, variable->getName(), expression, ok, error);
    }
    setOut(ok, false);
    setOut(error, "Variable " + variableName + " doesn't exist");
    // Unlike the other failures, this one returns a variable that carries the requested name, so a
    // name in the result does not mean success.
    return KuiSeqVar(variableName, QString());
}

quint64 expressionVariablesGiven()
{
    return variablesGivenToParsers.load(std::memory_order_relaxed);
}

bool validateNumericExpression(const IKuiSequencer* sequencer, const QString& expression, QString* error)
{
    const NumericExpression parsed(sequencer, expression);
    // On success this writes "No Error", while evaluateNumericExpression clears the text. Callers
    // should go by the returned value, not by whether the error is empty.
    setOut(error, parsed.error());
    return parsed.ok();
}

KuiSeqVar evaluateNumericExpression(const IKuiSequencer* sequencer, const QString& name, const QString& expression,
                                    bool* ok, QString* error)
{
    const NumericExpression parsed(sequencer, expression);
    if (!parsed.ok())
        return failed(ok, error, parsed.error());
    setOut(ok, true);
    setOut(error, QString());
    return KuiSeqVar(name, parsed.value());
}

QStringList splitTextualExpression(const QString& expression)
{
    // One flag per character, set for each "+" that belongs to a numeric term and must not split
    // the text. In "STR(a+(b+c))+x" the depth goes 1, 2, 1, 0, so the first two signs are
    // protected and the last one splits: the terms are "STR(a+(b+c))" and "x".
    std::vector<bool> protectedPlus(static_cast<std::size_t>(expression.size()), false);
    // Each part after a "STR(" restarts at depth 1 and ends at its closing ")" or at the next
    // "STR(": one linear pass over the text.
    int start = expression.indexOf(strOpen);
    while (start >= 0) {
        const int partBegin = start + strOpen.size();
        const int next = expression.indexOf(strOpen, partBegin);
        const int partEnd = next >= 0 ? next : expression.size();
        int depth = 1;
        for (int i = partBegin; i < partEnd && depth > 0; ++i) {
            const QChar c = expression.at(i);
            if (c == QLatin1Char('('))
                ++depth;
            else if (c == QLatin1Char(')'))
                --depth;
            else if (c == QLatin1Char('+'))
                protectedPlus[static_cast<std::size_t>(i)] = true;
        }
        start = next;
    }
    QStringList terms;
    int termBegin = 0;
    for (int i = 0; i < expression.size(); ++i) {
        if (expression.at(i) == QLatin1Char('+') && !protectedPlus[static_cast<std::size_t>(i)]) {
            terms << expression.mid(termBegin, i - termBegin).trimmed();
            termBegin = i + 1;
        }
    }
    // The rest after the last splitting sign is added even when empty: an empty expression gives
    // one empty term, and "a+" gives "a" and an empty one. The list therefore has at least one
    // term.
    terms << expression.mid(termBegin).trimmed();
    return terms;
}

bool validateTextualExpression(const IKuiSequencer* sequencer, const QString& expression, QString* error)
{
    if (expression.size() > maxExpressionLength) {
        setOut(error, QString("Expression too long (more than %1 characters)").arg(maxExpressionLength));
        return false;
    }
    const KuiSeqVarIndex& index = sequencerIndex(sequencer);
    for (const QString& term : splitTextualExpression(expression)) {
        // The tests come in the same order as in evaluateTextualExpression and must stay so, or a
        // term could be checked as one thing and evaluated as another. A variable's name comes
        // first, so it hides a count or literal spelled the same way.
        if (index.find(term) >= 0 || isCountName(term))
            continue;
        if (isNumericTerm(term)) {
            // Cuts off "STR(" and the closing ")": "STR(2*3)" has 8 characters, so 8 - 4 - 1 = 3
            // are taken from position 4, giving "2*3".
            const QString inner = term.mid(strOpen.size(), term.size() - strOpen.size() - 1);
            if (!validateNumericExpression(sequencer, inner, error))
                return false;
            continue;
        }
        if (isLiteral(term))
            continue;
        setOut(error, invalidTextual + term);
        return false;
    }
    // The error is left as it was unless a numeric term wrote to it. The lengths of the texts are
    // not checked here, so a valid expression can still fail when evaluated.
    return true;
}

KuiSeqVar evaluateTextualExpression(const IKuiSequencer* sequencer, const QString& name, const QString& expression,
                                    bool* ok, QString* error)
{
    if (expression.size() > maxExpressionLength)
        return failed(ok, error, QString("Expression too long (more than %1 characters)").arg(maxExpressionLength));
    const QList<KuiSeqVar>& variables = sequencerVariables(sequencer);
    const KuiSeqVarIndex& variableIndex = sequencerIndex(sequencer);
    QString text;
    for (const QString& term : splitTextualExpression(expression)) {
        // The term is matched ignoring case, unlike the variable being set, which exactVariable
        // finds by its exact name.
        const int index = variableIndex.find(term);
        QString piece;
        if (index >= 0 && index < variables.size()) {
            const KuiSeqVar& variable = variables.at(index);
            // A variable of either type can be a term; a number is turned into text with six
            // significant digits.
            piece = variable.getType() == KVarType::Textual ? variable.getText() : numberText(variable.getNumber());
        } else if (isCountName(term)) {
            piece = QString::number(countFor(sequencer, term));
        } else if (isNumericTerm(term)) {
            const QString inner = term.mid(strOpen.size(), term.size() - strOpen.size() - 1);
            bool numericOk = false;
            QString numericError;
            // The name only fills the parameter; just the number of the result is read.
            const KuiSeqVar value = evaluateNumericExpression(sequencer, "DummyName", inner, &numericOk, &numericError);
            if (!numericOk)
                return failed(ok, error, invalidTextual + numericError);
            piece = numberText(value.getNumber());
        } else if (isLiteral(term)) {
            piece = literalText(term);
        } else {
            return failed(ok, error, invalidTextual + term);
        }
        // Checked before the text grows: a loop that doubles a text stops here, at the
        // bound, instead of filling the memory.
        if (piece.size() > KuiSeqVar::maxTextLength - text.size())
            return failed(ok, error, textTooLong);
        // The check above keeps text within maxTextLength, so the subtraction in it never goes
        // below zero on a later term.
        text += piece;
    }
    // The new text takes the place of the variable's own.
    const int target = variableIndex.find(name);
    const qint64 total = sequencer != nullptr ? sequencer->variablesTextLength() : 0;
    // With 100 characters in all, 30 of them in the variable being set, a new text of 50 is judged
    // as 70 + 50 = 120. When the name is not in the list nothing is subtracted, and the new text
    // counts in full.
    const qint64 others = total - (target >= 0 && target < variables.size() ? variables.at(target).getText().size() : 0);
    if (others + text.size() > KuiSeqVar::maxTotalTextLength)
        return failed(ok, error, textsTooLong);
    setOut(ok, true);
    setOut(error, QString());
    return KuiSeqVar(name, text);
}

QString expressionErrorMarkup(const QString& error)
{
    // Escaped because an error can quote the expression: the "<" in "a<b" would otherwise be read
    // as the start of a tag.
    return "<font color='red'>" + error.toHtmlEscaped() + "</font>";
}
