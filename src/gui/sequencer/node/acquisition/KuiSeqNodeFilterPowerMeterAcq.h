#ifndef KUISEQNODEFILTERPOWERMETERACQ_H
#define KUISEQNODEFILTERPOWERMETERACQ_H

#include "KuiSeqNodeFilterAcq.h"

// Spectral power: a tunable filter steps from "Start" towards "Stop" by "Step" (the stop
// itself only when a step lands on it) and a power meter, given "PowerMeterWaitingTime" as its
// reading time, is read at each wavelength; the curve goes to the graph window "GraphicId"
// names, which must be open when the run starts.
class KuiSeqNodeFilterPowerMeterAcq : public KuiSeqNodeFilterAcq
{
    Q_OBJECT
public:
    KuiSeqNodeFilterPowerMeterAcq(IKuiSequencer* sequencer, const QString& componentName);

    KuiSeqNode* clone() const override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeFilterPowerMeterAcq(const KuiSeqNodeFilterPowerMeterAcq& other) = default;

    // The meter pair's filter.
    QSharedPointer<IKcProxyFilter> rangeFilter() const override;
};

#endif // KUISEQNODEFILTERPOWERMETERACQ_H
