#ifndef KUISEQNODESPECTROMETERACQ_H
#define KUISEQNODESPECTROMETERACQ_H

#include "KuiSeqNodeSpectralAcq.h"

// One spectrum over a wavelength range ("Start" to "Stop", nm) with a spectrometer of a
// connected system; the spectrum opens in a new graph window. The bounds are passed on in
// the order given, but each must be a positive wavelength.
class KuiSeqNodeSpectrometerAcq : public KuiSeqNodeSpectralAcq
{
    Q_OBJECT
public:
    KuiSeqNodeSpectrometerAcq(IKuiSequencer* sequencer, const QString& componentName);

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

signals:
    void sigNewSpectrum(KcSpectrumCPtr spectrum);

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeSpectrometerAcq(const KuiSeqNodeSpectrometerAcq& other);

private:
    void connectDataManager();
};

#endif // KUISEQNODESPECTROMETERACQ_H
