#ifndef KCCAMERA_H
#define KCCAMERA_H

#include "KcFrameBufferPool.h"
#include "KcFrameTurner.h"
#include "data/KDataTypes.h"
#include "operation/KcOperation.h"
#include "util/KError.h"

#include <QList>
#include <QMap>
#include <QMutex>
#include <QPair>
#include <QRect>
#include <QSize>
#include <QString>
#include <QStringList>
#include <QThread>
#include <QVariant>
#include <QVector>

class KcCameraImageProcessing;

// A camera as the program sees it. Each vendor's plug-in library creates an object of a
// class derived from this one; from then on the program reaches the camera only through the
// virtual operations below, the signals and slots, and the few members defined here.
//
// Every operation returns 0 on success and a nonzero code otherwise, whose text errorText
// gives; results come back through the reference arguments. The order of the virtual
// operations is part of the plug-in contract: a plug-in is built against this header.
//
// Frames: the implementation produces raw frames in its own thread and hands them to
// slotInternalImg (connect sigInternalImg to it directly); the frame path checks them against
// the region and binning, averages, turns and flips them and emits sigImage. Large frames are
// turned and flipped in a thread of the frame path's own (KcFrameTurner), from which their
// sigImage comes; every frame still comes out in the order it was made.
class KcCamera : public QThread
{
    Q_OBJECT

public:
    KcCamera();
    ~KcCamera() override;

    // Free metadata of the camera (a copy; safe from any thread).
    QMap<QString, QVariant> contextInfo() const;
    void setContextInfo(const QMap<QString, QVariant>& info);
    // The name of the camera's component in the system description.
    QString configName() const;
    void setConfigName(const QString& name);
    // True while frames the camera has made are still on their way to sigImage (large frames
    // are turned in a thread of their own): the camera is not idle until they are out.
    bool framesInFlight() const { return m_turner.busy(); }

