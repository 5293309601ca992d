#ifndef KCPROCFLATFIELD_H
#define KCPROCFLATFIELD_H

#include "data/KcCube.h"
#include "data/KcFlatFieldData.h"
#include "processor/KcProcessor.h"

#include <QMutex>
#include <QVector>

#include <atomic>
#include <functional>
#include <vector>

// Computes, from a cube of unsigned 16-bit flat images of one camera (first half at a low
// illumination level, second half at a higher one), a per-pixel gain and offset that make
// every pixel respond like the median pixel, and a bad-pixel map that names for each pixel
// failing a gain, offset or linearity test the nearest good pixel that replaces it.
//
// The flat-field map is computed once per processor; every later run computes only the
// bad-pixel map with the current thresholds. Each run ends with sigDone and a newly
// allocated result that belongs to the receiver.
class KcProcFlatField : public KcProcessor
{
    Q_OBJECT
public:
    KcProcFlatField(KcCubeCPtr cube, double gainThreshold, double offsetThreshold, double noiseThreshold);
    ~KcProcFlatField() override;

    // What the bad-pixel pass answers when the thresholds changed while it ran: a code of its
    // own, so that no failure of the cube (-4, an image missing) is ever taken for it and
    // retried without end. Never reported by sigDone.
    static constexpr KError ThresholdsChanged = -20;
    // The images' two halves do not differ beyond their noise at the median pixel: every
    // gain would be 0 / 0 or a ratio of noise, and a camera corrected with them reads 0.
    static constexpr KError LevelsNotSeparated = -21;

    // Note the order: gain, noise, offset. Safe from any thread; a run that is going on
    // computes the bad-pixel map again with these thresholds before it reports.
    void setBadPixelThresholds(double gain, double noise, double offset);

    // The replacement of every pixel flagged bad: the first good pixel met at growing
    // distance k = 1, 2 ... testing below, right, above and left in that order (right and
    // left along the linear index, so across row ends); its own index when it is good or
    // when there is no good pixel at all. Linear in the pixel count whatever the share of
    // bad pixels. Large maps are cut into bands of rows searched on every core, so aborted
    // is polled once a row from several threads at once; false when it stopped the pass.
    static bool findReplacementPixels(const std::vector<char>& bad, int width, int* replacement,
                                      const std::function<bool()>& aborted);

    // The flat-field map computed in the calling thread while the processor's thread does not
    // run: shows before anything else whether the images can give a flat field at all, and
    // the runs that follow reuse the map. 0, or the code a run would report.
    KError computeFlatFieldMap();
    // Why the last computation failed, in words a user can act on; empty after a success.
    QString failureReason() const;

signals:
    void sigDone(KError result, KcFlatFieldData* maps);

protected:
    void process() override;
    void emitFailureDone(KError code) override;
    // The six maps of the result; once the flat-field map is done, those a bad-pixel pass
    // writes again (copied when an earlier result still holds them).
    qint64 resultBytes() const override;
    // Beside the maps: the correlations and the largest of the stages' own working memory.
    qint64 workingBytes() const override;

private slots:
    // A threshold change that came too late for the run that just ended starts a new one.
    void slotRunFinished();

private:
    struct Thresholds
    {
        double gain;
        double offset;
        double noise;
    };

    Thresholds thresholds() const;
    bool procFlatField(const Thresholds& t);
    KError initGeometry();
    void allocateMaps();
    // Geometry, buffers and the flat-field map, each once.
    KError ensureFlatFieldMap();
    KError createFlatField();
    void setFailureReason(const QString& text);
    KError computeBadPixelMap(const Thresholds& t);
    KcFlatFieldData* makeResult() const;

    KcCubeCPtr cube;
    mutable QMutex thresholdMutex;
    Thresholds current;
    QString reason; // under thresholdMutex
    QVector<float> gainMap, offsetMap;
    QVector<float> gainScore, offsetScore, noiseScore;
    bool flatFieldDone = false;
    bool geometryKnown = false;
    std::atomic<bool> thresholdsChanged{false};
    std::atomic<int> lastResult{0};
    int width = 0, height = 0, pixelCount = 0, imageCount = 0;
    QVector<double> correlation;
    double medianCorrelation = 0.0;
    double statisticA = 0.0; // median abs(offset) once the map is done
    double statisticB = 0.0; // median abs(gain - 1) once the map is done
    QVector<int> replacementMap;
};

#endif // KCPROCFLATFIELD_H
