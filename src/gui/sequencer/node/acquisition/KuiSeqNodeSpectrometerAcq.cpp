/*
 * Takes one spectrum between two wavelengths and shows it in a new graph. Each constructor, the
 * copying one included, connects the node's sigNewSpectrum to the data manager, and each run
 * connects its acquisition's signal of the same name to the node's. A spectrum thus travels from
 * the acquisition through the node to the manager, without the base class's slotNewPlot and its
 * graph reference. slotExecute checks the entries, the component and the bounds in that order, and
 * only then creates the acquisition.
 */
#include "KuiSeqNodeSpectrometerAcq.h"

#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/acquisition/spectroscopy/KcSpectrometerAcq.h"

namespace {
const QString spectrometerAcqProxyTag = QStringLiteral("Proxy");
const QString spectrometerAcqNameTag = QStringLiteral("DataName");
const QString spectrometerAcqStartTag = QStringLiteral("Start");
const QString spectrometerAcqStopTag = QStringLiteral("Stop");
}

KuiSeqNodeSpectrometerAcq::KuiSeqNodeSpectrometerAcq(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeSpectralAcq(sequencer, KNodeType::SpectrometerAcq)
{
    setName(QStringLiteral("Set spectrum acquisition"));
    connectDataManager();
    addProxyProperty(sequencer, componentName);
    addProperty(t_NodeProperty(spectrometerAcqNameTag, QStringLiteral("Spectrum Name"), QString(), true,
                               new KuiSeqEntryString(sequencer)));
    addProperty(t_NodeProperty(spectrometerAcqStartTag, QStringLiteral("Minimum Wavelength"), QStringLiteral("nm"),
                               true, new KuiSeqEntryNum(sequencer, QStringLiteral("500.0"))));
    addProperty(t_NodeProperty(spectrometerAcqStopTag, QStringLiteral("Maximum Wavelength"), QStringLiteral("nm"),
                               true, new KuiSeqEntryNum(sequencer, QStringLiteral("800.0"))));
    updateDescription();
}

KuiSeqNodeSpectrometerAcq::KuiSeqNodeSpectrometerAcq(const KuiSeqNodeSpectrometerAcq& other)
    : KuiSeqNodeSpectralAcq(other)
{
    // Signal connections belong to one object and are not copied, so a clone needs its own;
    // without it the clone's spectra would open no graph.
    connectDataManager();
}

void KuiSeqNodeSpectrometerAcq::connectDataManager()
{
    // Call this once per constructor: a second connection would open each spectrum twice.
    // qOverload selects the one-argument slotNewPlot, since the manager also has one taking a
    // window id.
    if (KuiDataMgr* manager = dataManager())
        connect(this, &KuiSeqNodeSpectrometerAcq::sigNewSpectrum, manager,
                qOverload<KcSpectrumCPtr>(&KuiDataMgr::slotNewPlot));
}

KuiSeqNode* KuiSeqNodeSpectrometerAcq::clone() const
{
    return new KuiSeqNodeSpectrometerAcq(*this);
}

void KuiSeqNodeSpectrometerAcq::updateDescription()
{
    if (dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(spectrometerAcqProxyTag)) != nullptr)
        setDescription(QStringLiteral("Spectrum Acquisition"));
}

bool KuiSeqNodeSpectrometerAcq::hasRequiredProperties() const
{
    return hasProperties({spectrometerAcqProxyTag, spectrometerAcqNameTag, spectrometerAcqStartTag,
                           spectrometerAcqStopTag});
}

void KuiSeqNodeSpectrometerAcq::slotExecute(bool /*fromJump*/)
{
    if (!beginRun())
        return;
    const KuiSeqEntry* name = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(spectrometerAcqNameTag));
    // Checked before the component lookup so that name can be dereferenced further down and a
    // wrong entry is reported as an invalid node state.
    if (getPropertyEntry(spectrometerAcqProxyTag) == nullptr || name == nullptr
        || dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(spectrometerAcqStartTag)) == nullptr
        || dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(spectrometerAcqStopTag)) == nullptr) {
        failRun(invalidStateMessage);
        return;
    }
    const QSharedPointer<KcProxySpectrometer> proxy = requireProxy<KcProxySpectrometer>();
    if (!proxy)
        return;
    double start = 0.0;
    double stop = 0.0;
    QString message;
    // The || stops at the first failure, so the message names the minimum wavelength when both
    // bounds are bad. The bounds are not compared with each other.
    if (!readNumber(spectrometerAcqStartTag, QStringLiteral("minimum wavelength"), true, start, message)
        || !readNumber(spectrometerAcqStopTag, QStringLiteral("maximum wavelength"), true, stop, message)) {
        failRun(message);
        return;
    }
    auto acquisition = std::make_unique<KcSpectrometerAcq>(proxy);
    KcSpectrometerAcq* acq = acquisition.get();
    tieAcquisition(*acq, false, true);
    // Signal to signal: the node passes the spectrum on to whatever its constructor connected.
    // This has to stand before the start, or an early result could be missed.
    connect(acq, &KcSpectrometerAcq::sigNewSpectrum, this, &KuiSeqNodeSpectrometerAcq::sigNewSpectrum);
    acq->setSpectrumName(name->getValue().toString());
    acq->setWavelengthRange(start, stop);
    startAcquisition(std::move(acquisition));
}
