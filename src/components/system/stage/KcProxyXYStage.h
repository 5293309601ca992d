#ifndef KCPROXYXYSTAGE_H
#define KCPROXYXYSTAGE_H

#include "system/proxy/KcProxy.h"

#include <QSharedPointer>
#include <QStringList>
#include <QWeakPointer>

#include <functional>

class KcXYStage;

// The proxy of an XY stage: relative moves of the X and Y axes. The stage keeps no
// position, so each operation lists the step offered to the user (10.0), not a state.
// Results: 0; -1 a move the stage refused or a distance that is no finite number;
// -3 the stage is gone ("Error: Missing xy-stage resource"); -101 an unknown name. getValue
// answers 0 for every name and leaves the value as it was.
class KcProxyXYStage : public KcProxy
{
    Q_OBJECT
public:
    // The step every move operation lists.
    static constexpr double defaultStep = 10.0;

    KcProxyXYStage(const KcComponentId& id, const QSharedPointer<KcXYStage>& stage);
    ~KcProxyXYStage() override;

    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;

    // The move operations of the axes, one per name, with the default step.
    static QList<KcOperation> moveOperations(const QStringList& names);
    // What the XY and XYZ stage proxies share: the axis of the operation's name (its index
    // among names) moved by the operation's value through moveAxis(axis, distance, wait);
    // a failure logs failurePrefix + the axis letter + "-axis".
    static int executeMove(const KcOperation& operation, bool wait, const QStringList& names,
                           const std::function<int(int, double, bool)>& moveAxis, const QString& failurePrefix);
    // getValue of a stage that lists only moves: 0 for every name, the value left untouched
    // (the stage keeps no position to report).
    static int moveValue(const QString& operation, QVariant& value);

private:
    QSharedPointer<KcXYStage> lockStage() const;

    QWeakPointer<KcXYStage> m_stage;
};

#endif // KCPROXYXYSTAGE_H
