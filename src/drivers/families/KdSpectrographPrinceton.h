#ifndef KDSPECTROGRAPHPRINCETON_H
#define KDSPECTROGRAPHPRINCETON_H

#include "KdExport.h"

#include <list>
#include <string>
#include <vector>

// A grating spectrograph: grating turret, exit-mirror diverter, wavelength drive.
// Out-pointers may be null when the value is not wanted.
// The class is visible outside the library: it has a default member of its own, so its type
// information lives here, and the spectrograph device's calls through it need it (the
// undefined-behaviour sanitizer checks the dynamic type of every such call).
class KD_EXPORT KdSpectrographPrinceton
{
public:
    virtual ~KdSpectrographPrinceton() = default;
    virtual int close() = 0;
    virtual int open() = 0;
    virtual int getGratings(std::vector<std::string>* names) = 0;
    virtual int getGrating(std::string* name) = 0;
    virtual int setGrating(const std::string& name) = 0;
    virtual int getExitMirror(int* mirror) = 0;
    virtual int setExitMirror(int mirror) = 0;
    virtual int getWavelength(double* nm) = 0;
    virtual int setWavelength(double nm) = 0;
    virtual int getModel(std::string* model) = 0;
    virtual int getSerialNumber(std::string* serial) = 0;
    // The number at the start of a grating name ("600 g/mm BLZ=..."), 0 when none.
    virtual int getGrooveDensity(const std::string& grating, double* density);
    virtual int setGratingAdjust(const std::string& grating, int value) = 0;
    virtual int setGratingOffset(const std::string& grating, int value) = 0;
};

// Position of the name in the list, or -1.
int kdFindGrating(const std::vector<std::string>& gratings, const std::string& name);

namespace KdSpectrographPrincetonFactory {
// "Virtual" (SerialNumber="...", GratingName="..." each, Wavelength="..." where it starts, 0
// without; -1 for one that is no number) or "SP2300i" (SerialNumber="...").
// 0, or -1 for an unknown type or a null out-pointer.
KD_EXPORT int create(const std::string& type, const std::list<std::string>& parameters,
                     KdSpectrographPrinceton** spectrograph);
KD_EXPORT void destroy(KdSpectrographPrinceton* spectrograph);
}

#endif // KDSPECTROGRAPHPRINCETON_H
