#ifndef KCGRATINGFACTORY_H
#define KCGRATINGFACTORY_H

#include "description/KcGratingDescription.h"

#include <QSharedPointer>

class KcAbstractFilter;
class KcGrating;

// Builds the grating a description's "Grating" element describes: a reflection grating
// with its coefficients or a transmission grating with its period. 0 with the new grating
// (owned by the caller) in *out; -3, logged and nothing built, when the values cannot make
// a working grating (a zero or non-finite period, numbers that are not finite, no
// coefficients, a zero factor, unordered ranges, a calibration step that is not positive).
int createGrating(const KcGratingElement& element, KcGrating** out);

// The same as the factory the description reader takes; null when refused.
QSharedPointer<KcAbstractFilter> makeGrating(const KcGratingElement& element);

#endif // KCGRATINGFACTORY_H
