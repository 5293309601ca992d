#ifndef KFITSCUBEFILE_H
#define KFITSCUBEFILE_H

#include "util/KError.h"

#include <QString>

#include <functional>

template<typename T> class KcCubeT;

// What the cube file handler lends a FITS transfer: the abort flag, polled once per
// plane (a set flag ends the transfer with -1000), and the progress signal, given a
// fraction once per plane. Either may be left empty.
struct KFitsTransferHooks
{
    std::function<bool()> isAborted;
    std::function<void(double)> progress;
    // Called by an export after its FITS file has replaced the old one and before the
    // companion follows: where a kill or a failure would part the pair (tests stand in
    // for them here).
    std::function<void()> betweenReplacements;
    // Called by an import once the header tells the bytes of the cube's pixels, its plane
    // count and the pixels of a plane, before any pixel memory is taken: a result other than 0
    // ends the import with it. uncompressed: the bytes of a gzip-compressed file that the
    // library will hold uncompressed in memory from its opening to its closing (0 for a file read
    // as it is stored), counted from the gzip stream before the library opens the file. While
    // that count goes on, the import calls it with atLeast set and the count so far, a part of
    // the whole, so that a file that cannot fit stops early; then once more with the whole count.
    std::function<KError(qint64 bytes, int planes, qint64 planePixels, qint64 uncompressed, bool atLeast)> admit;
};

// A FITS cube is one primary image of three axes (width, height, planes), the cube's
// metadata in its primary header and the planes' per-image metadata in a companion
// ".csv" file beside it.
//
// The cube file handler's members of the same names forward to these, e.g.
//   return ::exportFitsCube(fileName, cube, hooks);
// The handler holds the cube-file lock around both; nothing here takes a lock.
//
// Export: writes fitsExportFileName(fileName) and, when a plane carries per-image
// values, its companion; both are written under temporary names and renamed over the
// targets only when everything succeeded, so a failed or aborted export (-1000) leaves
// the previous files untouched. The pair is replaced as one as the import sees it: the
// header's keyword "CSV_PAIR" holds the companion's checksum ("none" without one), and a
// companion that cannot follow the FITS file puts the old FITS file back. Results: 0; -1 after a logged failure (empty cube, empty
// name, planes of differing sizes, library or file errors); -1000 when aborted; or the
// non-zero result of a failing cube access or metadata writer.
template<typename T>
KError exportFitsCube(const QString& fileName, const KcCubeT<T>* cube, const KFitsTransferHooks& hooks = {});

// Import: appends the file's planes to the given (empty) cube, with the header's
// metadata and the companion's per-image values; a companion that does not match the
// header's checksum (a save interrupted between the two files, or a stale or edited
// companion) is logged and left out. Files without the keyword take their companion as is. 0; -1 after a logged failure; -1000
// when aborted. After a failure the cube may hold the planes read so far.
template<typename T>
KError importFitsCube(const QString& fileName, KcCubeT<T>* cube, const KFitsTransferHooks& hooks = {});

// Writes the companion file of the export to fileName (the path the export received)
// from the cube's per-image metadata. Written on its own it does not match the checksum
// of a FITS file that the export wrote: the export writes both. 0; the non-zero result of a failing plane access;
// or that of writeFitsImageInfoCsv.
template<typename T>
KError writeFitsImageInfo(const QString& fileName, const KcCubeT<T>* cube);

// While a watch is set, it is called in the import's thread at each step of a gzip-compressed
// file's count (uncompressing false) and of its uncompressing into memory (true), with the bytes
// counted or made so far, after the open's entry in the account was brought up to date: the
// tests hold an open there. An empty function unsets it; one at a time.
void setFitsGzipStepWatch(std::function<void(bool uncompressing, qint64 bytes)> watch);

// Pixel type stored in a FITS file, from its BITPIX: 16 -> 0, 32 -> 1, -32 -> 2,
// -64 -> 3; any other BITPIX and any failure -> 4. Takes no lock.
int getFitsPixelType(const QString& fileName);

// The name a FITS export actually writes: the path with ".fits" appended unless it
// already ends in ".fits" (case-sensitive). The cube handed back after a FITS export
// carries this name.
QString fitsExportFileName(const QString& path);

extern template KError exportFitsCube<unsigned short>(const QString&, const KcCubeT<unsigned short>*, const KFitsTransferHooks&);
extern template KError exportFitsCube<int>(const QString&, const KcCubeT<int>*, const KFitsTransferHooks&);
extern template KError exportFitsCube<float>(const QString&, const KcCubeT<float>*, const KFitsTransferHooks&);
extern template KError exportFitsCube<double>(const QString&, const KcCubeT<double>*, const KFitsTransferHooks&);
extern template KError importFitsCube<unsigned short>(const QString&, KcCubeT<unsigned short>*, const KFitsTransferHooks&);
extern template KError importFitsCube<int>(const QString&, KcCubeT<int>*, const KFitsTransferHooks&);
extern template KError importFitsCube<float>(const QString&, KcCubeT<float>*, const KFitsTransferHooks&);
extern template KError importFitsCube<double>(const QString&, KcCubeT<double>*, const KFitsTransferHooks&);
extern template KError writeFitsImageInfo<unsigned short>(const QString&, const KcCubeT<unsigned short>*);
extern template KError writeFitsImageInfo<int>(const QString&, const KcCubeT<int>*);
extern template KError writeFitsImageInfo<float>(const QString&, const KcCubeT<float>*);
extern template KError writeFitsImageInfo<double>(const QString&, const KcCubeT<double>*);

#endif // KFITSCUBEFILE_H
