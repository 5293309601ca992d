/*
 * Builds the subtree of a camera and keeps its summaries current. setCameraProxy first reads the
 * settings, then makes the grouped rows, then adds generic rows for the remaining operations.
 * Edits travel from a row through slotExecOperation to the camera, and the camera's state signals
 * travel back to the rows by key. Cooler and temperature readings live in members because their
 * summary is composed again at each change, while the other readings are needed only during the
 * build.
 */
#include "KuiPropertyItemCamera.h"

#include "gui/system/explorer/items/KuiPropertyItemBool.h"
#include "gui/system/explorer/items/KuiPropertyItemChoice.h"
#include "gui/system/explorer/items/KuiPropertyItemIntNum.h"
#include "gui/system/explorer/items/KuiPropertyItemTime.h"
#include "system/camera/KcProxyCamera.h"
#include "util/KLog.h"

#include <QSize>

#include <algorithm>

namespace {

// Built from the code point, so the sign does not depend on the encoding of the source file.
const QString degrees = QString(QChar(0x00B0)) + QLatin1Char('C');

QString number6(double value)
{
    return QString::number(value, 'g', 6);
}

// The operations the composite rows stand for; the others get generic rows.
const QStringList& compositeOperations()
{
    // The names must match the operation names exactly: an operation whose name is not found here
    // gets a generic row, even if a grouped row already stands for it. The list applies whether or
    // not the grouped row was made, so a camera without a region of interest gets no generic "Roi
    // Left" row either.
    static const QStringList names{"Exposure Time", "Temperature",  "Binning",  "Averaging Mode",
                                   "Averaging #Image(s)", "Roi Left", "Roi Top", "Roi Width",
                                   "Roi Height",          "Cooler Status", "Cooler Target"};
    return names;
}

} // namespace

// What the build reads of the camera before it makes any row.
struct KuiPropertyItemCamera::Settings
{
    // Ranges are held as minimum first, maximum second.
    QPair<double, double> exposureRange{0.0, 0.0};
    double exposure = 0.0;
    QStringList averagingTexts;
    // An index into averagingTexts, not the camera's mode number; buildRows has to ask for the
    // number again.
    int averagingIndex = 0;
    int averagingCount = 1;
    QPair<int, int> averagingCountRange{0, 0};
    QStringList binningTexts;
    int binningIndex = 0;
    bool hasRoi = false;
    QSize sensor;
    QRect roi;
};

KuiPropertyItemCamera::KuiPropertyItemCamera(const QString& name, KuiSystemModel* model, KuiPropertyItem* parent)
    : KuiPropertyItemProxy(name, model, parent)
{
}

KuiPropertyItemCamera::~KuiPropertyItemCamera() = default;

// A measured temperature takes precedence over the lock state, which stands in only when there is
// no sensor. With -10 measured and the cooler running towards -15 the text is "[ -10.0°C ] <
// -15.0°C >"; without a sensor but locked it is "[ Locked ] < -15.0°C >". With the cooler off the
// target is left out, and if nothing remains the text is "-".
QString KuiPropertyItemCamera::temperatureText() const
{
    QString reading;
    if (m_hasTemperature)
        reading = QString::number(m_temperature, 'f', 1) + degrees;
    else if (m_hasCooler && m_coolerOn)
        reading = m_coolerLocked ? QStringLiteral("Locked") : QStringLiteral("Unlocked");
    if (!reading.isEmpty())
        reading = QStringLiteral("[ ") + reading + QStringLiteral(" ]");
    QString target;
    if (m_hasCooler && m_coolerOn) {
        target = QStringLiteral("< ") + QString::number(m_coolerTarget, 'f', 1) + degrees + QStringLiteral(" >");
        if (!reading.isEmpty())
            target.prepend(QLatin1Char(' '));
    }
    const QString text = reading + target;
    return text.isEmpty() ? QStringLiteral("-") : text;
}

QString KuiPropertyItemCamera::roiText(const QRect& roi)
{
    // QRect::right() is left + width - 1, hence the + 1: a left edge of 100 and a width of 640
    // give right() = 739, and 739 - 100 + 1 is 640 again. The same holds for the height.
    return QStringLiteral("[( %1 , %2 ), %3 x %4]  (Unbinned)")
        .arg(roi.left())
        .arg(roi.top())
        .arg(roi.right() - roi.left() + 1)
        .arg(roi.bottom() - roi.top() + 1);
}

QString KuiPropertyItemCamera::averagingText(int mode, int count)
{
    // Mode 0 reads "None" whatever the count, and so does mode 1 over a single image. Mode 1 with
    // a count of 4 gives the mode's text followed by " (4)".
    if (mode == 0 || (mode == 1 && count == 1))
        return QStringLiteral("None");
    return KcProxyCamera::averagingModeText(mode) + QStringLiteral(" (%1)").arg(count);
}

