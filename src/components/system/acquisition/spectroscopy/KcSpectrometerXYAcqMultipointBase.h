#ifndef KCSPECTROMETERXYACQMULTIPOINTBASE_H
#define KCSPECTROMETERXYACQMULTIPOINTBASE_H

#include "KcSpectrometerXYAcqBase.h"

#include <QPointF>
#include <QRectF>

class KcCube;

// What the multipoint acquisitions share. The system's "Scan" points form an s x s pattern,
// each imaged on its own camera region; the galvanometer moves the whole pattern over an
// nx x ny grid chosen so that the pattern sweeps the area given. An optional preview camera
// of the system takes one image during the run ("<name>_Preview", "XY Multipoint Preview").
// At the end the raw cube ("XY Multipoint Acquisition", "Cube/StepSizeX", "Cube/StepSizeY")
// becomes the float spectra cube of one s x s block per grid position, less the dark cube's
// first plane, with the physical position of every pixel as its axes.
//
// The spectrometer is the component marked in use. A run that does not complete hands over
// the images taken so far (the "_RAW" cube marked "Cube/AcqStatus"), and so does a failed
// conversion. While the preview is pending, frames of the spectrometer camera that come from
// the preview's own snapshot (one camera serving both) are not taken for raw planes.
class KcSpectrometerXYAcqMultipointBase : public KcSpectrometerXYAcqBase
{
    Q_OBJECT
public:
    KcSpectrometerXYAcqMultipointBase(QSharedPointer<KcProxySpectrometerXY> system, const QString& name,
                                      const QRectF& area, const QSize& grid, QSharedPointer<const KcCube> dark);
    ~KcSpectrometerXYAcqMultipointBase() override;

    // The preview of the last run (null when none was taken); it stays with the object.
    QSharedPointer<const KcCube> previewCube() const { return m_previewCube; }
    // Pause between two questions to a busy camera (instrument clock).
    static constexpr int kIdlePollMs = 50;

public slots:
    void slotImagePreview(KError error, QVector<KCamData> frame, QSize size);

protected:
    void restoreSettings() override;
    // The run goes on once the preview is taken (or there is none).
    virtual void continueRun() = 0;

    // The start common to both kinds: the system marked in use, the devices checked, the start
    // position read, the grid centre and step computed and the trajectory built. False when
    // the run ended.
    bool beginMultipoint();
    // Waits for the spectrometer camera, connects its frames and reads the exposure template.
    bool prepareCamera();
    // Asks the preview camera for its image; continues at once without one.
    void requestPreview();
    bool previewPending() const { return m_previewPending; }
    // The end of a run: the preview, the raw cube's metadata, the "_RAW" cube and, for a
    // completed run, the spectra cube with its axes.
    void handOverMultipointCubes();
    // The float spectra cube of one s x s block per grid position, one plane per camera
    // column, and the preview's image.
    qint64 spectraBytes() const override;

    QRectF m_area;
    QPointF m_gridCentre;
    QPointF m_gridStep;
    QSharedPointer<const KcCube> m_dark;

private:
    QSharedPointer<KcProxyCamera> m_previewCamera;
    QSharedPointer<KcCube> m_previewCube;
    bool m_previewPending = false;
    bool m_previewConnected = false;
};

#endif // KCSPECTROMETERXYACQMULTIPOINTBASE_H
