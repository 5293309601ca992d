#ifndef KUISEQNODECAMERAACQBASE_H
#define KUISEQNODECAMERAACQBASE_H

#include "gui/sequencer/node/KuiSeqNode.h"
#include "data/KcCube.h"

#include <QSharedPointer>

#include <memory>

class KcProxyCamera;
class KcSystemAcq;
class KuiDataMgr;

// What the nodes that record from a camera alone share: the camera proxy named by the hidden
// "Proxy" property, looked up among the connected systems at each run; a new acquisition
// object per run, which replaces (and so deletes) the previous one; its progress, end and
// system-in-use signals tied to the node; the sequence's abort raised in it at once (direct
// connection: the acquisition only raises its atomic flag there); its start queued into its
// own thread.
//
// The acquisition is owned by the node. Deleting it (next run, or the node's destruction)
// stops its thread with a bounded wait.
class KuiSeqNodeCameraAcqBase : public KuiSeqNode
{
    Q_OBJECT
public:
    ~KuiSeqNodeCameraAcqBase() override;

    // The acquisition of the last run, null before the first one (and after it for the kinds
    // that drop it at the end).
    KcSystemAcq* acquisition() const { return m_acq.get(); }
    // The application's data manager; null without a main window.
    static KuiDataMgr* dataManager();

    static const QString invalidStateMessage;

signals:
    void sigStart();
    // The cube of a video record, relayed from the acquisition.
    void sigNewCube(KcCubeCPtr cube);

protected:
    KuiSeqNodeCameraAcqBase(IKuiSequencer* sequencer, t_NodeType type, const QString& componentName);
    // Properties copied; no acquisition; the copy starts ready (unless invalid).
    KuiSeqNodeCameraAcqBase(const KuiSeqNodeCameraAcqBase& other);

    // The component named by the "Proxy" property, as text.
    QString componentName() const;
    // The camera proxy of that component in the first connected system that has one; null
    // when none has (or the component is no camera).
    QSharedPointer<KcProxyCamera> findCamera() const;
    // The same for the video kinds, which end the run when there is none: state 4 and
    // "Execution failure: component '%1' not found.".
    QSharedPointer<KcProxyCamera> findCameraOrFinish();
    // The value of a numeric entry when it is valid (no bad text, no missing variable), a
    // finite number, and inside [minimum, maximum]; false otherwise (logged with the label).
    static bool boundedNumber(const KuiSeqEntry* entry, double minimum, double maximum, const QString& label,
                              double* value);
    // Ties a new acquisition to the node; the kind then makes its own result connection and
    // hands it to startAcquisition.
    void tieAcquisition(KcSystemAcq& acq);
    // Replaces the previous acquisition with acq (tied and set) and emits sigStart (see
    // KuiSeqNodeStart::startAcquisition).
    void startAcquisition(std::unique_ptr<KcSystemAcq> acq);
    // Ties a video record, relays its cube (which also reaches the data manager, when there
    // is one) and starts it.
    void startVideoRecord(std::unique_ptr<KcSystemAcq> acq);
    // Drops the acquisition once the queued signal being handled is done with it.
    void releaseAcquisition();

private:
    std::unique_ptr<KcSystemAcq> m_acq;
};

#endif // KUISEQNODECAMERAACQBASE_H
