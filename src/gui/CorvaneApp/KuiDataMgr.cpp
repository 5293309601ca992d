#include "KuiDataMgr.h"

#include "gui/data-viewer/mdi/KuiMdiArea.h"

KuiDataMgr::KuiDataMgr(QObject* parent)
    : QObject(parent)
{
}

KuiDataMgr::~KuiDataMgr()
{
    // The area belongs to the main window once it is its central widget; an area that
    // never got a parent is ours to delete.
    if (m_mdiArea && !m_mdiArea->parent())
        delete m_mdiArea;
}

KuiMdiArea* KuiDataMgr::setupMdiArea()
{
    if (!m_mdiArea)
        m_mdiArea = new KuiMdiArea;
    return m_mdiArea;
}

QList<int> KuiDataMgr::mdiIdsByType(t_ObjectType) const
{
    // Data windows are opened by the file and processing commands; none exists yet.
    return {};
}

int KuiDataMgr::closeAllFiles()
{
    return 0;
}
