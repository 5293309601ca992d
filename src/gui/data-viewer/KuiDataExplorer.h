#ifndef KUIDATAEXPLORER_H
#define KUIDATAEXPLORER_H

#include <QDateTime>
#include <QTreeWidget>

class KuiDataMgr;
class QSettings;

// What a row of the data explorer shows of one data window.
struct t_DataItemInfo {
    QString location;   // full path of the data's file
    QDateTime dateTime; // not set by anything yet: the date and time columns stay empty
    int id = -1;
    int fileState = 0;  // 2 new, 1 modified, 0 saved
    bool locked = false;
    int objectType = 0; // 0 image, 1 cube, 3 graph
};

// One row of the data explorer.
class KuiDataExplorerItem : public QTreeWidgetItem
{
public:
    explicit KuiDataExplorerItem(const t_DataItemInfo& info);
    ~KuiDataExplorerItem() override;
    int id() const { return itemInfo.id; }
    const t_DataItemInfo& info() const { return itemInfo; }
    void setInfo(const t_DataItemInfo& info) { itemInfo = info; }
    // Icon, sort key, colours and texts from the info; title is the window's title.
    void showInfo(const QString& title);

private:
    t_DataItemInfo itemInfo;
};

// Content of the Data Explorer dock: one row per image, cube and graph window (cameras are
// never listed). Selecting a row activates its window, a double click restores it, the
// Delete key closes the selected windows.
class KuiDataExplorer : public QTreeWidget
{
    Q_OBJECT
public:
    explicit KuiDataExplorer(QWidget* parent = nullptr);

    QTreeWidget* tree() { return this; }
    int currentId() const { return m_currentId; }
    // The data manager the rows follow; by default the main window's.
    void setDataMgr(KuiDataMgr* manager) { m_dataMgr = manager; }
    KuiDataExplorerItem* itemById(int id) const;

    // Workspace: the column layout under "DataExplorer/Header/State".
    void saveSettings(QSettings& settings) const;
    void loadSettings(QSettings& settings);

signals:
    // The windows to close on Delete, in selection order.
    void sigCloseFiles(QList<int> ids);

public slots:
    void updateData();
    void slotCurrentChanged();
    void slotItemDoubleClicked();
    void slotMarkCurrent(int id);
    void slotMinimizedChange(int id, bool minimized);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;

private:
    KuiDataMgr* dataMgr() const;

    KuiDataMgr* m_dataMgr = nullptr;
    int m_currentId = -1;
};

#endif // KUIDATAEXPLORER_H
