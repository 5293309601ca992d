#ifndef KCIMAGERACQ_H
#define KCIMAGERACQ_H

#include "data/KPixelBuffer.h"
#include "system/acquisition/KcSystemAcq.h"

#include <QList>
#include <QPointF>
#include <QSharedPointer>
#include <QSize>
#include <QString>
#include <QVector>

class IKcProxyFilter;
class KcCube;
class KcImageInfo;
class KcProxyCamera;
class KcProxyImager;
class QTimer;

// Base of the hyperspectral cube acquisitions of an imager (a camera behind a tunable
// filter): the imager with its camera and filter, the plan (one wavelength and one exposure
// time per plane, and the wavelength step), the working lists a kind derives from the plan at
// its start, the device settings kept for the end, the progress counters, the bounded wait for
// the filter and the imager's part of the cube metadata. Wavelengths in nm, times in s.
//
// Every kind puts back at its end, whatever the outcome, the filter's filtering flag, angle
// and filtering mode and the camera's exposure time that it read at its start.
class KcImagerAcq : public KcSystemAcq
{
    Q_OBJECT
public:
    explicit KcImagerAcq(QSharedPointer<KcProxyImager> imager);
    ~KcImagerAcq() override;

    // The plan: x the wavelength, y the exposure time, in acquisition order, and the step.
    // The plan is checked at the start: an empty plan or a step that is not a positive
    // number ends the run in error before any device is touched.
    virtual void setAcquisitionPoints(const QList<QPointF>& points, double step);
    virtual QList<QPointF> acquisitionPoints() const;
    double step() const { return m_step; }

    // Builds a plan from start towards stop (either direction) with every point at the same
    // exposure time; each position is computed from the start, and a last position equal to
    // stop up to rounding is kept. Empty for a step that is not positive (start != stop) or
    // for values that are not numbers.
    static QList<QPointF> makePlan(double start, double stop, double step, double exposure);

    // Cube metadata of the imager: the camera's own keys in place of those of the system
    // information, the plan's first and last wavelengths and step, then the base's keys.
    void fillCubeInfo() override;
    // The kind's keys: "Cube/AcqMode", "Cube/FixedTimeExposure" (1 when every exposure time
    // equals the next one), then the imager's (fillCubeInfo).
    void fillKindCubeInfo(const QString& acqMode, const QList<double>& exposureTimes);

    // The range a cube cut short holds of a plan from planFirst to planLast (either
    // direction), from the wavelengths of its planes: first and last are the plan's part
    // those planes reach, in the plan's direction (the plan's first wavelength and the
    // farthest one reached). Planes beyond the plan's range (the gradient's) count only when
    // no plane lies inside it; then first and last are the planes' own extremes. False for no
    // plane (nothing written).
    static bool heldWavelengthRange(double planFirst, double planLast, const QList<double>& held, double& first,
                                    double& last);

    // Longest wait for the filter's motor, on the instrument clock.
    static constexpr int kFilterWaitTimeoutMs = 10000;
    // Longest wait for a requested frame beyond its exposure, in real time (the frame comes
    // through the event loop, where no instrument clock runs).
    static constexpr int kFrameTimeoutMs = 30000;
    // The wait beyond the exposure for this acquisition (before its start).
    void setFrameTimeoutMs(int ms) { m_frameTimeoutMs = qMax(1, ms); }

public slots:
    virtual void slotImage(KError error, QVector<KCamData> frame, QSize size) = 0;

protected:
    // Requests the next plane (stepped kinds) or refills the filter's trajectory (fast kinds).
    virtual void nextStep() = 0;
    // The kind's end: the result handed over, the settings restored, the finished signal.
    virtual void endRun() = 0;

    // A frame is awaited: when none has come within the exposure plus kFrameTimeoutMs, the
    // run fails with the message. Rearming restarts the wait; the end disarms it.
    void armFrameWatchdog(double exposureSeconds, const QString& failure);
    void disarmFrameWatchdog();
    // Counts the exposure as started, asks the camera for one frame and arms the frame wait;
    // a refused request fails the run with requestFailure, an abort ends it as aborted, and
    // in both cases the run is ended here.
    void requestFrame(double exposureSeconds, const QString& requestFailure, const QString& noFrame);

