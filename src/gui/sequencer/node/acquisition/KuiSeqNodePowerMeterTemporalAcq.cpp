/*
 * Records power readings over time as one curve in an open graph window. The constructor builds
 * the property list that slotExecute later reads back by tag, while the spectral base class
 * supplies the checks, the wiring and the start. A run goes from beginRun through the graph, proxy
 * and number checks to a fresh acquisition, and a failure at any of them ends it there. The curve
 * comes back through slotNewPlot, the end of the run through slotExecFinished.
 */
#include "KuiSeqNodePowerMeterTemporalAcq.h"

#include "data/KcSpectrum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryInt.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "system/acquisition/spectroscopy/KcPowerMeterTemporalAcq.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"

namespace {
// The first three tags must equal the texts under which the base class adds its proxy and graph
// properties; otherwise hasRequiredProperties would find no entry for them.
const QString meterTimeProxyTag = QStringLiteral("Proxy");
const QString meterTimeGraphTag = QStringLiteral("GraphicId");
const QString meterTimeNameTag = QStringLiteral("SpectrumName");
const QString meterTimeDurationTag = QStringLiteral("Duration");
const QString meterTimeIntervalTag = QStringLiteral("Interval");
const QString meterTimeWavelengthTag = QStringLiteral("Wavelenght");
}

KuiSeqNodePowerMeterTemporalAcq::KuiSeqNodePowerMeterTemporalAcq(IKuiSequencer* sequencer,
                                                                 const QString& componentName)
    : KuiSeqNodeSpectralAcq(sequencer, KNodeType::PowerMeterTemporalAcq)
{
    setName(QStringLiteral("Set Acquisition"));
    addProxyProperty(sequencer, componentName);
    addGraphProperties(sequencer);
    addProperty(t_NodeProperty(meterTimeDurationTag, QStringLiteral("Duration"), QStringLiteral("s"), true,
                               new KuiSeqEntryInt(sequencer, QStringLiteral("3600"))));
    addProperty(t_NodeProperty(meterTimeIntervalTag, QStringLiteral("Interval"), QStringLiteral("s"), true,
                               new KuiSeqEntryInt(sequencer, QStringLiteral("300"))));
    addProperty(t_NodeProperty(meterTimeWavelengthTag, QStringLiteral("Wavelenght"), QStringLiteral("nm"), true,
                               new KuiSeqEntryNum(sequencer)));
    // Comes last because setGraphDescription changes nothing while the proxy, graph or name entry
    // is missing.
    updateDescription();
}

KuiSeqNode* KuiSeqNodePowerMeterTemporalAcq::clone() const
{
    return new KuiSeqNodePowerMeterTemporalAcq(*this);
}

void KuiSeqNodePowerMeterTemporalAcq::updateDescription()
{
    // QString::arg with two texts fills the lowest marker first, so %2 takes the graph and %3 the
    // spectrum name although there is no %1.
    setGraphDescription(QStringLiteral("PowerMeter Acquisition [ Graphic:%2 ]{%3}"));
}

bool KuiSeqNodePowerMeterTemporalAcq::hasRequiredProperties() const
{
    return hasProperties({meterTimeProxyTag, meterTimeGraphTag, meterTimeNameTag, meterTimeDurationTag,
                           meterTimeIntervalTag, meterTimeWavelengthTag});
}

void KuiSeqNodePowerMeterTemporalAcq::slotExecute(bool /*fromJump*/)
{
    if (!beginRun())
        return;
    QString curveName;
    if (!checkGraphRun(curveName))
        return;
    const QSharedPointer<KcProxyPowerMeter> proxy = requireProxy<KcProxyPowerMeter>();
    if (!proxy)
        return;
    QString message;
    double duration = 0.0;
    double interval = 0.0;
    double wavelength = 0.0;
    // The duration may be zero, but the interval may not: it is the divisor in the check that
    // follows.
    if (!readNumber(meterTimeDurationTag, QStringLiteral("duration"), false, duration, message)
        || !readNumber(meterTimeIntervalTag, QStringLiteral("interval"), true, interval, message)
        || !readNumber(meterTimeWavelengthTag, QStringLiteral("wavelength"), true, wavelength, message)) {
        failRun(message);
        return;
    }
    // readNumber lets a negative duration through, so its sign is tested here. The defaults give
    // 3600 / 300 = 12 and pass; 300000000 s at 300 s gives exactly 1000000 and is refused.
    if (duration < 0.0 || duration / interval >= double(kMaxPointCount)) {
        failRun(QStringLiteral("Invalid duration '%1' for the interval '%2'")
                    .arg(getPropertyEntry(meterTimeDurationTag)->getInputText(),
                         getPropertyEntry(meterTimeIntervalTag)->getInputText()));
        return;
    }
    auto acquisition = std::make_unique<KcPowerMeterTemporalAcq>(proxy);
    KcPowerMeterTemporalAcq* acq = acquisition.get();
    acq->setDuration(duration);
    acq->setInterval(interval);
    acq->setWavelength(wavelength);
    tieAcquisition(*acq, false, true);
    connect(acq, &KcSystemAcq::sigNewPlot, this, &KuiSeqNodeSpectralAcq::slotNewPlot);
    acq->setName(curveName);
    startAcquisition(std::move(acquisition));
}
