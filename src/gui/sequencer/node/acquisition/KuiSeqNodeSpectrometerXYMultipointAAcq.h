#ifndef KUISEQNODESPECTROMETERXYMULTIPOINTAACQ_H
#define KUISEQNODESPECTROMETERXYMULTIPOINTAACQ_H

#include "KuiSeqNodeSpectrometerXYMultipointAcq.h"

// Multipoint spectra over a scan area given by its four edges in micrometres. The edges are not
// compared: right below left gives a negative width, which the acquisition receives as is.
class KuiSeqNodeSpectrometerXYMultipointAAcq : public KuiSeqNodeSpectrometerXYMultipointAcq
{
    Q_OBJECT
public:
    KuiSeqNodeSpectrometerXYMultipointAAcq(IKuiSequencer* sequencer, const QString& componentName);

    KuiSeqNode* clone() const override;

protected:
    KuiSeqNodeSpectrometerXYMultipointAAcq(const KuiSeqNodeSpectrometerXYMultipointAAcq& other) = default;

    QStringList areaTags() const override;
    bool scanArea(const QSharedPointer<KcProxySpectrometerXY>& proxy, double left, double top, const double values[2],
                  const QSize& grid, QRectF& area, QString& message) const override;
};

#endif // KUISEQNODESPECTROMETERXYMULTIPOINTAACQ_H
