#ifndef KUISYSTEM_H
#define KUISYSTEM_H

#include "IKuiSystemProxies.h"
#include "operation/KcComponentId.h"
#include "system/proxy/KcProxy.h"
#include "system/proxy/KcSystemClaim.h"
#include "util/KLog.h"
#include "description/KcDataConverter.h"

#include <QDomElement>
#include <QDomNode>
#include <QHash>
#include <QStringList>
#include <QVector>
#include <QList>
#include <QMap>
#include <QMutex>
#include <QObject>
#include <QPair>
#include <QSharedPointer>
#include <QWeakPointer>
#include <QString>
#include <QVariant>

#include <atomic>
#include <functional>
#include <list>
#include <memory>
#include <string>

class IKcSpectrograph;
class IKcSpectrometer;
class KcCamera;
class KcGalvanometer;
class KcObjective;
class KcLightbay;
class KcOpticSpectrumAnalyzer;
class KcPowerMeter;
class KcFilterTurret;
class KcFilterWheel;
class KcIllumination;
class KcIlluminationSelector;
class KcSutterController;
class KcOlympusProtocol;
class KcStaticFilterWheel;
class KdFtdiBackend;
class KdGalvanometer;
class KdLightbaySim;
class KcProxyGalvanometerXY;
class KcSimulatedBench;
struct KcSutterNdSourceConfig;
class KcXYStage;
class KcXYZStage;
class KcZStage;
class KuiSystemModel;
struct KcLightbayFilterConfig;
class QMenu;

// One connected system: the devices and proxies built from one top-level component of a
// description file. The registry creates it from the reader that loaded the file, asks it
// once to initialise itself, and releases it on disconnection.
//
// Building runs in the GUI thread; only each proxy's (and each camera's) own initialisation
// runs on Qt's global pool while the GUI thread keeps its event loop turning. The busy dialog
// is application-modal, so user input cannot start another connection meanwhile, and a
// second initialisation while one runs is refused.
//
// Result codes of building: 0 built; -2 the component failed; -5 built in part (the message
// says what is missing, the system stays); -6 a type without loader or a failed explorer
// row; -7 a proxy look-up that found nothing or something of another type.
//
// The proxy and camera lists are read from other threads (acquisitions look proxies up):
// they change only in the GUI thread and every reader takes a copy under the list mutex.
class KuiSystem : public QObject, public IKuiSystemProxies
{
    Q_OBJECT
public:
    explicit KuiSystem(KcDataConverter description);
    ~KuiSystem() override;

