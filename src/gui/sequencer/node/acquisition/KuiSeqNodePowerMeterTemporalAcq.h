#ifndef KUISEQNODEPOWERMETERTEMPORALACQ_H
#define KUISEQNODEPOWERMETERTEMPORALACQ_H

#include "KuiSeqNodeSpectralAcq.h"

// Power readings over time at one wavelength ("Duration" and "Interval" in seconds,
// "Wavelenght" in nm), added as a curve to an open graph window ("GraphicId").
//
// The wavelength starts empty and must be given: a run without a positive wavelength, with
// an interval that is not positive, a negative duration or more than kMaxPointCount readings
// ends with state 4 before the meter is touched.
class KuiSeqNodePowerMeterTemporalAcq : public KuiSeqNodeSpectralAcq
{
    Q_OBJECT
public:
    KuiSeqNodePowerMeterTemporalAcq(IKuiSequencer* sequencer, const QString& componentName);

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodePowerMeterTemporalAcq(const KuiSeqNodePowerMeterTemporalAcq& other) = default;
};

#endif // KUISEQNODEPOWERMETERTEMPORALACQ_H
