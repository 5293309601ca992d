/*
 * Checks a flat field's maps for their length against a detector and for gains or offsets that are
 * not finite.
 */
#include "KcCameraFlatField.h"

#include <algorithm>
#include <cmath>

bool KcCameraFlatField::fitsSensor(const QSize& sensor) const
{
    // Negative sizes must go first: -1 x -1 would multiply to 1 pixel.
    if (!isLoadable() || m_size != sensor)
        return false;
    const qint64 pixels = qint64(m_size.width()) * qint64(m_size.height());
    return m_gain.size() == pixels && m_offset.size() == pixels && m_badPixels.size() == pixels;
}

int KcCameraFlatField::firstNonFinitePixel() const
{
    // The shorter map sets the limit, so maps of unequal length are not read past their end.
    const int n = std::min(m_gain.size(), m_offset.size());
    for (int j = 0; j < n; ++j) {
        if (!std::isfinite(m_gain[j]) || !std::isfinite(m_offset[j]))
            return j;
    }
    return -1;
}
