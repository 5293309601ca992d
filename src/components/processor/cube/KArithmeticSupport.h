#ifndef KARITHMETICSUPPORT_H
#define KARITHMETICSUPPORT_H

// Rules shared by the arithmetic kernels and drivers (KcProcCubeArithmetic); internal.

#include "processor/image/KReductionPixel.h"
#include "util/KError.h"

#include <QSize>
#include <QString>
#include <QtGlobal>

namespace KArithmeticSupport {

// True for the codes 0 to 12; any other code is logged ("Unknown arithmetic operation %1").
bool checkOperation(int operation);

// True when count pixels are what a size announces (width x height, both non-negative).
inline bool pixelsMatchSize(qint64 count, const QSize& size)
{
    return size.width() >= 0 && size.height() >= 0 && count == qint64(size.width()) * qint64(size.height());
}

// Bytes one thread takes for the table of the results of a value (see imageOpValue) on a
// plane of `pixels` pixels of sourceType into outputType (KDataType codes): the table, which
// the thread keeps for its next plane, and the pixel values it is made from; 0 when the plane
// is computed without one.
qint64 valueTableBytes(int sourceType, int outputType, int operation, double value, qint64 pixels);

// The "Value" text of a history entry: 'g' format, 6 significant digits.
inline QString valueText(double value)
{
    return QString::number(value, 'g', 6);
}

// A double result into a pixel type, the rule of the arithmetic: truncation toward zero
// into integers, never saturating (NaN and values beyond 32 bits give -2147483648, whose low
// 16 bits are 0), the nearest float, a double as it is: the rule of the smoothing filters
// and of the reduction kernels, in the latter's branch-free form, which vectorises.
template <typename T>
inline T toResult(double v)
{
    return KReductionPixel::fromReal<T>(v);
}

} // namespace KArithmeticSupport

#endif // KARITHMETICSUPPORT_H
