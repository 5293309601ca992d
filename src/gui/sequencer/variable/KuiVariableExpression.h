#ifndef KUIVARIABLEEXPRESSION_H
#define KUIVARIABLEEXPRESSION_H

#include "KuiSeqVar.h"

#include <QString>
#include <QStringList>

class IKuiSequencer;

// Expressions that give a sequence variable a new value. A Numeric variable takes a numeric
// expression over the Numeric variables; a Textual variable takes terms joined by "+": quoted
// literals, variables, "STR(" numeric expression ")" and the counts "@CubeCount",
// "@ImageCount" and "@GraphCount" (open data windows). They read the variables at the moment
// of the call and never change them. Error and success arguments are optional (null: not
// wanted). Error texts are plain text: show them through expressionErrorMarkup. A textual
// result longer than KuiSeqVar::maxTextLength fails, and is never built beyond it; so does one
// that would take the texts of all the variables together past KuiSeqVar::maxTotalTextLength.

// Longest expression accepted, in characters: an expression read from a file is bounded.
constexpr int maxExpressionLength = 4096;

bool validateVariableExpression(const IKuiSequencer* sequencer, const QString& variableName,
                                const QString& expression, QString* error = nullptr);
KuiSeqVar evaluateVariableExpression(const IKuiSequencer* sequencer, const QString& variableName,
                                     const QString& expression, bool* ok = nullptr, QString* error = nullptr);

// On success the error text is "No Error".
bool validateNumericExpression(const IKuiSequencer* sequencer, const QString& expression, QString* error = nullptr);
KuiSeqVar evaluateNumericExpression(const IKuiSequencer* sequencer, const QString& name, const QString& expression,
                                    bool* ok = nullptr, QString* error = nullptr);

bool validateTextualExpression(const IKuiSequencer* sequencer, const QString& expression, QString* error = nullptr);
KuiSeqVar evaluateTextualExpression(const IKuiSequencer* sequencer, const QString& name, const QString& expression,
                                    bool* ok = nullptr, QString* error = nullptr);

// The trimmed terms of a textual expression; a "+" inside a "STR(" ... ")" group does not split.
QStringList splitTextualExpression(const QString& expression);

// How many variables the numeric expressions' parsers have been given since the start of the
// program: only those an expression names, a count for tests that check how the work grows.
quint64 expressionVariablesGiven();

// An error text as the red rich text of a message display, its own characters escaped so
// that a name or term taken from a file shows as typed and never as markup.
QString expressionErrorMarkup(const QString& error);

#endif // KUIVARIABLEEXPRESSION_H
