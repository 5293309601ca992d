#ifndef KCSTATICFILTER_H
#define KCSTATICFILTER_H

#include "description/KcAbstractFilter.h"

// A fixed filter of a static filter wheel: its slot on the wheel (the controller's
// position number) and its centre wavelength (nm; -1 for a broadband filter).
class KcStaticFilter : public KcAbstractFilter
{
    Q_OBJECT
public:
    // A band-pass filter (type "Static Filter").
    KcStaticFilter(const QString& name, int slot, double fwhm, double wavelength,
                   const KcFilterRegistration& registration);
    ~KcStaticFilter() override;

    int getSlot() const { return m_slot; }
    double getWavelength() const { return m_wavelength; }

protected:
    // For subclasses: the same with their own type code.
    KcStaticFilter(const QString& name, int slot, double fwhm, double wavelength,
                   const KcFilterRegistration& registration, int type);

private:
    int m_slot;
    double m_wavelength;
};

#endif // KCSTATICFILTER_H
