#ifndef KCSTATICFILTERWHEELCONFIG_H
#define KCSTATICFILTERWHEELCONFIG_H

#include "KcStaticFilterConfig.h"

#include <QList>
#include <QString>

// What a static-filter-wheel component's description holds: its name and its filters, the
// band-pass ones first in document order, then the broadband ones in document order. Filled
// by KcDataConverter::readStaticFilterWheelConfig.
struct KcStaticFilterWheelConfig {
    QString name; // the component's "Id"
    QList<KcStaticFilterConfig> filters;
};

#endif // KCSTATICFILTERWHEELCONFIG_H
