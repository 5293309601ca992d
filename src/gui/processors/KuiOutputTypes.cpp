#include "gui/processors/KuiOutputTypes.h"

QStringList outputTypeNames()
{
    return {QStringLiteral("16-bits unsigned integer"), QStringLiteral("32-bits integer"),
            QStringLiteral("32-bits floating-point"), QStringLiteral("64-bits floating-point")};
}
