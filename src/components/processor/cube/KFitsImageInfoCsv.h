#ifndef KFITSIMAGEINFOCSV_H
#define KFITSIMAGEINFOCSV_H

#include "util/KError.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariant>

class KTempFileTarget;

// The companion file of a FITS cube: a tab-separated table of the planes' per-image
// metadata, a header row of keys and one row per plane.

// The companion of a FITS file: its extension ".fits" or ".fts" (any case) replaced by
// ".csv"; ".csv" appended to a name with another ending.
QString fitsCompanionCsvPath(const QString& fitsFilePath);

// The companion a FITS file is read with: the companion of the file its name leads to (through
// symbolic links, as a save through the name writes it), or, when there is none there but one
// beside the name itself, that one (a pair saved through a link before companions followed
// their FITS file). Whether it belongs to the file is for the pair checksum to tell.
QString fitsCompanionToRead(const QString& fitsFilePath);

// The companion's content for the planes' per-image maps (in plane order), in the local
// 8-bit encoding; empty when no plane has a per-image value. Tabs and line breaks inside
// a value are written as spaces.
QByteArray fitsImageInfoCsvText(const QList<QMap<QString, QVariant>>& planeMaps);

// Writes (safely, through a temporary file) the companion of the export to fileName,
// the path the export received: beside the file a save through that path writes (the end of
// its chain of links). Without any per-image value no file is written and a
// stale companion of that name is removed. 0, or -1 after a logged failure.
KError writeFitsImageInfoCsv(const QString& fileName, const QList<QMap<QString, QVariant>>& planeMaps);

// The steps of writeFitsImageInfoCsv for an export that must replace its FITS file and
// its companion together: stage the text in a temporary file of the companion's path (it
// reaches the disk, nothing is replaced yet), then commit it; or, without text, remove a
// stale companion. Each gives 0, or -1 after a logged failure.
KError stageFitsImageInfoCsv(KTempFileTarget& file, const QByteArray& text);
KError commitFitsImageInfoCsv(KTempFileTarget& file);
KError removeStaleFitsImageInfoCsv(const QString& csvPath);

// Reads the companion of the FITS file fitsFilePath (fitsCompanionToRead) for a cube of planeCount planes and
// appends, per column, its (mapped) key to keys and its typed values (one per plane) to
// values. -1 when the file is missing (silently), unreadable or corrupt (logged: every
// column must hold its header and exactly one cell per plane, and the columns times the
// planes may not pass 2^19 cells); the out lists are then unchanged.
KError readFitsImageInfoCsv(const QString& fitsFilePath, int planeCount, QStringList& keys,
                            QList<QVariantList>& values);

#endif // KFITSIMAGEINFOCSV_H
