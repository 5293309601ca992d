#ifndef KCPROXYMENUS_H
#define KCPROXYMENUS_H

#include <QString>

class KcComponentId;
class QAction;
class QMenu;

// An acquisition entry of a component's menu: the acquisition icon, the status tip and the
// component id as data, owned by the menu. The caller connects its triggered() signal.
QAction* addAcquisitionAction(QMenu* menu, const KcComponentId& id, const QString& text, const QString& statusTip);

#endif // KCPROXYMENUS_H
