/*
 * Builds the shared property table of a multipoint spectrum node and turns it into one acquisition
 * run. A concrete kind's constructor calls addLeadingProperties, adds its own two numbers and then
 * calls addTrailingProperties, which fixes the order of the table. slotExecute checks the entries'
 * types, finds the device and reads the numbers, and only then asks the kind's scanArea for the
 * rectangle and darkCube for the dark. The type checks have to stay in front because darkCube and
 * the reads after them use the entries without testing them again. The acquisition is created
 * last, once every value it takes has been accepted.
 */
#include "KuiSeqNodeSpectrometerXYMultipointAcq.h"

#include "gui/sequencer/node/entry/KuiSeqEntryBool.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/sequencer/node/entry/KuiSeqEntryInt.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "system/spectroscopy/KcProxySpectrometerXY.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqMultipoint.h"
#include "system/acquisition/spectroscopy/KcSpectrometerXYAcqMultipointStep.h"

#include <QSize>

const QString KuiSeqNodeSpectrometerXYMultipointAcq::countMessage =
    QStringLiteral("Scan position count should be positive");
const QString KuiSeqNodeSpectrometerXYMultipointAcq::fastMessage =
    QStringLiteral("Fast acquisition requested, but not supported by the device");

namespace {
// Keys under which the add methods register the entries and by which the other methods find them
// again.
const QString multipointProxyTag = QStringLiteral("Proxy");
const QString multipointNameTag = QStringLiteral("DataName");
const QString multipointLeftTag = QStringLiteral("LeftUm");
const QString multipointTopTag = QStringLiteral("TopUm");
const QString multipointCountXTag = QStringLiteral("XPositionCount");
const QString multipointCountYTag = QStringLiteral("YPositionCount");
const QString multipointDarkTag = QStringLiteral("DarkData");
const QString multipointFastTag = QStringLiteral("FastAcq");
// Not a property tag: this key is looked up in the proxy's context information, once while the
// table is built and again when a run asks for the fast mode.
const QString multipointFastKey = QStringLiteral("FastAcqSupport");
}

KuiSeqNodeSpectrometerXYMultipointAcq::KuiSeqNodeSpectrometerXYMultipointAcq(IKuiSequencer* sequencer,
                                                                             t_NodeType type)
    : KuiSeqNodeSpectralAcq(sequencer, type)
{
    setName(QStringLiteral("Set Multi-Spectrum Acquisition"));
    connectCubeWindows();
}

KuiSeqNodeSpectrometerXYMultipointAcq::KuiSeqNodeSpectrometerXYMultipointAcq(
    const KuiSeqNodeSpectrometerXYMultipointAcq& other)
    : KuiSeqNodeSpectralAcq(other)
{
    // Qt connections belong to one object and a copy constructor does not carry them over, so the
    // copy makes this call just as a newly built node does.
    connectCubeWindows();
}

void KuiSeqNodeSpectrometerXYMultipointAcq::addLeadingProperties(IKuiSequencer* sequencer,
                                                                 const QString& componentName)
{
    addProxyProperty(sequencer, componentName);
    addProperty(t_NodeProperty(multipointNameTag, QStringLiteral("Cube Name"), QString(), true,
                               new KuiSeqEntryString(sequencer)));
    addMicrometreProperty(sequencer, multipointLeftTag, QStringLiteral("Left (um)"), QStringLiteral("0"));
    addMicrometreProperty(sequencer, multipointTopTag, QStringLiteral("Top (um)"), QStringLiteral("0"));
}

void KuiSeqNodeSpectrometerXYMultipointAcq::addMicrometreProperty(IKuiSequencer* sequencer, const QString& tag,
                                                                  const QString& name, const QString& initial)
{
    addProperty(t_NodeProperty(tag, name, QString(), true, new KuiSeqEntryNum(sequencer, initial)));
}