    // "System not defined." without imager, camera or filter; a refused plan. True when the
    // run may go on (otherwise the state and message are set).
    bool checkSystemAndPlan(const QString& emptyPlanMessage);
    // Polls the filter's motor until it stopped at its target, pausing 1 ms on the clock
    // between queries, testing the abort flag and giving up after kFilterWaitTimeoutMs; then
    // reads the angle into reached (when given). 0, the failing code, KErr::Aborted, or -9
    // for the time limit.
    int waitForFilter(double* reached);
    // Before the step of index among count: an abort or the end of the plan ends the run (a
    // step past the end fails it first). True when the step may go on.
    bool stepMayGoOn(int index, int count);
    // Replaces the camera keys of a context map by the camera's own.
    void useCameraContext(QMap<QString, QVariant>& map) const;
    // waitForFilter, then the abort test; false (the run aborted, or failed with "Cannot
    // reach target filter position (wavelength = %1 nm).") when the run must end.
    bool reachFilter(double wavelength);
    // The stepped kinds' plane i: the camera's exposure time set when it differs from the
    // previous plane's, the filter waited for, the frame asked for. False when the run has
    // ended here (failed or aborted).
    bool requestWorkingPlane(int i);
    // The result cast to a cube; null after a logged line when there is none.
    QSharedPointer<KcCube> cube() const;
    // Stores one frame as the next plane with its metadata; the plane's size must match the
    // frame. 0, -1 without a cube (after "Data cube is not initialized ..."), -2 refused.
    int storePlane(const QVector<KCamData>& frame, const QSize& size, const KcImageInfo& info, double wavelength);
    // The same with the kind's own failure messages (the plane named by its filter, say).
    int storePlane(const QVector<KCamData>& frame, const QSize& size, const KcImageInfo& info,
                   const QString& notInitialized, const QString& refused);
    // The plane keys every imager kind writes: "Wavelength", "TimeExposure", "Angle",
    // "Timestamp" and, when the filter lists the working filter, "GratingID".
    void fillPlaneInfo(KcImageInfo& info, double wavelength, double exposure, double angle,
                       const QString& workingFilter);
    // Reads the settings the end puts back; each read that fails is simply not restored.
    void saveDeviceSettings();
    // Empties the working lists and counters of a previous run.
    void resetRun();
    // Saves the filtering mode, then extends the working lists for the gradient and names
    // their filters. False after "Cannot get filter state" or "Cannot get wavelentghs vector
    // to cover gradient.".
    bool coverWorkingPlan();
    // The start's memory check, made once the kind knows how many planes its run will really
    // make (its working plan, gradient and lead-in included) and before any device moves:
    // every plane's memory made beforehand, with the camera's frames in flight and
    // workingBytes beside them (KcCameraAcqSupport::reserveFramesForRun), or the run failed
    // with the refusal (or aborted meanwhile). A run that does not go on has changed no
    // device: the settings read so far are not put back. True when it goes on; the kind's end
    // releases planeMemory.
    bool reservePlanes(int planes, qint64 workingBytes = 0);
    // Filtering on, the first working filter, the move to the first working wavelength. False
    // after "Cannot set filter at the first wavelength (%1 nm; the filter's range is %2 to
    // %3 nm)" (the range left out when the filter cannot tell it).
    bool moveToFirstWorkingWavelength();
    // The level-2 line of the run's duration, "<what> lasted %1 ms [first : step : last]";
    // restart restarts the clock.
    void logDuration(const QString& what, bool restart);
    // The level-3 line of one frame: its number, the count, its code, the time since the start;
    // nothing for a number beyond the count.
    void logFrame(int number, int count, KError error) const;
    // Stops listening to the camera's frames, ends a video and a trajectory trigger of this
    // run, then puts back what saveDeviceSettings read (results ignored).
    void restoreSettings() override;
    // "Cube/LowerWavelength" and "Cube/UpperWavelength" of a cube cut short, when the kind
    // wrote them: the part of the plan its planes hold (heldWavelengthRange), so that the
    // range never promises planes the cube does not have.
    void describeHeldPlanes(KcCube& cube) override;

    QSharedPointer<KcProxyImager> imager;
    QSharedPointer<KcProxyCamera> camera;
    QSharedPointer<IKcProxyFilter> filter;

    double m_step = 0.0;
    QList<double> planWavelengths;
    QList<double> workingWavelengths;
    QList<double> planExposureTimes;
    QList<double> workingExposureTimes;
    QList<QString> workingFilters;
    double firstWavelength = 0.0;
    double lastWavelength = 0.0;

    // Settings read at the start; each flag says whether its value is to be restored.
    double savedAngle = 0.0;
    bool savedFiltering = true;
    QString savedFilteringMode;
    double savedExposureTime = 0.0;
    bool hasSavedAngle = false;
    bool hasSavedFiltering = false;
    bool hasSavedFilteringMode = false;
    bool hasSavedExposureTime = false;

    // Set by the sweep kinds when this run started the camera's video or the filter's
    // trajectory trigger; restoreSettings stops the one and switches the other off.
    bool videoRunning = false;
    bool triggerSet = false;

    // The run's hold on the memory made for its planes before its first device move.
    KPixelBuffer::KeptBlockReservation planeMemory;

    double laserWavelength = -1.0;
    double reachedAngle = 0.0;
    double progressDone = 0.0;
    double progressTotal = 0.0;

private slots:
    void slotFrameTimeout();

private:
    // Created in the acquisition thread at the first arming.
    QTimer* m_frameTimer = nullptr;
    QString m_frameFailure;
    int m_frameTimeoutMs = kFrameTimeoutMs;
};

#endif // KCIMAGERACQ_H
