/*
 * Checks typed number text and applies a backspace to it.
 */
#include "KuiNumberTextCheck.h"

#include <algorithm>

bool isAcceptableNumberText(const QString& text, int decimals, double minimum, double maximum)
{
    if (text.isEmpty())
        return true;
    bool ok = false;
    // With no decimals "1.0" is refused, since toInt takes no point.
    const double value = decimals > 0 ? text.toDouble(&ok) : double(text.toInt(&ok, 10));
    if (!ok)
        return false;
    if (decimals > 0) {
        int separator = text.indexOf(QLatin1Char('.'));
        if (separator < 0)
            separator = text.indexOf(QLatin1Char(','));
        // With decimals 2, "1.234" gives 1 < 5 - 2 - 1 and is refused; "1.23" gives 1 < 1 and
        // passes.
        if (separator >= 0 && separator < text.length() - decimals - 1)
            return false;
    }
    if (value < minimum || value > maximum)
        return false;
    // The conversions skip surrounding blanks, so those need this test.
    return text == text.trimmed();
}

bool dropCharacterBeforeCursor(QString& text, int& cursor)
{
    if (text.isEmpty())
        return false;
    cursor = std::clamp(cursor, 0, text.length());
    if (cursor == 0) {
        text.remove(0, 1);
        return true;
    }
    text.remove(cursor - 1, 1);
    --cursor;
    return true;
}
