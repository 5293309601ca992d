#ifndef KUIIMAGERACQLAUNCHER_H
#define KUIIMAGERACQLAUNCHER_H

#include "data/KDataTypes.h"
#include "system/KNodeType.h"
#include "system/KcComponentId.h"

#include <QList>
#include <QSharedPointer>
#include <QObject>
#include <QString>

#include <memory>

class KcImagerAcq;
class KcProxyImager;
class KuiCorvaneApp;
class KuiProcProgressWidget;
class QMenu;

// Runs the hyperspectral acquisitions that an imager's menu asks for, until the sequencer's
// acquisition nodes take them over: it answers the registry's node requests of the stepped
// (1) and fast (2) kinds, and of their kinds with power meter (3, 4), by asking the range in
// a dialog and of the static filter kind (6) by
// asking the first and last filters of the wheel, builds the plan with the camera's
// exposure time, runs the acquisition in its own thread with a row in the Progress dock
// (with Abort), marks the system in use meanwhile and hands the cube to the data manager,
// which opens its window. A failure is shown in a warning; an abort passes in silence.
// One acquisition at a time.
class KuiImagerAcqLauncher : public QObject
{
    Q_OBJECT
public:
    explicit KuiImagerAcqLauncher(KuiCorvaneApp* window);
    ~KuiImagerAcqLauncher() override;

    // The menus of the imagers of a connected system (the caller owns them); the entries of
    // acquisitions this launcher cannot run yet are disabled.
    static QList<QMenu*> imagerMenus(const KcComponentId& systemId);
    // Whether a menu entry's node type is one this launcher runs.
    static bool isSupported(t_NodeType type);

    // The running acquisition, null when none.
    KcImagerAcq* acquisition() const { return m_acquisition.get(); }

public slots:
    // Asks for the parameters and starts the kind's acquisition on the imager of id.
    void slotNodeRequested(t_NodeType type, const KcComponentId& id);

signals:
    void sigAcquisitionFinished(t_ExecState state, QString message);

private slots:
    void slotExecFinished(t_ExecState state, QString message);

private:
    // Asks the first and last static filters of the imager's wheel and starts the cube.
    void startStaticFilter(const QSharedPointer<KcProxyImager>& imager, const KcComponentId& id);
    // Wires the prepared acquisition to the window and the Progress dock, then starts it.
    void launch(const KcComponentId& id, const QString& what);

    KuiCorvaneApp* m_window = nullptr;
    std::unique_ptr<KcImagerAcq> m_acquisition;
    int m_progressId = -1;
    QString m_title;
};

#endif // KUIIMAGERACQLAUNCHER_H
