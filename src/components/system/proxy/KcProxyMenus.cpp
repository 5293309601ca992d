/*
 * Builds one menu entry that carries the component id wrapped in a QVariant, so whoever receives
 * the action can recover its component.
 */
#include "KcProxyMenus.h"

#include "operation/KcComponentId.h"

#include <QAction>
#include <QIcon>
#include <QMenu>

QAction* addAcquisitionAction(QMenu* menu, const KcComponentId& id, const QString& text, const QString& statusTip)
{
    auto* action = new QAction(QIcon(QStringLiteral(":/opAcquisition_Ico")), text, menu);
    action->setStatusTip(statusTip);
    action->setData(QVariant::fromValue(id));
    menu->addAction(action);
    return action;
}