// Queries the camera step by step and stops at the first failure, so buildRows must run only after
// a result of 0. Cooler and temperature values go straight into the members, where those read
// before a failure remain.
int KuiPropertyItemCamera::readSettings(Settings& s)
{
    KcProxyCamera& camera = *m_camera;
    // A failed query logs its result and then the group's failure.
    auto failed = [](int code) {
        if (code == 0)
            return false;
        KLOG_FAILURE(QStringLiteral("Unable to build camera user interface (%1)").arg(code));
        KLOG_FAILURE(QStringLiteral("Cannot retrieve camera infos"));
        return true;
    };

    if (failed(camera.getExposureTimeRange(s.exposureRange)) || failed(camera.getExposureTime(s.exposure)))
        return -1;

    if (failed(camera.hasCooler(m_hasCooler, m_coolerSwitchable)))
        return -1;
    if (m_hasCooler) {
        if (failed(camera.getCoolerTargetRange(m_coolerTargetRange)) || failed(camera.getCoolerState(m_coolerOn))
            || failed(camera.getCoolerTarget(m_coolerTarget)))
            return -1;
    } else {
        // No query fills these without a cooler, so they are set to neutral values here.
        m_coolerTargetRange = qMakePair(0.0, 0.0);
        m_coolerOn = false;
        m_coolerTarget = 0.0;
    }
    m_coolerLocked = false;
    // The lock is asked for only while the cooler runs, the only case in which temperatureText
    // looks at it.
    if (m_hasCooler && m_coolerOn && failed(camera.isCoolerLocked(m_coolerLocked)))
        return -1;
    if (failed(camera.hasTemperature(m_hasTemperature)))
        return -1;
    m_temperature = 0.0;
    if (m_hasTemperature && failed(camera.getTemperature(m_temperature)))
        return -1;

    QList<int> modes;
    int mode = 0;
    if (failed(camera.getAveragingModes(modes)) || failed(camera.getAveragingMode(mode))
        || failed(camera.getAveragingCount(s.averagingCount))
        || failed(camera.getAveragingCountRange(s.averagingCountRange)))
        return -1;
    for (int m : modes)
        s.averagingTexts << KcProxyCamera::averagingModeText(m);
    // indexOf gives -1 for a mode the camera does not list, and max turns that into the first
    // entry. With modes 0, 2 and 3, a current mode of 3 gives index 2, and a current mode of 1
    // gives index 0.
    s.averagingIndex = std::max(0, modes.indexOf(mode));

    QList<QSize> binnings;
    QSize binning(-1, -1);
    if (failed(camera.getBinnings(binnings)) || failed(camera.getBinning(binning)))
        return -1;
    for (const QSize& b : binnings)
        s.binningTexts << KcProxyCamera::binningText(b);
    // An unlisted binning falls back to the first entry too. With an empty list the index is still
    // 0, so buildRows checks it against the size before use.
    s.binningIndex = std::max(0, binnings.indexOf(binning));

    if (failed(camera.hasRoi(s.hasRoi)) || failed(camera.getSensorSize(s.sensor)))
        return -1;
    // The full sensor is the starting value; getRoi replaces it when the camera has a region of
    // interest.
    s.roi = QRect(QPoint(0, 0), s.sensor);
    if (s.hasRoi) {
        const int code = camera.getRoi(s.roi);
        if (code != 0) {
            KLOG_FAILURE(QStringLiteral("Cannot retrieve camera infos"));
            // The query's own code is passed on here, where the other failures become -1.
            return code;
        }
    }
    return 0;
}

// The key is the operation name the camera knows, which can differ from the label: the row
// "Cooler" has the key "Cooler Status". slotExecOperation finds the row through sender() and sends
// its key, so the row's signal has to be connected to it directly. m_camera must be set before
// this is called.
void KuiPropertyItemCamera::wireRow(KuiPropertyItem* row, const QString& key)
{
    row->setKey(key);
    connect(row, &KuiPropertyItem::sigValueChanged, this, &KuiPropertyItemProxy::slotExecOperation);
    connect(m_camera.data(), &KcProxy::sigStateChanged, row,
            qOverload<QString, QVariant>(&KuiPropertyItem::slotUpdateValue));
}

