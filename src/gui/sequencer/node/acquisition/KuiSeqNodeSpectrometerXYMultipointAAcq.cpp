/*
 * Supplies the multipoint acquisition with a scan area whose right and bottom edges are typed in
 * directly. The constructor places these two properties between the leading and trailing ones of
 * the base class, areaTags names them, and scanArea turns the edges into a rectangle.
 */
#include "KuiSeqNodeSpectrometerXYMultipointAAcq.h"

#include <QSize>

namespace {
const QString multipointARightTag = QStringLiteral("RightUm");
const QString multipointABottomTag = QStringLiteral("BottomUm");
}

KuiSeqNodeSpectrometerXYMultipointAAcq::KuiSeqNodeSpectrometerXYMultipointAAcq(IKuiSequencer* sequencer,
                                                                               const QString& componentName)
    : KuiSeqNodeSpectrometerXYMultipointAcq(sequencer, KNodeType::SpectrometerXYMultipointAAcq)
{
    addLeadingProperties(sequencer, componentName);
    addMicrometreProperty(sequencer, multipointARightTag, QStringLiteral("Right (um)"), QStringLiteral("10"));
    addMicrometreProperty(sequencer, multipointABottomTag, QStringLiteral("Bottom (um)"), QStringLiteral("10"));
    addTrailingProperties(sequencer, componentName);
}

KuiSeqNode* KuiSeqNodeSpectrometerXYMultipointAAcq::clone() const
{
    return new KuiSeqNodeSpectrometerXYMultipointAAcq(*this);
}

QStringList KuiSeqNodeSpectrometerXYMultipointAAcq::areaTags() const
{
    // The order matters: scanArea takes values[0] as the right edge and values[1] as the bottom
    // one.
    return {multipointARightTag, multipointABottomTag};
}

bool KuiSeqNodeSpectrometerXYMultipointAAcq::scanArea(const QSharedPointer<KcProxySpectrometerXY>& /*proxy*/,
                                                      double left, double top, const double values[2],
                                                      const QSize& /*grid*/, QRectF& area, QString& /*message*/) const
{
    // QRectF wants a width and a height, not edges: left -10 and right 10 give a width of 20, left
    // 5 and right 2 give -3.
    area = QRectF(left, top, values[0] - left, values[1] - top);
    return true;
}
