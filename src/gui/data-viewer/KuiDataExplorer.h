#ifndef KUIDATAEXPLORER_H
#define KUIDATAEXPLORER_H

#include <QWidget>

class QSettings;
class QTreeWidget;

// Content of the Data Explorer dock: one row per open data window.
class KuiDataExplorer : public QWidget
{
    Q_OBJECT
public:
    explicit KuiDataExplorer(QWidget* parent = nullptr);

    QTreeWidget* tree() const { return m_tree; }
    int currentId() const { return m_currentId; }

    // Workspace: the column layout under "DataExplorer/Header/State".
    void saveSettings(QSettings& settings) const;
    void loadSettings(QSettings& settings);

public slots:
    void slotMarkCurrent(int id);

private:
    QTreeWidget* m_tree = nullptr;
    int m_currentId = -1;
};

#endif // KUIDATAEXPLORER_H
