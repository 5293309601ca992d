/*
 * Shows the properties of one image or spectrum as a tree of sections, and adds statistics
 * computed on a thread pool. slotSetData empties the tree and runs the section builders, which
 * turn stored info values into rows that applyResultItems merges into the tree by path. For an
 * image, startComputation then queues a request, launch runs it, and computeFinished applies the
 * rows once they come back through the event loop. restoreExpansion has to follow any change of
 * rows, because it reopens remembered items and hides sections without children. Expansion states
 * and the last statistics outlive the clearing of the tree.
 */
#include "KuiViewExplorer.h"

#include "KuiViewExplorerUtils.h"

#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcSpectrum.h"
#include "processor/KcProcSpectrum.h"
#include "processor/KcProcUtilities.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"
#include "util/KPoolTask.h"
#include "util/KQueuedCall.h"
#include "util/number/KNumericUtils.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QPointer>
#include <QSettings>
#include <QThreadPool>

#include <memory>
#include <new>

namespace {

using Rows = QVector<KuiViewExplorer::t_resultItem>;
// Built from its code point, so the text does not depend on the encoding of the source.
const QString micro = QString(QChar(0x00B5));

QString general6(double value)
{
    // Six significant digits without trailing zeros: 0.5 gives "0.5" and 1234567 gives
    // "1.23457e+06".
    return QString::number(value, 'g', 6);
}

// Accepts a list of exactly two entries, so callers may use [0] and [1] after a true result.
// Otherwise pair keeps its old content.
bool readPair(const KcData& data, const QString& key, QVector<int>& pair)
{
    QVector<int> list;
    data.getInfoIntVector(key, list, true);
    if (list.size() != 2)
        return false;
    pair = list;
    return true;
}

} // namespace

// The keys are the codes returned by KcImage::getDataType; the switch in addPixelSection relies on
// the same numbering.
QMap<int, QString> dataTypeNames()
{
    return {{0, QStringLiteral("16-bits unsigned integer")},
            {1, QStringLiteral("32-bits integer")},
            {2, QStringLiteral("32-bits floating-point")},
            {3, QStringLiteral("64-bits floating-point")}};
}

QMap<int, QString> dataTypeNamesWithUnset()
{
    QMap<int, QString> names = dataTypeNames();
    names.insert(4, QStringLiteral("Unknow"));
    return names;
}

KuiViewExplorer::KuiViewExplorer()
{
    setAlternatingRowColors(false);
    setIndentation(12);
    setUniformRowHeights(true);
    header()->setMinimumSectionSize(20);
    header()->setDefaultSectionSize(100);
    setSortingEnabled(false);
    setContextMenuPolicy(Qt::NoContextMenu);
    setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    sectionFont.setWeight(75);
    // Every launch copies this set into its task, so a later change affects the next computation
    // and not a running one.
    computeSet.insert(SelectionStats, {});
    // These signals also fire when restoreExpansion opens or closes an item. The slot then records
    // the value just applied, so nothing changes.
    connect(this, &QTreeWidget::itemExpanded, this, &KuiViewExplorer::slotExpansionChange);
    connect(this, &QTreeWidget::itemCollapsed, this, &KuiViewExplorer::slotExpansionChange);
}

// A running computation keeps its own copies of its arguments; its result is dropped.
KuiViewExplorer::~KuiViewExplorer() = default;

void KuiViewExplorer::saveSettings(QSettings& settings) const
{
    // The state ends up under "ViewExplorer/Header/State". Each beginGroup needs its endGroup, or
    // keys the caller writes afterwards would land inside these groups.
    settings.beginGroup(QStringLiteral("ViewExplorer"));
    settings.beginGroup(QStringLiteral("Header"));
    settings.setValue(QStringLiteral("State"), header()->saveState());
    settings.endGroup();
    settings.endGroup();
}

