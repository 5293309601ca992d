#ifndef KCSCALEDATA_H
#define KCSCALEDATA_H

#include "data/KDataTypes.h"

#include <QObject>

// What automatic scaling looks at: the image shown or the whole cube.
enum ScaleScope_t : int { ScaleScopeImage = 0, ScaleScopeCube = 1 };

// Model behind the intensity scale of one image viewer window: scale mode (0 relative,
// 1 absolute), scope, relative fraction, absolute display values with the range and decimals
// the scale widget accepts, the image last shown and the histogram settings. It holds values
// and signals their changes; it computes nothing and clamps nothing (the range and relative
// bounds only guide the widget's input checks). Used in the GUI thread only.
class KcScaleData : public QObject
{
    Q_OBJECT

public:
    KcScaleData();
    // Same values and the same image pointer, but the display decimals at their defaults
    // (absolute 0, relative 2); no parent, no signal connections. Used for snapshots.
    KcScaleData(const KcScaleData& other);
    KcScaleData& operator=(const KcScaleData&) = delete;
    ~KcScaleData() override;

    int getScaleMode() const { return scaleMode; }
    // Emits sigScaleModeChanged only when the mode changes.
    void setScaleMode(int mode);

    ScaleScope_t getScaleScope() const { return scaleScope; }
    // Emits sigScaleScopeChanged only when the scope changes.
    void setScaleScope(ScaleScope_t scope);

    double getRelativeScale() const { return relativeScale; }
    // Stores the value as given and always emits sigRelativeScaleChanged.
    void setRelativeScale(double scale);
    double getRelativeMinimum() const { return relativeMinimum; }
    double getRelativeMaximum() const { return relativeMaximum; }
    double getRelativeDecimals() const { return relativeDecimals; }

    double getAbsoluteMin() const { return absoluteMin; }
    double getAbsoluteMax() const { return absoluteMax; }
    // Each keeps min <= max by swapping with the other bound when needed, then always
    // emits sigAbsoluteScaleChanged.
    void setAbsoluteMin(double value);
    void setAbsoluteMax(double value);
    // Both bounds in either order; always emits sigAbsoluteScaleChanged.
    void setAbsoluteScale(double a, double b);

    double getAbsoluteRangeMin() const { return absoluteRangeMin; }
    double getAbsoluteRangeMax() const { return absoluteRangeMax; }
    // Stored in the order passed, without reordering.
    void setAbsoluteRange(double min, double max);
    double getAbsoluteDecimals() const { return absoluteDecimals; }
    void setAbsoluteDecimals(int decimals) { absoluteDecimals = decimals; }

    KcImageCPtr getData() const { return data; }
    // Always emits sigDataUpdated, even for the same image.
    void setData(KcImageCPtr image);

    bool isScopeEnabled() const { return scopeEnabled; }
    void setScopeEnabled(bool enabled) { scopeEnabled = enabled; }

    bool isHistogramAutoRange() const { return histogramAutoRange; }
    void setHistogramAutoRange(bool autoRange) { histogramAutoRange = autoRange; }
    double getHistogramMin() const { return histogramMin; }
    double getHistogramMax() const { return histogramMax; }
    void setHistogramMin(double value) { histogramMin = value; }
    void setHistogramMax(double value) { histogramMax = value; }
    // 0 linear, 1 logarithmic.
    int getHistogramYScale() const { return histogramYScale; }
    void setHistogramYScale(int yScale) { histogramYScale = yScale; }

signals:
    void sigDataUpdated();
    void sigScaleModeChanged();
    void sigScaleScopeChanged();
    void sigRelativeScaleChanged();
    void sigAbsoluteScaleChanged();

private:
    int scaleMode = 0;
    ScaleScope_t scaleScope = ScaleScopeImage;
    double relativeScale = 0.0;
    double absoluteMin = 0.0;
    double absoluteMax = 65535.0;
    double absoluteRangeMin = 0.0;
    double absoluteRangeMax = 65535.0;
    double relativeMinimum = 0.0;
    double relativeMaximum = 0.9999; // 99.99 per cent: a fraction of 1 would leave nothing to scale
    int absoluteDecimals = 0;
    int relativeDecimals = 2;
    KcImageCPtr data;
    bool scopeEnabled = false;
    bool histogramAutoRange = true;
    double histogramMin = 0.0;
    double histogramMax = 65535.0;
    int histogramYScale = 0;
};

#endif // KCSCALEDATA_H
