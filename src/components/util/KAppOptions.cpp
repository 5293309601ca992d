/*
 * Keeps the command-line options as dynamic properties of the QCoreApplication object, so no
 * variable here holds state. parseCommandLine writes them and the small accessors read them back
 * as text. The application object must exist before parsing: without it, setProperty stores
 * nothing and each read gives an empty text.
 */
#include "KAppOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QVariant>

namespace {
const char* const optionNames[] = {"runlevel", "loglevel", "logfile", "conffile", "searchpath"};
const QString hiddenFeaturesRunLevel = QStringLiteral("kyrno");

QString propertyText(const char* name)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return QString();
    return app->property(name).toString();
}

void setProperty(const char* name, const QString& value)
{
    if (QCoreApplication* app = QCoreApplication::instance())
        app->setProperty(name, value);
}
}

QString logFileOption()
{
    return propertyText("logfile");
}

QString logLevelOption()
{
    return propertyText("loglevel");
}

QString confFileOption()
{
    return propertyText("conffile");
}

QString searchPathOption()
{
    return propertyText("searchpath");
}

void setSearchPathOption(const QString& folder)
{
    QString path = QDir::fromNativeSeparators(folder);
    // "/data" becomes "/data/"; an empty folder must not get the slash, or it would turn into the
    // file system root.
    if (!path.isEmpty() && !path.endsWith('/'))
        path += '/';
    setProperty("searchpath", path);
}

bool isHiddenFeaturesRunLevel()
{
    return propertyText("runlevel") == hiddenFeaturesRunLevel;
}

void parseCommandLine(const QStringList& arguments)
{
    // Cleared first, so that a second parse keeps nothing from the one before.
    for (const char* name : optionNames)
        setProperty(name, QString());
    // Set after the clearing and before the arguments, so that a given "--logfile" replaces it.
    setProperty("logfile", defaultLogFilePath());

    for (const QString& argument : arguments) {
        if (!argument.startsWith(QLatin1String("--")))
            continue;
        // Empty parts are kept so that "--logfile=" yields "logfile" and "", storing an empty
        // value; dropping them would store "logfile".
        const QStringList parts = argument.mid(2).split('=', Qt::KeepEmptyParts);
        for (const char* name : optionNames) {
            if (parts.first() == QLatin1String(name)) {
                setProperty(name, parts.last());
                break;
            }
        }
    }
    // The folder is kept as every later choice keeps it, ending with "/": a proposed file is
    // then a name inside it, not one glued to the folder's own name in the folder above.
    setSearchPathOption(searchPathOption());
}

QString defaultLogFilePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    QDir().mkpath(folder);
    return folder + "/Corvane.log";
}
