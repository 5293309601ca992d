/*
 * Subtracts reciprocal wavelengths: laser 500 and wavelength 1000 give 0.001 x 10^7 = 10000.
 */
#include "util/number/KRamanShift.h"

KError wavelengthToWavenumber(double wavelength, double* wavenumber, double laserWavelength)
{
    *wavenumber = (1.0 / laserWavelength - 1.0 / wavelength) * 10000000.0;
    return KErr::Ok;
}
