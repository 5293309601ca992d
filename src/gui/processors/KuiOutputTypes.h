#ifndef KUIOUTPUTTYPES_H
#define KUIOUTPUTTYPES_H

#include <QStringList>

// Display names of the output pixel types offered by the processing dialogs, indexed by
// pixel-type code 0 to 3.
QStringList outputTypeNames();

#endif // KUIOUTPUTTYPES_H