void KuiViewExplorer::loadSettings(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("ViewExplorer"));
    settings.beginGroup(QStringLiteral("Header"));
    // Without a stored state the header keeps the section sizes set in the constructor.
    if (settings.contains(QStringLiteral("State")))
        header()->restoreState(settings.value(QStringLiteral("State")).toByteArray());
    settings.endGroup();
    settings.endGroup();
}

// Walks down one label per level, creating what is missing, and returns the last item. An empty
// path returns the parent itself, and a null parent returns null. Since the first child with a
// matching label is reused, two rows with the same path share one item.
QTreeWidgetItem* KuiViewExplorer::findOrCreateItem(QTreeWidgetItem* parent, QStringList path)
{
    while (parent && !path.isEmpty()) {
        const QString label = path.takeFirst();
        QTreeWidgetItem* found = nullptr;
        for (int i = 0; i < parent->childCount() && !found; ++i) {
            if (parent->child(i)->text(0) == label)
                found = parent->child(i);
        }
        if (!found) {
            found = new QTreeWidgetItem(parent);
            // Direct children of the invisible root are the sections, which get the heavier font.
            if (parent == invisibleRootItem())
                found->setFont(0, sectionFont);
            found->setText(0, label);
        }
        parent = found;
    }
    return parent;
}

QTreeWidgetItem* KuiViewExplorer::findOrCreateItem(QTreeWidgetItem* parent, const QString& name)
{
    return findOrCreateItem(parent, QStringList {name});
}

// Merges rows into the tree. A path of one label empties that section, creating it first if
// needed; a longer path sets a value. So {"Selection"} followed by {"Selection", "Mean"} leaves a
// section holding just the new row. The order of rows matters: a clearing row placed after the
// values would remove them.
void KuiViewExplorer::applyResultItems(const QVector<t_resultItem>& items)
{
    for (const t_resultItem& item : items) {
        if (item.path.isEmpty())
            continue;
        QTreeWidgetItem* node = findOrCreateItem(invisibleRootItem(), item.path);
        if (item.path.size() == 1) {
            // takeChildren detaches the items and hands over ownership, so they must be deleted
            // here.
            qDeleteAll(node->takeChildren());
            continue;
        }
        node->setText(1, item.value);
        // A row without a tool tip leaves the one already on the item in place.
        if (!item.toolTip.isEmpty()) {
            node->setToolTip(0, item.toolTip);
            node->setToolTip(1, item.toolTip);
        }
    }
}

void KuiViewExplorer::slotExpansionChange(QTreeWidgetItem* item)
{
    if (!item)
        return;
    // The key is the label alone, not the path, so items with the same label in different
    // sections, such as "Name" under Plot and Camera, share one state. An item outside a tree
    // counts as collapsed.
    expansionStates[item->text(0)] = item->treeWidget() ? item->isExpanded() : false;
}

void KuiViewExplorer::restoreExpansion()
{
    // A std::function rather than auto, because the lambda calls itself by name.
    std::function<void(QTreeWidgetItem*)> walk = [&](QTreeWidgetItem* item) {
        for (int i = 0; i < item->childCount(); ++i) {
            QTreeWidgetItem* child = item->child(i);
            // Items below a section start collapsed, while sections themselves start open. Once
            // recorded, the state follows the label from one view to the next.
            if (!expansionStates.contains(child->text(0)))
                expansionStates.insert(child->text(0), false);
            child->setExpanded(expansionStates.value(child->text(0)));
            walk(child);
        }
    };
    for (int i = 0; i < topLevelItemCount(); ++i) {
        QTreeWidgetItem* section = topLevelItem(i);
        if (!expansionStates.contains(section->text(0)))
            expansionStates.insert(section->text(0), true);
        section->setExpanded(expansionStates.value(section->text(0)));
        // Builders and clearing rows may leave a section empty. It stays in the tree to hold its
        // place but is hidden, and shows again on the next pass after rows arrive.
        section->setHidden(section->childCount() == 0);
        walk(section);
    }
}

void KuiViewExplorer::slotClearData()
{
    // An item must be detached or deleted to leave the tree; taking the first one each time
    // empties it whatever the count. The remembered expansion states are kept.
    while (topLevelItemCount() > 0)
        delete takeTopLevelItem(0);
}

