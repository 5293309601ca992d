#ifndef KUIPROCFLATFIELD_H
#define KUIPROCFLATFIELD_H

#include "data/KDataTypes.h"
#include "data/KcFlatFieldData.h"
#include "util/KError.h"

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QWeakPointer>

class KcProcFlatField;
class KcProxyCamera;
class KuiDataMgr;
class KuiMdiChildCube;
class KuiProgressExplorer;

// Drives the creation of a flat field for one camera: computes the flat-field and bad-pixel
// maps from a cube of raw frames in a processor thread, and applies the result to the
// camera. Holds the camera weakly: a camera whose system went away refuses the flat field.
// So far it holds what the flat-field dialog uses; the acquisition of the frames is to come.
class KuiProcFlatField : public QObject
{
    Q_OBJECT
public:
    KuiProcFlatField(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer,
                     const QSharedPointer<KcProxyCamera>& camera, QObject* parent = nullptr);
    ~KuiProcFlatField() override;

    // Starts a computation with these thresholds; the result arrives as sigFlatFieldComputed.
    // The first call computes the flat-field map; later ones reuse it and only classify the
    // pixels again. Always 0.
    KError computeBadPixelMap(KcCubeCPtr cube, int gainThreshold, int noiseThreshold, int offsetThreshold);
    // Stores the maps in the camera proxy under a new name and selects them on the camera.
    // -1 when there is no camera, the maps are not consistent, their size is not the camera
    // detector's, or the camera refuses them.
    KError applyFlatField(const KcFlatFieldData* data);
    // "FlatField-<serial>-<yy-MM-dd>", "Unknown" for a camera that cannot give its serial.
    QString makeFlatFieldName() const;
    // The first of the data manager's cube windows whose data is this very cube; null when
    // none, or when the cube is null.
    KuiMdiChildCube* findCubeWindow(KcCubeCPtr cube) const;

signals:
    // 0 with the maps (the receiver owns them), 3 when aborted, -4 when the computation
    // failed (then data is null).
    void sigFlatFieldComputed(KError error, KcFlatFieldData* data);

private slots:
    void slotProcessorDone(KError result, KcFlatFieldData* data);

private:
    void removeProgressRow();

    KuiDataMgr* m_dataMgr;
    QPointer<KuiProgressExplorer> m_progressExplorer;
    QWeakPointer<KcProxyCamera> m_camera;
    KcProcFlatField* m_processor = nullptr;
    KcCubeCPtr m_cube;
    bool m_rowShown = false;
};

#endif // KUIPROCFLATFIELD_H
