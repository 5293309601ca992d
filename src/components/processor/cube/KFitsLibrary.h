#ifndef KFITSLIBRARY_H
#define KFITSLIBRARY_H

// The calls into CFITSIO shared by the FITS cube file and its header keywords.
// Kept apart from the other FITS headers so that CFITSIO's macros stay out of them.

#include "util/KError.h"

#include <QByteArray>
#include <QMap>
#include <QVector>
#include <QString>
#include <QVariant>

#include <fitsio.h>

// Create or open a FITS file by its literal disk name (QFile::encodeName of the path):
// CFITSIO's extended file-name syntax (brackets, "!", "mem://" ...) is not interpreted.
// Return the library status.
int createFitsFile(fitsfile** fptr, const QByteArray& fileName, int* status);
int openFitsFile(fitsfile** fptr, const QByteArray& fileName, int mode, int* status);

// CFITSIO stores every keyword name in upper case, HIERARCH names too, which would turn
// the metadata key "Camera/Binning" into "CAMERA/BINNING". The writer therefore notes,
// for every HIERARCH keyword, the card (counted from 1 in the primary header) and the
// name as given; restoreFitsKeywordCase puts those names back into the closed file.
struct KFitsNameFix
{
    int card = 0;
    QByteArray name;
};

// Writes "CubeName" and one keyword per entry of map into the current header (a map
// entry that the library refuses is left out and logged at level 2). When nameFixes is
// given it receives the case fixes of the HIERARCH names written (primary header only).
// 0, or -1 after a logged failure.
KError writeFitsMetaInfo(fitsfile* fptr, const QMap<QString, QVariant>& map,
                         QVector<KFitsNameFix>* nameFixes = nullptr);

// Rewrites the noted HIERARCH names, in their original case, into the closed FITS file at
// filePath. Every card is checked first: a card that does not hold the expected name in
// upper case is left alone. 0, or -1 after a logged failure.
KError restoreFitsKeywordCase(const QString& filePath, const QVector<KFitsNameFix>& nameFixes);

// The same fixes applied to header cards held in memory (card k at byte (k - 1) * 80).
void restoreFitsKeywordCase(QByteArray& cards, const QVector<KFitsNameFix>& nameFixes);

// The keyword that pairs a FITS cube with its companion file: the companion's checksum,
// or "none" when the export wrote no companion (so that a companion left beside it by an
// earlier export is not taken for its own).
extern const char* const fitsPairKeyword;

// The primary header of a FITS cube as it is stored: the cards of ffcrim (image type and
// the three axes), "IsRelVal" for 32-bit float images, the metadata (writeFitsMetaInfo)
// and the pair keyword, with the HIERARCH names in their own case, followed by "END" and
// padded with spaces to whole blocks of 2880 bytes. The library builds it in memory; the
// caller writes it and the data in one pass. 0, or -1 after a logged failure.
KError buildFitsCubeHeader(const QString& fitsName, int imageType, const long axes[3],
                           const QMap<QString, QVariant>& meta, const QByteArray& pairValue, QByteArray& header);

// The pair keyword's value in the current header; empty when the header has none.
QByteArray readFitsPairValue(fitsfile* fptr);

// Adds every keyword of the current header to map (through importFitsKeyword).
// 0, or -1 after a logged failure.
KError readFitsMetaInfo(fitsfile* fptr, QMap<QString, QVariant>& map);

#endif // KFITSLIBRARY_H
