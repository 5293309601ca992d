/*
 * Works out the scan rectangle of a multipoint run from a first position and two step sizes. The
 * base's slotExecute finds the step entries through areaTags, reads them and hands the values to
 * scanArea in the same order, X before Y.
 */
#include "KuiSeqNodeSpectrometerXYMultipointBAcq.h"

#include "system/acquisition/spectroscopy/KSpectrometerXYCube.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"

#include <QSize>

namespace {
const QString multipointBStepXTag = QStringLiteral("XStepSizeUm");
const QString multipointBStepYTag = QStringLiteral("YStepSizeUm");
}

KuiSeqNodeSpectrometerXYMultipointBAcq::KuiSeqNodeSpectrometerXYMultipointBAcq(IKuiSequencer* sequencer,
                                                                               const QString& componentName)
    : KuiSeqNodeSpectrometerXYMultipointAcq(sequencer, KNodeType::SpectrometerXYMultipointBAcq)
{
    addLeadingProperties(sequencer, componentName);
    addMicrometreProperty(sequencer, multipointBStepXTag, QStringLiteral("X Step Size (um)"), QStringLiteral("1"));
    addMicrometreProperty(sequencer, multipointBStepYTag, QStringLiteral("Y Step Size (um)"), QStringLiteral("1"));
    addTrailingProperties(sequencer, componentName);
}

KuiSeqNode* KuiSeqNodeSpectrometerXYMultipointBAcq::clone() const
{
    return new KuiSeqNodeSpectrometerXYMultipointBAcq(*this);
}

QStringList KuiSeqNodeSpectrometerXYMultipointBAcq::areaTags() const
{
    return {multipointBStepXTag, multipointBStepYTag};
}

bool KuiSeqNodeSpectrometerXYMultipointBAcq::scanArea(const QSharedPointer<KcProxySpectrometerXY>& proxy,
                                                      double left, double top, const double values[2],
                                                      const QSize& grid, QRectF& area, QString& message) const
{
    // The negated comparison also refuses NaN, for which a plain test for zero or less would be
    // false.
    if (!(values[0] > 0.0) || !(values[1] > 0.0)) {
        message = QStringLiteral("Invalid step size: a positive value is needed");
        return false;
    }
    // The extent counts gaps, not positions: 5 positions at a step of 2 um span 8 um, and a single
    // position spans 0.
    const double extentX = (grid.width() - 1) * values[0];
    const double extentY = (grid.height() - 1) * values[1];
    QRectF coverage;
    if (computeMultipointCoverage(proxy, left + extentX * 0.5, top + extentY * 0.5, coverage) != 0) {
        message = QStringLiteral("Cannot evaluate multipoint matrix coverage");
        return false;
    }
    // Only the size of the coverage is used, not its position. With left 10, an extent of 8 and a
    // pattern 3 um wide, the area runs from 10 to 21.
    area = QRectF(left, top, coverage.width() + extentX, coverage.height() + extentY);
    return true;
}