// Shows one image of the cube. With no cube, an empty one or no image at the index, the tree stays
// empty and no computation is requested.
void KuiViewExplorer::slotSetData(KcCubeCPtr cube, int index, QPoint pixel, QVector<QPoint> selection)
{
    slotClearData();
    if (!cube || cube->isEmpty())
        return;
    const KcImageCPtr image = cube->getImagePtr(index);
    if (!image)
        return;
    const KcDataCPtr data = image;
    // New sections are appended at the end, so the order of these calls is the order on screen.
    addAcquisitionSection(data);
    addCameraSection(data);
    addSpectrographSection(data);
    addImageSection(data, index);
    addSelectionSection(data, selection);
    addPixelSection(data, pixel);
    addSystemSection(data);
    addUserDefinedSection(data);
    addProcessingsSection(data);
    // Comes before restoreExpansion because it fills in the previous statistics, and the final
    // pass must see them to decide which sections to hide.
    startComputation(image, pixel, selection);
    restoreExpansion();
}

// The same builders serve a spectrum. Those that need image values find that the cast to KcImage
// fails and leave them out, and no computation is started.
void KuiViewExplorer::slotSetData(KcSpectrumCPtr spectrum)
{
    slotClearData();
    if (!spectrum)
        return;
    const KcDataCPtr data = spectrum;
    addPlotSection(data);
    addAcquisitionSection(data);
    addCameraSection(data);
    addSpectrographSection(data);
    addSystemSection(data);
    addUserDefinedSection(data);
    addProcessingsSection(data);
    restoreExpansion();
}

// Starts the computation for the request at the front of the queue. The caller leaves that request
// in pendingRequests, where computeFinished removes it once its rows have arrived.
void KuiViewExplorer::launch(const t_computeRequest& request)
{
    ++launches;
    // Until the computation is handed out, none is on its way (a failure meanwhile leaves the
    // request to be launched again by the next one).
    computation = KPoolTask();
    computationAnswered.reset();
    // The computation keeps its own copies of its arguments, and its end comes back through
    // the event loop to this explorer if it still exists; a pool that cannot take it (the
    // system refused its thread) leaves it to this thread.
    const QPointer<KuiViewExplorer> self(this);
    // Each launch has its own flag, held jointly by the task and the explorer. The task can still
    // set it after the explorer has gone, and an earlier task cannot mark a later one as answered.
    const auto answered = std::make_shared<std::atomic<bool>>(false);
    computation = KPoolTask::run(QThreadPool::globalInstance(), [self, request, set = computeSet, answered] {
        Rows rows;
        try {
            rows = computeResultItems(request.image, request.pixel, request.selection, set);
        } catch (const std::bad_alloc&) {
            rows.clear(); // no statistics this time: the next view may find the memory
        }
        // Records whether the answer could be posted, which computationLost checks later. The call
        // is posted to the application object rather than the explorer, which may be deleted
        // meanwhile; self is tested when the call runs.
        answered->store(KQueuedCall::post(QCoreApplication::instance(), [self, rows] {
            if (self)
                self->computeFinished(rows);
        }));
    });
    computationAnswered = answered;
    if (!computation.takenByPool()) {
        try {
            computation.wait();
        } catch (const std::bad_alloc&) {
            // It ran out of memory before its end was told: the requests waiting are dropped.
            pendingRequests.clear();
        }
    }
}

bool KuiViewExplorer::computationLost() const
{
    // True when the task has ended but no answer is on its way. The flag is set inside the task,
    // so it has its final value once the task counts as finished. A missing flag counts as
    // unanswered.
    return computation.isFinished() && !(computationAnswered && computationAnswered->load());
}

