#ifndef KCCOMPONENTID_H
#define KCCOMPONENTID_H

#include <QMetaType>
#include <QString>

// Component-type codes; the names of the codes are in the component-type table
// (componentTypeName). Any int is a valid value: codes outside the table have no name.
enum t_ComponentType : int {
    ComponentNone = 0,
    ComponentSystem = 1,
    ComponentCamera = 2,
    ComponentCameraAxis = 3,
    ComponentFilter = 4,
    ComponentFilterCombo = 5,
    ComponentMicroscopeFilter = 6,
    ComponentAchromaticFilter = 7,
    ComponentRamanFilter = 8,
    ComponentShutters = 9,
    ComponentZStage = 10,
    ComponentXYStage = 11,
    ComponentXYZStage = 12,
    ComponentMicroscope = 13,
    ComponentObjective = 14,
    ComponentObjectiveSelector = 15,
    ComponentFilterTurret = 16,
    ComponentIlluminationSelector = 17,
    ComponentStaticFilterWheel = 18,
    ComponentImager = 19,
    ComponentOsa = 20,
    ComponentPowerMeter = 21,
    ComponentImagerPowerMeter = 22,
    ComponentFilterPowerMeter = 23,
    ComponentSpectrograph = 24,
    ComponentSpectrometer = 25,
    ComponentXYSpectrometer = 26,
    ComponentXYGalvanometer = 27
};

// Display name of a component-type code; empty for a code the table lacks.
QString componentTypeName(int type);
// First code (ascending) whose name equals the text exactly (case-sensitive); 0 when none does.
int componentTypeCode(const QString& name);

// Identity of a configured component: the description file it comes from, the system it
// belongs to, its own name, its type code and its kind (the implementing variant). A plain
// value: every copy holds its own fields. Kept in this header alone, so that the layers
// below the proxies can carry ids without linking the system library.
class KcComponentId
{
public:
    KcComponentId() = default;
    KcComponentId(const QString& configurationLocation, const QString& systemName, const QString& componentName,
                  t_ComponentType type, const QString& kind)
        : m_configurationLocation(configurationLocation), m_systemName(systemName), m_componentName(componentName),
          m_type(type), m_kind(kind)
    {
    }

    QString configurationLocation() const { return m_configurationLocation; }
    QString systemName() const { return m_systemName; }
    QString componentName() const { return m_componentName; }
    int type() const { return m_type; }
    QString kind() const { return m_kind; }

    // Same component: all five fields equal.
    bool operator==(const KcComponentId& other) const
    {
        return m_configurationLocation == other.m_configurationLocation && m_systemName == other.m_systemName
            && m_componentName == other.m_componentName && m_type == other.m_type && m_kind == other.m_kind;
    }
    bool operator!=(const KcComponentId& other) const { return !(*this == other); }

    // Same system: same description file and system name (name, type and kind not compared).
    bool isSameSystem(const KcComponentId& other) const
    {
        return m_configurationLocation == other.m_configurationLocation && m_systemName == other.m_systemName;
    }

private:
    QString m_configurationLocation;
    QString m_systemName;
    QString m_componentName;
    int m_type = ComponentNone;
    QString m_kind;
};

Q_DECLARE_METATYPE(KcComponentId)

#endif // KCCOMPONENTID_H
