#ifndef KCPROCCUBEARITHMETIC_H
#define KCPROCCUBEARITHMETIC_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"
#include "util/KError.h"

#include <QString>

class QThreadPool;
template <typename T>
class KcCubeT;
template <typename T>
class KcImageT;

// Operation codes of the two-operand arithmetic, shared by the processor, its drivers and
// its kernels. a is the first operand's value, b the second's.
namespace KArithmeticOp {
enum : int {
    Add = 0,       // a + b
    Subtract = 1,  // a - b
    Multiply = 2,  // a * b
    Divide = 3,    // a / b
    Power = 4,     // a to the power b
    Min = 5,       // the smaller of a and b
    Max = 6,       // the larger of a and b
    Average = 7,   // (a + b) * 0.5
    Distance = 8,  // |a - b|
    Less = 9,      // 1 where a < b, else 0
    Greater = 10,  // 1 where a > b, else 0
    Equal = 11,    // 1 where a == b, else 0
    Concatenate = 12 // the planes of the first cube, then those of the second
};
}

// Name of an operation code ("Add", ..., "<", ">", "==", "Concatenate"), which also names
// the processing-history entries; a null string for any code outside 0 to 12.
QString arithmeticOperationName(int operation);

// Image with one value: every pixel p (as a double) combined with value in double precision
// and converted into Dst (truncation toward zero into integers, the low 16 bits of the 32-bit
// truncation into 16 bits, -2147483648 for NaN and values beyond 32 bits; nearest float).
// Min and Max compare the pixel and the value after both were converted into Dst; the
// comparisons compare p with value in double and store 1 or 0. The result takes the
// source's size, per-image record and metadata, and a history entry named after the
// operation with the parameter "Value" (the value as text, 'g', 6 digits).
// 0; -1 (logged) for a missing image, a code outside 0 to 12, or a source whose pixel
// count is not its width times its height. Code 12 gives a plane of zeros. With a pool the
// rows are shared among its threads.
template <typename Src, typename Dst>
KError imageOpValue(const KcImageT<Src>* source, KcImageT<Dst>* result, int operation, double value,
                    QThreadPool* pool = nullptr);

// Image with image, pixel by pixel. Add, Subtract, Multiply, Divide, Min, Max and Average
// convert both pixels into Dst first and compute in Dst's arithmetic (16-bit results wrap
// modulo 65536, 32-bit results modulo 2^32, float results are computed in double and rounded
// once); a divisor that converts to 0 gives 0. Power and Distance compute from the pixels'
// own values in double and convert the outcome; the comparisons compare the pixels' own
// values exactly. The result takes the first image's size, per-image record and metadata,
// and a history entry named after the operation with the parameter "Image" (the second
// image's file name, when it has one).
// 0; -1 (logged) for images of different sizes ("Cannot operate images with different
// sizes"), pixel counts that do not match the sizes, a missing image or a code outside 0 to
// 12 (the result untouched). Code 12 gives a plane of zeros.
template <typename Src1, typename Src2, typename Dst>
KError imageOpImage(const KcImageT<Src1>* first, KcImageT<Dst>* result, int operation, const KcImageT<Src2>* second,
                    QThreadPool* pool = nullptr);

// Arithmetic between a cube (an image window's data is a one-plane cube) and a constant, a
// spectrum or a second cube, into a new cube of the chosen pixel type (0 unsigned 16-bit,
// 1 signed 32-bit, 2 float, 3 double), delivered with sigProcessDone.
//
// The drivers are members because they report progress and poll the abort flag of the
// processor. Their instances (16 + 16 + 64 + 64) are compiled once, in
// KcProcCubeArithmetic.cpp; the kernels' in their own translation units.
class KcProcCubeArithmetic : public KcProcessor
{
    Q_OBJECT

public:
    // Cube with a constant.
    KcProcCubeArithmetic(KcCubeCPtr cube, int outputType, int operation, double value);
    // Cube with a spectrum: each plane takes one value of the spectrum (see processSpectrum).
    KcProcCubeArithmetic(KcCubeCPtr cube, int outputType, int operation, KcSpectrumCPtr spectrum);
    // Cube with a cube, planes paired by the key: "Index" by position, any other text by
    // the nearest value of that per-image key.
    KcProcCubeArithmetic(KcCubeCPtr cube, int outputType, int operation, KcCubeCPtr secondCube, QString key);
    // Stops a running thread and waits for it before the operands are released.
    ~KcProcCubeArithmetic() override;

    // Every driver emits progress 0, then i / n after plane i was appended, then 1; polls the
    // abort flag after each plane (-1000, the planes so far kept); copies the source's
    // metadata and file path into the result; writes one history entry at the end of a
    // successful run. Failures are logged and give -1; the planes appended so far stay.

    // Every plane with the constant. Refuses Divide by 0 ("Cannot divide by zero"),
    // Concatenate and codes outside 0 to 12 before writing anything. History: "Value".
    template <typename Src, typename Dst>
    KError processValue(const KcCubeT<Src>* source, KcCubeT<Dst>* result, int operation, double value);

    // Every plane with one value of the spectrum: the point of the plane's index when the
    // spectrum's "Plot/XAxis/Key" is "Index" or absent, else the point whose x is nearest to
    // the plane's value of that per-image key. History: "Spectrum" (the spectrum's name).
    template <typename Src, typename Dst>
    KError processSpectrum(const KcCubeT<Src>* source, KcCubeT<Dst>* result, int operation,
                           const KcSpectrum* spectrum);

    // Every plane of first with its matched plane of second (KcPlaneMatcher); operation 12
    // hands the cubes to concatenateCubes. History: "Cube" (second's file name).
    template <typename Src1, typename Src2, typename Dst>
    KError processCube(const KcCubeT<Src1>* first, KcCubeT<Dst>* result, int operation, const KcCubeT<Src2>* second,
                       QString key);

    // The planes of first, then those of second, each converted into Dst as the unary
    // Duplicate converts, into result, which first takes first's metadata and file path (no
    // history entry). Progress k / (m + n) after the k-th plane appended. Planes of another
    // size than the first plane are refused (-1, logged) before any plane is appended: a cube
    // holds one plane size.
    template <typename Src1, typename Src2, typename Dst>
    KError concatenateCubes(const KcCubeT<Src1>* first, const KcCubeT<Src2>* second, KcCubeT<Dst>* result);

    // What concatenating first and second into a cube of outputType takes: the pixels of the
    // planes it converts (a plane of the output type's own is shared with its cube, not
    // copied) and the joined cube's plane records.
    static qint64 concatenationBytes(const KcCube* first, const KcCube* second, int outputType);

protected:
    void process() override;
    // A concatenation counts what it copies and its records here (concatenationBytes): its
    // result may share every pixel with the operands.
    qint64 resultBytes() const override;
    // The plane records, and the tables of a value on large 16-bit planes in each thread that
    // computes planes.
    qint64 workingBytes() const override;
    // The pixels of the result's largest plane, for the window that shows it.
    qint64 resultPlanePixels() const override;

private:
    enum class Mode { Constant, Spectrum, Cube };

    KcCubeCPtr cube;
    int outputType;
    KcCubeCPtr secondCube;
    KcSpectrumCPtr spectrum;
    double value;
    QString key;
    int operation;
    Mode mode;
};

#endif // KCPROCCUBEARITHMETIC_H
