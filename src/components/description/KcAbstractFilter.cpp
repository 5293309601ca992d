/*
 * Stores the values common to optical filters and translates type codes to names and back through
 * one table, so both directions use the same spelling.
 */
#include "KcAbstractFilter.h"

namespace {
const QMap<int, QString>& filterTypeNames()
{
    // Built on the first call, so it is ready even for code that runs during static
    // initialisation.
    static const QMap<int, QString> names = {
        {FilterTransmission, QStringLiteral("Transmission")},
        {FilterReflexion, QStringLiteral("Reflexion")},
        {FilterBroadband, QStringLiteral("Broadband")},
        {FilterStatic, QStringLiteral("Static Filter")},
        {FilterStaticBroadband, QStringLiteral("Static Filter Broadband")},
    };
    return names;
}
}

KcAbstractFilter::KcAbstractFilter(const QString& name, double fwhm, const KcFilterRegistration& registration,
                                   int type)
    : QObject(nullptr), m_name(name), m_type(type), m_fwhm(fwhm), m_registration(registration)
{
}

KcAbstractFilter::~KcAbstractFilter() = default;

QString KcAbstractFilter::typeToString(int type)
{
    return filterTypeNames().value(type);
}

int KcAbstractFilter::typeFromString(const QString& name, bool* ok)
{
    const QMap<int, QString>& names = filterTypeNames();
    // Walks the table in code order; names must stay distinct, or the lowest code would hide the
    // others.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value() == name) {
            if (ok)
                *ok = true;
            return it.key();
        }
    }
    if (ok)
        *ok = false;
    return 0;
}
