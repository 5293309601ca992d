#ifndef KUIPROGRESSEXPLORER_H
#define KUIPROGRESSEXPLORER_H

#include <QDockWidget>
#include <QListWidget>

class KuiProcProgressWidget;
class QMainWindow;
class QSettings;

// The Progress dock: one row per running processor, found by the processor's process id.
class KuiProgressExplorer : public QDockWidget
{
    Q_OBJECT
public:
    explicit KuiProgressExplorer(QMainWindow* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~KuiProgressExplorer() override;

    // Appends the row (the list takes it over) and shows the dock.
    void addProgressWidget(KuiProcProgressWidget* widget);
    // Deletes the row of that process; an unknown id is logged. A floating dock left
    // empty hides itself.
    void removeProgressWidget(int processId);

    // The row of a process, null when there is none.
    KuiProcProgressWidget* progressWidget(int processId) const;
    int rowCount() const { return m_list.count(); }

    // Workspace hooks: the explorer keeps no layout of its own.
    void saveSettings(QSettings&) const {}
    void loadSettings(QSettings&) {}

private:
    int rowOf(int processId) const;

    QListWidget m_list;
};

#endif // KUIPROGRESSEXPLORER_H