// Queues a request, holding at most two: the one being computed and the newest one waiting. If A
// is running and B and then C arrive, C replaces B, and B is never computed.
void KuiViewExplorer::startComputation(KcImageCPtr image, QPoint pixel, QVector<QPoint> selection)
{
    // The two clearing rows create these sections at the end of the tree, and the previous results
    // then stand in until new ones arrive.
    Rows rows {t_resultItem({QStringLiteral("Camera Noise")}), t_resultItem({QStringLiteral("AutoCorrelation")})};
    rows += lastResults;
    const t_computeRequest request {image, pixel, selection};
    // A computation whose answer found no memory to come back would hold every later request
    // for good: its request is launched again, now that another view asks.
    const bool lost = !pendingRequests.isEmpty() && computationLost();
    // Logging needs memory too, so a second failure is swallowed to let the relaunch go ahead.
    if (lost) {
        try {
            KLOG_FAILURE(QStringLiteral("Not enough memory to show the statistics of a view: they are computed "
                                        "again"));
        } catch (const std::bad_alloc&) {
        }
    }
    if (pendingRequests.size() == 2)
        pendingRequests[1] = request;
    else
        pendingRequests.append(request);
    // A queue of one means nothing was running before this request. After a lost answer the front
    // request is the old one: with A lost and B just added, A is launched again and B follows it.
    if (pendingRequests.size() == 1 || lost)
        launch(pendingRequests.first());
    // These are older results, yet they cannot overwrite newer ones even if launch had to compute
    // in this thread, because new rows arrive later through the event loop.
    applyResultItems(rows);
}

// Runs when a computation's answer arrives. With an empty queue the request was dropped meanwhile,
// so the rows are ignored.
void KuiViewExplorer::computeFinished(const QVector<t_resultItem>& results)
{
    if (pendingRequests.isEmpty())
        return;
    lastResults = results;
    applyResultItems(lastResults);
    // Sections hidden for lack of children may have just received some.
    restoreExpansion();
    // The front request is removed only now, so a request arriving during the computation was
    // queued behind it instead of being launched alongside. The newest waiting request, if there
    // is one, starts next.
    pendingRequests.removeFirst();
    if (!pendingRequests.isEmpty())
        launch(pendingRequests.first());
}

// ---- Section builders ----

void KuiViewExplorer::addPlotSection(KcDataCPtr data)
{
    const QString section = QStringLiteral("Plot");
    Rows rows;
    rows.append(t_resultItem({section, QStringLiteral("Name")}, data->getName()));
    QString text;
    // The info getters return 0 on success, and a failed read adds no row. The other builders use
    // the same test.
    if (data->getInfoString(QStringLiteral("Plot/Info"), text, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("Info")}, text));
    applyResultItems(rows);
}

