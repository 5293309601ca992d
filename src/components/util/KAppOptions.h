#ifndef KAPPOPTIONS_H
#define KAPPOPTIONS_H

#include <QString>

// Accessors over the application properties that the command line sets.
// Each returns the property converted to text, or an empty text when it is not set
// (or when no application object exists).
QString logFileOption();
QString logLevelOption();

// The default log file: the user's application data location + "/Corvane.log".
// The folder is created when missing so that logging is on by default.
QString defaultLogFilePath();

#endif // KAPPOPTIONS_H
