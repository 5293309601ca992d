#ifndef KIMAGEUNARYOP_H
#define KIMAGEUNARYOP_H

#include "util/KError.h"

#include <QString>
#include <QtGlobal>

template <typename T>
class KcImageT;
class QThreadPool;

// Code of a per-pixel unary operation: 0 Duplicate (conversion to the output type only),
// 1 Opposite, 2 Inverse, 3 Square, 4 square root, 5 Log10, 6 10^x, 7 Absolute.
typedef int t_UnaryOperation;

namespace KUnaryOp {
constexpr t_UnaryOperation Duplicate = 0;
constexpr t_UnaryOperation Opposite = 1;
constexpr t_UnaryOperation Inverse = 2;
constexpr t_UnaryOperation Square = 3;
constexpr t_UnaryOperation SquareRoot = 4;
constexpr t_UnaryOperation Log10 = 5;
constexpr t_UnaryOperation PowerOfTen = 6;
constexpr t_UnaryOperation Absolute = 7;
}

// History name of an operation ("Duplicate", "Opposite", ...); a null string for the square
// root and for every code outside 0 to 7, which therefore leave no history entry.
QString unaryOperationName(int operation);

// Applies one unary operation to every pixel of source into result, of pixel type Dst:
// result gets as many pixels as the source, the source's size and per-image metadata, and a
// copy of the source's general metadata plus the operation's history entry (when it has a
// name). Values the output type cannot hold follow the program's conversion rule for the
// reduction kernels (truncation toward zero to 32 bits, INT_MIN for NaN, infinities and
// values beyond; unsigned 16-bit keeps the low 16 bits). An unknown code gives an all-zero
// image. Always returns 0. Instantiated for the 16 pairs of quint16, qint32, float, double.
// With a pool, whole rows of the plane are shared out over its threads and the calling
// thread; a large 16-bit plane takes the costly operations (Inverse, square root, Log10, 10^x)
// from a table of the 65536 results made by the same loop. Either way every pixel is the same.
// Log10 and 10^x use the C library's vector routines: integer and float results are those of
// the scalar log10 and pow(10, x) bit for bit; double results are within 4 ulp of the exact
// value (the scalar functions' within 2), the same on every run of one processor.
template <typename Src, typename Dst>
KError imageUnaryOp(const KcImageT<Src>& source, KcImageT<Dst>& result, int operation,
                    QThreadPool* pool = nullptr);

// Bytes one thread takes for the table of an operation on a plane of `pixels` pixels of
// sourceType into outputType (KDataType codes): the table, kept by the thread for the next
// plane, and the values it is made from; 0 when the plane is computed without one.
qint64 unaryTableBytes(int sourceType, int outputType, int operation, qint64 pixels);

// The per-pixel loop itself, on raw buffers of count elements (distinct buffers); an
// unknown code writes nothing. Same instances as imageUnaryOp.
template <typename Src, typename Dst>
void unaryPixels(const Src* source, Dst* destination, qint64 count, int operation);

#endif // KIMAGEUNARYOP_H
