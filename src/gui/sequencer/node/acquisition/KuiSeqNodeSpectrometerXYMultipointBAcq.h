#ifndef KUISEQNODESPECTROMETERXYMULTIPOINTBACQ_H
#define KUISEQNODESPECTROMETERXYMULTIPOINTBACQ_H

#include "KuiSeqNodeSpectrometerXYMultipointAcq.h"

// Multipoint spectra over a grid given by its first position, the X and Y steps in micrometres
// and the counts: the area starts at the first position and spans the grid's extent grown by
// the extent of the multipoint pattern (placed at the grid's centre). A step that is not a
// positive number ends the run with state 4.
class KuiSeqNodeSpectrometerXYMultipointBAcq : public KuiSeqNodeSpectrometerXYMultipointAcq
{
    Q_OBJECT
public:
    KuiSeqNodeSpectrometerXYMultipointBAcq(IKuiSequencer* sequencer, const QString& componentName);

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeSpectrometerXYMultipointBAcq(const KuiSeqNodeSpectrometerXYMultipointBAcq& other) = default;

    QStringList areaTags() const override;
    bool scanArea(const QSharedPointer<KcProxySpectrometerXY>& proxy, double left, double top, const double values[2],
                  const QSize& grid, QRectF& area, QString& message) const override;
};

#endif // KUISEQNODESPECTROMETERXYMULTIPOINTBACQ_H
