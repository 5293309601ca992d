#ifndef KCPROXYXYZSTAGE_H
#define KCPROXYXYZSTAGE_H

#include "system/proxy/KcProxy.h"

#include <QSharedPointer>
#include <QWeakPointer>

class KcXYZStage;

// The proxy of an XYZ stage: relative moves of the X, Y and Z axes, as the XY stage proxy
// gives them. Its list does not pass through the configured flags, so a configured
// "Hidden" or "ReadOnly" has no effect here. Missing stage: -3 after
// "Error: Missing xyz-stage resource".
class KcProxyXYZStage : public KcProxy
{
    Q_OBJECT
public:
    KcProxyXYZStage(const KcComponentId& id, const QSharedPointer<KcXYZStage>& stage);
    ~KcProxyXYZStage() override;

    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;

private:
    QSharedPointer<KcXYZStage> lockStage() const;

    QWeakPointer<KcXYZStage> m_stage;
};

#endif // KCPROXYXYZSTAGE_H