void KuiSeqNodeSpectrometerXYMultipointAcq::addTrailingProperties(IKuiSequencer* sequencer,
                                                                  const QString& componentName)
{
    addProperty(t_NodeProperty(multipointCountXTag, QStringLiteral("X Scan Position Count"), QString(), true,
                               new KuiSeqEntryInt(sequencer, QStringLiteral("5"))));
    addProperty(t_NodeProperty(multipointCountYTag, QStringLiteral("Y Scan Position Count"), QString(), true,
                               new KuiSeqEntryInt(sequencer, QStringLiteral("5"))));
    addProperty(t_NodeProperty(multipointDarkTag, QStringLiteral("Dark Image"), QString(), true,
                               new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::ImageRef)));
    // A node made for reading a file has no component yet: hidden and off until the file says.
    QSharedPointer<KcProxySpectrometerXY> proxy;
    if (!componentName.isEmpty())
        KuiSystemMgr::instance()->getProxy<KcProxySpectrometerXY>(componentName, &proxy, nullptr);
    // The proxy is tested first, so a pointer left null by an empty name or by the lookup counts
    // as no fast mode instead of being dereferenced. The one flag sets both the visibility and the
    // initial value, which keeps a hidden property from starting as Enabled.
    const bool supported = proxy && proxy->contextInfo().contains(multipointFastKey);
    addProperty(t_NodeProperty(multipointFastTag, QStringLiteral("Fast Acquisition"), QString(), supported,
                               new KuiSeqEntryBool(sequencer, QStringLiteral("Enabled"), QStringLiteral("Disabled"),
                                                   supported)));
    updateDescription();
}

void KuiSeqNodeSpectrometerXYMultipointAcq::updateDescription()
{
    // Without a text entry under the proxy tag the description stays as it was.
    if (dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(multipointProxyTag)) != nullptr)
        setDescription(QStringLiteral("Multipoint Spectrum Acquisition"));
}

bool KuiSeqNodeSpectrometerXYMultipointAcq::hasRequiredProperties() const
{
    // The kind's tags come from the virtual areaTags, so this one list covers the whole table of a
    // concrete node. A property added to the shared table has to be added here too if a node is to
    // count as incomplete without it.
    return hasProperties(QStringList{multipointProxyTag, multipointNameTag, multipointLeftTag, multipointTopTag}
                         + areaTags()
                         + QStringList{multipointCountXTag, multipointCountYTag, multipointDarkTag, multipointFastTag});
}

bool KuiSeqNodeSpectrometerXYMultipointAcq::darkCube(KcCubeCPtr& dark, QString& message) const
{
    // The result of the cast is used untested: slotExecute has already made sure that this entry
    // is a KuiSeqEntryDataRef, and another caller would have to do the same.
    const auto* reference = dynamic_cast<const KuiSeqEntryDataRef*>(getPropertyEntry(multipointDarkTag));
    KuiDataMgr* manager = dataManager();
    const KuiSeqEntryDataRef::t_refInfo info = reference->getRefInfo();
    // Without a data manager the list is empty, so the range test below refuses every index and
    // the manager is not dereferenced after it.
    const QList<int> ids = manager != nullptr ? manager->sequenceIdsByType(info.type) : QList<int>();
    // The index is a position in the list of ids for the reference's type, not an id itself. With
    // the ids 7 and 12, index 1 leads to window 12, while index 2 is refused with a list count of
    // 2.
    if (info.index < 0 || info.index >= ids.size()) {
        message = QStringLiteral("Invalid dark image reference (index = %1, list count = %2)")
                      .arg(info.index)
                      .arg(ids.size());
        return false;
    }
    const int id = ids.at(info.index);
    KuiMdiChildImageViewer* viewer = manager->imageViewerById(id);
    // An id without an image viewer and a viewer without data both leave dark null, and the test
    // below refuses them with the same message.
    dark = viewer != nullptr ? viewer->getData() : KcCubeCPtr();
    if (!dark) {
        message = QStringLiteral("Invalid dark image reference (index = %1, mdi = %2)").arg(info.index).arg(id);
        return false;
    }
    return true;
}

