#ifndef KRAMANSHIFT_H
#define KRAMANSHIFT_H

#include "util/KError.h"

// Raman shift in cm^-1 of a wavelength seen under a laser, both in nanometres:
// (1 / laserWavelength - 1 / wavelength) x 10^7. Always 0; the arguments are not tested (a
// zero wavelength gives an infinity, as the division does). The Raman filter proxies and the
// cube processors share this one conversion.
KError wavelengthToWavenumber(double wavelength, double* wavenumber, double laserWavelength);

#endif // KRAMANSHIFT_H
