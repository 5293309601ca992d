#ifndef KUIDATAMGR_H
#define KUIDATAMGR_H

#include "data/KDataTypes.h"

#include <QList>
#include <QObject>

class KuiMdiArea;

// The data manager: owns the multiple-document area and, through it, every data window.
class KuiDataMgr : public QObject
{
    Q_OBJECT
public:
    explicit KuiDataMgr(QObject* parent = nullptr);
    ~KuiDataMgr() override;

    // Creates the multiple-document area (once) and returns it; the main window makes it its
    // central widget and so becomes its Qt parent.
    KuiMdiArea* setupMdiArea();
    KuiMdiArea* mdiArea() const { return m_mdiArea; }

    // Ids of the data windows of one object type, in creation order.
    QList<int> mdiIdsByType(t_ObjectType type) const;

    // Closes every image, cube and graph window, asking about unsaved data: 0 when all
    // were closed, 1 when the user cancelled.
    int closeAllFiles();

private:
    KuiMdiArea* m_mdiArea = nullptr;
};

#endif // KUIDATAMGR_H
