#ifndef KUISEQNODEIMAGERACQ_H
#define KUISEQNODEIMAGERACQ_H

#include "gui/sequencer/node/KuiSeqNode.h"

#include <QElapsedTimer>
#include <QList>
#include <QMap>
#include <QPointF>
#include <QSharedPointer>
#include <QVariant>

#include <memory>

class KcImagerAcq;
class KcProxyImager;
class QTimer;

// A sequence step that records one hyperspectral cube with an imager over a plan of
// wavelengths ("Start" towards "Stop" by "Step", every plane at the camera's exposure time read
// when the run starts). The kinds differ in the acquisition they create (createAcquisition) and
// in their description; a kind that plans otherwise (wavenumbers) overrides buildPlan.
//
// The run does not block: slotExecute starts the acquisition in its own thread and the node
// ends when the acquisition reports its end. The cube (a partial one marked "Cube/AcqStatus"
// after a failure or an abort) is relayed to the data manager. The description shows an
// estimate of the remaining time, refreshed every second.
//
// Every check comes before the acquisition is created: a missing imager, a plan that would
// never end (a step that is not a positive number) or that holds more than kMaxPlanPoints
// points ends the run in state 4 and leaves the previous acquisition as it was.
//
// While the imager is connected, the edit dialog marks a "Start" or a "Stop" its filter cannot
// reach, with the range in the mark's tool tip, before a run fails on it.
class KuiSeqNodeImagerAcq : public KuiSeqNode
{
    Q_OBJECT
public:
    KuiSeqNodeImagerAcq(IKuiSequencer* sequencer, const QString& componentName, t_NodeType type);
    ~KuiSeqNodeImagerAcq() override;

    bool hasRequiredProperties() const override;
    // The kind's format with the imager's name, then the remaining time.
    void updateDescription() override;

    // " (Remains m:ss)" or " (Remains h:mm:ss)" while an estimate is known, else empty.
    QString remainingTimeText() const;
    // The suffix for an estimate of leftMs milliseconds still to go (one second is added before
    // the seconds are truncated); empty when nothing is left.
    static QString remainingText(double leftMs);
    // The acquisition of the last run (null before the first); owned by the node.
    KcImagerAcq* acquisition() const { return m_acquisition.get(); }

    // A plan from start towards stop with every point at the exposure time, refused (empty, with
    // the reason in *why) for a step that is not a positive number or more than kMaxPlanPoints.
    static QList<QPointF> checkedPlan(double start, double stop, double step, double exposure, QString* why);
    // No cube of a sequence step holds more planes than this; a larger plan is a typing error.
    static constexpr int kMaxPlanPoints = 100000;

    static const QString invalidStateMessage;

public slots:
    void slotExecute(bool fromJump = false) override;
    void slotProgressChanged(double progress) override;
    void slotExecFinished(t_ExecState state, QString message) override;
    void slotUpdateRemainingTime();

signals:
    void sigStart();
    void sigNewCube(KcCubeCPtr cube);

protected:
    KuiSeqNodeImagerAcq(const KuiSeqNodeImagerAcq& other);

    // The kind's acquisition for the imager; the previous one is deleted by the caller first.
    virtual std::unique_ptr<KcImagerAcq> createAcquisition(const QSharedPointer<KcProxyImager>& imager) = 0;
    // The kind's description format, %1 the imager's name.
    virtual QString descriptionFormat() const = 0;
    // The plan and step of this run from the node's numbers; 0, or state 4 with the message.
    // The base plans in wavelengths; a kind may read its own quantities and set metadata keys
    // on the acquisition (through setPlanInfo) before it starts.
    virtual int buildPlan(const QSharedPointer<KcProxyImager>& imager, double start, double stop, double step,
                          double exposure, QList<QPointF>& plan, double& planStep, QString& message);
    // The Start and Stop checks against the range the imager's filter reaches now; none while
    // the imager is not connected or its filter cannot tell its range.
    QMap<QString, t_EditCheck> editChecks() const override;
    // The range the plan's Start and Stop must lie in, and its unit: the extended range of the
    // filter's present mode, in nm. False when the filter cannot tell.
    virtual bool reachableRange(const QSharedPointer<KcProxyImager>& imager, QPair<double, double>& range,
                                QString& unit) const;
    // Keys the next acquisition writes into its cube's metadata (kept for the run only).
    void setPlanInfo(const QString& key, const QVariant& value) { m_planInfo.insert(key, value); }
    // The component name of the "Proxy" property.
    QString componentName() const;

private:
    // The cube to the data manager (when the program's window exists) and the refresh timer.
    void setUpConnections();
    // Makes acq (tied and set) the node's, starts it and the estimate of its remaining time.
    void launch(std::unique_ptr<KcImagerAcq> acq);
    void stopEstimate();

    std::unique_ptr<KcImagerAcq> m_acquisition;
    QElapsedTimer m_runClock;
    QElapsedTimer m_estimateClock;
    double m_remainingMs = -1.0;
    QTimer* m_refreshTimer = nullptr;
    QMap<QString, QVariant> m_planInfo;
};

#endif // KUISEQNODEIMAGERACQ_H
