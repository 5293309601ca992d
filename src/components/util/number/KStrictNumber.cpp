/*
 * Turns text and variants into numbers through one strict C locale, writing the output last, after
 * the checks have passed. A null output pointer is allowed and turns a call into a plain test.
 */
#include "KStrictNumber.h"

#include <QLocale>

#include <cmath>

namespace {
// The C locale without digit grouping: "1,5" is no number.
QLocale wireLocale()
{
    QLocale locale = QLocale::c();
    locale.setNumberOptions(QLocale::RejectGroupSeparator);
    return locale;
}
} // namespace

bool parseFiniteDouble(const QString& text, double* value)
{
    bool ok = false;
    const double parsed = wireLocale().toDouble(text.trimmed(), &ok);
    // The C locale reads "inf" and "nan" as valid doubles, so ok alone is not enough.
    if (!ok || !std::isfinite(parsed))
        return false;
    if (value)
        *value = parsed;
    return true;
}

bool parseStrictInt(const QString& text, int* value)
{
    bool ok = false;
    const int parsed = wireLocale().toInt(text.trimmed(), &ok);
    if (!ok)
        return false;
    if (value)
        *value = parsed;
    return true;
}

bool variantToFiniteDouble(const QVariant& variant, double* value)
{
    if (!variant.isValid())
        return false;
    // Text takes the strict parser, so the same trimming and separator rules hold for both entry
    // points.
    if (variant.userType() == QMetaType::QString)
        return parseFiniteDouble(variant.toString(), value);
    if (!variant.canConvert<double>())
        return false;
    bool ok = false;
    const double parsed = variant.toDouble(&ok);
    if (!ok || !std::isfinite(parsed))
        return false;
    if (value)
        *value = parsed;
    return true;
}
