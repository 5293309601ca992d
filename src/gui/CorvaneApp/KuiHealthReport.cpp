/*
 * Gathers facts about the machine, formats them as a text report and writes that report behind the
 * last lines of the log. collectHealthFacts reads the system, and formatHealthReport only turns
 * given facts, time and comments into text, so it can be called with made-up values.
 * writeHealthReport builds the file under a temporary path in a fixed order, log lines first and
 * report appended, and commits it as the last step. A fact that cannot be read keeps its empty or
 * zero default and the report is still made.
 */
#include "KuiHealthReport.h"

#include "util/KLog.h"
#include "util/KProcessors.h"
#include "util/KRegularFile.h"
#include "util/KSafeWrite.h"

#include <QDir>
#include <QFile>
#include <QLocale>
#include <QTextStream>

#include <sys/statvfs.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>
#include <unistd.h>

namespace {
const QString crlf = QStringLiteral("\r\n");
constexpr double bytesPerGb = 1024.0 * 1024.0 * 1024.0;

// Returns the value of the first line whose trimmed key matches, or an empty string when the file
// cannot be opened or has no such key. In /proc/cpuinfo, where the key repeats for each processor,
// the first one is enough.
QString fieldOf(const QString& path, const QString& key, QChar separator)
{
    QFile file(path);
    if (!openRegularFile(file, nullptr, QIODevice::Text))
        return QString();
    QTextStream in(&file);
    // readLine returns a null string only at the end; a blank line is empty but not null, so
    // reading goes on past it.
    for (QString line = in.readLine(); !line.isNull(); line = in.readLine()) {
        // Only the first separator splits the line: KEY="a=b" gives the value "a=b" with its
        // quotes.
        const int at = line.indexOf(separator);
        if (at > 0 && line.left(at).trimmed() == key)
            return line.mid(at + 1).trimmed();
    }
    return QString();
}

QString unquoted(QString value)
{
    // The size test keeps a lone quote character from counting as both opening and closing quote.
    if (value.size() >= 2 && (value.startsWith('"') || value.startsWith('\'')) && value.endsWith(value.at(0)))
        value = value.mid(1, value.size() - 2);
    return value;
}
}

KuiHealthFacts collectHealthFacts()
{
    KuiHealthFacts facts;
    facts.processorBrand = fieldOf(QStringLiteral("/proc/cpuinfo"), QStringLiteral("model name"), ':');

    // The machine's, not the ones this process may run on: the report describes the machine.
    facts.logicalProcessors = KProcessors::machine();

    struct sysinfo memory {};
    // totalram counts units of mem_unit bytes; both are widened first so that the product is
    // computed in 64 bits.
    if (sysinfo(&memory) == 0)
        facts.totalMemoryBytes = quint64(memory.totalram) * quint64(memory.mem_unit);

    struct statvfs disk {};
    if (statvfs(QFile::encodeName(QDir::homePath()).constData(), &disk) == 0) {
        // Block counts are in units of f_frsize, not f_bsize. f_bavail leaves out the blocks
        // reserved for the superuser, which f_bfree would include.
        facts.diskTotalBytes = double(disk.f_blocks) * double(disk.f_frsize);
        facts.diskFreeBytes = double(disk.f_bavail) * double(disk.f_frsize);
    }

    facts.osName = unquoted(fieldOf(QStringLiteral("/etc/os-release"), QStringLiteral("PRETTY_NAME"), '='));
    struct utsname system {};
    if (uname(&system) == 0) {
        const QString machine = QString::fromLocal8Bit(system.machine);
        // Names such as "x86_64" and "aarch64" contain "64"; s390x is a 64-bit machine whose name
        // does not.
        facts.os64Bit = machine.contains(QLatin1String("64")) || machine.startsWith(QLatin1String("s390x"));
        facts.osDetail = QString::fromLocal8Bit(system.sysname) + ' ' + QString::fromLocal8Bit(system.release);
    }
    facts.applicationBits = int(sizeof(void*) * 8);

    const QLocale locale = QLocale::system();
    facts.language = QLocale::languageToString(locale.language());
    facts.country = QLocale::countryToString(locale.country());
    return facts;
}

QString formatHealthReport(const KuiHealthFacts& facts, const QDateTime& now, const QString& comments)
{
    QString report;
    const auto line = [&report](const QString& text) { report += text + crlf; };
    line("========== REPORT GENERATION (" + now.toString(QStringLiteral("dd.MM.yyyy HH:mm"))
         + " (dd/mm/yyyy hh:mm) ==============");
    line(QStringLiteral("===== SYSTEM =========================="));
    line(facts.processorBrand);
    line(QString::number(facts.logicalProcessors) + " Core(s)");
    // One GB is 1024^3 bytes here, so 8589934592 bytes print as "8.00GB".
    line("Installed RAM (Usable): " + QString::number(double(facts.totalMemoryBytes) / bytesPerGb, 'f', 2) + "GB");
    line("Hard drive total space: " + QString::number(facts.diskTotalBytes / bytesPerGb, 'f', 1) + "GB");
    line("Hard drive free space: " + QString::number(facts.diskFreeBytes / bytesPerGb, 'f', 1) + "GB");
    line(QStringLiteral("===== OS =============================="));
    line(facts.osName + " (" + (facts.os64Bit ? "64-bits" : "32-bits") + ") " + facts.osDetail);
    line(QStringLiteral("===== APPLICATION ====================="));
    line("Application: " + QString::number(facts.applicationBits) + "-bits");
    line(QStringLiteral("===== LOCAL SETTINGS =================="));
    line(facts.language);
    line(facts.country);
    line(QStringLiteral("===== USER COMMENTS ==================="));
    report += comments;
    report += QString(80, '=');
    return report;
}

QString buildHealthReport(const QString& comments)
{
    return formatHealthReport(collectHealthFacts(), QDateTime::currentDateTime(), comments);
}

int writeHealthReport(const QString& path, const QString& comments, int lineCount)
{
    KTempFileTarget target(path);
    if (!target.isValid())
        return -1;
    KLog* log = KLog::instance();
    log->copyLastLines(target.tempPath(), lineCount);
    KLog::release();
    // Opening for append would create a missing file, and the report would then go out without its
    // log part.
    if (!QFile::exists(target.tempPath()))
        return -1;

    // Append keeps the log lines already in the file; WriteOnly alone would truncate them.
    QFile file(target.tempPath());
    if (!file.open(QIODevice::WriteOnly | QIODevice::Append))
        return -1;
    QString text = comments;
    // Existing CR LF pairs are reduced to LF first, otherwise the next step would turn them into
    // CR CR LF.
    text.replace(QLatin1String("\r\n"), QLatin1String("\n"));
    text.replace('\n', crlf);
    const QByteArray report = buildHealthReport(text).toUtf8();
    // QFile buffers, so a full disk may show only at the flush. Returning here skips the commit.
    if (file.write(report) != report.size() || !file.flush()) {
        file.close();
        return -1;
    }
    // Closed before the commit, so that nothing is written to the temporary file after it.
    file.close();
    return target.commit();
}
