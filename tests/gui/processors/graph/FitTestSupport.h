#ifndef FITTESTSUPPORT_H
#define FITTESTSUPPORT_H

#include "data/KcSpectrum.h"

#include <cmath>

namespace fittest {

// A Gaussian peak at 450 of FWHM 40 and height 100 over an offset of 10, sampled every 5
// from 300 to 600 (61 points), named "lamp".
inline KcSpectrumPtr peak()
{
    QVector<QPointF> points;
    const double w = 40 / 1.66510922232;
    for (double x = 300; x <= 600; x += 5)
        points << QPointF(x, 100 * std::exp(-std::pow((x - 450) / w, 2)) + 10);
    auto spectrum = KcSpectrumPtr::create(points);
    spectrum->setName("lamp");
    return spectrum;
}

} // namespace fittest

#endif // FITTESTSUPPORT_H
