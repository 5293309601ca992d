#ifndef KUISEQUENCERDOCK_H
#define KUISEQUENCERDOCK_H

#include "system/KcComponentId.h"

#include <QDockWidget>

class QSettings;
class QTabWidget;

// The Sequencer dock: one tab per open sequence. Building it creates the system registry
// (with no system loaded).
class KuiSequencerDock : public QDockWidget
{
    Q_OBJECT
public:
    explicit KuiSequencerDock(QWidget* parent = nullptr);

    int tabCount() const;

    // Workspace: the current tab's layout, inside the group "Sequencer"; nothing is written
    // or read while no tab exists.
    void saveSettings(QSettings& settings) const;
    void loadSettings(QSettings& settings);

signals:
    // A running node starts (true) or stops (false) using a system.
    void sigSystemInUse(const KcComponentId& id, bool inUse);

private:
    QTabWidget* m_tabs = nullptr;
};

#endif // KUISEQUENCERDOCK_H
