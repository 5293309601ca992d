#ifndef KRECTIFYSUPPORT_H
#define KRECTIFYSUPPORT_H

// What the rectification (KcProcCubeRectify) reads from a cube's metadata, whatever its pixel
// type: the wavelength each pixel of a plane receives, and the grid of output wavelengths with
// the grating serving each; internal.

#include "util/KError.h"

#include <QString>
#include <QVector>

#include <limits>

class KcCube;

namespace KRectifySupport {

// Logs a failure of the rectification at a fixed line, as its main source's wherever the code
// that meets it lies: log readers match those lines.
void logAtLine(const QString& message, int line);

// The map of one plane, row-major, through a transmission or a reflexion grating, or by the
// "Type" of the plane's grating: 0, or -1 (logged).
KError transmissionMap(const KcCube* cube, int plane, QVector<double>* map);
KError reflexionMap(const KcCube* cube, int plane, QVector<double>* map);
KError wavelengthMapOf(const KcCube* cube, int plane, QVector<double>* map);

// The lowest and the highest wavelength a plane's pixels receive (NaN left aside: infinity and
// -infinity when every pixel has NaN), and whether any pixel has NaN.
struct WavelengthRange
{
    double lowest = std::numeric_limits<double>::infinity();
    double highest = -std::numeric_limits<double>::infinity();
    bool anyNaN = false;
};

// The range of one plane's map without making the map; nothing is logged.
KError wavelengthRangeOf(const KcCube* cube, int plane, WavelengthRange& range);

// The output wavelengths (ascending) and, for each, the identifier of the grating whose range
// holds it (empty when none does): 0, or -1. logged false: the failures are not logged.
KError outputWavelengthsOf(const KcCube* cube, QVector<double>& grid, QVector<QString>& gratings,
                           bool logged = true);

} // namespace KRectifySupport

#endif // KRECTIFYSUPPORT_H
