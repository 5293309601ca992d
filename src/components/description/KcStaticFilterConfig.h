#ifndef KCSTATICFILTERCONFIG_H
#define KCSTATICFILTERCONFIG_H

#include "KcAbstractFilter.h"

#include <QString>

// One fixed filter of a static filter wheel as its description lists it: a band-pass filter,
// or the broadband position, which has no band (its FWHM and wavelength are -1). The wheel's
// filter objects are made from these by the device layer.
struct KcStaticFilterConfig {
    QString name;             // "FilterName", by which the wheel selects it
    int slot = 0;             // "Slot": the wheel position holding it
    double fwhm = 0.0;        // "FWHM", nm
    double wavelength = 0.0;  // "Wavelength", centre, nm
    bool broadband = false;   // a "BroadBandStaticFilter" element
    KcFilterRegistration registration;
};

#endif // KCSTATICFILTERCONFIG_H
