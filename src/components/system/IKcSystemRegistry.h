#ifndef IKCSYSTEMREGISTRY_H
#define IKCSYSTEMREGISTRY_H

class KcComponentId;

// What a proxy asks of the system registry, which lives in a higher layer and registers
// itself with KcProxyRelay::setRegistry.
class IKcSystemRegistry
{
public:
    virtual ~IKcSystemRegistry() = default;
    // Writes the component's current calibration back into the description file it was
    // loaded from; 0 on success, a negative code otherwise.
    virtual int saveComponentConfiguration(const KcComponentId& id) = 0;
};

#endif // IKCSYSTEMREGISTRY_H
