#ifndef KIMAGEREDUCE_H
#define KIMAGEREDUCE_H

#include <QPoint>
#include <QSize>
#include <QVector>

template <typename T>
class KcImageT;

// The rectangle enclosing a pixel selection, both extreme pixels included: topLeft is the
// smallest column and row, size spans to the largest. An empty selection is refused
// ("reduceImage : Empty Selection", -1) with topLeft and size untouched; else 0.
int selectionBoundingBox(QVector<QPoint> selection, QPoint& topLeft, QSize& size);

// 0 when a rectangle of width by height has pixels; -1, logged ("reduceImage : null roi
// size"), when its width or height is 0. Negative sizes are left to the callers' own checks.
int checkRegionNotEmpty(int width, int height);

// Copies the rectangle of columns x .. x + width - 1 and rows y .. y + height - 1 of source
// into target, converted to Dst by the reduction kernels' rule. The target gets the pixels,
// the size (width, height) and a copy of the source's per-image metadata; its general
// metadata and path stay. A zero width or height gives an empty image. Returns 0, or -1
// (logged, target untouched) for a rectangle that is negative or leaves the image, or a
// source whose pixels do not fill its size. Instantiated for the 16 pairs of quint16,
// qint32, float and double.
template <typename Src, typename Dst>
int reduceImage(const KcImageT<Src>& source, KcImageT<Dst>& target, int x, int y, int width, int height);

// The same rectangle binned by blocks of binningX columns by binningY rows, starting at (x, y):
// each block becomes the mean of its pixels (summed row by row, left to right, in double),
// converted to Dst. Columns and rows that do not fill a whole block are dropped, and may lie
// outside the image. Binning 1 by 1 is the plain crop. Otherwise refused (-1, logged): a zero
// factor ("reduceImage : null binning"), a zero width or height ("reduceImage : null roi
// size"), negative numbers or a kept part outside the image (the size message).
template <typename Src, typename Dst>
int reduceImage(const KcImageT<Src>& source, KcImageT<Dst>& target, int binningX, int binningY, int x, int y,
                int width, int height);

// Bytes the binning of one plane of sourceType (a KDataType code) takes beside the result: a
// row of block sums as wide as the result; none for the plain crop.
qint64 reduceImageWorkingBytes(int sourceType, int binningX, int binningY, int width);

#endif // KIMAGEREDUCE_H