void KuiViewExplorer::addAcquisitionSection(KcDataCPtr data)
{
    const QString section = QStringLiteral("Acquisition");
    // Null for a spectrum, which then gets none of the values stored per image.
    const auto image = data.dynamicCast<const KcImage>();
    Rows rows;
    auto textRow = [&](const QString& label, const QString& key, const QString& suffix = QString()) {
        QString text;
        if (data->getInfoString(key, text, true) == 0)
            rows.append(t_resultItem({section, label}, text + suffix));
    };
    textRow(QStringLiteral("Date"), QStringLiteral("Cube/CreationDate"));
    textRow(QStringLiteral("Author"), QStringLiteral("Cube/Author"));
    QString mode = QStringLiteral("?");
    data->getInfoString(QStringLiteral("Cube/AcqMode"), mode, true);
    rows.append(t_resultItem({section, QStringLiteral("Mode")}, mode));
    int broadBand = 0;
    data->getInfoInt(QStringLiteral("Cube/BroadBand"), broadBand, true);
    // Broadband data has no single wavelength, so fixed texts replace the values stored per image.
    if (broadBand == 1) {
        rows.append(t_resultItem({section, QStringLiteral("Grating")}, QStringLiteral("None")));
        rows.append(t_resultItem({section, QStringLiteral("Wavelength")}, QStringLiteral("BroadBand")));
    } else if (image) {
        QString gratingId, gratingName;
        // Two lookups: the image gives the grating's id, and the id forms the key of its name. An
        // id of "2" leads to "Grating/2/Name". If either fails, there is no row.
        if (image->getImageInfoString(QStringLiteral("GratingID"), gratingId, true) == 0
            && data->getInfoString(QStringLiteral("Grating/") + gratingId + QStringLiteral("/Name"), gratingName, true)
                == 0)
            rows.append(t_resultItem({section, QStringLiteral("Grating")}, gratingName));
        double value = 0.0;
        if (image->getImageInfoDouble(QStringLiteral("Wavelength"), value, true) == 0)
            rows.append(t_resultItem({section, QStringLiteral("Wavelength")}, general6(value) + QStringLiteral(" nm")));
        if (image->getImageInfoDouble(QStringLiteral("Wavenumber"), value, true) == 0)
            rows.append(t_resultItem({section, QStringLiteral("Wavenumber")},
                                     QString::number(value, 'f', 1) + QStringLiteral(" cm-1")));
    }
    textRow(QStringLiteral("Laser"), QStringLiteral("Cube/LaserNm"), QStringLiteral(" nm"));
    textRow(QStringLiteral("Objective"), QStringLiteral("Optics/Objective"));
    int focus = 0;
    if (data->getInfoInt(QStringLiteral("Optics/FocusStatus"), focus, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("Motorized Focus")},
                                 focus != 0 ? QStringLiteral("Enabled") : QStringLiteral("Disabled")));
    textRow(QStringLiteral("XY Step Size"), QStringLiteral("Cube/StepSizeXY"), QStringLiteral(" um"));
    applyResultItems(rows);
}

// Binning, ROI and pixel size get a row even when unknown, with question marks in place of
// numbers; the name, bit depth and temperature rows appear only when stored.
void KuiViewExplorer::addCameraSection(KcDataCPtr data)
{
    const QString section = QStringLiteral("Camera");
    const auto image = data.dynamicCast<const KcImage>();
    Rows rows;
    QString text;
    if (data->getInfoString(QStringLiteral("Camera/Name"), text, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("Name")}, text));
    double exposure = 0.0;
    // An image carries its own exposure time and shows "?" when it cannot be read. Other data uses
    // the camera's value and gets no row without it.
    if (image) {
        QString shown = QStringLiteral("?");
        if (image->getImageInfoDouble(QStringLiteral("TimeExposure"), exposure, true) == 0)
            shown = general6(exposure) + QStringLiteral(" sec");
        rows.append(t_resultItem({section, QStringLiteral("Exposure Time")}, shown));
    } else if (data->getInfoDouble(QStringLiteral("Camera/ExposureTime"), exposure, true) == 0) {
        rows.append(t_resultItem({section, QStringLiteral("Exposure Time")}, general6(exposure) + QStringLiteral(" sec")));
    }
    QVector<int> binning, start, size, pixelSize;
    const bool hasBinning = readPair(*data, QStringLiteral("Camera/Binning"), binning);
    rows.append(t_resultItem({section, QStringLiteral("Binning")},
                             hasBinning ? QStringLiteral("%1:%2").arg(binning[0]).arg(binning[1])
                                        : QStringLiteral("?:?")));
    const QString startText = readPair(*data, QStringLiteral("Camera/RoiStart"), start)
        ? QStringLiteral("(%1 , %2)").arg(start[0]).arg(start[1])
        : QStringLiteral("(? , ?)");
    const QString sizeText = readPair(*data, QStringLiteral("Camera/RoiSize"), size)
        ? QStringLiteral("%1 x %2").arg(size[0]).arg(size[1])
        : QStringLiteral("? x ?");
    rows.append(t_resultItem({section, QStringLiteral("ROI")}, QStringLiteral("[") + startText + QStringLiteral(" , ")
                                 + sizeText + QStringLiteral("]"),
                             QStringLiteral("[(left, top], width x height]")));
    QString pixelText = QStringLiteral("? x ? ") + micro + QStringLiteral("m");
    int single = 0;
    if (readPair(*data, QStringLiteral("Camera/PixelSizeNm"), pixelSize)) {
        // Widened to 64 bits before multiplying, since the product with the binning could exceed
        // an int.
        qint64 w = pixelSize[0];
        qint64 h = pixelSize[1];
        if (hasBinning) {
            w *= binning[0];
            h *= binning[1];
        }
        // Nanometres become micrometres here: a 6500 nm pixel with binning 2 is shown as 6500 * 2
        // / 1000 = 13.
        pixelText = general6(w / 1000.0) + QStringLiteral(" x ") + general6(h / 1000.0) + QStringLiteral(" ") + micro
            + QStringLiteral("m");
    } else if (data->getInfoInt(QStringLiteral("Camera/PixelSizeNm"), single, true) == 0) {
        pixelText = general6(single / 1000.0) + QStringLiteral(" x ") + general6(single / 1000.0) + QStringLiteral(" ")
            + micro + QStringLiteral("m");
    }
    rows.append(t_resultItem({section, QStringLiteral("Pixel Size")}, pixelText));
    int bitDepth = 0;
    if (data->getInfoInt(QStringLiteral("Camera/BitDepth"), bitDepth, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("Bit Depth")}, QString::number(bitDepth) + QStringLiteral(" bits")));
    if (data->getInfoString(QStringLiteral("Camera/Temperature"), text, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("Temperature")}, text));
    applyResultItems(rows);
}

