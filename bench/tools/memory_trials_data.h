// The memory trials' cube files: made once by child processes (so that no trial's heap ever
// held the made cube), kept in the data folder for the next runs. See memory_trials.cpp.
#ifndef CORVANE_MEMORY_TRIALS_DATA_H
#define CORVANE_MEMORY_TRIALS_DATA_H

#include "memory_trials_support.h"

#include <QPoint>
#include <QString>

namespace trials {

// Where the blob of plane p is: near the centre, a few pixels apart from plane to plane, so that
// the automatic registration finds shifts to correct.
QPoint blobCentre(int p, int width, int height);

// The HDF5 file of the source cube (or of the reference: a flat field) of the options' shape.
QString cubeFile(const Options& o, bool reference);
// The source cube's HDF5 file as the program writes it, copied with its pixels stored as
// chunks of one plane each, deflated (a lab's archive written by another tool): its open goes
// through the file check's memory file.
QString deflatedCubeFile(const Options& o);
// The source cube written as a FITS file, and that file compressed with gzip under a name that
// still ends in ".fits" (a lab's archive of compressed cubes, opened as they are).
QString fitsFile(const Options& o);
QString gzipFitsFile(const Options& o);

// Writes the file (format 0: HDF5, 6: FITS) in a child process with the program's own writer,
// unless it is there already; then flushes it to the disk (a lab's file was written long
// before: its cached pages are clean). 0, or -1 when the child failed.
int writeCubeFileInChild(int argc, char** argv, const Options& o, bool reference, const QString& path, int format);
// The source's HDF5 file, then its copy with plane chunks deflated (deflatedCubeFile, made in a
// child with the HDF5 library unless it is there already). 0, or -1.
int writeDeflatedHdfFile(int argc, char** argv, const Options& o);
// The source as a FITS file, then that file through /bin/gzip into gzipFitsFile (unless it is
// there already). 0, or -1.
int writeGzipFitsFile(int argc, char** argv, const Options& o);

} // namespace trials

#endif // CORVANE_MEMORY_TRIALS_DATA_H
