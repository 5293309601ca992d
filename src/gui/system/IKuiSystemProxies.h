#ifndef IKUISYSTEMPROXIES_H
#define IKUISYSTEMPROXIES_H

#include <QSharedPointer>
#include <QString>

class KcProxy;
class KcProxyCamera;

// What the explorer rows of a connected system ask of that system: its proxies, looked up by
// component name among the system's own proxies. The connected system implements it.
class IKuiSystemProxies
{
public:
    virtual ~IKuiSystemProxies() = default;
    // The proxy of the named component, of any kind; null when the system has none.
    virtual QSharedPointer<KcProxy> systemProxy(const QString& componentName) = 0;
    // The camera proxy of the named component; null when there is none or it is not a camera,
    // after the look-up has written its own failure text into the message (when given).
    virtual QSharedPointer<KcProxyCamera> systemCameraProxy(const QString& componentName, QString* message) = 0;
};

#endif // IKUISYSTEMPROXIES_H
