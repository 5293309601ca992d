#ifndef KUISYSTEMACQLAUNCHER_H
#define KUISYSTEMACQLAUNCHER_H

#include "data/KDataTypes.h"
#include "system/KNodeType.h"
#include "system/KcComponentId.h"

#include <QMap>
#include <QObject>
#include <QString>
#include <QVariant>

#include <memory>
#include <vector>

class KcSystemAcq;
class KuiDataMgr;
class KuiProgressExplorer;
class QAction;
class QMenu;
class QWidget;

// Runs the instrument acquisitions that need no imager straight from a connected system's
// menu: camera video records (by count or duration, or with variable exposure times),
// camera property series, spectrometer spectra, XY-spectrometer maps (kind 11),
// spectrum-analyser traces and power-meter time series. A proxy's acquisition entry asks for a node of its kind; for these kinds the
// launcher asks the parameters (one dialog through the dialog seam), starts the acquisition
// in its own thread with a row in the Progress dock (whose Abort reaches it at once), marks
// the system in use while it runs, and hands the cube or plot to the data manager. A failure
// is shown; an abort is not. Each acquisition is deleted from the GUI thread once it ended.
class KuiSystemAcqLauncher : public QObject
{
    Q_OBJECT
public:
    KuiSystemAcqLauncher(KuiDataMgr* dataMgr, KuiProgressExplorer* progress, QWidget* parent);
    // Aborts what still runs and waits for it (every acquisition's waits are bounded).
    ~KuiSystemAcqLauncher() override;

    // Node kinds run here: 8 video, 9 variable-time video, 10 spectrum, 11 XY map, 31 analyser
    // trace, 36 power-meter series, 37 camera property. A kind that has become a sequence node
    // is left to the sequencer (the multipoint maps and the filter scans are nodes only).
    static bool handles(t_NodeType type);
    // The system's acquisition entries that the launcher runs, one submenu per component,
    // in a menu titled "Acquisitions" whose action holds the system's id in the property
    // kSystemProperty; null when the system offers none. The caller owns the menu.
    QMenu* acquisitionMenu(const KcComponentId& systemId) const;
    // The system whose acquisitions a menu action opens (empty id for any other action).
    static KcComponentId menuSystem(const QAction* action);
    static constexpr const char* kSystemProperty = "acquisitionSystem";

    // Asks the parameters of a node kind for the component, then starts it. 0 started; 1 the
    // user cancelled; -7 no proxy of that kind and name in a connected system; -6 a kind not
    // run here; -1 parameters that give no acquisition (the failure is shown).
    int launch(t_NodeType type, const KcComponentId& id);
    int runningCount() const { return int(m_running.size()); }

    // Names of the parameter fields (the object names of the dialog's editors).
    static constexpr const char* kFieldName = "Name";

signals:
    void sigSystemInUse(const KcComponentId& id, bool inUse);

public slots:
    void slotAddSystemNode(t_NodeType type, KcComponentId id);

private:
    struct Field
    {
        QString key;
        QString label;
        QVariant value; // double, int or text: the editor's kind and its first value
        double minimum = 0.0;
        double maximum = 0.0;
        int decimals = 3;
    };
    // The dialog of the parameters; false when cancelled. values gets one entry per field.
    bool askParameters(const QString& title, const QList<Field>& fields, QMap<QString, QVariant>& values) const;
    void start(std::unique_ptr<KcSystemAcq> acq, const QString& title);
    void ended(KcSystemAcq* acq, t_ExecState state, const QString& message, const QString& title);

    KuiDataMgr* m_dataMgr = nullptr;
    KuiProgressExplorer* m_progress = nullptr;
    QWidget* m_parent = nullptr;
    std::vector<std::unique_ptr<KcSystemAcq>> m_running;
};

#endif // KUISYSTEMACQLAUNCHER_H
