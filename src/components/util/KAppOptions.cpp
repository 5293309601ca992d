#include "KAppOptions.h"

#include <QCoreApplication>
#include <QDir>
#include <QStandardPaths>
#include <QVariant>

namespace {
QString propertyText(const char* name)
{
    QCoreApplication* app = QCoreApplication::instance();
    if (!app)
        return QString();
    return app->property(name).toString();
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

QString defaultLogFilePath()
{
    QString folder = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    if (folder.isEmpty())
        folder = QDir::homePath();
    QDir().mkpath(folder);
    return folder + "/Corvane.log";
}
