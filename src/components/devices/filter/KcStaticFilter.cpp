/*
 * Adds a wheel slot and a centre wavelength to the common filter data. The public constructor
 * delegates to the protected one with its own type code, so the fields are set in one place.
 */
#include "KcStaticFilter.h"

KcStaticFilter::KcStaticFilter(const QString& name, int slot, double fwhm, double wavelength,
                               const KcFilterRegistration& registration)
    : KcStaticFilter(name, slot, fwhm, wavelength, registration, FilterStatic)
{
}

KcStaticFilter::KcStaticFilter(const QString& name, int slot, double fwhm, double wavelength,
                               const KcFilterRegistration& registration, int type)
    : KcAbstractFilter(name, fwhm, registration, type), m_slot(slot), m_wavelength(wavelength)
{
}

KcStaticFilter::~KcStaticFilter() = default;
