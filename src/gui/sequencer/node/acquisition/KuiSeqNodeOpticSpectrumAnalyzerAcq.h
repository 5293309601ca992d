#ifndef KUISEQNODEOPTICSPECTRUMANALYZERACQ_H
#define KUISEQNODEOPTICSPECTRUMANALYZERACQ_H

#include "KuiSeqNodeSpectralAcq.h"

// One trace of an optical spectrum analyser with its current settings, added as a curve to
// an open graph window ("GraphicId"). The curve is named after "SpectrumName" and the
// analyser's centre wavelength; a centre that cannot be read (or reads as no wavelength)
// ends the run with state 4 instead of naming the curve after a wavelength never set.
class KuiSeqNodeOpticSpectrumAnalyzerAcq : public KuiSeqNodeSpectralAcq
{
    Q_OBJECT
public:
    KuiSeqNodeOpticSpectrumAnalyzerAcq(IKuiSequencer* sequencer, const QString& componentName);

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeOpticSpectrumAnalyzerAcq(const KuiSeqNodeOpticSpectrumAnalyzerAcq& other) = default;
};

#endif // KUISEQNODEOPTICSPECTRUMANALYZERACQ_H