void KuiViewExplorer::addSpectrographSection(KcDataCPtr data)
{
    const QString section = QStringLiteral("Spectrograph");
    Rows rows;
    QString text;
    if (data->getInfoString(QStringLiteral("Spectro/Diverter"), text, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("Diverter")}, text));
    if (data->getInfoString(QStringLiteral("Spectro/FilterName"), text, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("Filter Name")}, text));
    double wavelength = 0.0;
    if (data->getInfoDouble(QStringLiteral("Spectro/CenterWavelength"), wavelength, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("Wavelength")}, general6(wavelength)));
    // With no rows the call does nothing, so the section is not even created.
    applyResultItems(rows);
}

void KuiViewExplorer::addImageSection(KcDataCPtr data, int index)
{
    const auto image = data.dynamicCast<const KcImage>();
    if (!image)
        return;
    const QString section = QStringLiteral("Image");
    Rows rows;
    QString text;
    if (image->getImageInfoString(QStringLiteral("Timestamp"), text, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("Timestamp")}, text));
    // Code 4 has its own name in this map; a code outside 0..4 gives an empty text, because
    // QMap::value returns a default string.
    rows.append(t_resultItem({section, QStringLiteral("Data Type")}, dataTypeNamesWithUnset().value(image->getDataType())));
    // A negative index names no image, so it is not shown.
    if (index >= 0)
        rows.append(t_resultItem({section, QStringLiteral("Index")}, QString::number(index)));
    double angle = 0.0;
    if (isHiddenFeaturesRunLevel() && image->getImageInfoDouble(QStringLiteral("Angle"), angle, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("@Stage Angle")}, general6(angle)));
    const QSize size = image->getSize();
    rows.append(t_resultItem({section, QStringLiteral("Dimension")},
                             QStringLiteral("%1 x %2 pixels").arg(size.width()).arg(size.height())));
    applyResultItems(rows);
}

void KuiViewExplorer::addSelectionSection(KcDataCPtr, QVector<QPoint>)
{
    // Creates the three sections empty so that they sit between Image and Pixel. Rows computed
    // later find them by label instead of being appended at the end, and until then
    // restoreExpansion hides them.
    applyResultItems({t_resultItem({QStringLiteral("Selection")}), t_resultItem({QStringLiteral("Fit Gauss X")}),
                      t_resultItem({QStringLiteral("Fit Gauss Y")})});
}

