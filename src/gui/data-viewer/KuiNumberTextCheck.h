#ifndef KUINUMBERTEXTCHECK_H
#define KUINUMBERTEXTCHECK_H

#include <QString>

// Whether a typed number text is acceptable: it parses (C locale; as a double when decimals > 0,
// else as a base-10 int), has at most `decimals` characters after its first "." (or first ","),
// lies within [minimum, maximum] and has no leading or trailing blank. Empty text is acceptable.
bool isAcceptableNumberText(const QString& text, int decimals, double minimum, double maximum);

// Removes the character before the cursor (the first one when the cursor stands at the start)
// and moves the cursor back. Returns false only for an empty text.
bool dropCharacterBeforeCursor(QString& text, int& cursor);

#endif // KUINUMBERTEXTCHECK_H
