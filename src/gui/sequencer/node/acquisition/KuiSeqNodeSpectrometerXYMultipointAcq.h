#ifndef KUISEQNODESPECTROMETERXYMULTIPOINTACQ_H
#define KUISEQNODESPECTROMETERXYMULTIPOINTACQ_H

#include "KuiSeqNodeSpectralAcq.h"

#include <QRectF>

class KcProxySpectrometerXY;

// What the two multipoint nodes share: an XY spectrometer whose multipoint pattern is moved
// over a grid of X x Y positions covering a scan area, the dark taken from an open image
// window ("DarkData") and, where the device announces "FastAcqSupport" in its own context
// information, an optional fast mode ("FastAcq"). The kinds differ only in how the scan area
// is given; each cube opens in a new cube window.
//
// A count below 1, a grid of more than kMaxPointCount positions, an area value that is no
// number, a fast mode the device lacks or a dark reference that names no image window ends
// the run with state 4 before anything moves.
class KuiSeqNodeSpectrometerXYMultipointAcq : public KuiSeqNodeSpectralAcq
{
    Q_OBJECT
public:
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    static const QString countMessage;
    static const QString fastMessage;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeSpectrometerXYMultipointAcq(IKuiSequencer* sequencer, t_NodeType type);
    KuiSeqNodeSpectrometerXYMultipointAcq(const KuiSeqNodeSpectrometerXYMultipointAcq& other);

    // "Proxy", "DataName", "LeftUm" and "TopUm": the properties before the kind's own two.
    void addLeadingProperties(IKuiSequencer* sequencer, const QString& componentName);
    // A visible micrometre number of the kind (the unit is part of the name).
    void addMicrometreProperty(IKuiSequencer* sequencer, const QString& tag, const QString& name,
                               const QString& initial);
    // The counts, "DarkData" and "FastAcq" (shown and on when the device has the fast mode).
    void addTrailingProperties(IKuiSequencer* sequencer, const QString& componentName);

    // The kind's two own tags, in table order.
    virtual QStringList areaTags() const = 0;
    // The scan area from the first position (left, top), the kind's two values and the grid;
    // false with the run's message when there is none.
    virtual bool scanArea(const QSharedPointer<KcProxySpectrometerXY>& proxy, double left, double top,
                          const double values[2], const QSize& grid, QRectF& area, QString& message) const = 0;

private:
    // The dark cube of the image window "DarkData" names; false with the run's message.
    bool darkCube(KcCubeCPtr& dark, QString& message) const;
};

#endif // KUISEQNODESPECTROMETERXYMULTIPOINTACQ_H
