/*
 * Builds the properties of a filter scan node and, on execution, starts a KcFilterScan from them.
 * slotExecute checks the entries, then the connected filter, then the plan, and creates the
 * acquisition only after these have passed. Unlike the spectral power node it checks no graph
 * window and connects no plot signal.
 */
#include "KuiSeqNodeFilterScan.h"

#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "system/acquisition/filter/KcFilterScan.h"
#include "system/filter/KcProxyFilter.h"

namespace {
const QString filterScanProxyTag = QStringLiteral("Proxy");
const QString filterScanDelayTag = QStringLiteral("FilterScanDelay");
}

KuiSeqNodeFilterScan::KuiSeqNodeFilterScan(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeFilterAcq(sequencer, KNodeType::FilterScan, QStringLiteral(" Scan"))
{
    setName(QStringLiteral("Set Filter Scan"));
    addProxyProperty(sequencer, componentName);
    addRangeProperties(sequencer);
    addNumberProperty(sequencer, filterScanDelayTag, QStringLiteral("Delay"), QStringLiteral("ms"),
                      QStringLiteral("1000"));
    updateDescription();
}

KuiSeqNode* KuiSeqNodeFilterScan::clone() const
{
    return new KuiSeqNodeFilterScan(*this);
}

QSharedPointer<IKcProxyFilter> KuiSeqNodeFilterScan::rangeFilter() const
{
    // getProxy fills a pointer of the exact proxy type, which converts to the interface on return;
    // a filter that is not found stays null.
    QSharedPointer<KcProxyFilter> filter;
    KuiSystemMgr::instance()->getProxy<KcProxyFilter>(componentName(), &filter, nullptr);
    return filter;
}

bool KuiSeqNodeFilterScan::hasRequiredProperties() const
{
    return hasProperties({filterScanProxyTag, QStringLiteral("Start"), QStringLiteral("Stop"), QStringLiteral("Step"),
                          filterScanDelayTag});
}

void KuiSeqNodeFilterScan::slotExecute(bool /*fromJump*/)
{
    if (!beginRun())
        return;
    // A dynamic_cast of a null pointer is null again, so one test covers both a missing entry and
    // one of the wrong kind.
    if (dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(filterScanProxyTag)) == nullptr
        || !hasRangeEntries() || dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(filterScanDelayTag)) == nullptr) {
        failRun(QStringLiteral("Invalid scan node state"));
        return;
    }
    const QSharedPointer<KcProxyFilter> proxy = requireProxy<KcProxyFilter>();
    if (!proxy)
        return;
    QList<double> wavelengths;
    double delay = 0.0;
    QString message;
    // With true the stop closes the list even when no step lands on it: 500 to 800 by 70 gives
    // 780, then 800.
    if (!readPlan(true, filterScanDelayTag, QStringLiteral("delay"), wavelengths, delay, message)) {
        failRun(message);
        return;
    }
    auto acquisition = std::make_unique<KcFilterScan>(proxy);
    KcFilterScan* acq = acquisition.get();
    tieAcquisition(*acq, true, false);
    // The delay goes on in milliseconds, as entered; the spectral power node's waiting time is in
    // seconds.
    acq->setScanParameters(wavelengths, delay);
    startAcquisition(std::move(acquisition));
}
