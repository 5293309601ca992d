#ifndef KUIMDICHILD_H
#define KUIMDICHILD_H

#include "data/KDataTypes.h"

#include <QMainWindow>

// Base of every data window (cube, image, camera and graph windows). Each window gets its
// kind and a process-wide id at construction: 1 for the first window of the process, then
// 2, 3 and so on for windows of every kind; an id is never handed out twice.
class KuiMdiChild : public QMainWindow
{
    Q_OBJECT
public:
    KuiMdiChild(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~KuiMdiChild() override;

    // Builds the window's widgets and connections; called once by the data manager, right
    // after construction and before the window is placed in its sub-window.
    virtual void init() = 0;

    int getId() const { return mdiId; }
    t_ObjectType getObjectType() const { return objectType; }

    // The title as the user sees it: without the "[*]" placeholder, with a leading "*"
    // while the window is marked modified. Titles without the placeholder come back as they are.
    QString displayTitle() const;

    // What the data manager, the explorer and the close questions read of any data window.
    // A window without data answers false, 0 (saved), false and an empty path.
    virtual bool hasData() const { return false; }
    virtual int dataFileState() const { return 0; }
    virtual bool isDataLocked() const { return false; }
    virtual QString dataFullPath() const { return QString(); }
    // Whether the window's close handler asks before closing; windows that never ask ignore it.
    virtual void setAskOnClose(bool ask) { Q_UNUSED(ask); }

    // Window ids as a title shows them: three digits at least (7 -> "007").
    static QString paddedId(int id);
    // The last id handed out (0 before the first window).
    static int lastId();

signals:
    void sigMinimized(int id, bool minimized);
    void sigNameChanged();

protected:
    void changeEvent(QEvent* event) override;
    void closeEvent(QCloseEvent* event) override;
    // Closes when ask is false or the data manager confirms the close (it asks about unsaved
    // data and starts the save); otherwise the window stays open.
    void closeIfConfirmed(QCloseEvent* event, bool ask);

    t_ObjectType objectType = 5;

private:
    int mdiId;
};

#endif // KUIMDICHILD_H
