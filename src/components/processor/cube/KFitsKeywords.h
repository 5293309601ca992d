#ifndef KFITSKEYWORDS_H
#define KFITSKEYWORDS_H

#include "util/KError.h"

#include <QMap>
#include <QString>
#include <QVariant>

class KcData;

// Size of the buffer in which a name or value text reaches CFITSIO.
constexpr int fitsTextSize = 4096;

// Latin-1 form of text (a character beyond Latin-1 gives '?'), at most fitsTextSize - 1
// bytes, every byte outside 0x20..0x7E replaced by '_', zero-terminated.
void toFitsText(const QString& text, char (&buffer)[fitsTextSize]);

// Text under which a metadata value is stored in a FITS header: lists joined by ", "
// (elements without a text form, nested lists among them, left out), other values in
// their text form, " " when that is empty.
QString fitsValueText(const QVariant& value);

// True when text reads as a base-10 integer that is also its value as a double (the test
// by which numbers read back from a FITS header or companion file are typed as integers).
bool fitsTextToInteger(const QString& text, int& value);

// Adds at most one entry to map for a header keyword and its value text, following the
// keyword vocabulary (files of the first program version included).
void importFitsKeyword(const QString& name, const QString& value, QMap<QString, QVariant>& map);

// Before a FITS export (format 6 or 7): message names the first metadata key holding a
// matrix, which a FITS header cannot store; empty otherwise. Always 0.
KError checkFitsMetaInfo(const KcData& data, int format, QString& message);

#endif // KFITSKEYWORDS_H
