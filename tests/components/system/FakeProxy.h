#ifndef FAKEPROXY_H
#define FAKEPROXY_H

#include "FakeDevice.h"

#include "system/proxy/KcProxy.h"

#include <QSharedPointer>
#include <QWeakPointer>

// The smallest complete proxy: the pattern every concrete proxy follows, over a FakeDevice
// held weakly. Operations "Position" (double), "Gain" (int), "Shutter" (bool, "Opened" /
// "Closed") and "Mode" (choice); a device gone gives -3 after "Error: Missing test resource".
class FakeProxy : public KcProxy
{
    Q_OBJECT
public:
    static constexpr int missingResource = -3;

    FakeProxy(const KcComponentId& id, const QSharedPointer<FakeDevice>& device);
    ~FakeProxy() override;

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
    int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals) override;
    int getIntRange(const QString& operation, QPair<int, int>& range) override;

private:
    // The device for the length of one call; null after logging when it is gone.
    QSharedPointer<FakeDevice> lockDevice() const;
    int executeOn(FakeDevice& device, const QString& name, const QVariant& value);

    QWeakPointer<FakeDevice> m_device;
};

#endif // FAKEPROXY_H
