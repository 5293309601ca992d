/*
 * Turns the properties of a spectral power node into a running KcFilterPowerMeterAcq. slotExecute
 * is a chain of checks, each of which can end the run early: beginRun, the graph check that also
 * yields the curve name, the range entries, the connected proxy and last the plan. The acquisition
 * is made only when all of them have passed; it is then tied to the node, set up and handed to
 * startAcquisition, and its plots come back through slotNewPlot.
 */
#include "KuiSeqNodeFilterPowerMeterAcq.h"

#include "data/KcSpectrum.h"
#include "system/acquisition/filter/KcFilterPowerMeterAcq.h"
#include "system/filter/KcProxyFilterPowerMeter.h"

namespace {
const QString filterPowerWaitTag = QStringLiteral("PowerMeterWaitingTime");
}

KuiSeqNodeFilterPowerMeterAcq::KuiSeqNodeFilterPowerMeterAcq(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeFilterAcq(sequencer, KNodeType::FilterPowerMeterAcq, QStringLiteral(" | Spectral Power Acquisition"))
{
    setName(QStringLiteral("Set Acquisition"));
    addProxyProperty(sequencer, componentName);
    addGraphProperties(sequencer);
    addRangeProperties(sequencer);
    addNumberProperty(sequencer, filterPowerWaitTag, QStringLiteral("Waiting Time"), QStringLiteral("sec"),
                      QStringLiteral("0.05"));
    updateDescription();
}

KuiSeqNode* KuiSeqNodeFilterPowerMeterAcq::clone() const
{
    return new KuiSeqNodeFilterPowerMeterAcq(*this);
}

QSharedPointer<IKcProxyFilter> KuiSeqNodeFilterPowerMeterAcq::rangeFilter() const
{
    // The pair is looked up afresh at each call and not kept, so the answer follows what is
    // connected at that moment. No pair found gives a null filter.
    QSharedPointer<KcProxyFilterPowerMeter> pair;
    KuiSystemMgr::instance()->getProxy<KcProxyFilterPowerMeter>(componentName(), &pair, nullptr);
    return pair ? pair->filter() : QSharedPointer<IKcProxyFilter>();
}

bool KuiSeqNodeFilterPowerMeterAcq::hasRequiredProperties() const
{
    // The waiting time came later: a sequence without it still reads.
    return hasProperties({QStringLiteral("Proxy"), QStringLiteral("GraphicId"), QStringLiteral("SpectrumName"),
                          QStringLiteral("Start"), QStringLiteral("Stop"), QStringLiteral("Step")});
}

void KuiSeqNodeFilterPowerMeterAcq::slotExecute(bool /*fromJump*/)
{
    if (!beginRun())
        return;
    QString curveName;
    if (!checkGraphRun(curveName))
        return;
    if (!hasRangeEntries()) {
        failRun(invalidStateMessage);
        return;
    }
    const QSharedPointer<KcProxyFilterPowerMeter> proxy = requireProxy<KcProxyFilterPowerMeter>();
    if (!proxy)
        return;
    QList<double> wavelengths;
    double waiting = 0.0;
    QString message;
    // With false the stop counts only when a step lands on it: 500 to 800 by 70 ends at 780.
    if (!readPlan(false, filterPowerWaitTag, QStringLiteral("waiting time"), wavelengths, waiting, message)) {
        failRun(message);
        return;
    }
    auto acquisition = std::make_unique<KcFilterPowerMeterAcq>(proxy);
    // The raw pointer stays good after the move below, which hands over ownership but leaves the
    // object in place.
    KcFilterPowerMeterAcq* acq = acquisition.get();
    tieAcquisition(*acq, true, false);
    connect(acq, &KcSystemAcq::sigNewPlot, this, &KuiSeqNodeSpectralAcq::slotNewPlot);
    acq->setName(curveName);
    acq->setScanParameters(wavelengths, waiting);
    startAcquisition(std::move(acquisition));
}
