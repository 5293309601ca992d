/*
 * Runs a smoothing filter over planes of a cube window's cube. The shared start() finds the cube,
 * locks its window, fits the mask range to the plane size, takes the settings from a dialog and
 * starts the worker. The derived classes supply the title, mask divisor, default output type and
 * the worker itself. Each early exit reports through slotProcessDone before a worker is attached.
 */
#include "gui/processors/cube/KuiProcCubeGaussianFilter.h"

#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/processors/cube/KuiCubeSource.h"
#include "gui/processors/cube/KuiGaussianFilterDialog.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"
#include "processor/cube/KcProcCubePseudoNormFilter.h"
#include "gui/processors/KuiOutputTypes.h"
#include "util/KLog.h"

#include <QSize>

#include <algorithm>
#include <memory>

namespace {
// Width of the Gaussian relative to the mask: sigma = factor * size / 3.
constexpr double widthFactor = 0.5;
} // namespace

KuiProcCubeSmoothing::KuiProcCubeSmoothing(const QString& name, KuiDataMgr* dataMgr,
                                           KuiProgressExplorer* progressExplorer)
    : KuiProcessor(name, dataMgr, progressExplorer)
    , m_dataMgr(dataMgr)
{
}

void KuiProcCubeSmoothing::start(KuiSeqNode* node)
{
    setNode(node);
    KcCubeCPtr cube;
    KuiMdiChildCube* window = cubeWindowWithData(m_dataMgr, getMdiId(), &cube);
    // The window is tested first, so that cube is not dereferenced when the lookup fails.
    if (!window || cube->isEmpty()) {
        slotProcessDone(-1);
        return;
    }
    lockData(window->getId());

    // Plane 0 gives the size for the whole cube, whose images share one size; the check above
    // ensures that it exists.
    QSize size;
    cube->getImageSize(0, size);
    const int smallerSide = std::min(size.width(), size.height());
    const int largest = KuiGaussianFilterDialog::largestMaskSize(smallerSide);
    if (largest < 3) {
        // No mask fits: the worker would refuse every plane.
        KLOG_FAILURE(QString("%1: planes of %2 x %3 are too small to smooth")
                         .arg(getName())
                         .arg(size.width())
                         .arg(size.height()));
        slotProcessDone(-1);
        return;
    }

    auto dialog = std::make_unique<KuiGaussianFilterDialog>(window);
    dialog->setWindowTitle(dialogTitle());
    dialog->setSelectionVisible(true);
    dialog->setImageCount(cube->getImageCount());
    dialog->setWholeCube(true);
    dialog->setSelectionText(QString::number(window->getImageIndex() + 1));
    // The lower bound 3 is the one tested above, so the range holds at least one size.
    dialog->setMaskSizeRange(3, largest);
    // With a smaller side of 1000, divisor 200 gives a default mask of 11 and divisor 50 one of
    // 41.
    dialog->setMaskSize(KuiGaussianFilterDialog::defaultMaskSize(smallerSide, maskDivisor()));
    dialog->setOutputType(defaultOutputType(*cube));
    // In a sequence the dialog is never shown, and the values preset above become the parameters.
    if (node) {
        logDefaultParameters(getName());
    } else if (KuiDialogs::exec(dialog.get()) != QDialog::Accepted) {
        // Cancelling ends with -1000, which keeps it apart from the -1 of a failure.
        slotProcessDone(-1000);
        return;
    }
    attachWorker(makeWorker(cube, dialog->getOutputType(), dialog->getImageSelection(), dialog->getMaskSize()));
    startWorker();
}

KuiProcCubeGaussianFilter::KuiProcCubeGaussianFilter(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer)
    : KuiProcCubeSmoothing(QStringLiteral("Gaussian Filter"), dataMgr, progressExplorer)
{
}

QString KuiProcCubeGaussianFilter::dialogTitle() const
{
    return tr("Gaussian Filter Parameters");
}

int KuiProcCubeGaussianFilter::defaultOutputType(const KcCube& cube) const
{
    return cube.getDataType();
}

KcProcessor* KuiProcCubeGaussianFilter::makeWorker(KcCubeCPtr cube, int outputType, const QList<int>& selection,
                                                    int maskSize) const
{
    // The factor 0.5 makes sigma a sixth of the mask size: 3.5 for a mask of 21.
    return new KcProcCubeGaussianFilter(cube, outputType, selection, maskSize, widthFactor);
}

KuiProcCubePseudoNormFilter::KuiProcCubePseudoNormFilter(KuiDataMgr* dataMgr,
                                                         KuiProgressExplorer* progressExplorer)
    : KuiProcCubeSmoothing(QStringLiteral("Pseudo-Normalization"), dataMgr, progressExplorer)
{
}

QString KuiProcCubePseudoNormFilter::dialogTitle() const
{
    return tr("Cube Pseudo-Normalization Filter Parameters");
}

int KuiProcCubePseudoNormFilter::defaultOutputType(const KcCube&) const
{
    // A plane divided by its smoothed copy gives values around 1, whose fractions an integer type
    // would lose: 1050 / 1000 is 1.05.
    return KDataType::Float32;
}

KcProcessor* KuiProcCubePseudoNormFilter::makeWorker(KcCubeCPtr cube, int outputType,
                                                      const QList<int>& selection, int maskSize) const
{
    return new KcProcCubePseudoNormFilter(cube, outputType, selection, maskSize, widthFactor);
}