// Converts an image pixel to a position in the units of the axes. Returns 0 with both texts set,
// or -1 with neither touched, when the units are missing or differ or an axis has neither a usable
// table entry nor coefficients.
int formatAxisPosition(KcDataCPtr data, int x, int y, QString* label, QString* value)
{
    // Only a pair of negatives is refused here. With one negative coordinate the table is skipped,
    // but the polynomial can still give a position.
    if (!data || (x < 0 && y < 0))
        return -1;
    QString name, key, xUnit, yUnit;
    QVector<double> xCoefficients, yCoefficients;
    QVector<QVector<double>> xTable, yTable;
    getAxisInfoByKey(data.data(), QStringLiteral("Camera/XAxis"), &name, &key, &xUnit, &xCoefficients, &xTable);
    getAxisInfoByKey(data.data(), QStringLiteral("Camera/YAxis"), &name, &key, &yUnit, &yCoefficients, &yTable);
    // The text carries one unit for both coordinates, so the two axes must agree.
    if (xUnit.isEmpty() || xUnit != yUnit)
        return -1;
    QString unit = xUnit == QLatin1String("um") ? micro + QStringLiteral("m") : xUnit;
    // The defaults make sensor and image coordinates equal when no binning or ROI is stored.
    QVector<int> binning {1, 1};
    QVector<int> start {0, 0};
    QVector<int> list;
    // An empty stored list keeps the defaults: there is no entry to use.
    if (data->getInfoIntVector(QStringLiteral("Camera/Binning"), list, true) == 0 && !list.isEmpty())
        binning = list;
    list.clear();
    if (data->getInfoIntVector(QStringLiteral("Camera/RoiStart"), list, true) == 0 && !list.isEmpty())
        start = list;
    // A table entry for this pixel, indexed by x and then y, wins over the polynomial. The table
    // is looked up by image coordinates, while the polynomial takes the sensor coordinate.
    auto position = [&](const QVector<QVector<double>>& table, const QVector<double>& coefficients, int sensor,
                        double& out) {
        if (x >= 0 && x < table.size() && y >= 0 && y < table[x].size()) {
            out = table[x][y];
            return true;
        }
        if (coefficients.isEmpty())
            return false;
        out = evaluatePolynomial(coefficients, double(sensor));
        return true;
    };
    double px = 0.0, py = 0.0;
    // The sensor coordinate is the ROI start plus binning times the pixel: start 100, binning 2
    // and x = 10 give 120. Taking first() and last() lets a list of one entry serve both axes.
    if (!position(xTable, xCoefficients, start.first() + binning.first() * x, px)
        || !position(yTable, yCoefficients, start.last() + binning.last() * y, py))
        return -1;
    // Stays negative unless a number of decimals is stored, and then the format falls back to six
    // significant digits. With 2 decimals, 12.3456 is shown as 12.35.
    int xDecimals = -1, yDecimals = -1;
    data->getInfoInt(QStringLiteral("Camera/XAxis/Decimals"), xDecimals, true);
    data->getInfoInt(QStringLiteral("Camera/YAxis/Decimals"), yDecimals, true);
    auto format = [](double v, int decimals) {
        return decimals < 0 ? QString::number(v, 'g', 6) : QString::number(v, 'f', decimals);
    };
    *label = QStringLiteral("Position (%1)").arg(unit);
    *value = QStringLiteral("(%1 , %2) %3").arg(format(px, xDecimals), format(py, yDecimals), unit);
    return 0;
}

