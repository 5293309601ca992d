#ifndef DATATESTLOG_H
#define DATATESTLOG_H

#include "util/KLog.h"

#include "TestSupport.h"

#include <QCoreApplication>
#include <QRegularExpression>
#include <QStringList>
#include <QTemporaryDir>
#include <QVariant>

// Sends the logger to a private file for the life of the object, so that a test can
// see which failure lines an operation wrote (and that a quiet one wrote none).
class DataTestLog
{
public:
    DataTestLog()
    {
        KLog::destroyInstance();
        path = dir.filePath("data-test.log");
        qApp->setProperty("logfile", path);
        qApp->setProperty("loglevel", "WRN");
        KLog::instance()->configure("data tests");
    }
    ~DataTestLog()
    {
        KLog::destroyInstance();
        qApp->setProperty("logfile", QVariant());
        qApp->setProperty("loglevel", QVariant());
    }
    DataTestLog(const DataTestLog&) = delete;
    DataTestLog& operator=(const DataTestLog&) = delete;

    // Messages of the failure lines ("WRN - message|line|path") written since the last call.
    QStringList takeFailures()
    {
        const QStringList all =
            QString::fromUtf8(testsupport::readFile(path)).split('\n', Qt::SkipEmptyParts);
        static const QRegularExpression failure(R"(^\[[^\]]*\] WRN - (.*)\|(\d+)\|(.+)$)");
        QStringList messages;
        for (int i = seen; i < all.size(); ++i) {
            const QRegularExpressionMatch m = failure.match(all.at(i));
            messages.append(m.hasMatch() ? m.captured(1) : "unexpected line: " + all.at(i));
        }
        seen = all.size();
        return messages;
    }

private:
    QTemporaryDir dir;
    QString path;
    int seen = 1; // the banner
};

#endif // DATATESTLOG_H
