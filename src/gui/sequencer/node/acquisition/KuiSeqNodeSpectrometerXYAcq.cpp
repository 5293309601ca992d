/*
 * Maps spectra over a grid of positions and delivers them as one cube. Both constructors connect
 * the node's sigNewCube to the data manager, and each run forwards the acquisition's cube through
 * that signal. slotExecute checks the entries, finds the XY component and its spectrometer's
 * camera, then reads and limits the grid. The camera decides which of two acquisition classes is
 * created; both share a base class, so wiring and start are the same for either.
 */
#include "KuiSeqNodeSpectrometerXYAcq.h"

#include "data/KcCube.h"
#include "gui/sequencer/node/entry/KuiSeqEntryInt.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcq.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqStep.h"

#include <QSize>

namespace {
const QString spectrometerXYProxyTag = QStringLiteral("Proxy");
const QString spectrometerXYNameTag = QStringLiteral("DataName");
const QString spectrometerXYCountXTag = QStringLiteral("X_Steps_number");
const QString spectrometerXYCountYTag = QStringLiteral("Y_Steps_number");
const QString spectrometerXYStepTag = QStringLiteral("Step_size");
}

KuiSeqNodeSpectrometerXYAcq::KuiSeqNodeSpectrometerXYAcq(IKuiSequencer* sequencer, const QString& componentName)
    : KuiSeqNodeSpectralAcq(sequencer, KNodeType::SpectrometerXYAcq)
{
    setName(QStringLiteral("Set Multi-Spectrum Acquisition"));
    connectCubeWindows();
    addProxyProperty(sequencer, componentName);
    addProperty(t_NodeProperty(spectrometerXYNameTag, QStringLiteral("Cube Name"), QString(), true,
                               new KuiSeqEntryString(sequencer)));
    addProperty(t_NodeProperty(spectrometerXYCountXTag, QStringLiteral("X Position Count"), QString(), true,
                               new KuiSeqEntryInt(sequencer, QStringLiteral("5"))));
    addProperty(t_NodeProperty(spectrometerXYCountYTag, QStringLiteral("Y Position Count"), QString(), true,
                               new KuiSeqEntryInt(sequencer, QStringLiteral("5"))));
    addProperty(t_NodeProperty(spectrometerXYStepTag, QStringLiteral("Step size"), QStringLiteral("µm"), true,
                               new KuiSeqEntryNum(sequencer, QStringLiteral("1"))));
    updateDescription();
}

KuiSeqNodeSpectrometerXYAcq::KuiSeqNodeSpectrometerXYAcq(const KuiSeqNodeSpectrometerXYAcq& other)
    : KuiSeqNodeSpectralAcq(other)
{
    // The clone needs its own connection to the data manager, since connections are not copied
    // with a node.
    connectCubeWindows();
}

KuiSeqNode* KuiSeqNodeSpectrometerXYAcq::clone() const
{
    return new KuiSeqNodeSpectrometerXYAcq(*this);
}

void KuiSeqNodeSpectrometerXYAcq::updateDescription()
{
    // The text is fixed; the proxy entry is only tested for its kind, and the description stays as
    // it was when that fails.
    if (dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(spectrometerXYProxyTag)) != nullptr)
        setDescription(QStringLiteral("Multi-Spectrum Acquisition"));
}

bool KuiSeqNodeSpectrometerXYAcq::hasRequiredProperties() const
{
    return hasProperties({spectrometerXYProxyTag, spectrometerXYNameTag, spectrometerXYCountXTag,
                           spectrometerXYCountYTag, spectrometerXYStepTag});
}

void KuiSeqNodeSpectrometerXYAcq::slotExecute(bool /*fromJump*/)
{
    if (!beginRun())
        return;
    const KuiSeqEntry* name = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(spectrometerXYNameTag));
    if (dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(spectrometerXYProxyTag)) == nullptr || name == nullptr
        || dynamic_cast<const KuiSeqEntryInt*>(getPropertyEntry(spectrometerXYCountXTag)) == nullptr
        || dynamic_cast<const KuiSeqEntryInt*>(getPropertyEntry(spectrometerXYCountYTag)) == nullptr
        || dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(spectrometerXYStepTag)) == nullptr) {
        failRun(invalidStateMessage);
        return;
    }
    const QSharedPointer<KcProxySpectrometerXY> proxy = requireProxy<KcProxySpectrometerXY>();
    if (!proxy)
        return;
    const QSharedPointer<KcProxySpectrometer> spectrometer = proxy->spectrometer();
    // A missing spectrometer yields a null camera, so the one test below covers both cases and
    // currentCameraProxy is never called on a null pointer.
    const QSharedPointer<KcProxyCamera> camera = spectrometer ? spectrometer->currentCameraProxy() : nullptr;
    if (!camera) {
        failRun(QStringLiteral("Execution failure: component '%1' has no spectrometer camera.").arg(componentName()));
        return;
    }
    double step = 0.0;
    double countX = 0.0;
    double countY = 0.0;
    QString message;
    // All three values must be above 0, so a count of 0 ends the run here and no empty grid
    // reaches the size check. The first bad value supplies the message.
    if (!readNumber(spectrometerXYStepTag, QStringLiteral("step size"), true, step, message)
        || !readNumber(spectrometerXYCountXTag, QStringLiteral("X position count"), true, countX, message)
        || !readNumber(spectrometerXYCountYTag, QStringLiteral("Y position count"), true, countY, message)) {
        failRun(message);
        return;
    }
    // checkGridSize has already ended the run with its own message when it returns false, so
    // failRun must not be called again.
    if (!checkGridSize(countX, countY))
        return;
    // The casts fit in an int because of the size check: with both counts at least 1 and a product
    // of at most 1000000, neither count can exceed 1000000. The defaults give 5 x 5, or 25
    // positions.
    const QSize grid(static_cast<int>(countX), static_cast<int>(countY));
    // Decided anew in each run from the camera that is current at that moment, so changing the
    // camera between runs can change the acquisition class.
    const bool fast = camera->contextInfo().contains(QStringLiteral("FastAcqSupport"));
    const QString cubeName = name->getValue().toString();
    std::unique_ptr<KcSpectrometerXYAcqBase> acquisition;
    if (fast)
        acquisition = std::make_unique<KcSpectrometerXYAcq>(proxy, cubeName, step, grid);
    else
        acquisition = std::make_unique<KcSpectrometerXYAcqStep>(proxy, cubeName, step, grid);
    // The plain pointer serves the wiring while the unique_ptr still owns the object; ownership
    // moves to the node only with startAcquisition, after all signals are connected.
    KcSpectrometerXYAcqBase* acq = acquisition.get();
    tieAcquisition(*acq, false, true);
    connect(acq, &KcSystemAcq::sigNewCube, this, &KuiSeqNodeSpectralAcq::sigNewCube);
    startAcquisition(std::move(acquisition));
}
