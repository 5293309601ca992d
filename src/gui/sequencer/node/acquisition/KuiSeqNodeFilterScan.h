#ifndef KUISEQNODEFILTERSCAN_H
#define KUISEQNODEFILTERSCAN_H

#include "KuiSeqNodeFilterAcq.h"

// A filter scan: a tunable filter steps from "Start" towards "Stop" by the step's absolute
// value, then to the stop itself, staying "FilterScanDelay" milliseconds at each wavelength.
// It records nothing.
class KuiSeqNodeFilterScan : public KuiSeqNodeFilterAcq
{
    Q_OBJECT
public:
    KuiSeqNodeFilterScan(IKuiSequencer* sequencer, const QString& componentName);

    KuiSeqNode* clone() const override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeFilterScan(const KuiSeqNodeFilterScan& other) = default;

    QSharedPointer<IKcProxyFilter> rangeFilter() const override;
};

#endif // KUISEQNODEFILTERSCAN_H
