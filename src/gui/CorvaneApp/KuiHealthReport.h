#ifndef KUIHEALTHREPORT_H
#define KUIHEALTHREPORT_H

#include <QDateTime>
#include <QString>

// The facts about the machine that the health report states.
struct KuiHealthFacts {
    QString processorBrand;
    int logicalProcessors = 0;
    quint64 totalMemoryBytes = 0;
    double diskTotalBytes = 0.0; // file system of the home folder
    double diskFreeBytes = 0.0;  // space available to the user there
    QString osName;              // PRETTY_NAME of /etc/os-release
    bool os64Bit = false;
    QString osDetail;            // kernel name and release
    int applicationBits = 0;     // word size of this program
    QString language;
    QString country;
};

// Reads the facts from /proc/cpuinfo, sysconf, sysinfo, statvfs, /etc/os-release and uname.
KuiHealthFacts collectHealthFacts();

// The system report, every line ending with CR LF except the comments' last line, which is
// followed directly by the closing line of 80 "=". Line breaks inside the comments must
// already be CR LF.
QString formatHealthReport(const KuiHealthFacts& facts, const QDateTime& now, const QString& comments);

// The system report of this machine, now.
QString buildHealthReport(const QString& comments);

// Writes the health report to path: the last log lines (at most lineCount - 1), an empty line
// and the system report with the comments (line breaks turned into CR LF). The file is
// replaced only once the whole report is written. Returns 0, or -1 when it cannot be written.
int writeHealthReport(const QString& path, const QString& comments, int lineCount = 9000);

#endif // KUIHEALTHREPORT_H
