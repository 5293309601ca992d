#ifndef KCPROXYSTATICFILTERWHEEL_H
#define KCPROXYSTATICFILTERWHEEL_H

#include "system/proxy/KcProxy.h"

#include <QSharedPointer>
#include <QWeakPointer>

class KcStaticFilterWheel;

// The proxy of a wheel of fixed filters: the one choice "Filter" among the wheel's filter
// names. The list offers the first name as its value without asking the wheel; getValue
// reads where the wheel stands. A move is announced with the filter the wheel reports
// afterwards, never with the name asked for; a refused move announces nothing. With the wait
// flag a successful move is followed by a settling pause of settleMs.
// Results: 0; -1 the wheel refused or failed (its own code only in the log); -2 the wheel is
// gone ("Error: Missing filter resource"); -101 a name the proxy does not offer, or a value
// without text.
class KcProxyStaticFilterWheel : public KcProxy
{
    Q_OBJECT
public:
    static constexpr int settleMs = 50;

    KcProxyStaticFilterWheel(const KcComponentId& id, const QSharedPointer<KcStaticFilterWheel>& wheel);
    ~KcProxyStaticFilterWheel() override;

    // The system builder opened the wheel: nothing to do.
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

    // Moves the wheel to the named filter: 0, -1 (logged with the wheel's code), -2 gone.
    int moveToFilter(const QString& name);
    // The filter in the light path: 0, -1 (logged with the wheel's code), -2 gone; the name
    // is untouched on failure.
    int getFilter(QString& name);

private:
    QSharedPointer<KcStaticFilterWheel> lockWheel() const;

    QWeakPointer<KcStaticFilterWheel> m_wheel;
};

#endif // KCPROXYSTATICFILTERWHEEL_H
