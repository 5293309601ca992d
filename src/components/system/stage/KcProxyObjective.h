#ifndef KCPROXYOBJECTIVE_H
#define KCPROXYOBJECTIVE_H

#include "system/proxy/KcProxy.h"

#include <QSharedPointer>
#include <QWeakPointer>

class KcObjective;

// The proxy of the microscope objective in use: the choice "Objective" among the configured
// names, the context key "Optics/Objective", a state signal for every change, and the current
// name for the proxies that convert positions per objective (microscope, galvanometer,
// camera axis). The list offers the first name as its value; the current one is read with
// getValue. Results: 0; -1 a name that is not one of the objectives; -3 the objective is gone
// ("Error: Missing Objective resource"); -101 an unknown operation or a value without text.
class KcProxyObjective : public KcProxy
{
    Q_OBJECT
public:
    KcProxyObjective(const KcComponentId& id, const QSharedPointer<KcObjective>& objective);
    ~KcProxyObjective() override;

    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;
    int isAvailable(const QString& operation, bool& available) override;

    // The objective in use; -3 (name untouched) when the objective is gone.
    int currentObjective(QString& name);

private:
    QSharedPointer<KcObjective> lockObjective() const;

    QWeakPointer<KcObjective> m_objective;
};

#endif // KCPROXYOBJECTIVE_H
