/*
 * Translates component-type codes to display names and back through a single map. A code is looked
 * up by key, while a name is found by scanning the entries, so both directions agree without a
 * second table.
 */
#include "KcComponentId.h"

#include <QMap>

namespace {
// One table for the whole program, built on first use and never changed.
const QMap<int, QString>& componentTypeNames()
{
    // A function-local static is initialised once, even when several threads make the first call
    // together. The map sorts by code, so the order of the lines below does not affect the
    // lookups.
    static const QMap<int, QString> names = {
        {ComponentNone, QString()},
        {ComponentSystem, QStringLiteral("System")},
        {ComponentCamera, QStringLiteral("Camera")},
        {ComponentCameraAxis, QStringLiteral("Camera Axis")},
        {ComponentFilter, QStringLiteral("Filter")},
        {ComponentFilterCombo, QStringLiteral("FilterCombo")},
        {ComponentMicroscopeFilter, QStringLiteral("Microscope Filter")},
        {ComponentAchromaticFilter, QStringLiteral("Achromatic Filter")},
        {ComponentRamanFilter, QStringLiteral("Raman Filter")},
        {ComponentShutters, QStringLiteral("Shutters")},
        {ComponentZStage, QStringLiteral("Z-Stage")},
        {ComponentXYStage, QStringLiteral("XY-Stage")},
        {ComponentXYZStage, QStringLiteral("XYZ-Stage")},
        {ComponentMicroscope, QStringLiteral("Microscope")},
        {ComponentObjective, QStringLiteral("Objective")},
        {ComponentObjectiveSelector, QStringLiteral("ObjectiveSelector")},
        {ComponentFilterTurret, QStringLiteral("Filter Turret")},
        {ComponentIlluminationSelector, QStringLiteral("IlluminationSelector")},
        {ComponentStaticFilterWheel, QStringLiteral("Static Filter Wheel")},
        {ComponentImager, QStringLiteral("Imager")},
        {ComponentOsa, QStringLiteral("Osa")},
        {ComponentPowerMeter, QStringLiteral("Power Meter")},
        {ComponentImagerPowerMeter, QStringLiteral("Imager - Power Meter")},
        {ComponentFilterPowerMeter, QStringLiteral("Filter - Power Meter")},
        {ComponentSpectrograph, QStringLiteral("Spectrograph")},
        {ComponentSpectrometer, QStringLiteral("Spectrometer")},
        {ComponentXYSpectrometer, QStringLiteral("XY-Spectrometer")},
        {ComponentXYGalvanometer, QStringLiteral("XY-Galvanometer")},
    };
    return names;
}
}

QString componentTypeName(int type)
{
    // value() returns an empty string for a missing key and does not insert it.
    return componentTypeNames().value(type);
}

int componentTypeCode(const QString& name)
{
    const QMap<int, QString>& names = componentTypeNames();
    // Compares whole names: "Filter" gives 4 and is not confused with "FilterCombo", which gives
    // 5. An empty text matches the first entry and gives 0.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value() == name)
            return it.key();
    }
    // This is also the code of the unnamed entry, so callers cannot tell an unknown name from an
    // empty one.
    return ComponentNone;
}