// Rows are appended in the order they are made, and a group node is made before its children
// because they take it as their parent.
void KuiPropertyItemCamera::buildRows(const Settings& s)
{
    KuiSystemModel* const model = this->model();
    KcProxyCamera* const camera = m_camera.data();

    auto* exposure = new KuiPropertyItemTime(QStringLiteral("Exposure Time"), s.exposure, model, this);
    exposure->setRange(s.exposureRange.first, s.exposureRange.second);
    exposure->setToolTip(QStringLiteral("Allowed time range { ") + number6(s.exposureRange.first)
                         + QStringLiteral(" ; ") + number6(s.exposureRange.second) + QStringLiteral(" } (s)"));
    appendChild(exposure);
    wireRow(exposure, QStringLiteral("Exposure Time"));
    connect(camera, qOverload<QString, double, double>(&KcProxy::sigUpdateRange), exposure,
            qOverload<QString, double, double>(&KuiPropertyItemFloatNum::slotUpdateRange));

    if (m_hasTemperature || m_hasCooler) {
        auto* temperature = new KuiPropertyItem(QStringLiteral("Temperature"), temperatureText(), model, this);
        appendChild(temperature);
        // The summary is display text rather than an operation, so it is fed by this object's
        // signal and not wired to the camera.
        connect(this, &KuiPropertyItemCamera::sigUpdateTemperature, temperature,
                qOverload<QVariant>(&KuiPropertyItem::slotUpdateValue));
        if (m_hasCooler) {
            auto* cooler = new KuiPropertyItemBool(QStringLiteral("Cooler"), m_coolerOn, model, temperature);
            cooler->setToolTip(QStringLiteral("Cooler of the camera"));
            // A cooler that cannot be switched still gets its row, but disabled.
            cooler->setEnabled(m_coolerSwitchable);
            temperature->appendChild(cooler);
            wireRow(cooler, QStringLiteral("Cooler Status"));

            auto* target = new KuiPropertyItemFloatNum(QStringLiteral("Target"), m_coolerTarget, model, temperature);
            // One decimal, the same precision temperatureText uses for the target.
            target->setDecimals(1);
            target->setRange(m_coolerTargetRange.first, m_coolerTargetRange.second);
            target->setToolTip(QStringLiteral("Cooler Target { ") + number6(m_coolerTargetRange.first)
                               + QStringLiteral(" ; ") + number6(m_coolerTargetRange.second) + QStringLiteral(" }"));
            temperature->appendChild(target);
            wireRow(target, QStringLiteral("Cooler Target"));
        }
    }

    // A camera that reports no binning shows an empty text rather than a missing list entry.
    const QString binningText = s.binningIndex < s.binningTexts.size() ? s.binningTexts.at(s.binningIndex) : QString();
    auto* binning = new KuiPropertyItemChoice(QStringLiteral("Binning"), binningText, s.binningTexts, model, this);
    binning->setToolTip(QStringLiteral("The binning mode of the camera"));
    appendChild(binning);
    wireRow(binning, QStringLiteral("Binning"));
    connect(camera, &KcProxy::sigUpdateList, binning, &KuiPropertyItemChoice::slotUpdateList);

    if (s.hasRoi) {
        auto* roi = new KuiPropertyItem(QStringLiteral("ROI"), roiText(s.roi), model, this);
        appendChild(roi);
        connect(this, &KuiPropertyItemCamera::sigUpdateRoiTopNode, roi,
                qOverload<QVariant>(&KuiPropertyItem::slotUpdateValue));
        const int w = s.sensor.width();
        const int h = s.sensor.height();
        struct Edge
        {
            const char* name;
            const char* key;
            int value;
            int minimum;
            int maximum;
        };
        // Positions count from 0 and sizes from 1: a sensor 1920 wide allows Left 0 to 1919 and
        // Width 1 to 1920. The bounds do not take the other edges into account; later changes
        // arrive through sigUpdateRange.
        const Edge edges[] = {
            {"Left", "Roi Left", s.roi.left(), 0, w - 1},
            {"Top", "Roi Top", s.roi.top(), 0, h - 1},
            {"Width", "Roi Width", s.roi.right() - s.roi.left() + 1, 1, w},
            {"Height", "Roi Height", s.roi.bottom() - s.roi.top() + 1, 1, h},
        };
        for (const Edge& e : edges) {
            auto* edge = new KuiPropertyItemIntNum(QString::fromLatin1(e.name), e.value, model, roi);
            edge->setRange(e.minimum, e.maximum);
            edge->setToolTip(QStringLiteral("ROI %1 { %2 ; %3 }").arg(QString::fromLatin1(e.name)).arg(e.minimum).arg(e.maximum));
            roi->appendChild(edge);
            wireRow(edge, QString::fromLatin1(e.key));
            // All four edges hear each range signal, and the keyed slot lets through only the one
            // meant for that edge.
            connect(camera, qOverload<QString, int, int>(&KcProxy::sigUpdateRange), edge,
                    qOverload<QString, int, int>(&KuiPropertyItemIntNum::slotUpdateRange));
        }
    }

    if (!s.averagingTexts.isEmpty()) {
        int mode = 0;
        // averagingText needs the mode number, and the settings hold only its list index. If the
        // query fails, mode 0 makes the summary read "None".
        if (camera->getAveragingMode(mode) != 0)
            mode = 0;
        auto* averaging = new KuiPropertyItem(QStringLiteral("Averaging"), averagingText(mode, s.averagingCount),
                                              model, this);
        appendChild(averaging);
        // The summary is updated in two steps: a camera state change reaches
        // slotUpdateAveragingStr, which composes the text and emits this object's own
        // sigStateChanged under the key "Averaging".
        connect(camera, &KcProxy::sigStateChanged, this, &KuiPropertyItemCamera::slotUpdateAveragingStr);
        connect(this, &KuiPropertyItemCamera::sigStateChanged, averaging,
                qOverload<QString, QVariant>(&KuiPropertyItem::slotUpdateValue));

        const QString modeText =
            s.averagingIndex < s.averagingTexts.size() ? s.averagingTexts.at(s.averagingIndex) : QString();
        auto* modeRow = new KuiPropertyItemChoice(QStringLiteral("Mode"), modeText, s.averagingTexts, model, averaging);
        modeRow->setToolTip(QStringLiteral("The Averaging Mode of the camera"));
        averaging->appendChild(modeRow);
        wireRow(modeRow, QStringLiteral("Averaging Mode"));

        auto* count = new KuiPropertyItemIntNum(QStringLiteral("# Image(s)"), s.averagingCount, model, averaging);
        count->setRange(s.averagingCountRange.first, s.averagingCountRange.second);
        count->setToolTip(QStringLiteral("# Image(s) to average { %1 ; %2 }")
                              .arg(s.averagingCountRange.first)
                              .arg(s.averagingCountRange.second));
        averaging->appendChild(count);
        wireRow(count, QStringLiteral("Averaging #Image(s)"));
    }
}

