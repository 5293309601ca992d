#ifndef KCSTATICFILTERBB_H
#define KCSTATICFILTERBB_H

#include "KcStaticFilter.h"

// The broadband (open) position of a static filter wheel: no band, so its FWHM and its
// wavelength are both -1 (type "Static Filter Broadband").
class KcStaticFilterBb : public KcStaticFilter
{
    Q_OBJECT
public:
    KcStaticFilterBb(const QString& name, int slot, const KcFilterRegistration& registration);
    ~KcStaticFilterBb() override;
};

#endif // KCSTATICFILTERBB_H
