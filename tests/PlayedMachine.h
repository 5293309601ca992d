#ifndef PLAYEDMACHINE_H
#define PLAYEDMACHINE_H

// A machine told through files of a test's own (KSystemMemory::SourcesOverride), so that a test
// sees which reading a caller takes rather than a figure put in its place.

#include "util/KSystemMemory.h"

#include <QByteArray>
#include <QFile>
#include <QTemporaryDir>

namespace testsupport {

// The sources of a machine whose meminfo file in dir holds `meminfo`: no address-space limit, no
// control group (an empty cgroup file), no heap reading, an empty status file. A test sets
// another source afterwards where its machine has one.
inline KSystemMemory::Sources playedMachine(const QTemporaryDir& dir, const QByteArray& meminfo)
{
    KSystemMemory::Sources sources;
    sources.meminfo = dir.filePath("meminfo");
    sources.status = dir.filePath("status");
    sources.cgroup = dir.filePath("cgroup");
    sources.cgroupRoot = dir.filePath("fs");
    sources.addressSpaceLimit = -1;
    sources.heapFree = -1;
    for (const auto& file : {std::make_pair(sources.meminfo, meminfo), std::make_pair(sources.status, QByteArray()),
                             std::make_pair(sources.cgroup, QByteArray())}) {
        QFile out(file.first);
        if (out.open(QIODevice::WriteOnly | QIODevice::Truncate))
            out.write(file.second);
    }
    return sources;
}

} // namespace testsupport

#endif // PLAYEDMACHINE_H
