#ifndef KDWIREFORMAT_H
#define KDWIREFORMAT_H

#include <string>

// Numbers on instrument wires are written and read in the C locale, whatever the
// user's locale: "." as the decimal point, no grouping.

// Fixed notation with the given number of decimals ("%.*f" in the C locale).
std::string kdFormatFixed(double value, int decimals);
// Reads a leading integer as "%d" (base 10) or "%x" (base 16) would: leading blanks,
// an optional sign, digits; what follows is ignored. False, and *value untouched,
// when there is no number or it does not fit an int.
bool kdParseInt(const std::string& text, int* value, int base = 10);
// Reads a leading real number as "%lf" would; false, *value untouched, when none.
bool kdParseDouble(const std::string& text, double* value);
// Nearest integer with halves rounded upward (2.5 -> 3, -2.5 -> -2); false when the
// value is not finite or the result does not fit an int.
bool kdRoundHalfUp(double value, int* result);

#endif // KDWIREFORMAT_H
