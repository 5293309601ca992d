#ifndef KCSIMULATEDCAMERA_H
#define KCSIMULATEDCAMERA_H

#include "KcCameraImpl.h"
#include "devices/KcSimulatedBench.h"

#include <QMutex>
#include <QSharedPointer>
#include <QWaitCondition>

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

// The camera of vendor 10 ("VirtualCam"): a camera without hardware, with its own thread,
// whose exposures take their time on the instrument clock (KdClock, virtual in the tests).
// The program loads it from its plug-in folder like any vendor's camera; tests may also
// create it directly.
//
// Scene. Each exposure of t milliseconds asks its simulated bench (the system's, set with
// setBench; KcSimulatedBench::instance() otherwise) what it sees (KcSimulatedBench::exposure)
// as the exposure ends: a signal per class of the scene (KcSimulatedScene), per detector column,
// or per class and column. For the unbinned detector pixel (x, y) of a W x H sensor, with s that
// signal for the pixel's class (KcSimulatedScene::classAt) and column:
//   signal      s' = floor(min(s, 65535))
//   pixel       u(x, y) = min(65535, 100 + ((x + 3 y) mod 16) + s' + chart(x, y))
// (100 is the dark level, the second term a fixed pattern that makes every orientation
// recognisable), chart the bench's focus chart, floor(A (0.5 + 0.25 q4 (g(x) + g(y)))),
// g = 1, 0, -1, 0 repeating (g(0) = 1), 0 without one.
// A bench with live effects (a connected system's) adds to u the frame's noise,
// trunc(n(k, x, y) code(s') / 128) with n a fixed table of normal draws times 32 (within
// +-127), k the frame number and code(s') = min(255, round(4 sqrt(s' + 4))), kept within
// 0..65535, and, on frames of the scene (not on a spectrum of one signal per column), draws
// the frame number's low 12 bits in the bottom-left corner (KcSimulatedScene::counterSide): a
// set bit is 100 + 0.8 m, a clear one 100 + 0.08 m, m the frame's largest signal (at least
// 100), each plus the fixed pattern.
// Flat-field correction, when on, acts on u per detector pixel i before binning:
// the bad-pixel replacement (when on) takes u of the pixel the map names, then the value is
// gain[i] u + offset[i], rounded to the nearest integer and kept within 0..65535.
// The camera calls the bench's exposureStarted before each exposure and exposureEnded once
// its frame is made, so devices on the trigger line move with the frames.
// A binned frame of the region R with binning (bw, bh) has (R.width / bw) x (R.height / bh)
// pixels; pixel (i, j) is the sum of u over the block starting at (R.left + i bw,
// R.top + j bh), saturated at 65535. In photon counting (averaging mode 2) with count c, c
// exposures are taken and each pixel gives the number of exposures in which its binned value
// reached countingThreshold (so c or 0 here). Mean averaging (mode 1) with count c takes c
// exposures per snapshot and the frame path emits their truncated mean.
// Readout: a camera described with a rotation is a detector mounted turned clockwise by it. It
// reads out the frame above turned by the same angle the other way (width and height swapped
// for 90 and 270), which the frame path's clockwise turn brings back upright: whatever the
// rotation, a user sees the scene as the unturned camera shows it, never mirrored (the
// vertical flip, a choice of the frame path, still turns it upside down). For 90, raw pixel
// (j, w - 1 - i) is the frame's pixel (i, j) of a w-wide frame; for 270, (h - 1 - j, i) of an
// h-high frame; for 180, (w - 1 - i, h - 1 - j).
//
// Video paces frames at a period of max(exposure, 1 ms) on the clock; getFrameRate gives its
// inverse. Triggers: "Internal", or "External", where each exposure waits for fireTrigger.
// The sensor cools toward the cooler target at 1 degree per second of clock time from 20
// degrees (and warms back to 20 with the cooler off); it is locked once at the target.
class KcSimulatedCamera : public KcCameraImpl
{
    Q_OBJECT

public:
    static constexpr int countingThreshold = 1000;
    static constexpr int darkLevel = 100;
    static constexpr double ambientTemperature = 20.0;

