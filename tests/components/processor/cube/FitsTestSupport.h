#ifndef FITSTESTSUPPORT_H
#define FITSTESTSUPPORT_H

// The FITS tests build on the data-file test support (a captured log, cubes
// from a pixel formula) and look at the folder's entries and failure lines too.

#include "components/processor/HdfTestSupport.h"

#include <QDir>

namespace fitstest {

using hdftest::makeCube;

class FitsTest : public hdftest::LoggedTest
{
protected:
    // Lines logged at level 1 (failures).
    int failureCount() const { return logText().count(QStringLiteral(" WRN - ")); }
    // Names in the work folder, temporary files included (the log lives elsewhere).
    QStringList folderEntries() const
    {
        return QDir(dir.path()).entryList(QDir::Files | QDir::Dirs | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }
};

} // namespace fitstest

#endif // FITSTESTSUPPORT_H