    // 1: opens the camera with the configured serial number; run once after creation.
    virtual int initialize(QString& serialNumber) = 0;
    // 2: the text of a code this camera returned.
    virtual KError errorText(const KError& code, QString& text) = 0;
    // 3: the camera's own operations, offered after the proxy's standard ones.
    virtual QList<KcOperation> operations() = 0;
    // 4: the same with the hidden ones, asked for instead of 3 at the developer run level.
    virtual QList<KcOperation> extendedOperations() = 0;
    // 5: one of the camera's own operations.
    virtual KError execute(const KcOperation& operation) = 0;
    // 6 to 9: values, availability and ranges of the camera's own operations.
    virtual KError getValue(const QString& operation, QVariant& value) = 0;
    virtual KError isAvailable(const QString& operation, bool& available) = 0;
    virtual KError getDoubleRange(const QString& operation, double& min, double& max) = 0;
    virtual KError getIntRange(const QString& operation, int& min, int& max) = 0;
    // 10: the version of the vendor's library (informative only).
    virtual KError getDriverVersion(QString& version) = 0;
    virtual KError getModel(QString& model) = 0;
    virtual KError getSerialNumber(QString& serial) = 0;
    // Detector width and height in pixels.
    virtual KError getSensorSize(QSize& size) = 0;
    // Pixel pitch in micrometres.
    virtual KError getPixelSize(double& size) = 0;
    virtual KError canReadTemperature(bool& can) = 0;
    virtual KError getTemperature(double& degrees) = 0;
    virtual KError getCoolerCapabilities(bool& hasTarget, bool& hasSwitch) = 0;
    virtual KError getCoolerTargetRange(QPair<double, double>& range) = 0;
    virtual KError getCoolerTarget(double& degrees) = 0;
    virtual KError setCoolerTarget(double degrees) = 0;
    virtual KError setCoolerOn(bool on) = 0;
    virtual KError isCoolerOn(bool& on) = 0;
    virtual KError isCoolerLocked(bool& locked) = 0;
    virtual KError getBitDepths(QList<int>& depths) = 0;
    virtual KError getBitDepth(int& depth) = 0;
    virtual KError setBitDepth(int depth) = 0;
    virtual KError hasDualReadoutSpeed(bool& dual) = 0;
    // Readout speeds as (horizontal, vertical) in MHz.
    virtual KError getReadoutSpeeds(QList<QPair<double, double>>& speeds) = 0;
    virtual KError getReadoutSpeed(QPair<double, double>& speed) = 0;
    virtual KError setReadoutSpeed(const QPair<double, double>& speed) = 0;
    virtual KError getShutterModes(QList<int>& modes) = 0;
    virtual KError getShutterMode(int& mode) = 0;
    virtual KError setShutterMode(int mode) = 0;
    virtual KError getDetectorModes(QStringList& modes) = 0;
    virtual KError getDetectorMode(QString& mode) = 0;
    virtual KError setDetectorMode(const QString& mode) = 0;
    virtual KError hasGain(bool& has) = 0;
    virtual KError getGainRange(QPair<int, int>& range) = 0;
    virtual KError getGain(int& gain) = 0;
    virtual KError setGain(int gain) = 0;
    virtual KError hasOffset(bool& has) = 0;
    virtual KError getOffsetRange(QPair<int, int>& range) = 0;
    virtual KError getOffset(int& offset) = 0;
    virtual KError setOffset(int offset) = 0;
    virtual KError getTriggers(QStringList& triggers) = 0;
    virtual KError getTrigger(QString& trigger) = 0;
    virtual KError setTrigger(const QString& trigger) = 0;
    // Averaging modes: 0 none, 1 mean, 2 photon counting.
    virtual KError getAveragingModes(QList<int>& modes) = 0;
    virtual KError getAveragingMode(int& mode) = 0;
    virtual KError setAveragingMode(int mode) = 0;
    virtual KError getAveragingCountRange(QPair<int, int>& range) = 0;
    virtual KError getAveragingCount(int& count) = 0;
    virtual KError setAveragingCount(int count) = 0;
    virtual KError getBinnings(QList<QSize>& binnings) = 0;
    virtual KError getBinning(QSize& binning) = 0;
    virtual KError setBinning(const QSize& binning) = 0;
    virtual KError hasRoi(bool& has) = 0;
    // The region in unbinned detector pixels, edges inclusive.
    virtual KError getRoi(QRect& roi) = 0;
    virtual KError setRoi(const QRect& roi) = 0;
    // Exposure times in seconds.
    virtual KError getExposureTimeRange(QPair<double, double>& range) = 0;
    virtual KError getExposureTime(double& seconds) = 0;
    virtual KError setExposureTime(double seconds) = 0;
    // Frames per second in video mode.
    virtual KError getFrameRate(double& fps) = 0;
    // True when the camera can take a flat field (loaded or not): the proxy then offers the
    // flat-field selection.
    virtual KError hasFlatField(bool& has) = 0;
    // The bad-pixel map of a flat field (width x height elements).
    virtual KError setBadPixelData(const int* data, int width, int height) = 0;
    // 66 to 68: informative only.
    virtual KError getFlatFieldSize(QSize& size) = 0;
    virtual KError isBadPixelCorrectionActive(bool& active) = 0;
    virtual KError clearFlatFieldData() = 0;
    virtual KError setBadPixelCorrectionActive(bool on) = 0;
    // Per-pixel gain and offset of a flat field (width x height elements each).
    virtual KError setFlatFieldData(const float* gain, const float* offset, int width, int height) = 0;
    // 71: informative only.
    virtual KError getBadPixelCount(int& count) = 0;
    virtual KError isFlatFieldCorrectionSupported(bool& supported) = 0;
    virtual KError isFlatFieldActive(bool& active) = 0;
    virtual KError setFlatFieldActive(bool on) = 0;
    // The implementation keeps the rotation and vertical-flip members equal to these,
    // since the frame path applies them; a rotation other than 0, 90, 180, 270 is refused.
    virtual KError setTransformation(int rotation, bool verticalFlip) = 0;
    virtual KError setGradientOrientation(int orientation) = 0;
    virtual KError getTransformation(int& rotation, bool& verticalFlip) = 0;
    virtual KError getGradientOrientation(int& orientation) = 0;
    virtual KError isBusy(bool& busy) = 0;

public slots:
    // One frame; it arrives later by sigImage.
    virtual KError snapShot() = 0;
    // Continuous frames by sigImage until abort.
    virtual KError launchVideo() = 0;
    // Stops the acquisition in progress.
    virtual KError abort() = 0;

protected slots:
    virtual void quit();
    virtual void start(QThread::Priority priority = QThread::InheritPriority);
    // A camera thread is never killed: this asks it to stop like quit and lets it end by itself.
    virtual void terminate();
    // Called by the frame path with 0 when the acquisition state is 1.
    virtual void setAcquisitionState(int state) = 0;

