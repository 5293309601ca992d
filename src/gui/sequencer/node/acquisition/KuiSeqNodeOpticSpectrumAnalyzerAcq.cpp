/*
 * Takes one analyser trace and sends it to a graph as a named curve. slotExecute() passes a chain
 * of checks, each of which returns early, and reads the centre wavelength before any acquisition
 * is made. The run state, the graph check and the delivery of the curve belong to
 * KuiSeqNodeSpectralAcq.
 */
#include "KuiSeqNodeOpticSpectrumAnalyzerAcq.h"

#include "data/KcSpectrum.h"
#include "system/acquisition/spectroscopy/KcOpticSpectrumAnalyzerAcq.h"
#include "system/spectroscopy/KcProxyOpticSpectrumAnalyzer.h"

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
    addGraphProperties(sequencer);
    updateDescription();
}

KuiSeqNode* KuiSeqNodeOpticSpectrumAnalyzerAcq::clone() const
{
    return new KuiSeqNodeOpticSpectrumAnalyzerAcq(*this);
}

void KuiSeqNodeOpticSpectrumAnalyzerAcq::updateDescription()
{
    setGraphDescription(QStringLiteral("Osa Acquisition [ Graphic:%2 ]{%3}"));
}

bool KuiSeqNodeOpticSpectrumAnalyzerAcq::hasRequiredProperties() const
{
    return hasProperties({analyzerAcqProxyTag, analyzerAcqGraphTag, analyzerAcqNameTag});
}

void KuiSeqNodeOpticSpectrumAnalyzerAcq::slotExecute(bool /*fromJump*/)
{
    if (!beginRun())
        return;
    QString curveName;
    if (!checkGraphRun(curveName))
        return;
    const QSharedPointer<KcProxyOpticSpectrumAnalyzer> proxy = requireProxy<KcProxyOpticSpectrumAnalyzer>();
    if (!proxy)
        return;
    double centre = 0.0;
    const int code = proxy->getCenterWavelength(centre);
    // The code alone is not enough: a read that succeeds may still give zero, a negative number or
    // NaN, none of which can name a curve.
    if (code != 0 || !std::isfinite(centre) || centre <= 0.0) {
        failRun(QStringLiteral("OSA error : cannot read the centre wavelength (error %1).").arg(code));
        return;
    }
    auto acquisition = std::make_unique<KcOpticSpectrumAnalyzerAcq>(proxy);
    KcOpticSpectrumAnalyzerAcq* acq = acquisition.get();
    tieAcquisition(*acq, false, true);
    connect(acq, &KcSystemAcq::sigNewPlot, this, &KuiSeqNodeSpectralAcq::slotNewPlot);
    // Six significant digits: "Lamp" at 1550.1234 becomes "Lamp [1550.12nm]".
    acq->setName(curveName + QStringLiteral(" [") + QString::number(centre, 'g', 6)
                 + QStringLiteral("nm]"));
    // Ownership moves away here, so the name and the connections are set before through the plain
    // pointer.
    startAcquisition(std::move(acquisition));
}
