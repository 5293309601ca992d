#ifndef KUIVIEWEXPLORER_H
#define KUIVIEWEXPLORER_H

#include <QWidget>

class QSettings;
class QTreeWidget;

// Content of the View Info dock: the current view's properties and statistics.
class KuiViewExplorer : public QWidget
{
    Q_OBJECT
public:
    explicit KuiViewExplorer(QWidget* parent = nullptr);

    QTreeWidget* tree() const { return m_tree; }

    // Workspace: the column layout under "ViewExplorer/Header/State".
    void saveSettings(QSettings& settings) const;
    void loadSettings(QSettings& settings);

private:
    QTreeWidget* m_tree = nullptr;
};

#endif // KUIVIEWEXPLORER_H