    // Result codes of this camera.
    enum Code {
        NotInitialized = -1,
        InvalidArgument = -2,
        Busy = -3,
        NotSupported = -4,
        // The system could not start the camera's thread (its memory or threads exhausted).
        ThreadNotStarted = -5,
    };

    KcSimulatedCamera();
    ~KcSimulatedCamera() override;

    // The detector size; only before initialize (default 640 x 512). The region becomes the
    // whole detector.
    KError setSensorSize(const QSize& size);
    // Releases one exposure waiting for an external trigger.
    void fireTrigger();
    // The bench whose scene the frames show (null: KcSimulatedBench::instance()); from the
    // next exposure on.
    void setBench(std::shared_ptr<KcSimulatedBench> bench);
    static constexpr double pixelPitchUm = 6.5;

    int initialize(QString& serialNumber) override;
    KError errorText(const KError& code, QString& text) override;
    QList<KcOperation> operations() override;
    QList<KcOperation> extendedOperations() override;
    KError execute(const KcOperation& operation) override;
    KError getValue(const QString& operation, QVariant& value) override;
    KError isAvailable(const QString& operation, bool& available) override;
    KError getDoubleRange(const QString& operation, double& min, double& max) override;
    KError getIntRange(const QString& operation, int& min, int& max) override;
    KError getDriverVersion(QString& version) override;
    KError getModel(QString& model) override;
    KError getSerialNumber(QString& serial) override;
    KError getSensorSize(QSize& size) override;
    KError getPixelSize(double& size) override;
    KError canReadTemperature(bool& can) override;
    KError getTemperature(double& degrees) override;
    KError getCoolerCapabilities(bool& hasTarget, bool& hasSwitch) override;
    KError getCoolerTargetRange(QPair<double, double>& range) override;
    KError getCoolerTarget(double& degrees) override;
    KError setCoolerTarget(double degrees) override;
    KError setCoolerOn(bool on) override;
    KError isCoolerOn(bool& on) override;
    KError isCoolerLocked(bool& locked) override;
    KError getBitDepths(QList<int>& depths) override;
    KError getBitDepth(int& depth) override;
    KError setBitDepth(int depth) override;
    KError hasDualReadoutSpeed(bool& dual) override;
    KError getReadoutSpeeds(QList<QPair<double, double>>& speeds) override;
    KError getReadoutSpeed(QPair<double, double>& speed) override;
    KError setReadoutSpeed(const QPair<double, double>& speed) override;
    KError getShutterModes(QList<int>& modes) override;
    KError getShutterMode(int& mode) override;
    KError setShutterMode(int mode) override;
    KError getDetectorModes(QStringList& modes) override;
    KError getDetectorMode(QString& mode) override;
    KError setDetectorMode(const QString& mode) override;
    KError hasGain(bool& has) override;
    KError getGainRange(QPair<int, int>& range) override;
    KError getGain(int& gain) override;
    KError setGain(int gain) override;
    KError hasOffset(bool& has) override;
    KError getOffsetRange(QPair<int, int>& range) override;
    KError getOffset(int& offset) override;
    KError setOffset(int offset) override;
    KError getTriggers(QStringList& triggers) override;
    KError getTrigger(QString& trigger) override;
    KError setTrigger(const QString& trigger) override;
    KError getAveragingModes(QList<int>& modes) override;
    KError getAveragingMode(int& mode) override;
    KError setAveragingMode(int mode) override;
    KError getAveragingCountRange(QPair<int, int>& range) override;
    KError getAveragingCount(int& count) override;
    KError setAveragingCount(int count) override;
    KError getBinnings(QList<QSize>& binnings) override;
    KError getBinning(QSize& binning) override;
    KError setBinning(const QSize& binning) override;
    KError hasRoi(bool& has) override;
    KError getRoi(QRect& roi) override;
    KError setRoi(const QRect& roi) override;
    KError getExposureTimeRange(QPair<double, double>& range) override;
    KError getExposureTime(double& seconds) override;
    KError setExposureTime(double seconds) override;
    KError getFrameRate(double& fps) override;
    KError hasFlatField(bool& has) override;
    KError setBadPixelData(const int* data, int width, int height) override;
    KError getFlatFieldSize(QSize& size) override;
    KError isBadPixelCorrectionActive(bool& active) override;
    KError clearFlatFieldData() override;
    KError setBadPixelCorrectionActive(bool on) override;
    KError setFlatFieldData(const float* gain, const float* offset, int width, int height) override;
    KError getBadPixelCount(int& count) override;
    KError isFlatFieldCorrectionSupported(bool& supported) override;
    KError isFlatFieldActive(bool& active) override;
    KError setFlatFieldActive(bool on) override;
    KError setTransformation(int rotation, bool verticalFlip) override;
    KError setGradientOrientation(int orientation) override;
    KError getTransformation(int& rotation, bool& verticalFlip) override;
    KError getGradientOrientation(int& orientation) override;
    KError isBusy(bool& busy) override;

public slots:
    KError snapShot() override;
    KError launchVideo() override;
    KError abort() override;

protected:
    void run() override;
    void setAcquisitionState(int state) override;
    // Stops the camera thread and waits for it (bounded slices, logged). A subclass calls it
    // first thing in its destructor: the thread makes virtual calls on the camera, which must
    // not meet a destructor that has begun.
    void stopThread();

private:
    // Everything the callers set, read by the camera thread at each frame.
    // Flat-field maps given by the proxy, one value per detector pixel.
    struct FlatFieldMaps
    {
        QSize size;
        QVector<float> gain;
        QVector<float> offset;
        QVector<int> replacement; // empty until given
    };

