/*
 * Registers KError with Qt's meta-type system, so queued signals can carry it.
 */
#include "KMetaTypes.h"

#include "KError.h"

#include <QMetaType>

void registerCorvaneMetaTypes()
{
    qRegisterMetaType<KError>("KError");
}
