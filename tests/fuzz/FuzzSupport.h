#ifndef FUZZSUPPORT_H
#define FUZZSUPPORT_H

// Shared set-up of the file-reader fuzz targets: an application object, the HDF5 file check
// switched off (the readers themselves are under test, in this process), and the input
// written to a file of the reader's extension in a private folder.

#include "processor/KHdfReadGuard.h"

#include <H5Cpp.h>

#include <QCoreApplication>
#include <QFile>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>

namespace fuzzsupport {

inline void initialise(int* argc, char*** argv)
{
    static QCoreApplication app(*argc, *argv);
    setHdfReadGuardEnabled(false);
    H5::Exception::dontPrint();
}

// The input as the file name (in the private folder) and writes it there.
inline QString writeInput(const uint8_t* data, size_t size, const QString& name)
{
    static QTemporaryDir dir;
    const QString path = dir.filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        file.write(reinterpret_cast<const char*>(data), qint64(size));
    return path;
}

} // namespace fuzzsupport

#endif // FUZZSUPPORT_H
