#ifndef KUISEQNODECAMERAPROPERTYACQ_H
#define KUISEQNODECAMERAPROPERTYACQ_H

#include "KuiSeqNodeCameraAcqBase.h"
#include "data/KcSpectrum.h"

// Reads one property of a connected camera (its "Temperature") every "Interval" seconds for
// "Duration" seconds and adds the curve to the graph window that "GraphicId" names. The graph
// must be open when the run starts; if it has been closed by the time the curve comes, the
// curve is dropped and the run still ends with the acquisition's state. A duration or interval
// that is not a positive number, an interval below the acquisition's tick, or more readings
// than maxReadings are refused (state 4) before the camera is touched. The acquisition is
// dropped at the end of every run.
class KuiSeqNodeCameraPropertyAcq : public KuiSeqNodeCameraAcqBase
{
    Q_OBJECT
public:
    KuiSeqNodeCameraPropertyAcq(IKuiSequencer* sequencer, const QString& componentName = QString());

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    static constexpr double maxDuration = 7.0 * 86400.0;
    static constexpr double minInterval = 0.01;
    static constexpr double maxReadings = 1.0e6;
    static const QString missingGraphMessage;

signals:
    void sigNewPlot(KcSpectrumCPtr curve);

public slots:
    void slotExecute(bool fromJump = false) override;
    void slotExecFinished(t_ExecState state, QString message) override;
    void slotNewPlot(KcSpectrumCPtr curve);

protected:
    KuiSeqNodeCameraPropertyAcq(const KuiSeqNodeCameraPropertyAcq& other) = default;

private:
    // The id of the graph window that "GraphicId" names now; -1 when it names none.
    int graphWindowId() const;
};

#endif // KUISEQNODECAMERAPROPERTYACQ_H
