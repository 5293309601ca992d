#ifndef KIMAGEROTATE_H
#define KIMAGEROTATE_H

#include "util/KError.h"

#include <QVector>

template <typename T>
class KcImageT;

// Quarter turns and flips of images. An angle is 0, 90, 180 or 270 degrees, a quarter turn
// being clockwise as the image is displayed (row 0 at the top); the flip reverses the row
// order of the turned image. A horizontal mirror is (180, flip), upside down is (0, flip).
// Source pixel (x, y) of a W x H image goes to (column, row):
//   (0)   (x, y)            (0, flip)   (x, H-1-y)
//   (90)  (H-1-y, x)        (90, flip)  (H-1-y, W-1-x)
//   (180) (W-1-x, H-1-y)    (180, flip) (W-1-x, y)
//   (270) (y, W-1-x)        (270, flip) (y, x)
// 90 and 270 give an H x W image. Pixels are moved as they are, whatever their type.

// Writes the turned (and flipped) copy of the width x height buffer source into destination
// (a distinct buffer of as many elements) and sets outWidth and outHeight. Any other angle
// writes nothing, neither the buffer nor the sizes. Instantiated for quint16, qint32, float
// and double.
template <typename T>
void transformImageBuffer(const T* source, int width, int height, T* destination, int& outWidth, int& outHeight,
                          int angle, bool flip);

// The same, a quarter turn of a large buffer on up to `threads` threads (0: KParallelBlocks'
// count), each turning a band of source rows; other turns and small buffers go on the calling
// thread alone. For frames turned one at a time, where one thread cannot keep up with the
// camera.
template <typename T>
void transformImageBufferParallel(const T* source, int width, int height, T* destination, int& outWidth,
                                  int& outHeight, int angle, bool flip, int threads = 0);

// The same for a whole image: destination gets the turned pixels, the turned size and a copy
// of the source's per-image metadata; its general metadata, path and name are not touched.
// An angle outside the four gives a 0 x 0 size with the source's count of zero pixels.
// Returns 0, or -1 (logged, destination untouched) when the source's pixel count does not
// match its size, which would make the kernel read past the pixels.
template <typename T>
KError rotateImage(const KcImageT<T>& source, KcImageT<T>& destination, int angle, bool flip);

// Coefficients (ascending powers) of p(a - x) for the polynomial p given by coefficients:
// used when an axis calibration must follow a reversed pixel order. Fewer than two
// coefficients are returned unchanged.
QVector<double> reflectPolynomial(QVector<double> coefficients, double a);

#endif // KIMAGEROTATE_H
