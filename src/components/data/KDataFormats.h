#ifndef KDATAFORMATS_H
#define KDATAFORMATS_H

#include <QMap>
#include <QString>

// Data-format codes: every file format the program reads or writes has a code, and
// dataFileExtensions() is the one table that spells each code's extension (lower
// case, no leading dot).
namespace KDataFormat {
constexpr int Hdf5 = 0;
constexpr int Csv = 1;
constexpr int Jpeg = 2;
constexpr int Png = 3;
constexpr int Tiff = 4;
constexpr int Bmp = 5;
constexpr int Fits = 6;
constexpr int Fts = 7;
constexpr int Sequence = 8;
}

// The whole table, codes 0 to 8: "h5", "csv", "jpg", "png", "tiff", "bmp", "fits", "fts", "seq".
QMap<int, QString> dataFileExtensions();
// What a cube can be saved as: codes 0 and 6.
QMap<int, QString> cubeFileExtensions();
// What an image can be saved as: codes 0, 2, 3, 4 and 5.
QMap<int, QString> imageFileExtensions();

#endif // KDATAFORMATS_H
