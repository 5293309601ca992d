/*
 * Formats and parses numbers with streams pinned to the classic locale or with a plain digit loop,
 * so a change of the global locale cannot alter the wire text. The functions share no state. Those
 * that can fail accept a null result pointer when only the check is wanted.
 */
#include "KdWireFormat.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cctype>
#include <cstdlib>
#include <locale>
#include <sstream>

std::string kdFormatFixed(double value, int decimals)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(decimals < 0 ? 0 : decimals);
    out << value;
    return out.str();
}

bool kdParseInt(const std::string& text, int* value, int base)
{
    std::size_t i = 0;
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n'))
        ++i;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // The prefix is skipped only when a hex digit follows it: "0x1F" gives 31, while "0xg" stops
    // after the leading 0 and gives 0.
    if (base == 16 && i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')
        && i + 2 < text.size() && std::isxdigit(static_cast<unsigned char>(text[i + 2])))
        i += 2;
    long long magnitude = 0;
    bool any = false;
    for (; i < text.size(); ++i) {
        const char c = text[i];
        int digit;
        if (c >= '0' && c <= '9')
            digit = c - '0';
        else if (base == 16 && c >= 'a' && c <= 'f')
            digit = c - 'a' + 10;
        else if (base == 16 && c >= 'A' && c <= 'F')
            digit = c - 'A' + 10;
        else
            break;
        magnitude = magnitude * base + digit;
        any = true;
        // Checking after each digit keeps the next multiplication within a long long. One more
        // than INT_MAX passes here for the sake of INT_MIN: "-2147483648" is accepted by the range
        // test below, "2147483648" is not.
        if (magnitude > static_cast<long long>(INT_MAX) + 1)
            return false;
    }
    if (!any)
        return false;
    const long long signedValue = negative ? -magnitude : magnitude;
    if (signedValue > INT_MAX || signedValue < INT_MIN)
        return false;
    if (value)
        *value = static_cast<int>(signedValue);
    return true;
}

bool kdParseDouble(const std::string& text, double* value)
{
    std::istringstream in(text);
    in.imbue(std::locale::classic());
    double v = 0.0;
    in >> v;
    if (in.fail())
        return false;
    if (value)
        *value = v;
    return true;
}

bool kdRoundHalfUp(double value, int* result)
{
    if (!std::isfinite(value))
        return false;
    const double rounded = std::floor(value + 0.5);
    // Tested while still a double, since converting an out-of-range double to int is undefined.
    if (rounded < static_cast<double>(INT_MIN) || rounded > static_cast<double>(INT_MAX))
        return false;
    if (result)
        *result = static_cast<int>(rounded);
    return true;
}
