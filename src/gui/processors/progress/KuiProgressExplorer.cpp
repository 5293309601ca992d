#include "KuiProgressExplorer.h"

#include "KuiProcProgressWidget.h"
#include "util/KLog.h"

#include <QListWidgetItem>
#include <QMainWindow>

KuiProgressExplorer::KuiProgressExplorer(QMainWindow* parent, Qt::WindowFlags flags)
    : QDockWidget(QStringLiteral(" Progress"), parent, flags)
{
    setObjectName(QStringLiteral(" Progress Explorer"));
    setWidget(&m_list);
}

KuiProgressExplorer::~KuiProgressExplorer()
{
    // The list is a member: take it out of the dock before the dock's children are deleted,
    // and let it (with any remaining rows) go first.
    setWidget(nullptr);
    m_list.setParent(nullptr);
    m_list.clear();
}

void KuiProgressExplorer::addProgressWidget(KuiProcProgressWidget* widget)
{
    if (!widget)
        return;
    auto* item = new QListWidgetItem();
    item->setSizeHint(widget->sizeHint());
    m_list.addItem(item);
    m_list.setItemWidget(item, widget);
    show();
}

int KuiProgressExplorer::rowOf(int processId) const
{
    for (int row = 0; row < m_list.count(); ++row) {
        auto* widget = qobject_cast<KuiProcProgressWidget*>(m_list.itemWidget(m_list.item(row)));
        if (widget && widget->getProcessId() == processId)
            return row;
    }
    return -1;
}

KuiProcProgressWidget* KuiProgressExplorer::progressWidget(int processId) const
{
    const int row = rowOf(processId);
    return row < 0 ? nullptr : qobject_cast<KuiProcProgressWidget*>(m_list.itemWidget(m_list.item(row)));
}

void KuiProgressExplorer::removeProgressWidget(int processId)
{
    const int row = rowOf(processId);
    if (row >= 0) {
        // The view forgets an item widget when it is destroyed.
        delete m_list.itemWidget(m_list.item(row));
        delete m_list.takeItem(row);
    } else {
        KLOG_FAILURE("Undefined processId");
    }
    if (isFloating() && m_list.count() == 0)
        hide();
}
