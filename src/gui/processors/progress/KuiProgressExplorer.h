#ifndef KUIPROGRESSEXPLORER_H
#define KUIPROGRESSEXPLORER_H

#include <QDockWidget>

class QSettings;

// The Progress Explorer dock, which lists the running processing commands with their
// progress and abort buttons.
class KuiProgressExplorer : public QDockWidget
{
    Q_OBJECT
public:
    explicit KuiProgressExplorer(QWidget* parent = nullptr);

    // Workspace hooks: the explorer keeps no layout of its own.
    void saveSettings(QSettings&) const {}
    void loadSettings(QSettings&) {}
};

#endif // KUIPROGRESSEXPLORER_H
