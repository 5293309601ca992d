/*
 * Turns a node kind and a component id into a running acquisition and follows it to its end.
 * launch() finds the component's proxy, asks for the parameters, builds the KcSystemAcq subclass
 * for the kind and passes it to start(), which connects its signals, adds a progress row and
 * queues its slotStart. When the finish signal comes back, ended() takes the row away, gives up
 * the object and reports an error. m_running owns the acquisitions between start() and ended(),
 * and the destructor aborts whatever it still holds. The menu methods stand apart: one builds a
 * system's menu, the other reads the system's id back from its action.
 */
#include "KuiSystemAcqLauncher.h"

#include "KuiSystemMgr.h"
// The XY-spectrometer maps.
#include "system/KcProxySpectrometerXY.h"
#include "system/KcSpectrometerXYAcq.h"
#include "system/KcSpectrometerXYAcqStep.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/processors/progress/KuiProcProgressWidget.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "system/KcCameraAcq.h"
#include "system/KcCameraAcqVariable.h"
#include "system/KcCameraPropertyAcq.h"
#include "system/KcOpticSpectrumAnalyzerAcq.h"
#include "system/KcPowerMeterTemporalAcq.h"
#include "system/KcProxyCamera.h"
#include "system/KcProxyOpticSpectrumAnalyzer.h"
#include "system/KcProxyPowerMeter.h"
#include "system/KcProxySpectrometer.h"
#include "system/KcSpectrometerAcq.h"
#include "util/KLog.h"

#include <QAction>
#include <QDialog>
#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLineEdit>
#include <QMenu>
#include <QSpinBox>
#include <QTimer>

#include <algorithm>

namespace {

// Node kinds of the proxies' acquisition entries.
constexpr t_NodeType launcherVideoNode = 8;
constexpr t_NodeType launcherVariableVideoNode = 9;
constexpr t_NodeType launcherSpectrumNode = 10;
constexpr t_NodeType launcherXYMapNode = 11;
constexpr t_NodeType launcherOsaNode = 31;
constexpr t_NodeType launcherPowerMeterNode = 36;
constexpr t_NodeType launcherPropertyNode = 37;

// The entries of the proxies' menus that start one of those kinds.
const QStringList& launcherEntryTexts()
{
    // Menu entries are matched by their whole text, case and leading "@" included. An entry whose
    // text changes in a proxy's menu drops out of the Acquisitions menu until this list follows.
    static const QStringList texts{"Video record",         "@Variable time video record", "@Property Acquisition",
                                   "Spectrum Acquisition", "Acquisition",                 "Temporal acquisition",
                                   "Spectral Power Acquisition", "Filter Scan"};
    return texts;
}

// The XY spectrometer's entries (a map over a grid, or the two multipoint modes).
const QStringList& launcherXYEntryTexts()
{
    static const QStringList texts{"Multi-Spectrum Acquisition", "Multipoint Spectrum Acquisition - Mode A",
                                   "Multipoint Spectrum Acquisition - Mode B"};
    return texts;
}

// The proxy of class T named by the id, in the id's own connected system.
template <class T>
QSharedPointer<T> launcherProxy(const KcComponentId& id)
{
    // The first proxy with the same component name wins. The result is null when none matches, so
    // each caller tests it before using it.
    for (const QSharedPointer<T>& proxy : KuiSystemMgr::instance()->systemProxies<T>(id)) {
        if (proxy->componentId().componentName() == id.componentName())
            return proxy;
    }
    return {};
}

// The XY acquisitions run on the fly when the spectrometer's camera can be triggered frame by
// frame (its context says "FastAcqSupport"), position by position otherwise.
bool launcherFastXY(const KcProxySpectrometerXY& system)
{
    // A missing spectrometer or a missing camera ends in false, which selects the
    // position-by-position acquisition.
    const QSharedPointer<KcProxySpectrometer> spectrometer = system.spectrometer();
    const QSharedPointer<KcProxyCamera> camera = spectrometer ? spectrometer->currentCameraProxy() : nullptr;
    return camera && camera->contextInfo().contains(QStringLiteral("FastAcqSupport"));
}

} // namespace

KuiSystemAcqLauncher::KuiSystemAcqLauncher(KuiDataMgr* dataMgr, KuiProgressExplorer* progress, QWidget* parent)
    : QObject(parent)
    , m_dataMgr(dataMgr)
    , m_progress(progress)
    , m_parent(parent)
{
}

