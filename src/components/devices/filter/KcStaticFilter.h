#ifndef KCSTATICFILTER_H
#define KCSTATICFILTER_H

#include "util/KcAbstractFilter.h"

// A fixed filter of a static filter wheel: its slot on the wheel (the controller's
// position number) and its centre wavelength (nm; -1 for a broadband filter).
class KcStaticFilter : public KcAbstractFilter
{
    Q_OBJECT
public:
    KcStaticFilter(const QString& name, double fwhm, const KcFilterRegistration& registration, int type, int slot,
                   double wavelength);
    ~KcStaticFilter() override;

    int getSlot() const { return m_slot; }
    double getWavelength() const { return m_wavelength; }

private:
    int m_slot;
    double m_wavelength;
};

#endif // KCSTATICFILTER_H