    // Entry of a raw frame from the implementation.
    void slotInternalImg(KError errCode, QVector<KCamData> camImg, QSize imgSize);

signals:
    // A finished frame; an error comes as its code with an empty frame of size (-1, -1)
    // (KErr::OutOfMemory when the memory could not hold the frame).
    void sigImage(KError errCode, QVector<KCamData> image, QSize imageDimension);
    // A raw frame from the implementation.
    void sigInternalImg(KError errCode, QVector<KCamData> image, QSize imgSize);
    void sigFlatFieldChanged();
    // Several settings changed at once.
    void sigAllStatesChanged();
    // One setting changed; operation is the camera operation's name ("Exposure Time", ...).
    void sigStateChanged(QString operation, QVariant value);
    void sigUpdateAvailable(QString operation, bool isAvailable);
    void sigUpdateList_Binning();

protected:
    // The processing inside the camera when no processing object is set: checks the frame
    // against the region and binning, averages (mean mode), turns and flips, emits sigImage.
    void processFrame(QVector<KCamData> image, QSize size);
    // The width x height pixels turned and flipped as the members say, in a frame buffer that
    // no receiver holds any more (a new one only when every kept buffer is still held);
    // std::bad_alloc when the memory cannot hold it.
    QVector<KCamData> transformed(const KCamData* pixels, int width, int height, int& outWidth,
                                  int& outHeight);
    // sigImage, after every frame still being turned (so frames come out in order).
    void emitImage(KError code, const QVector<KCamData>& image, QSize size);
    // A buffer of n pixels of the frame path's pool that nothing else references, for an
    // implementation to write its raw frame into (through this reference) before it hands the
    // frame to slotInternalImg. Valid until the next call; the frame path's own thread only.
    QVector<KCamData>& frameBuffer(int n) { return m_framePool.take(n); }
    // The entry of the binnings at the binning index, else (1, 1).
    QSize currentBinning() const;

    int m_acquisitionState = 0;
    // Clockwise rotation of every frame (0, 90, 180, 270) and a top-to-bottom flip after it.
    int m_rotation = 0;
    bool m_verticalFlip = false;
    QMap<QString, QVariant> m_contextInfo;
    QList<QSize> m_binnings;
    int m_binningIndex = 0;
    // Current region in unbinned detector pixels, edges inclusive.
    QRect m_roi;
    // Running sums of the mean averaging, 64-bit wide so that any number of full-scale
    // frames sums without overflow.
    QVector<qint64> m_accumulator;
    // 0 none, 1 mean, 2 photon counting; mean mode refuses a count below 1.
    int m_averagingMode = 0;
    int m_averagingCount = 1;
    int m_accumulatedFrames = 0;
    QString m_configName;
    // When set, frames go to it instead of being processed here; the implementation owns it.
    KcCameraImageProcessing* m_processing = nullptr;

private:
    // slotInternalImg's work, which may throw std::bad_alloc.
    void handleInternalImg(KError errCode, QVector<KCamData> camImg, QSize imgSize);
    // A frame the memory could not hold: the working buffers let go and the error
    // (KErr::OutOfMemory, an empty frame of size (-1, -1)) sent by sigImage.
    void frameOutOfMemory();

    QVector<KCamData> m_meanScratch;
    // Frames written for reuse: a receiver holding its last frame (and one more on its way to
    // another thread) leaves a buffer free, so a steady video neither allocates nor clears a
    // frame per frame; receivers that keep every frame get buffers made ahead of time. A
    // buffer is written only while the pool is its sole holder.
    KcFrameBufferPool m_framePool;
    // Turns large frames off the camera's thread; ended with the camera's thread, whose last
    // frames it delivers first, and at the latest with this object.
    KcFrameTurner m_turner;
    // Guards the context information and the configuration name, read from other threads.
    mutable QMutex m_infoMutex;
};

#endif // KCCAMERA_H
