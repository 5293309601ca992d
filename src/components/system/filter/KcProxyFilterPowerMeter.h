#ifndef KCPROXYFILTERPOWERMETER_H
#define KCPROXYFILTERPOWERMETER_H

#include "IKcProxyFilter.h"
#include "system/proxy/KcProxy.h"
#include "system/spectroscopy/KcProxyPowerMeter.h"

#include <QSharedPointer>

// A tunable filter and a power meter of one system paired for spectral power scans: the power
// is read at each wavelength of a filter scan. The proxy holds both proxies alive, offers no
// operation of its own (any name answers -101) and a menu with the "Spectral Power
// Acquisition" entry, which asks the sequencer for a spectral power acquisition node.
class KcProxyFilterPowerMeter : public KcProxy
{
    Q_OBJECT
public:
    // The sequencer node of a spectral power acquisition.
    static constexpr t_NodeType spectralPowerAcquisitionNode = 32;

    KcProxyFilterPowerMeter(const KcComponentId& id, QSharedPointer<IKcProxyFilter> filter,
                            QSharedPointer<KcProxyPowerMeter> powerMeter);
    ~KcProxyFilterPowerMeter() override;

    QSharedPointer<IKcProxyFilter> filter() const { return m_filter; }
    QSharedPointer<KcProxyPowerMeter> powerMeter() const { return m_powerMeter; }

    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;

public slots:
    void slotAcqAction();

private:
    const QSharedPointer<IKcProxyFilter> m_filter;
    const QSharedPointer<KcProxyPowerMeter> m_powerMeter;
};

#endif // KCPROXYFILTERPOWERMETER_H
