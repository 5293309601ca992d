/*
 * Runs one optical spectrum analyzer acquisition as a step of a sequence and passes its plots to
 * the base class. The constructor adds the entries that the other methods later look up by tag.
 * slotExecute checks the entries, the graph reference, the component's proxy and the centre
 * wavelength in turn, and reports the first failure through failRun; then it creates, connects,
 * names and starts the acquisition.
 */
#include "KuiSeqNodeOpticSpectrumAnalyzerAcq.h"

#include "data/KcSpectrum.h"
#include "entry/KuiSeqEntryDataRef.h"
#include "entry/KuiSeqEntryString.h"
#include "system/KcOpticSpectrumAnalyzerAcq.h"
#include "system/KcProxyOpticSpectrumAnalyzer.h"

#include <cmath>

namespace {
const QString analyzerAcqProxyTag = QStringLiteral("Proxy");
const QString analyzerAcqGraphTag = QStringLiteral("GraphicId");
const QString analyzerAcqNameTag = QStringLiteral("SpectrumName");
}

KuiSeqNodeOpticSpectrumAnalyzerAcq::KuiSeqNodeOpticSpectrumAnalyzerAcq(IKuiSequencer* sequencer,
                                                                       const QString& componentName)
    : KuiSeqNodeSpectralAcq(sequencer, KNodeType::OpticSpectrumAnalyzerAcq)
{
    setName(QStringLiteral("OSA Acquisition"));
    addProxyProperty(sequencer, componentName);
    addProperty(t_NodeProperty(analyzerAcqGraphTag, QStringLiteral("Graphic Id"), QString(), true,
                               new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::GraphRef)));
    addProperty(t_NodeProperty(analyzerAcqNameTag, QStringLiteral("Spectrum Name"), QString(), true,
                               new KuiSeqEntryString(sequencer)));
    // Comes after the entries are added, since updateDescription returns without setting anything
    // while one is missing.
    updateDescription();
}

KuiSeqNode* KuiSeqNodeOpticSpectrumAnalyzerAcq::clone() const
{
    return new KuiSeqNodeOpticSpectrumAnalyzerAcq(*this);
}

void KuiSeqNodeOpticSpectrumAnalyzerAcq::updateDescription()
{
    const KuiSeqEntry* graph = graphReference();
    const KuiSeqEntry* name = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(analyzerAcqNameTag));
    if (dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(analyzerAcqProxyTag)) == nullptr || graph == nullptr
        || name == nullptr)
        return;
    // With both texts in one arg call, %2 and %3 are filled in ascending order although there is
    // no %1, and a "%3" typed in the graph text is not replaced. "G1" and "S" give "Osa
    // Acquisition [ Graphic:G1 ]{S}".
    setDescription(QStringLiteral("Osa Acquisition [ Graphic:%2 ]{%3}").arg(graph->getInputText(), name->getInputText()));
}

bool KuiSeqNodeOpticSpectrumAnalyzerAcq::hasRequiredProperties() const
{
    return hasProperties({analyzerAcqProxyTag, analyzerAcqGraphTag, analyzerAcqNameTag});
}

void KuiSeqNodeOpticSpectrumAnalyzerAcq::slotExecute(bool /*fromJump*/)
{
    if (!beginRun())
        return;
    // The cast gives null for a missing entry and for one of another type, so the test below
    // covers both.
    const KuiSeqEntry* name = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(analyzerAcqNameTag));
    if (getPropertyEntry(analyzerAcqProxyTag) == nullptr || name == nullptr) {
        failRun(invalidStateMessage);
        return;
    }
    QString message;
    if (!checkGraphReference(message)) {
        failRun(message);
        return;
    }
    const QString component = componentName();
    const QSharedPointer<KcProxyOpticSpectrumAnalyzer> proxy = findProxy<KcProxyOpticSpectrumAnalyzer>(component);
    if (!proxy) {
        failRun(componentNotFoundMessage.arg(component));
        return;
    }
    double centre = 0.0;
    const int code = proxy->getCenterWavelength(centre);
    // A zero code is not enough: the value goes into the spectrum's name, so NaN, infinity, zero
    // and negatives are refused too. The message then shows error 0.
    if (code != 0 || !std::isfinite(centre) || centre <= 0.0) {
        failRun(QStringLiteral("OSA error : cannot read the centre wavelength (error %1).").arg(code));
        return;
    }
    auto acquisition = std::make_unique<KcOpticSpectrumAnalyzerAcq>(proxy);
    // Taken before the move, which leaves the unique_ptr empty; the lines below still need the
    // object.
    KcOpticSpectrumAnalyzerAcq* acq = acquisition.get();
    adoptAcquisition(std::move(acquisition), false, true);
    connect(acq, &KcSystemAcq::sigNewPlot, this, &KuiSeqNodeSpectralAcq::slotNewPlot);
    // Six significant digits: name "S" at 1550.1234 gives "S [1550.12nm]".
    acq->setName(name->getValue().toString() + QStringLiteral(" [") + QString::number(centre, 'g', 6)
                 + QStringLiteral("nm]"));
    // Started last, so that the plot connection and the name are in place before any data arrives.
    startAcquisition();
}
