#ifndef KUISYSTEMDIALOGMODEL_H
#define KUISYSTEMDIALOGMODEL_H

#include <QStringListModel>

// The entries of the system selection dialog. An entry marked as connected (its text ends
// with "   ** Connected **") can be neither selected nor enabled.
class KuiSystemDialogModel : public QStringListModel
{
    Q_OBJECT
public:
    explicit KuiSystemDialogModel(QObject* parent = nullptr);

    Qt::ItemFlags flags(const QModelIndex& index) const override;
};

#endif // KUISYSTEMDIALOGMODEL_H
