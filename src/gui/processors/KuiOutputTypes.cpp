/*
 * Supplies the display names of four output pixel types and logs that a command run by a sequence
 * took its default parameters.
 */
#include "gui/processors/KuiOutputTypes.h"

#include "util/KLog.h"

QStringList outputTypeNames()
{
    return {QStringLiteral("16-bits unsigned integer"), QStringLiteral("32-bits integer"),
            QStringLiteral("32-bits floating-point"), QStringLiteral("64-bits floating-point")};
}

void logDefaultParameters(const QString& commandName)
{
    KLog::instance()->log(2, QStringLiteral("%1 run by a sequence: its parameters took their default values.")
                                 .arg(commandName));
}
