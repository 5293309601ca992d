#ifndef KSTRICTNUMBER_H
#define KSTRICTNUMBER_H

#include <QString>
#include <QVariant>

// Numbers read from description files and operation values: the whole text (blanks around it
// allowed, C locale) must be the number. An empty text, trailing letters, or a value that is not
// finite is no number: false, and the output untouched. Never a silent 0.
bool parseFiniteDouble(const QString& text, double* value);
bool parseStrictInt(const QString& text, int* value);
// A variant holding a number, or a text that is one, as a finite double; false otherwise
// (an invalid variant, a text that is no number, NaN or an infinity).
bool variantToFiniteDouble(const QVariant& variant, double* value);

#endif // KSTRICTNUMBER_H
