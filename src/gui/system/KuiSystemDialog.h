#ifndef KUISYSTEMDIALOG_H
#define KUISYSTEMDIALOG_H

#include "operation/KcComponentId.h"

#include <QDialog>
#include <QList>

class QComboBox;
class QDialogButtonBox;

// Lets the user pick one system: to connect ("Connect To System") or to disconnect
// ("System To Disconnect"). Each entry reads "[<type name>]", a tab and the component name.
class KuiSystemDialog : public QDialog
{
    Q_OBJECT
public:
    KuiSystemDialog(const QList<KcComponentId>& systems, bool connect, QWidget* parent = nullptr,
                    Qt::WindowFlags flags = Qt::WindowFlags());

    // The id at the combo box's current index; an empty id when none is current.
    KcComponentId selectedSystem() const;

public slots:
    void slotUpdateOkButton();

private:
    QList<KcComponentId> m_systems;
    QComboBox* m_comboBox = nullptr;
    QDialogButtonBox* m_buttonBox = nullptr;
};

#endif // KUISYSTEMDIALOG_H
