/*
 * Converts beam sides between description text and code; names are compared with case, so "right"
 * in lower case is unknown and gives Left.
 */
#include "KcGratingDescription.h"

int beamSideFromString(const QString& name, bool* ok)
{
    const bool left = name == QLatin1String("Left");
    const bool right = name == QLatin1String("Right");
    if (ok)
        *ok = left || right;
    return right ? BeamSideRight : BeamSideLeft;
}

QString beamSideToString(int code)
{
    switch (code) {
    case BeamSideLeft: return QStringLiteral("Left");
    case BeamSideRight: return QStringLiteral("Right");
    default: return QString();
    }
}