// Both pointers are set before anything is built: readSettings and wireRow use m_camera, while the
// inherited buildOperationItem and slotExecOperation use m_proxy. They stay set when reading
// fails, but then no row is made.
int KuiPropertyItemCamera::setCameraProxy(QSharedPointer<KcProxyCamera> camera)
{
    if (!camera)
        return -1;
    m_camera = camera;
    m_proxy = camera;
    connect(camera.data(), &KcProxyCamera::sigRoiChanged, this, &KuiPropertyItemCamera::slotRoiChanged);

    Settings settings;
    const int code = readSettings(settings);
    if (code != 0)
        return code;
    buildRows(settings);

    const QList<KcOperation> operations = camera->operations();
    for (const KcOperation& operation : operations) {
        if (!compositeOperations().contains(operation.name()))
            buildOperationItem(operation, model());
    }
    // Runs after both the grouped and the generic rows have been added.
    applyOperationFlags(operations);
    connect(camera.data(), &KcProxy::sigStateChanged, this, &KuiPropertyItemCamera::slotUpdateValue);
    return 0;
}

void KuiPropertyItemCamera::slotUpdateValue(QString key, QVariant value)
{
    bool ok = false;
    if (key == QLatin1String("Cooler Status") && value.canConvert<bool>()) {
        m_coolerOn = value.toBool();
    } else if (key == QLatin1String("Cooler Target") && (value.toDouble(&ok), ok)) {
        m_coolerTarget = value.toDouble();
    } else if (key == QLatin1String("Temperature") && (value.toDouble(&ok), ok)) {
        m_temperature = value.toDouble();
    } else if (key == QLatin1String("Cooler Locked") && value.canConvert<bool>()) {
        m_coolerLocked = value.toBool();
    } else {
        return;
    }
    emit sigUpdateTemperature(temperatureText());
}

void KuiPropertyItemCamera::slotUpdateAveragingStr(QString key, QVariant)
{
    if (key != QLatin1String("Averaging Mode") && key != QLatin1String("Averaging #Image(s)"))
        return;
    if (!m_camera)
        return;
    // The signal carries only the setting that changed, but the text needs both, so mode and count
    // are read from the camera. If either query fails, the old summary stays.
    int mode = 0;
    int count = 1;
    if (m_camera->getAveragingMode(mode) != 0 || m_camera->getAveragingCount(count) != 0)
        return;
    emit sigStateChanged(QStringLiteral("Averaging"), averagingText(mode, count));
}

void KuiPropertyItemCamera::slotRoiChanged(QRect roi)
{
    emit sigUpdateRoiTopNode(roiText(roi));
}
