/*
 * Tells whether a flat field's gain, offset and bad-pixel maps each hold one value per sensor
 * pixel.
 */
#include "KcCameraFlatField.h"

bool KcCameraFlatField::fitsSensor(const QSize& sensor) const
{
    if (!isLoadable() || m_size != sensor)
        return false;
    const qint64 pixels = qint64(m_size.width()) * qint64(m_size.height());
    return m_gain.size() == pixels && m_offset.size() == pixels && m_badPixels.size() == pixels;
}
