#ifndef KUIPROCFLATFIELD_H
#define KUIPROCFLATFIELD_H

#include "data/KDataTypes.h"
#include "data/KcFlatFieldData.h"
#include "util/KError.h"

#include <QObject>
#include <QPair>
#include <QPointer>
#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QVector>
#include <QWeakPointer>

#include <memory>

class KcCameraFlatField;
class KcProcFlatField;
class KcProxyCamera;
class KcSystemAcq;
class KcSystemLease;
class KuiDataMgr;
class KuiMdiChildCube;
class KuiProgressExplorer;

// Drives the creation of a flat field for one camera: acquires the raw frames the wizard asks
// for (the camera at full frame, binning 1 x 1, its own correction off), computes the
// flat-field and bad-pixel maps from a cube of raw frames in a processor thread, and applies
// the result to the camera. Holds the camera weakly: a camera whose system went away refuses
// every operation. Lives in the GUI thread; acquisitions and the processor report to it
// through queued signals.
class KuiProcFlatField : public QObject
{
    Q_OBJECT
public:
    KuiProcFlatField(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer,
                     const QSharedPointer<KcProxyCamera>& camera, QObject* parent = nullptr);
    ~KuiProcFlatField() override;

    // The camera's exposure-time range in seconds (minimum, maximum); 0, or -1 when the
    // camera fails (range untouched).
    KError getExposureTimeRange(QPair<double, double>& range) const;
    // The claim of the camera's system the utility holds (null: none); its acquisitions run
    // under it. Without one, applying a flat field takes the system for that moment.
    void setLease(QSharedPointer<KcSystemLease> lease);
    // Remembers the camera's region of interest, binning, exposure time and correction state,
    // and puts them back; each step only when the previous one succeeded.
    void saveCameraSettings();
    void restoreCameraSettings();
    // Off stops the camera's video; on sets the exposure time (when not negative, seconds) and
    // starts the video. 0, or -1 when a camera call failed.
    KError setVideo(bool on, double exposure = -1.0);
    // Whole detector, binning 1 x 1, correction off; every step attempted. 0 or -1.
    KError prepareCamera();
    // A series of count frames at one exposure time (seconds). 0 when started; -1 when the
    // camera refused a setting, -2 while another acquisition runs.
    KError acquireIntensityVariation(double exposure, int count);
    // count dark frames whose exposure steps linearly from first to last (seconds); 0, -1, -2.
    KError acquireTimeVariation(double first, double last, int count);
    // The exposure times of a time-variation series (first to last in count equal steps).
    static QVector<double> timeVariationExposures(double first, double last, int count);
    // True from the start of an acquisition until its end has been handled.
    bool hasAcquisition() const { return m_acquisition != nullptr; }
    // Asks the acquisition held, if any, to stop (only raises its flag).
    void abortAcquisition();
    // Waits until no acquisition is held, handling the pending events (its end among them) and
    // pausing pollMs between tests; gives up after timeoutMs of real time. True when none is held.
    bool waitForAcquisitionEnd(int timeoutMs = kAcquisitionEndTimeoutMs, int pollMs = 50);
    // The data of the active data window when it is a cube window; null otherwise.
    KcCubeCPtr activeCube() const;
    static constexpr int kAcquisitionEndTimeoutMs = 10000;

    // Starts a computation with these thresholds; the result arrives as sigFlatFieldComputed
    // (-4 with failureReason() saying so when the system refuses the computation's thread).
    // The first call computes the flat-field map; later ones reuse it and only classify the
    // pixels again. Always 0.
    KError computeBadPixelMap(KcCubeCPtr cube, int gainThreshold, int noiseThreshold, int offsetThreshold);
    // Computes the flat-field map of this cube at once, in this thread: 0 when the cube can
    // give a flat field, else the computation's code with failureReason() saying why. The
    // computation that computeBadPixelMap starts next for the same cube reuses the map.
    KError checkFlatFieldCube(KcCubeCPtr cube);
    // Stores the maps in the camera proxy under a new name and selects them on the camera.
    // A bad pixel takes its replacement's gain and offset, so that the camera corrects the
    // value it stands in with, and every value it gets is a number. -1 when there is no
    // camera, the maps are not consistent, their size is not the camera detector's, a pixel
    // that is not bad has a gain that is not a positive number or an offset that is not a
    // number, or the camera refuses them; -2 (nothing touched) while another run holds the
    // camera's system.
    KError applyFlatField(const KcFlatFieldData* data);
    // The camera's flat field made from computed maps (see applyFlatField); null, with the
    // reason, when a pixel cannot be corrected and has no replacement that can.
    static std::unique_ptr<KcCameraFlatField> cameraFlatField(const KcFlatFieldData& data, QString* reason);
    // Why the last check, computation or apply failed, in words for the user; empty when
    // nothing more is known than the failure itself.
    QString failureReason() const { return m_failureReason; }
    // "FlatField-<serial>-<yy-MM-dd>", "Unknown" for a camera that cannot give its serial.
    QString makeFlatFieldName() const;
    // The first of the data manager's cube windows whose data is this very cube; null when
    // none, or when the cube is null.
    KuiMdiChildCube* findCubeWindow(KcCubeCPtr cube) const;

signals:
    void sigStartAcquisition();
    // The end of an acquisition: 0 with the cube of a complete series; 1 when aborted, -2 when
    // it failed (a partial cube is dropped: a series cut short is no flat-field data).
    void sigAcquisitionFinished(KError error, KcCubeCPtr cube = KcCubeCPtr());
    // 0 with the maps (the receiver owns them), 3 when aborted, -4 when the computation
    // failed (then data is null).
    void sigFlatFieldComputed(KError error, KcFlatFieldData* data);

public slots:
    void slotAcquisitionFinished(t_ExecState state, QString message);
    void slotAcquisitionFinished(KcCubeCPtr cube);

private slots:
    void slotProcessorDone(KError result, KcFlatFieldData* data);

private:
    void removeProgressRow();
    // The processor of this cube, made anew for another cube or after an abort.
    void useProcessor(const KcCubeCPtr& cube, int gainThreshold, int noiseThreshold, int offsetThreshold);
    KError startAcquisition(KcSystemAcq* acquisition);
    void dropAcquisition();

    KuiDataMgr* m_dataMgr;
    QPointer<KuiProgressExplorer> m_progressExplorer;
    QWeakPointer<KcProxyCamera> m_camera;
    KcProcFlatField* m_processor = nullptr;
    KcCubeCPtr m_cube;
    bool m_rowShown = false;
    QString m_failureReason;
    KcSystemAcq* m_acquisition = nullptr;
    QSharedPointer<KcSystemLease> m_lease;
    KcCubeCPtr m_acquiredCube; // held until the acquisition says how it ended
    QSize m_savedBinning{-1, -1};
    QRect m_savedRoi;
    double m_savedExposure = -1.0;
    bool m_savedFlatField = false;
};

#endif // KUIPROCFLATFIELD_H
