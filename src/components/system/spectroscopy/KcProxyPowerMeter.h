#ifndef KCPROXYPOWERMETER_H
#define KCPROXYPOWERMETER_H

#include "system/proxy/KcProxy.h"

#include <QSharedPointer>
#include <QWeakPointer>

class KcPowerMeter;

// The proxy of an optical power meter: no operation of its own, the sensor's model and serial
// number as "PowerMeter/SensorType" and "PowerMeter/SensorSn", a "Temporal acquisition" menu
// entry, and the reading time and power calls of the acquisitions. Results: 0; -1 device
// failure; -3 the meter is gone ("Error: Missing power meter resource"); -101 any operation
// name (the proxy has none).
class KcProxyPowerMeter : public KcProxy
{
    Q_OBJECT
public:
    KcProxyPowerMeter(const KcComponentId& id, QSharedPointer<KcPowerMeter> meter);
    ~KcProxyPowerMeter() override;

    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    // With the meter gone nothing is written (and the meter is not asked).
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;

    int setReadingTime(double seconds);
    // Sets the meter to the wavelength (nm), then reads the power (W).
    int getPower(double wavelength, double& power);
    int getReadingTime(int& time);

public slots:
    void slotAcqAction();

private:
    QSharedPointer<KcPowerMeter> meterOrLog() const;

    QWeakPointer<KcPowerMeter> m_meter;
};

#endif // KCPROXYPOWERMETER_H
