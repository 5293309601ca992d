#ifndef SCRIPTEDPROXY_H
#define SCRIPTEDPROXY_H

#include "system/proxy/KcProxy.h"

#include <QList>
#include <QMap>
#include <QPair>
#include <QSet>

// A proxy whose operations, values, ranges and availability a test writes into its tables.
// An execution is recorded; a refused name answers -1, any other stores the value and, like
// a device confirming it, announces it with sigStateChanged.
class ScriptedProxy : public KcProxy
{
public:
    explicit ScriptedProxy(const QString& name);
    ~ScriptedProxy() override;

    int init() override { return 0; }
    void release() override {}
    void menus(QList<QAction*>&) override {}
    void updateContextInfo(QMap<QString, QVariant>&) override {}
    void saveSettings(QSettings&) override {}
    void loadSettings(QSettings&) override {}
    QList<KcOperation> operations() override { return ops; }
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;
    int isAvailable(const QString& operation, bool& available) override;
    int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals) override;
    int getIntRange(const QString& operation, QPair<int, int>& range) override;

    // How many slots follow the proxy's state changes.
    int stateListeners() const;

    QList<KcOperation> ops;
    QMap<QString, QVariant> values;
    QMap<QString, QPair<int, int>> intRanges;
    QMap<QString, QPair<double, double>> doubleRanges;
    QMap<QString, int> decimals; // absent: the range query leaves the count alone
    QMap<QString, bool> availability;
    QSet<QString> refused;
    QList<KcOperation> executed;
};

#endif // SCRIPTEDPROXY_H
