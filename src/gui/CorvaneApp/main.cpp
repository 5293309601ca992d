#include <QApplication>
#include <QStringList>

#include "util/KAppOptions.h"
#include "util/KLog.h"
#include "util/KMetaTypes.h"

#include <cstdio>

namespace {
const char* const corvaneVersion = "2.9.0b";

// Options are written "--name=value"; the value is the text after the last "=".
void applyCommandLine(QCoreApplication& app)
{
    app.setProperty("logfile", defaultLogFilePath());
    app.setProperty("loglevel", QString());
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args.at(i);
        if (!arg.startsWith("--") || !arg.contains('='))
            continue;
        const QString name = arg.mid(2, arg.indexOf('=') - 2);
        const QString value = arg.mid(arg.lastIndexOf('=') + 1);
        if (name == "logfile" || name == "loglevel" || name == "runlevel" || name == "conffile"
            || name == "searchpath")
            app.setProperty(name.toLatin1().constData(), value);
    }
}
}

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    applyCommandLine(app);
    registerCorvaneMetaTypes();

    KLog* log = KLog::instance();
    log->configure(QString("Corvane %1").arg(corvaneVersion));

    // The main window comes with the application shell; until then the entry
    // point stops once the foundations are configured.
    std::fprintf(stderr, "Corvane %s: core libraries ready; the main window is not available in this build.\n",
                 corvaneVersion);
    KLog::release();
    return 0;
}
