#ifndef KCCOMPONENTID_H
#define KCCOMPONENTID_H

#include <QMetaType>
#include <QString>

// Identity of a configured component: the description file it comes from, the system it
// belongs to, its own name, its type code and its kind.
struct KcComponentId {
    QString configLocation;
    QString systemName;
    QString componentName;
    int type = -1;
    QString kind;

    // Same component: every field equal.
    bool operator==(const KcComponentId& other) const
    {
        return configLocation == other.configLocation && systemName == other.systemName
            && componentName == other.componentName && type == other.type && kind == other.kind;
    }
    bool operator!=(const KcComponentId& other) const { return !(*this == other); }

    // Same system: same description file and system name.
    bool sameSystem(const KcComponentId& other) const
    {
        return configLocation == other.configLocation && systemName == other.systemName;
    }
};

Q_DECLARE_METATYPE(KcComponentId)

#endif // KCCOMPONENTID_H
