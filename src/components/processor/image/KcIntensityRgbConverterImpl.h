#ifndef KCINTENSITYRGBCONVERTERIMPL_H
#define KCINTENSITYRGBCONVERTERIMPL_H

#include "KcIntensityRgbConverter.h"

// The converter of every image feeder. Not thread-safe: its sample buffers and lookup
// table are shared between calls, so its owner serialises every call.
class KcIntensityRgbConverterImpl : public KcIntensityRgbConverter
{
public:
    KcIntensityRgbConverterImpl();
    ~KcIntensityRgbConverterImpl() override;

    void convert(const QVector<double>& values, int width, int height, QImage& target, float* lower,
                 float* upper) override;
    void convert(const QVector<float>& values, int width, int height, QImage& target, float* lower,
                 float* upper) override;
    void convert(const QVector<int>& values, int width, int height, QImage& target, int* lower,
                 int* upper) override;
    void convert(const QVector<unsigned short>& values, int width, int height, QImage& target, int* lower,
                 int* upper) override;

    void setColorMap(int id) override;
    int getColorMap() const override { return colorMapId; }
    void setRelativeScale(double fraction) override;
    void setCubeScope(KcCubeCPtr cube) override;
    void setAbsoluteScale(float a, float b) override;
    void setAbsoluteScale(int a, int b) override;

    // Relative bounds of count values keeping the given fraction: at most sampleLimit
    // evenly spread samples, then two rank selections. False (and a log line) when
    // nothing can be computed; the bounds are then not written.
    bool computeRelativeRange(const unsigned short* values, int available, int count, double fraction,
                              int* lower, int* upper);
    bool computeRelativeRange(const int* values, int available, int count, double fraction, int* lower,
                              int* upper);
    bool computeRelativeRange(const float* values, int available, int count, double fraction, float* lower,
                              float* upper);
    bool computeRelativeRange(const double* values, int available, int count, double fraction, double* lower,
                              double* upper);

    // Relative bounds over a whole cube (at most 1,000,000 samples in all).
    void computeCubeRange(const KcCubeCPtr& cube);

    // Fills the 16-bit lookup table for a colour map between two integer bounds (nothing to do
    // when it already holds that map between those bounds).
    void buildLookupTable(int id, int lower, int upper);

    // State, for the owner's display and for tests.
    bool isAbsolute() const { return absoluteFlag == 1; }
    bool isCubeScope() const { return cubeScopeFlag == 1; }
    double relativeScale() const { return relativeFraction; }
    int integerLower() const { return intLower; }
    int integerUpper() const { return intUpper; }
    float floatLowerBound() const { return floatLower; }
    float floatUpperBound() const { return floatUpper; }
    int sampleLimit() const { return sampleCountLimit; }
    const QVector<QRgb>& lookupTable() const { return lut; }

    // A picture the memory cannot hold ends a conversion with std::bad_alloc, as the program's
    // own allocations do (QImage itself only becomes a null picture, with no pixels to write).
    // While one RefusedPictures lives, every picture a conversion writes is such a null
    // picture; for the tests, one at a time.
    static bool refusedPictures();
    class RefusedPictures
    {
    public:
        RefusedPictures();
        ~RefusedPictures();
        RefusedPictures(const RefusedPictures&) = delete;
        RefusedPictures& operator=(const RefusedPictures&) = delete;
    };

private:
    const QVector<QRgb>& colorTable() const;
    template <typename T, typename B>
    bool relativeRange(const T* values, int available, int count, double fraction, QVector<T>& buffer,
                       B* lower, B* upper);
    // Bounds of one conversion: the stored ones, or in per-image relative mode those of the
    // image. -1 for values that do not fill width x height (logged), 1 when relative bounds
    // were computed, else 0.
    template <typename T, typename B>
    int conversionBounds(const QVector<T>& values, int width, int height, B* lower, B* upper);
    template <typename T>
    void convertInteger(const T* values, int width, int height, QImage& target, int lower, int upper);
    template <typename T>
    void convertFloating(const T* values, int width, int height, QImage& target, double lower, double upper,
                         bool equalBounds, double factor);
    template <typename T, typename B>
    void cubeRangeOf(const KcCube* cube, B* lower, B* upper);

    int absoluteFlag = 1;
    int cubeScopeFlag = 0;
    double relativeFraction = 0.99;
    int intLower = 0;
    int intUpper = 65535;
    float floatLower = 0.0f;
    float floatUpper = 65535.0f;
    int sampleCountLimit = 1000000;
    int colorMapId = Gray;
    QVector<unsigned short> samplesU16;
    QVector<int> samplesI32;
    QVector<float> samplesF32;
    QVector<double> samplesF64;
    QVector<QRgb> lut;
    // What lut holds: colour map and bounds (lutBuilt false until it is filled).
    bool lutBuilt = false;
    int lutId = Gray;
    int lutLower = 0;
    int lutUpper = 0;
};

#endif // KCINTENSITYRGBCONVERTERIMPL_H
