#ifndef FITSTESTSUPPORT_H
#define FITSTESTSUPPORT_H

// The FITS tests build on the data-file test support (log in a temporary folder, cubes
// from a pixel formula) and look at the folder's entries and failure lines too.

#include "components/processor/HdfTestSupport.h"

#include <QDir>

namespace fitstest {

using hdftest::makeCube;

class FitsTest : public hdftest::LoggedTest
{
protected:
    QString logText() const { return QString::fromUtf8(testsupport::readFile(path(QStringLiteral("test.log")))); }
    // Lines logged at level 1 (failures).
    int failureCount() const { return logText().count(QStringLiteral(" WRN - ")); }
    // Names in the work folder, temporary files included, the log left out.
    QStringList folderEntries() const
    {
        QStringList entries =
            QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
        entries.removeAll(QStringLiteral("test.log"));
        return entries;
    }
};

} // namespace fitstest

#endif // FITSTESTSUPPORT_H
