#ifndef KCOPERATIONOBJ_H
#define KCOPERATIONOBJ_H

#include "operation/KcOperation.h"

#include <QObject>

// An operation wrapped in a QObject, so that a menu action can carry it through a signal
// mapper.
class KcOperationObj : public QObject
{
    Q_OBJECT
public:
    explicit KcOperationObj(const KcOperation& operation);
    ~KcOperationObj() override;

    KcOperation operation() const { return m_operation; }

private:
    KcOperation m_operation;
};

#endif // KCOPERATIONOBJ_H
