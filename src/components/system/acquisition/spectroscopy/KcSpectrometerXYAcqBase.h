#ifndef KCSPECTROMETERXYACQBASE_H
#define KCSPECTROMETERXYACQBASE_H

#include "data/KPixelBuffer.h"
#include "system/acquisition/KcSystemAcq.h"

#include <QList>
#include <QPointF>
#include <QSize>
#include <QVector>

#include <cstdint>

template <typename T>
class KcCubeT;
class KcProxyGalvanometerXY;
class KcProxySpectrometer;
class KcProxySpectrometerXY;
class QTimer;

// What the XY-spectrometer acquisitions share: the proxies of the system, the grid around the
// galvanometer's start position, the raw cube of camera images (one per grid point, in
// trajectory order) and the end of a run, which turns the raw cube into the spectra cube.
//
// A run that does not complete (an error or an abort) hands over the images taken so far as
// the raw cube, named with the acquisition's name + "_RAW" and marked "Cube/AcqStatus"; a
// completed run hands it over only at the developer run level. The galvanometer goes back
// only to a start position that was actually read.
//
// While a run waits for frames, a watchdog in the acquisition thread ends it on an abort and
// when no frame came for frameTimeoutMs plus twice the exposure time, so that a camera that
// stops sending cannot hold it.
class KcSpectrometerXYAcqBase : public KcSystemAcq
{
    Q_OBJECT
public:
    KcSpectrometerXYAcqBase(QSharedPointer<KcProxySpectrometerXY> system, const QString& name, double step,
                            const QSize& grid);
    ~KcSpectrometerXYAcqBase() override;

    // Longest wait for the next frame, on the monotonic clock (the watchdog's own pace).
    void setFrameTimeoutMs(int ms) { m_frameTimeoutMs = ms; }
    static constexpr int kDefaultFrameTimeoutMs = 60000;
    // Largest grid a run accepts: the raw cube holds one camera image per point.
    static constexpr qint64 kMaxGridPoints = 4000000;

public slots:
    virtual void slotImage(KError error, QVector<KCamData> frame, QSize size) = 0;

protected:
    // Restores what the run changed; called by the base's end of a run.
    void restoreSettings() override;
    // The kind's own end: the camera and scan stopped, the cubes handed over, the state set.
    virtual void endRun() = 0;

    // The start of a run (the system marked in use); false when it already ended (an abort
    // that came before).
    bool beginXYRun();
    // The same with another component marked in use (the multipoint kinds mark the spectrometer).
    bool beginXYRun(const KcComponentId& inUse);
    // All four proxies present; else the run fails with "System not defined.".
    bool checkDevices();
    // Reads the galvanometer's position as the grid centre; false when the read failed.
    bool savePosition();
    // The grid around the saved position into trajectory; fails "Cannot compute trajectory.".
    bool buildTrajectory();
    // Moves the galvanometer to a point, X then Y; with bothAlways, Y is moved even when X failed.
    bool moveTo(const QPointF& point, bool bothAlways);
    // The streamed scan's set-up: the galvanometer at the first point, its point buffer cleared
    // and filled with as many points as it holds. False when the run failed (ended).
    bool loadTrajectory();
    // Makes the memory of every plane of the raw cube (one per grid point) before the scan's
    // first device command, with the spectra cube made from it at the end counted beside it:
    // frames taking fresh pages as they stream in would fall behind the camera, and a map the
    // memory cannot hold is refused rather than ended by the system halfway. False when the run
    // has ended instead (the galvanometer, not moved, is not sent back).
    bool reserveRawPlanes();
    // Bytes of the spectra cube the end makes from the raw cube, which is still held then.
    virtual qint64 spectraBytes() const;
    // The streamed scan's frame: the first one (before the first point) is dropped, each other
    // one pushes the next point and becomes a plane; the run ends after the expected frames.
    void streamFrame(KError error, const QVector<KCamData>& frame, const QSize& size);
    // Progress of a streamed scan (up to 0.5); ends the run on an abort or after the last frame.
    void updateStreamProgress();
    void failAndEnd(const QString& message);
    // Back to the saved position, only when it was read.
    void returnGalvanometer();
    void connectCamera();
    // An empty raw cube and the watchdog started; the run is then active.
    void startRawCube();
    // One frame as a 16-bit plane with the image-info template and its "Timestamp"; false when
    // the frame does not match its size or there is no raw cube.
    bool storeFrame(const QVector<KCamData>& frame, const QSize& size);
    // The same, ending the run with "Data cube is not initialized" or "Cannot add image in the
    // data cube" when it fails; false then.
    bool storeFrameOrEnd(const QVector<KCamData>& frame, const QSize& size);
    // The raw cube's metadata, the "_RAW" cube and, for a completed run, the spectra cube.
    // builderMessage: a failed conversion is reported with the converter's own message.
    void handOverCubes(const QString& mode, double exposure, bool builderMessage);
    // Ends the run once: endRun, then the base's end (restore, release, finished signal).
    void endOnce();
    bool active() const { return m_active; }
    // Frame watchdog: a frame has come (restarts the deadline).
    void frameSeen();
    // Requests a snapshot at once; a camera that refuses it while still ending its previous
    // image (busy) is asked again from the event loop until the deadline of
    // kCameraIdleTimeoutMs on the instrument clock. An abort ends the run; a snapshot refused
    // by an idle camera fails it with refused, a failed busy question with stateFailure. The
    // run has ended when this returns false.
    bool snapshotWhenIdle(const QString& refused, const QString& stateFailure);
    // A copy of the raw cube named with the "_RAW" suffix, marked with status when given.
    void emitRawCube(const QString& status);

    QSharedPointer<KcProxySpectrometerXY> m_system;
    QSharedPointer<KcProxySpectrometer> m_spectrometer;
    QSharedPointer<KcProxyGalvanometerXY> m_galvanometer;
    QSharedPointer<KcProxyCamera> m_camera;
    QString m_acqName;
    double m_step = 0.0;
    int m_nx = 0;
    int m_ny = 0;
    QList<QPointF> m_trajectory;
    double m_savedX = 0.0;
    double m_savedY = 0.0;
    bool m_positionSaved = false;
    QSharedPointer<KcCubeT<quint16>> m_rawCube;
    QMap<QString, QVariant> m_imageInfo;
    // Frames received (a streamed scan, the dropped first one included) or images stored.
    int m_frameCount = 0;
    int m_expectedFrames = 0;

private:
    // Takes the next trajectory point off and pushes it; false (the run failed) when refused.
    bool pushNextPoint();
    void onWatchdog();
    void retrySnapshot();

    bool m_active = false;
    bool m_cameraConnected = false;
    // The run's hold on the memory made for its raw planes; released at its end.
    KPixelBuffer::KeptBlockReservation m_planeMemory;
    int m_frameTimeoutMs = kDefaultFrameTimeoutMs;
    QTimer* m_watchdog = nullptr;
    QElapsedTimer m_sinceFrame;
    std::int64_t m_snapshotDeadlineMs = 0;
    QString m_snapshotRefused;
    QString m_snapshotStateFailure;
};

#endif // KCSPECTROMETERXYACQBASE_H