void KuiViewExplorer::addPixelSection(KcDataCPtr data, QPoint pixel)
{
    const auto image = data.dynamicCast<const KcImage>();
    if (!image)
        return;
    const QString section = QStringLiteral("Pixel");
    const QSize size = image->getSize();
    const int x = pixel.x();
    const int y = pixel.y();
    // The upper bounds are exclusive: in a 640 pixel wide image, 639 is the last valid x.
    const bool inside = x >= 0 && x < size.width() && y >= 0 && y < size.height();
    Rows rows;
    QString valueText;
    if (inside) {
        rows.append(t_resultItem({section, QStringLiteral("Position")}, QStringLiteral("(%1 , %2)").arg(x).arg(y)));
        // The static casts are not checked at run time, so each case must name the element type
        // that belongs to its code in dataTypeNames. An unlisted code leaves the value text empty.
        switch (image->getDataType()) {
        case 0: {
            quint16 v = 0;
            if (static_cast<const KcImageT<quint16>&>(*image).getValue(x, y, v) == 0)
                valueText = QString::number(v);
            break;
        }
        case 1: {
            qint32 v = 0;
            if (static_cast<const KcImageT<qint32>&>(*image).getValue(x, y, v) == 0)
                valueText = QString::number(v);
            break;
        }
        case 2: {
            float v = 0;
            if (static_cast<const KcImageT<float>&>(*image).getValue(x, y, v) == 0)
                valueText = general6(double(v));
            break;
        }
        case 3: {
            double v = 0;
            if (static_cast<const KcImageT<double>&>(*image).getValue(x, y, v) == 0)
                valueText = general6(v);
            break;
        }
        default:
            break;
        }
    }
    QString axisLabel, axisValue;
    // Not tied to inside, because the axis polynomials can also give a position beyond the image's
    // edge.
    if (formatAxisPosition(data, x, y, &axisLabel, &axisValue) == 0)
        rows.append(t_resultItem({section, axisLabel}, axisValue));
    if (inside) {
        rows.append(t_resultItem({section, QStringLiteral("Value")}, valueText));
        if (isHiddenFeaturesRunLevel()) {
            // computeWavelength works on a cube, so the image is converted first. The unique_ptr
            // frees that cube at the end of the block.
            std::unique_ptr<KcCube> cube(image->toCube());
            double wavelength = 0.0;
            if (cube && computeWavelength(cube.get(), 0, double(x), double(y), &wavelength) == 0)
                rows.append(t_resultItem({section, QStringLiteral("@Wavelength")}, QString::number(wavelength, 'f', 3)));
        }
    }
    applyResultItems(rows);
}

void KuiViewExplorer::addSystemSection(KcDataCPtr data)
{
    const QString section = QStringLiteral("System");
    Rows rows;
    QString text;
    if (data->getInfoString(QStringLiteral("System/SN"), text, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("SN")}, text));
    if (data->getInfoString(QStringLiteral("System/SoftwareVersion"), text, true) == 0)
        rows.append(t_resultItem({section, QStringLiteral("Version")}, text));
    applyResultItems(rows);
}

void KuiViewExplorer::addUserDefinedSection(KcDataCPtr data)
{
    const QMap<QString, QVariant> map = data->getInfoMap();
    Rows rows;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        // mid(12) drops the 11 letters of the prefix and the separator after it:
        // "UserDefined/Operator" is listed as "Operator".
        if (it.key().startsWith(QLatin1String("UserDefined")))
            rows.append(t_resultItem({QStringLiteral("User-Defined"), it.key().mid(12)}, it.value().toString()));
    }
    applyResultItems(rows);
}

// Groups keys of the form "Processings/<step>/<field>" by step. The Name field becomes the value
// of the step's own item, and other fields become its children.
void KuiViewExplorer::addProcessingsSection(KcDataCPtr data)
{
    const QMap<QString, QVariant> map = data->getInfoMap();
    const QString section = QStringLiteral("Processings");
    Rows rows;
    for (auto it = map.constBegin(); it != map.constEnd(); ++it) {
        if (!it.key().startsWith(QLatin1String("Processings/")))
            continue;
        const QStringList parts = it.key().split(QLatin1Char('/'), Qt::KeepEmptyParts);
        // Keys with more or fewer levels are skipped, so parts[1] and parts[2] exist below.
        if (parts.size() != 3)
            continue;
        // The order of the fields does not matter. If a field sorting before "Name" comes first,
        // its path creates the step's item without a value, and the Name row fills it in later.
        if (parts[2] == QLatin1String("Name"))
            rows.append(t_resultItem({section, parts[1]}, it.value().toString()));
        else
            rows.append(t_resultItem({section, parts[1], parts[2]}, it.value().toString()));
    }
    applyResultItems(rows);
}
