#ifndef KUISEQNODESPECTROMETERXYACQ_H
#define KUISEQNODESPECTROMETERXYACQ_H

#include "KuiSeqNodeSpectralAcq.h"

// A grid of spectra with an XY spectrometer: X and Y position counts around the
// galvanometer's position, a step in micrometres. The map is taken on the fly when the
// spectrometer's current camera announces "FastAcqSupport" in its context information,
// position by position otherwise; the cube opens in a new cube window.
//
// A grid of no position, a step that is not a positive number, a grid of more than
// kMaxPointCount positions, or a spectrometer without its spectrometer or camera part ends
// the run with state 4 before anything moves.
class KuiSeqNodeSpectrometerXYAcq : public KuiSeqNodeSpectralAcq
{
    Q_OBJECT
public:
    KuiSeqNodeSpectrometerXYAcq(IKuiSequencer* sequencer, const QString& componentName);

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeSpectrometerXYAcq(const KuiSeqNodeSpectrometerXYAcq& other);

};

#endif // KUISEQNODESPECTROMETERXYACQ_H