    // Builds the top component of id. The model (may be null) is only handed on to the
    // explorer rows; the message (may be null) receives the failure or warning text.
    int initialize(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Builds the component, or reuses the proxy already built under its name; out (may be
    // null) receives the component's proxy, null when the loader built none.
    int buildComponent(const KcComponentId& id, KuiSystemModel* model, QString* message,
                       QSharedPointer<KcProxy>* out);
    // The first proxy built under that component name; null when none.
    QSharedPointer<KcProxy> builtProxy(const QString& name);
    // The components of the description that the last initialisation could not build at all,
    // in the order they failed, each once: a system kept in part (-5) goes without them.
    QStringList unbuiltComponents() const;
    // Dispatch on the type code; -6 without a loader for it.
    int loadComponent(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 1: builds each listed part; -5 when some failed, -2 when all failed or none is listed.
    int loadSystem(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 2: a camera from its vendor's plug-in, wrapped in its proxy.
    int loadCamera(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 24: a spectrograph from its driver family, configured from its element.
    int loadSpectrograph(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 20: the "OSA_ANDO" analyser by its serial number, the simulated one for any other kind.
    int loadOpticSpectrumAnalyzer(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 21: a power meter from its driver family; it has no explorer row.
    int loadPowerMeter(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 25: a spectrograph part and one or more camera parts.
    int loadSpectrometer(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // The opened spectrograph of the component (the reader's current element is its parent).
    // A spectrograph this system opened already under that name is handed out again, so a
    // spectrograph listed in a spectrometer and on its own drives one port through one driver.
    int createSpectrograph(const KcComponentId& id, QSharedPointer<IKcSpectrograph>* out, QString* message);
    // The opened galvanometer of the component; the caller keeps it.
    int createGalvanometer(const KcComponentId& id, QSharedPointer<KcGalvanometer>* out, QString* message);
    // The device properties as factory parameters: key="value", one per entry.
    static std::list<std::string> driverParameters(const QHash<QString, QString>& properties);
    // Type 15: the objective selector; its "Objective" parts only name the objectives.
    int loadObjectiveSelector(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // The selector of the component's "Objective" parts, in document order; the reader is left
    // on the selector's element. 0, also without an element (no objectives then).
    int createObjectiveSelector(const KcComponentId& id, QSharedPointer<KcObjective>* out);
    // Type 3: the camera axis over a camera part and an objective part (the last of each
    // kind), configured from the "Configuration" of its own element; it has no explorer row.
    int loadCameraAxis(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 27: the galvanometer described by the component's own element, seen through its
    // objective part, whose place it takes.
    int loadGalvanometerXY(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 19: an imager, a filter part and a camera part (the last of each kind); at least
    // two parts. The result is the last part's status (0, or -5 when it failed).
    int loadImager(const KcComponentId& id, KuiSystemModel* model, QString* message);
    int loadImagerPowerMeter(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // The parts of an imager composite, built in order (at least two, else -4 with tooFew);
    // the proxies built go to built. lacking then tells why the composite cannot be made of
    // them (empty when it can): -5 with that reason, logged and written, which is also the
    // cause the user is told unless a part failed on its device (a part whose only failure is
    // its explorer row, such as a camera described again under another name, is no cause).
    // Otherwise the last part's status (0 or -5).
    int buildImagerParts(const KcComponentId& id, KuiSystemModel* model, QString* message, const QString& tooFew,
                         QList<QSharedPointer<KcProxy>>* built,
                         const std::function<QString(const QList<QSharedPointer<KcProxy>>&)>& lacking);
    // The same for the parts of any composite, however many, each built with the composite's
    // element current: the proxies built go to built, then lacking is asked as above.
    int buildCompositeParts(const QDomNode& element, const QList<KcComponentId>& parts, KuiSystemModel* model,
                            QString* message, QList<QSharedPointer<KcProxy>>* built,
                            const std::function<QString(const QList<QSharedPointer<KcProxy>>&)>& lacking);
    // The same with each part built by build instead, for a composite that builds some parts
    // its own way (a spectrometer's spectrograph, which has no proxy of its own there): build
    // gives the part's result and its proxy, if any; a part that gives none counts as failed
    // in the status, so such a composite takes only the reason from it. build writes the
    // message itself.
    int buildCompositeParts(const QDomNode& element, const QList<KcComponentId>& parts,
                            const std::function<int(const KcComponentId&, QSharedPointer<KcProxy>*)>& build,
                            QString* message, QList<QSharedPointer<KcProxy>>* built,
                            const std::function<QString(const QList<QSharedPointer<KcProxy>>&)>& lacking);
    // Initialises an imager proxy and keeps it; -2 after failure (logged and written).
    int addImagerProxy(const QSharedPointer<KcProxy>& proxy, const QDomNode& parent, const QString& failure,
                       QString* message);
    // Type 26: a spectrometer and an XY galvanometer part, a camera part optional.
    int loadSpectrometerXY(const KcComponentId& id, KuiSystemModel* model, QString* message);

    // Type 13: an objective selector and a Z stage part; the microscope takes the objective's place.
    int loadMicroscope(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Coupled filters over a tunable-filter part, each taking that filter's place: type 6 with a
    // microscope part, type 8 with an illumination-selector part, type 7 with a Z-stage part and
    // the "FocusPolynomial" blocks of its own element (it takes the Z stage's place too).
    int loadMicroscopeFilter(const KcComponentId& id, KuiSystemModel* model, QString* message);
    int loadRamanFilter(const KcComponentId& id, KuiSystemModel* model, QString* message);
    int loadAchromaticFilter(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 17: an illumination selector: its dichroic, fibre shaker and filter wheel, and one
    // source per mode: "Fake", "Device" (a lamp on Lightbay lines), "Laser Quantum + Device",
    // "Laser Fianium + Device", "Sutter Neutral Density" and "Sutter Soft + Device". A mode
    // that cannot be built, or of another kind, is left out and makes the load partial (-5);
    // with none built the load fails (-2).
    int loadIlluminationSelector(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // The system's unit of that serial number, else a new one opened (simulated when asked) and
    // appended. 0 with its index and whether this call opened it; -2 when it cannot be opened.
    int findOrOpenLightbay(const QString& serial, bool simulated, int* index, bool* opened);
    // Type 23: a tunable filter and a power meter part paired for spectral power scans.
    int loadFilterPowerMeter(const KcComponentId& id, KuiSystemModel* model, QString* message);

    // Type 10: a Z stage chosen by its kind; every failure ends with -1 and an empty slot.
    int loadZStage(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 18: a static filter wheel ("Virtual": simulated, otherwise found on the serial ports).
    int loadStaticFilterWheel(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Types 11 and 12: a motorised stage over its driver ("Virtual" or "MS2000"); no explorer item.
    int loadXYStage(const KcComponentId& id, KuiSystemModel* model, QString* message);
    int loadXYZStage(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 16: a filter turret ("Fake": simulated, "OlympusCBM": searched on the serial ports).
    int loadFilterTurret(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 4: a tunable filter turning the gratings on a motor of a Lightbay unit. A "Device"
    // whose "Transport" is "Simulated" drives the simulated unit on the fake FTDI bus, whose
    // wavelength the simulated bench follows; without it (or "USB") the unit is opened on USB.
    int loadFilter(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 5: a tunable filter with a static filter wheel (its one part) in the same beam. A
    // wheel already in the system's slot is used as it is; otherwise the part's wheel is
    // opened and takes the slot.
    int loadFilterCombo(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // Type 9: the shutters on the lines of a Lightbay unit (the unit named by its "Sn", found
    // among the system's units or opened; the same "Transport" choice as the filter's).
    int loadShutterArray(const KcComponentId& id, KuiSystemModel* model, QString* message);
    // The unit of the description's serial number among units, else a new one opened and
    // appended; either receives the description's filters. 0, or -2 after createLightbay's text.
    static int obtainLightbay(const KcLightbayFilterConfig& config, QList<QSharedPointer<KcLightbay>>& units,
                              QString* message, bool simulated = false, std::shared_ptr<KdLightbaySim>* sim = nullptr);
    // The index of the first unit answering that serial number, -1 when none.
    static int indexOfLightbay(const QList<QSharedPointer<KcLightbay>>& units, const QString& serial);
    // A new unit opened by its serial number (on USB, or the simulated unit of that serial
    // number, given in *sim when asked); null after "Failure to open filter %1." (logged with
    // the unit's error text).
    static QSharedPointer<KcLightbay> createLightbay(const QString& serial, QString* message, bool simulated = false,
                                                     std::shared_ptr<KdLightbaySim>* sim = nullptr);
    // Prepares one shutter of the system's Sutter controller for a Sutter light source: the
    // shutter index (1 for port "A", 2 for any other) is written first; the controller in
    // *controller is reused when its serial number is the source's (another one gives -2),
    // or a new one is opened there (backend: its FTDI bus, kept alive by the controller; the
    // USB one when null). The shutter
    // must be present, take the mode (0 soft shutter, 2 neutral density) and close; on any
    // failure -2, and a controller this call opened is let go again.
    static int openSutterShutter(KcSutterNdSourceConfig config, QSharedPointer<KcSutterController>* controller,
                                 int mode, int* shutterIndex, std::shared_ptr<KdFtdiBackend> backend = nullptr);
    // The system's Sutter controller slot (empty until a Sutter source opens it).
    QSharedPointer<KcSutterController>* sutterController();
    // The system's Lightbay units.
    QList<QSharedPointer<KcLightbay>> lightbayUnits() const;
    // The devices in the system's slots (null when empty).
    QSharedPointer<KcFilterTurret> filterTurret() const;
    QSharedPointer<KcXYStage> xyStage() const;
    QSharedPointer<KcXYZStage> xyzStage() const;
    QSharedPointer<KcZStage> zStage() const;
    QSharedPointer<KcStaticFilterWheel> staticFilterWheel() const;
    QSharedPointer<KcIlluminationSelector> illuminationSelector() const;
    QSharedPointer<KcFilterWheel> filterWheel() const;
    // Gives the proxy its context and runs its initialisation once (a second call answers the
    // first result); the default overrides are applied only after a successful one.
    int initProxy(QSharedPointer<KcProxy> proxy, QDomNode parentElement);

    // The explorer rows of an ordinary proxy and of a camera, appended to the model of this
    // connection. Nothing happens without a model; -6 when the proxy cannot be found.
    int addExplorerItem(const KcComponentId& id, KuiSystemModel* model, QString* message);
    int addCameraExplorerItem(const KcComponentId& id, KuiSystemModel* model, QString* message);

    // The explorer rows' look-ups among this system's own proxies.
    QSharedPointer<KcProxy> systemProxy(const QString& componentName) override;
    QSharedPointer<KcProxyCamera> systemCameraProxy(const QString& componentName, QString* message) override;

    // The first proxy named name: 0 and out set when it is a T; -7 when there is none (out
    // untouched) or it is no T (out null); the text is logged and copied into message.
    template <class T>
    int getProxy(const QString& name, QSharedPointer<T>* out, QString* message) const;
    // The ids of the proxies that are a T, in list order.
    template <class T>
    QList<KcComponentId> getProxies() const;

    // A copy of the proxy list, safe to walk from any thread.
    QList<QSharedPointer<KcProxy>> proxies() const;
    // A copy of the camera list.
    QList<QSharedPointer<KcCamera>> cameras() const;
    // The work of the look-ups in the proxy and camera lists, in entries: every entry of a
    // copy of a list handed out (its caller walks it), and every proxy that builtProxy indexed
    // or stepped over. With the children the description's look-ups stepped onto, this is
    // what building a system costs per component whatever thread asked; it grows with the
    // components, not with their square.
    qint64 listEntriesWalked() const { return m_listEntriesWalked.load(); }

    // Releases every proxy and drops every device; 0. Harmless when repeated.
    int release();

    KcComponentId componentId() const;
    QString configurationLocation() const;
    // A copy of the system's description reader (sharing its document).
    KcDataConverter description() const { return m_description; }
    // "System/SoftwareVersion", "System/SN", "System/Type", then every proxy's keys.
    QMap<QString, QVariant> contextInfo() const;
    // Every proxy's menu actions, each proxy's gathered into one parentless menu titled with
    // its component name (the caller owns the menus).
    QList<QMenu*> menus() const;

    // True while a system initialises anywhere in the program (GUI thread).
    static bool isBuilding();

    // The exclusive use of this connection's devices by one run at a time.
    QSharedPointer<KcSystemClaim> claim() const { return m_claim; }

    // Writes the current calibration of the component (a tunable filter, also one behind a
    // composite filter, or this system's spectrograph) into its element of the description and
    // rewrites the description file; 0 (also for a component without calibration), -8 for
    // every failure. After a failed save the new values stay in the document in memory.
    int writeComponentConfiguration(const KcComponentId& id);

    // The simulated bench this system's simulated devices share (its own, whatever other
    // system is connected).
    std::shared_ptr<KcSimulatedBench> simulatedBench() const;

signals:
    void sigRessourceDestroyed();

private:
    // Ties a simulated device to the system's bench as it loads (nothing for a real device):
    // a camera; a tunable filter on a simulated unit (its true optics from the description's
    // factory calibration, its trajectory stepped by the camera's exposures); an illumination
    // selector whose Fake modes marked "SimulatedSource" "LineLamp" switch the line lamp on; a
    // spectrometer (its columns' wavelengths; the property "SimulatedSource" "LineLamp" of its
    // spectrograph's device puts the line lamp before the slit, otherwise it sees the sample
    // point); an XY galvanometer (the sample point, stepped by the camera's exposures).
    void simulateCamera(KcCamera* camera);
    void simulateFilter(const QString& name, const KcLightbayFilterConfig& config);
    void simulateIllumination(const QDomElement& selector, KcProxy* proxy);
    void simulateSpectrometer(const QDomNode& spectrograph);
    void simulateGalvanometer(KdGalvanometer* driver, const QSharedPointer<KcProxyGalvanometerXY>& proxy);

    // The factory parameters of the component's device; -2 after the "Unable to unserialize"
    // text naming the device kind.
    int readDriverParameters(const QString& name, const QString& device, std::list<std::string>* parameters,
                             QString* message) const;
    // The XY and XYZ stage loaders over their driver family: the stage goes into slot, its
    // proxy (a Proxy) is initialised; label names the family in the failure text.
    template <class Driver, class Stage, class Proxy>
    int loadMotorStage(const KcComponentId& id, QString* message, const QString& label, QSharedPointer<Stage>* slot,
                       int (*create)(const std::string&, const std::list<std::string>&, Driver**),
                       void (*destroy)(Driver*));
    // The composite replaces its part: the part's explorer rows (when a model is given) and
    // proxy entries go, the composite proxy is appended.
    void takePlaceOf(const QSharedPointer<KcProxy>& part, const QSharedPointer<KcProxy>& composite,
                     KuiSystemModel* model);
    // The part's explorer rows (when a model is given) and proxy entries go.
    void removePart(const QSharedPointer<KcProxy>& part, KuiSystemModel* model);
    // Finds or opens the Lightbay unit of a serial number for an illumination mode.
    using LightbayLookup = std::function<int(const QString& serial, bool simulated, QSharedPointer<KcLightbay>* unit)>;
    // The light source of a laser mode (Fianium: the warm-up notice when the laser warms up).
    QSharedPointer<KcIllumination> buildLaserMode(const QString& selector, const QString& name,
                                                  const QDomElement& source, bool fianium,
                                                  const LightbayLookup& unitOf);
    // The light source of a Sutter mode: neutral density (shutter mode 2), or soft with a source
    // on a Lightbay unit (mode 0).
    QSharedPointer<KcIllumination> buildSutterMode(const QString& name, const QDomElement& source, bool soft,
                                                   const LightbayLookup& unitOf);
    // The system's Sutter controller for a mode's "SutterShutter" ("Sn", "Port" "A" or B),
    // opened when the system has none (created then true), its shutter set to mode. 0 with the
    // shutter index (1 A, 2 B); -2 when fields are missing, the controller cannot be opened or
    // the system's controller has another serial number.
    int attachSutterController(const QDomElement& sutterShutter, int mode, int* shutter, bool* created);
    // Makes the composite's own element current and lists its parts.
    QList<KcComponentId> openComposite(const KcComponentId& id, QDomNode* element);
    // Builds each part with the composite's element current before each; the proxies of the
    // parts that built one, in document order (failed parts are passed over, their text left in
    // message).
    QList<QSharedPointer<KcProxy>> buildParts(const QDomNode& element, const QList<KcComponentId>& parts,
                                              KuiSystemModel* model, QString* message);
    // A tunable filter coupled to a Partner part (exactly two parts), whose place it takes.
    // texts: wrong number of parts, a role empty, initialisation failure (%1 the name).
    template <class Partner, class Coupled>
    int loadCoupledFilter(const KcComponentId& id, KuiSystemModel* model, QString* message, const QString texts[3]);
    // Runs the call on the global pool and keeps the event loop turning until it is done; runs
    // it here when the pool cannot take it.
    static int runOnPool(const std::function<int()>& call);
    // A component of the description that this initialisation could not build (once each).
    void noteUnbuilt(const QString& name);

    mutable QMutex m_listMutex;
    const QSharedPointer<KcSystemClaim> m_claim{new KcSystemClaim};
    // Held while a calibration is written back (the description's current node is shared).
    QMutex m_writeMutex;
    KcComponentId m_id;
    KcDataConverter m_description;
    QMap<QString, QDomNode> m_parentElement;
    // unbuiltComponents (GUI thread, while building).
    QStringList m_unbuilt;
    // The components being built, the top first, each inside the one before (GUI thread).
    QStringList m_buildChain;
    QList<QSharedPointer<KcCamera>> m_cameras;
    QList<QSharedPointer<KcProxy>> m_proxies;
    // builtProxy's index (GUI thread): the place in m_proxies of the first proxy of each
    // component name, for the proxies indexed so far (in list order: each one's address, only
    // compared, and its name).
    QHash<QString, int> m_proxyNames;
    QVector<const KcProxy*> m_indexedProxies;
    QStringList m_indexedNames;
    // listEntriesWalked (any thread).
    mutable std::atomic<qint64> m_listEntriesWalked{0};
    // Device slots: the devices the proxies reference weakly; a later component of the same
    // kind replaces the slot's device.
    QSharedPointer<IKcSpectrograph> m_spectrograph;
    QSharedPointer<IKcSpectrometer> m_spectrometer;
    QSharedPointer<KcGalvanometer> m_galvanometer;
    // The objectives list; no instrument behind it.
    QSharedPointer<KcObjective> m_objective;
    QSharedPointer<KcOpticSpectrumAnalyzer> m_analyzer;
    QSharedPointer<KcPowerMeter> m_powerMeter;
    // Every spectrograph opened, by component name (one driver per port).
    QMap<QString, QSharedPointer<IKcSpectrograph>> m_spectrographs;
    // Device slots: the system holds the devices, the proxies hold them weakly.
    QSharedPointer<KcZStage> m_zStage;
    QSharedPointer<KcXYStage> m_xyStage;
    QSharedPointer<KcXYZStage> m_xyzStage;
    QSharedPointer<KcStaticFilterWheel> m_staticFilterWheel;
    QSharedPointer<KcFilterTurret> m_filterTurret;
    QSharedPointer<KcOlympusProtocol> m_olympusProtocol;
    // One Sutter controller per system, shared by its Sutter light sources.
    QSharedPointer<KcIlluminationSelector> m_illuminationSelector;
    QSharedPointer<KcFilterWheel> m_filterWheel;
    QSharedPointer<KcSutterController> m_sutterController;
    // At most one unit per serial number, shared by the components on it.
    QList<QSharedPointer<KcLightbay>> m_lightbayUnits;
    // The simulated units among them, by serial number.
    QMap<QString, std::shared_ptr<KdLightbaySim>> m_lightbaySims;
    std::shared_ptr<KcSimulatedBench> m_bench;
    // Proxies whose initialisation ran, with its result. Held weakly: the address of a
    // dropped proxy may come back as another proxy's.
    QMap<const KcProxy*, QPair<QWeakPointer<KcProxy>, int>> m_initialised;
};

// The two failures are logged with fixed lines of this unit, whatever its layout, so that log
// readers that match them keep working.
template <class T>
int KuiSystem::getProxy(const QString& name, QSharedPointer<T>* out, QString* message) const
{
    constexpr int notFoundLine = 596;
    constexpr int wrongTypeLine = 605;
    QSharedPointer<KcProxy> found;
    for (const QSharedPointer<KcProxy>& proxy : proxies()) {
        if (proxy && proxy->componentId().componentName() == name) {
            found = proxy;
            break;
        }
    }
    if (!found) {
        const QString text = QStringLiteral("Proxy %1 not found").arg(name);
        KLog::logFailure(1, text, notFoundLine, __FILE__);
        if (message)
            *message = text;
        return -7;
    }
    QSharedPointer<T> typed = found.template dynamicCast<T>();
    if (out)
        *out = typed;
    if (!typed) {
        const QString text = QStringLiteral("Cannot cast proxy %1 to the desired type").arg(name);
        KLog::logFailure(1, text, wrongTypeLine, __FILE__);
        if (message)
            *message = text;
        return -7;
    }
    return 0;
}

template <class T>
QList<KcComponentId> KuiSystem::getProxies() const
{
    QList<KcComponentId> ids;
    for (const QSharedPointer<KcProxy>& proxy : proxies()) {
        if (proxy && proxy.template dynamicCast<T>())
            ids.append(proxy->componentId());
    }
    return ids;
}

#endif // KUISYSTEM_H
