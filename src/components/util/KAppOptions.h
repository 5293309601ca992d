#ifndef KAPPOPTIONS_H
#define KAPPOPTIONS_H

#include <QString>
#include <QStringList>

// Accessors over the application properties that the command line sets.
// Each returns the property converted to text, or an empty text when it is not set
// (or when no application object exists).
QString logFileOption();
QString logLevelOption();
QString confFileOption();
QString searchPathOption();

// Stores the folder where file dialogs open, with "/" separators and a trailing "/"
// (an empty folder stays empty).
void setSearchPathOption(const QString& folder);

// True when the "runlevel" property equals the developer run-level value (case-sensitive).
bool isHiddenFeaturesRunLevel();

// Sets the five option properties of the application object from the argument list
// (program path first). Options are written "--name=value": the name is matched
// case-sensitively, the value is the text after the last "=", a name without "=" gets its
// own name as value, a later occurrence wins and every other argument is ignored. The search
// path is stored as setSearchPathOption stores it.
void parseCommandLine(const QStringList& arguments);

// The default log file: the user's application data location + "/Corvane.log".
// The folder is created when missing so that logging is on by default.
QString defaultLogFilePath();

#endif // KAPPOPTIONS_H