KuiSystemAcqLauncher::~KuiSystemAcqLauncher()
{
    // All are told to abort before the first is destroyed, so they wind down side by side.
    // Aborting and destroying one at a time would add up their waits.
    for (const std::unique_ptr<KcSystemAcq>& acq : m_running)
        acq->slotAbort();
    // Each destructor ends the acquisition's thread; its waits see the abort and return.
    m_running.clear();
}

bool KuiSystemAcqLauncher::handles(t_NodeType type)
{
    // The same kinds have their cases in launch(). A kind added here alone would pass the test in
    // slotAddSystemNode() and come back from launch() as -6.
    switch (type) {
    case launcherVideoNode:
    case launcherVariableVideoNode:
    case launcherSpectrumNode:
    case launcherXYMapNode:
    case launcherOsaNode:
    case launcherPowerMeterNode:
    case launcherPropertyNode:
        return true;
    default:
        return false;
    }
}

// Filters the component menus supplied by KuiSystemMgr in place and hangs what is left under one
// new menu. Each component menu is either deleted here or given the new menu as parent, so
// deleting the result deletes them too.
QMenu* KuiSystemAcqLauncher::acquisitionMenu(const KcComponentId& systemId) const
{
    auto* menu = new QMenu(QStringLiteral("Acquisitions"));
    menu->menuAction()->setProperty(kSystemProperty, QVariant::fromValue(systemId));
    for (QMenu* component : KuiSystemMgr::instance()->systemMenus(systemId)) {
        // Only the entries run here: a set-up or node entry without its node would do nothing.
        for (QAction* action : component->actions()) {
            // actions() returns a list of its own, so taking an action out of the menu does not
            // disturb the loop over it. removeAction() detaches the action without deleting it.
            if (!launcherEntryTexts().contains(action->text()) && !launcherXYEntryTexts().contains(action->text()))
                component->removeAction(action);
        }
        if (component->actions().isEmpty()) {
            delete component;
            continue;
        }
        // addMenu() does not take ownership, hence the explicit parent. The window flags are
        // passed along because setParent() without them would clear the popup type and turn the
        // menu into a plain child widget.
        component->setParent(menu, component->windowFlags());
        menu->addMenu(component);
    }
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

KcComponentId KuiSystemAcqLauncher::menuSystem(const QAction* action)
{
    // A null action or one without the property gives an invalid QVariant, whose type fails the
    // test below, so the caller gets an empty id.
    const QVariant id = action ? action->property(kSystemProperty) : QVariant();
    return id.userType() == qMetaTypeId<KcComponentId>() ? id.value<KcComponentId>() : KcComponentId();
}

void KuiSystemAcqLauncher::slotAddSystemNode(t_NodeType type, KcComponentId id)
{
    // A kind that is a sequence node is the sequencer's: the request adds the node there.
    if (handles(type) && !KuiSeqNodeFactory::isAvailable(type))
        launch(type, id);
}

// Builds one form row per field, runs the dialog and reads the editors back into values. The type
// held by field.value picks the editor: 60.0 gives a QDoubleSpinBox, 10 a QSpinBox, anything else
// a line edit. A default written as 1 instead of 1.0 would therefore restrict the user to whole
// numbers. On cancel, values is left as it was.
bool KuiSystemAcqLauncher::askParameters(const QString& title, const QList<Field>& fields,
                                         QMap<QString, QVariant>& values) const
{
    QDialog dialog(m_parent);
    dialog.setWindowTitle(title);
    auto* form = new QFormLayout(&dialog);
    QMap<QString, QWidget*> editors;
    for (const Field& field : fields) {
        QWidget* editor = nullptr;
        if (field.value.userType() == QMetaType::Double) {
            auto* box = new QDoubleSpinBox(&dialog);
            // The order matters. Decimals come first because the box rounds its range and value to
            // them, and the range comes before the value because a new box stops at 99.99: a
            // default of 500.0 set earlier would be cut to that.
            box->setDecimals(field.decimals);
            box->setRange(field.minimum, field.maximum);
            box->setValue(field.value.toDouble());
            editor = box;
        } else if (field.value.userType() == QMetaType::Int) {
            auto* box = new QSpinBox(&dialog);
            // The limits are stored as doubles for both number editors and are converted here. As
            // above, the range must precede the value, since a new QSpinBox ends at 99.
            box->setRange(int(field.minimum), int(field.maximum));
            box->setValue(field.value.toInt());
            editor = box;
        } else {
            editor = new QLineEdit(field.value.toString(), &dialog);
        }
        // The key names the editor and also indexes its result, so keys must differ within one
        // dialog. With a duplicate, the later editor would replace the earlier one in the map and
        // the first input would be lost.
        editor->setObjectName(field.key);
        form->addRow(field.label, editor);
        editors.insert(field.key, editor);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (KuiDialogs::exec(&dialog) != QDialog::Accepted)
        return false;
    // The editors are children of the dialog on the stack, so their contents must be copied out
    // before this method returns.
    for (auto it = editors.cbegin(); it != editors.cend(); ++it) {
        if (auto* real = qobject_cast<QDoubleSpinBox*>(it.value()))
            values.insert(it.key(), real->value());
        else if (auto* whole = qobject_cast<QSpinBox*>(it.value()))
            values.insert(it.key(), whole->value());
        else if (auto* text = qobject_cast<QLineEdit*>(it.value()))
            values.insert(it.key(), text->text());
    }
    return true;
}

// Each case follows the same order: proxy, dialog, acquisition. A missing component is thus
// reported before the user fills in anything, and a cancel returns before an acquisition exists,
// leaving nothing to undo. The shared pointer keeps the proxy alive while the dialog is open.
int KuiSystemAcqLauncher::launch(t_NodeType type, const KcComponentId& id)
{
    // Every case offers a field under this key, because the common code after the switch reads the
    // acquisition's name from it.
    const QString name = QString::fromLatin1(kFieldName);
    QMap<QString, QVariant> v;
    std::unique_ptr<KcSystemAcq> acq;
    QString title;
    auto notFound = [&id]() {
        KLOG_FAILURE(QStringLiteral("Acquisition: no component %1 in a connected system").arg(id.componentName()));
        return -7;
    };
    switch (type) {
    case launcherVideoNode: {
        const QSharedPointer<KcProxyCamera> camera = launcherProxy<KcProxyCamera>(id);
        if (!camera)
            return notFound();
        title = QStringLiteral("Video Record");
        if (!askParameters(title,
                           {{name, "Name", QStringLiteral("Video Record")},
                            {"Images", "Images", 10, 0, 100000},
                            {"Duration", "Duration (s, 0: by images)", 0.0, 0.0, 86400.0}},
                           v))
            return 1;
        auto video = std::make_unique<KcCameraAcq>(camera);
        // A duration above zero takes precedence and the image count is then ignored: with 5 s and
        // 10 images, only setDuration(5.0) is called. With the default duration of 0 the count
        // decides.
        if (v.value("Duration").toDouble() > 0.0)
            video->setDuration(v.value("Duration").toDouble());
        else
            video->setImageCount(v.value("Images").toInt());
        acq = std::move(video);
        break;
    }
    case launcherVariableVideoNode: {
        const QSharedPointer<KcProxyCamera> camera = launcherProxy<KcProxyCamera>(id);
        if (!camera)
            return notFound();
        title = QStringLiteral("Exposure Time Variation");
        if (!askParameters(title,
                           {{name, "Name", QStringLiteral("Exposure Time Variation")},
                            {"First", "First exposure (s)", 0.01, 0.0, 3600.0, 4},
                            {"Last", "Last exposure (s)", 0.1, 0.0, 3600.0, 4},
                            {"Images", "Images", 10, 1, 10000}},
                           v))
            return 1;
        const int count = v.value("Images").toInt();
        const double first = v.value("First").toDouble();
        const double last = v.value("Last").toDouble();
        QVector<double> times;
        // Spaces the times evenly with both ends included. The defaults 0.01 s, 0.1 s and 10
        // images give steps of 0.09 / 9 = 0.01 s: 0.01, 0.02, up to 0.1. A single image uses the
        // first exposure, as count - 1 would make the divisor zero. A last value below the first
        // gives a falling series.
        for (int i = 0; i < count; ++i)
            times << (count > 1 ? first + (last - first) * i / (count - 1) : first);
        auto variable = std::make_unique<KcCameraAcqVariable>(camera);
        variable->setExposureTimes(times);
        acq = std::move(variable);
        break;
    }
    case launcherPropertyNode: {
        const QSharedPointer<KcProxyCamera> camera = launcherProxy<KcProxyCamera>(id);
        if (!camera)
            return notFound();
        title = QStringLiteral("Property Acquisition");
        if (!askParameters(title,
                           {{name, "Name", QStringLiteral("Temperature")},
                            {"Property", "Property", QStringLiteral("Temperature")},
                            {"Duration", "Duration (s)", 60.0, 0.0, 86400.0},
                            {"Interval", "Interval (s)", 1.0, 0.0, 3600.0}},
                           v))
            return 1;
        auto property = std::make_unique<KcCameraPropertyAcq>(camera);
        // The property is free text passed on as typed. It is separate from the Name field, so
        // changing one in the dialog leaves the other alone.
        property->setPropertyName(v.value("Property").toString());
        property->setDuration(v.value("Duration").toDouble());
        property->setInterval(v.value("Interval").toDouble());
        acq = std::move(property);
        break;
    }
    case launcherSpectrumNode: {
        const QSharedPointer<KcProxySpectrometer> spectrometer = launcherProxy<KcProxySpectrometer>(id);
        if (!spectrometer)
            return notFound();
        title = QStringLiteral("Spectrum Acquisition");
        if (!askParameters(title,
                           {{name, "Name", QStringLiteral("Spectrum")},
                            {"Lower", "Lower wavelength (nm)", 500.0, 0.0, 100000.0},
                            {"Upper", "Upper wavelength (nm)", 600.0, 0.0, 100000.0}},
                           v))
            return 1;
        auto spectrum = std::make_unique<KcSpectrometerAcq>(spectrometer);
        // The spectrum gets the name here, and the acquisition gets the same one from setName()
        // after the switch.
        spectrum->setSpectrumName(v.value(name).toString());
        spectrum->setWavelengthRange(v.value("Lower").toDouble(), v.value("Upper").toDouble());
        // The spectrum comes by the kind's own signal.
        connect(spectrum.get(), &KcSpectrometerAcq::sigNewSpectrum, m_dataMgr,
                qOverload<KcSpectrumCPtr>(&KuiDataMgr::slotNewPlot));
        acq = std::move(spectrum);
        break;
    }
    case launcherXYMapNode: {
        const QSharedPointer<KcProxySpectrometerXY> system = launcherProxy<KcProxySpectrometerXY>(id);
        if (!system)
            return notFound();
        title = QStringLiteral("Multi-Spectrum Acquisition");
        if (!askParameters(title,
                           {{name, "Cube Name", QStringLiteral("Multi-Spectrum")},
                            {"XCount", "X Position Count", 5, 1, 2000},
                            {"YCount", "Y Position Count", 5, 1, 2000},
                            {"Step", "Step size (um)", 1.0, 0.0, 100000.0}},
                           v))
            return 1;
        const QSize grid(v.value("XCount").toInt(), v.value("YCount").toInt());
        const double step = v.value("Step").toDouble();
        // Both classes take the same arguments, so the choice affects only how the map is run. The
        // single step size goes with the whole grid, 5 by 5 positions by default.
        if (launcherFastXY(*system))
            acq = std::make_unique<KcSpectrometerXYAcq>(system, v.value(name).toString(), step, grid);
        else
            acq = std::make_unique<KcSpectrometerXYAcqStep>(system, v.value(name).toString(), step, grid);
        break;
    }
    case launcherOsaNode: {
        const QSharedPointer<KcProxyOpticSpectrumAnalyzer> analyzer = launcherProxy<KcProxyOpticSpectrumAnalyzer>(id);
        if (!analyzer)
            return notFound();
        title = QStringLiteral("Osa Acquisition");
        if (!askParameters(title, {{name, "Name", QStringLiteral("Osa Trace")}}, v))
            return 1;
        acq = std::make_unique<KcOpticSpectrumAnalyzerAcq>(analyzer);
        break;
    }
    case launcherPowerMeterNode: {
        const QSharedPointer<KcProxyPowerMeter> meter = launcherProxy<KcProxyPowerMeter>(id);
        if (!meter)
            return notFound();
        title = QStringLiteral("PowerMeter Acquisition");
        // The meter corrects its reading for the wavelength: it has no default of 0 nm.
        if (!askParameters(title,
                           {{name, "Name", QStringLiteral("Power")},
                            {"Duration", "Duration (s)", 60.0, 0.0, 86400.0},
                            {"Interval", "Interval (s)", 1.0, 0.0, 3600.0},
                            {"Wavelength", "Wavelength (nm)", 550.0, 1.0, 100000.0}},
                           v))
            return 1;
        auto power = std::make_unique<KcPowerMeterTemporalAcq>(meter);
        power->setDuration(v.value("Duration").toDouble());
        power->setInterval(v.value("Interval").toDouble());
        power->setWavelength(v.value("Wavelength").toDouble());
        acq = std::move(power);
        break;
    }
    default:
        return -6;
    }
    // All cases that did not return meet here with acq set, so steps common to every kind belong
    // after the switch.
    acq->setName(v.value(name).toString());
    start(std::move(acq), title);
    return 0;
}

// Takes ownership of the acquisition and sets it going. Everything is connected before slotStart
// is queued, so no early signal is missed.
void KuiSystemAcqLauncher::start(std::unique_ptr<KcSystemAcq> acq, const QString& title)
{
    // The plain pointer stays valid after the move into m_running below, which transfers ownership
    // but not the object.
    KcSystemAcq* raw = acq.get();
    if (m_dataMgr) {
        connect(raw, &KcSystemAcq::sigNewCube, m_dataMgr, qOverload<KcCubeCPtr>(&KuiDataMgr::slotNewCube));
        connect(raw, &KcSystemAcq::sigNewPlot, m_dataMgr, qOverload<KcSpectrumCPtr>(&KuiDataMgr::slotNewPlot));
    }
    connect(raw, &KcSystemAcq::sigSystemInUse, this, &KuiSystemAcqLauncher::sigSystemInUse);
    // With this as context, the lambda runs in the launcher's thread even when the signal is
    // emitted from another, so ended() can touch m_running and widgets. The title is captured by
    // value because the caller's string is gone by then.
    connect(raw, &KcSystemAcq::sigExecFinished, this,
            [this, raw, title](t_ExecState state, QString message) { ended(raw, state, message, title); });
    if (m_progress) {
        // The row carries the acquisition's id, which ended() uses to find and remove it.
        auto* row = new KuiProcProgressWidget(raw->getId());
        // The title stands in the row until the first sigDescription replaces it.
        row->slotSetProcessingMessage(title);
        connect(raw, &KcProcessor::sigProgress, row, &KuiProcProgressWidget::slotSetProcessingProgress);
        connect(raw, &KcProcessor::sigDescription, row, &KuiProcProgressWidget::slotSetProcessingMessage);
        // Directly: the acquisition's thread is busy, the flag must rise at once.
        connect(row, &KuiProcProgressWidget::sigAbortProcess, raw, &KcProcessor::slotAbort, Qt::DirectConnection);
        m_progress->addProgressWidget(row);
    }
    // Stored before the start is queued: ended() looks the acquisition up in this list and does
    // nothing for one it cannot find.
    m_running.push_back(std::move(acq));
    // Queued, so slotStart runs from the event loop of the thread the acquisition lives in and
    // this call returns without waiting for it.
    QMetaObject::invokeMethod(raw, "slotStart", Qt::QueuedConnection);
}

void KuiSystemAcqLauncher::ended(KcSystemAcq* acq, t_ExecState state, const QString& message, const QString& title)
{
    const auto it = std::find_if(m_running.begin(), m_running.end(),
                                 [acq](const std::unique_ptr<KcSystemAcq>& held) { return held.get() == acq; });
    // An acquisition no longer held is ignored, so a repeated finish signal changes nothing. acq
    // is only compared until this point and dereferenced after it.
    if (it == m_running.end())
        return;
    if (m_progress && m_progress->progressWidget(acq->getId()))
        m_progress->removeProgressWidget(acq->getId());
    // Deleted from this thread once the signal that brought us here is done with it.
    std::shared_ptr<KcSystemAcq> done(it->release());
    // release() left a null pointer in this slot, so erasing it destroys nothing. It happens
    // before the warning, so runningCount() has already dropped this acquisition when the message
    // appears.
    m_running.erase(it);
    // The empty lambda matters for its capture: it holds the last reference once this method
    // returns, and the acquisition is deleted along with it.
    QTimer::singleShot(0, this, [done] {});
    // Only the Error state brings up a message; every other end, an abort included, passes
    // silently.
    if (state == KExecState::Error)
        KuiDialogs::warning(m_parent, QStringLiteral("Acquisition Failure"),
                            QStringLiteral("Failure with the %1 acquisition!\n%2").arg(title, message));
}
