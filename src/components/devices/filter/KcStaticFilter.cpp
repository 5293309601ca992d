#include "KcStaticFilter.h"

KcStaticFilter::KcStaticFilter(const QString& name, double fwhm, const KcFilterRegistration& registration, int type,
                               int slot, double wavelength)
    : KcAbstractFilter(name, fwhm, registration, type), m_slot(slot), m_wavelength(wavelength)
{
}

KcStaticFilter::~KcStaticFilter() = default;