    struct Settings
    {
        QSize sensor{640, 512};
        QRect roi{0, 0, 640, 512};
        int binningIndex = 0;
        double exposure = 0.1; // seconds
        int averagingMode = 0;
        int averagingCount = 1;
        int rotation = 0;
        bool verticalFlip = false;
        int gradientOrientation = 0;
        bool externalTrigger = false;
        QSharedPointer<const FlatFieldMaps> flatField;
        bool flatFieldActive = false;
        bool badPixelActive = false;
        std::shared_ptr<KcSimulatedBench> bench;
    };
    enum Command { None, Snap, Video };

    Settings settings() const;
    // Hands a snapshot or a video to the camera thread unless one is running.
    KError request(Command command);
    void acquire(bool video);
    // acquire, ending with a KErr::OutOfMemory frame when the memory cannot hold a frame.
    void acquireSafely(bool video);
    // Waits on the clock until the given time; false when aborted first.
    bool waitUntil(std::int64_t deadlineMs);
    bool waitForTrigger();
    // One raw frame of the given settings (exposure already taken) into frame.
    void renderFrame(const Settings& s, KcSimulatedBench& bench, QVector<KCamData>& frame, QSize& size);
    // The noise-free detector values of the rectangle for this exposure, kept while they stay
    // the same (video at one wavelength computes them once).
    void prepareScene(const Settings& s, const QRect& rect, const KcSimulatedBench::Exposure& exposure);
    // Row y of the rectangle of prepareScene, with this frame's noise and counter, into row.
    void sceneRow(const Settings& s, int y, KCamData* row) const;
    // That rectangle (the region, unbinned) as the detector mounted turned by s.rotation reads
    // it out, into out: this frame's noise runs along each readout line and the counter is
    // drawn where it falls. The turned scene is made at the first call.
    void sceneMounted(const Settings& s, KCamData* out);
    // Pixels of a raw frame of the given settings (the region over the binning).
    int framePixels(const Settings& s) const;
    void updateTemperature(std::int64_t nowMs);

    mutable QMutex m_mutex; // guards the members below up to m_command
    QWaitCondition m_wake;
    Settings m_settings;
    QString m_serial;
    bool m_initialized = false;
    bool m_coolerOn = false;
    double m_coolerTarget = -20.0;
    double m_temperature = ambientTemperature;
    std::int64_t m_temperatureTimeMs = 0;
    int m_triggers = 0;
    Command m_command = None;

    // The camera thread's scene (renderFrame): the class map of the sensor, the noise-free
    // values and the noise deviation codes of the rectangle last made, and the frame number.
    struct SceneCache;
    std::unique_ptr<SceneCache> m_scene;
    quint32 m_frameNumber = 0;

    std::atomic<bool> m_abort{false};
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_busy{false};
    // The running snapshot has handed out its frame: busy still, but a request is taken.
    std::atomic<bool> m_accepting{false};
};

#endif // KCSIMULATEDCAMERA_H
