#ifndef KUIOUTPUTTYPES_H
#define KUIOUTPUTTYPES_H

#include <QString>
#include <QStringList>

// Display names of the output pixel types offered by the processing dialogs, indexed by
// pixel-type code 0 to 3.
QStringList outputTypeNames();

// A command started by a sequence runs without its parameter dialog: its parameters keep
// the values the dialog would have proposed. Writes that to the log.
void logDefaultParameters(const QString& commandName);

#endif // KUIOUTPUTTYPES_H