void KuiSeqNodeSpectrometerXYMultipointAcq::slotExecute(bool /*fromJump*/)
{
    if (!beginRun())
        return;
    const QStringList own = areaTags();
    const KuiSeqEntry* name = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(multipointNameTag));
    const KuiSeqEntry* fastEntry = dynamic_cast<const KuiSeqEntryBool*>(getPropertyEntry(multipointFastTag));
    // Proves the type of each entry before a value is read. The size of own is tested ahead of
    // at(0) and at(1), because at() requires a valid index and the tags come from an override.
    if (getPropertyEntry(multipointProxyTag) == nullptr || name == nullptr || fastEntry == nullptr
        || dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(multipointLeftTag)) == nullptr
        || dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(multipointTopTag)) == nullptr
        || own.size() != 2 || dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(own.at(0))) == nullptr
        || dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(own.at(1))) == nullptr
        || dynamic_cast<const KuiSeqEntryInt*>(getPropertyEntry(multipointCountXTag)) == nullptr
        || dynamic_cast<const KuiSeqEntryInt*>(getPropertyEntry(multipointCountYTag)) == nullptr
        || dynamic_cast<const KuiSeqEntryDataRef*>(getPropertyEntry(multipointDarkTag)) == nullptr) {
        failRun(invalidStateMessage);
        return;
    }
    const QSharedPointer<KcProxySpectrometerXY> proxy = requireProxy<KcProxySpectrometerXY>();
    if (!proxy)
        return;
    double left = 0.0;
    double top = 0.0;
    // Kept in the order of areaTags, which is also the order in which scanArea takes the two
    // values.
    double values[2] = {0.0, 0.0};
    double countX = 0.0;
    double countY = 0.0;
    // The kind's own values are named in messages as in the edit dialog.
    QString ownNames[2] = {own.at(0), own.at(1)};
    for (const t_NodeProperty& property : getProperties()) {
        for (int i = 0; i < 2; ++i) {
            if (property.tag == own.at(i))
                ownNames[i] = property.name;
        }
    }
    QString message;
    // The chain stops at the first number that cannot be read, so the message passed to failRun is
    // about that one.
    if (!readNumber(multipointLeftTag, QStringLiteral("left edge"), false, left, message)
        || !readNumber(multipointTopTag, QStringLiteral("top edge"), false, top, message)
        || !readNumber(own.at(0), ownNames[0], false, values[0], message)
        || !readNumber(own.at(1), ownNames[1], false, values[1], message)
        || !readNumber(multipointCountXTag, QStringLiteral("X position count"), false, countX, message)
        || !readNumber(multipointCountYTag, QStringLiteral("Y position count"), false, countY, message)) {
        failRun(message);
        return;
    }
    if (countX < 1.0 || countY < 1.0) {
        failRun(countMessage);
        return;
    }
    // The counts stay doubles until the grid size has been accepted. Converting a double beyond
    // the range of int is undefined, so the casts for the QSize must remain behind this check.
    if (!checkGridSize(countX, countY))
        return;
    const bool fast = fastEntry->getValue().toBool();
    // The device is asked again because the support seen while the table was built need not hold
    // for the proxy found now. An unsupported request ends the run; it is not quietly replaced by
    // the stepwise acquisition.
    if (fast && !proxy->contextInfo().contains(multipointFastKey)) {
        failRun(fastMessage);
        return;
    }
    const QSize grid(static_cast<int>(countX), static_cast<int>(countY));
    QRectF area;
    KcCubeCPtr dark;
    // The area is computed first, and if that fails darkCube is not called, so it cannot overwrite
    // the message.
    if (!scanArea(proxy, left, top, values, grid, area, message) || !darkCube(dark, message)) {
        failRun(message);
        return;
    }
    const QString cubeName = name->getValue().toString();
    // Both acquisitions take the same arguments and share a base, so the fast flag matters only
    // for this choice and the wiring below serves either.
    std::unique_ptr<KcSpectrometerXYAcqMultipointBase> acquisition;
    if (fast)
        acquisition = std::make_unique<KcSpectrometerXYAcqMultipoint>(proxy, cubeName, area, grid, dark);
    else
        acquisition = std::make_unique<KcSpectrometerXYAcqMultipointStep>(proxy, cubeName, area, grid, dark);
    // A plain pointer for the wiring, as ownership moves away in the last line and leaves the
    // unique_ptr empty. The connections are made before startAcquisition so that a cube announced
    // right at the start is not missed.
    KcSpectrometerXYAcqMultipointBase* acq = acquisition.get();
    tieAcquisition(*acq, false, true);
    connect(acq, &KcSystemAcq::sigNewCube, this, &KuiSeqNodeSpectralAcq::sigNewCube);
    startAcquisition(std::move(acquisition));
}
