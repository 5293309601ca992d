/*
 * Keeps one table from format code to file extension and cuts the cube and image maps from it by
 * code, so each extension is spelled once.
 */
#include "data/KDataFormats.h"

#include <initializer_list>

namespace {

// A subset of the table, taking each extension from it by code.
QMap<int, QString> formatSubset(std::initializer_list<int> codes)
{
    const QMap<int, QString> all = dataFileExtensions();
    // A code missing from the table would still be inserted, with an empty extension; the map
    // iterates by code value, not listing order.
    QMap<int, QString> subset;
    for (int code : codes)
        subset.insert(code, all.value(code));
    return subset;
}

} // namespace

QMap<int, QString> dataFileExtensions()
{
    return {{KDataFormat::Hdf5, "h5"},  {KDataFormat::Csv, "csv"},   {KDataFormat::Jpeg, "jpg"},
            {KDataFormat::Png, "png"},  {KDataFormat::Tiff, "tiff"}, {KDataFormat::Bmp, "bmp"},
            {KDataFormat::Fits, "fits"}, {KDataFormat::Fts, "fts"},  {KDataFormat::Sequence, "seq"}};
}

QMap<int, QString> cubeFileExtensions()
{
    // Fts has its own code in the table, so "fts" is not offered here.
    return formatSubset({KDataFormat::Hdf5, KDataFormat::Fits});
}

QMap<int, QString> imageFileExtensions()
{
    return formatSubset({KDataFormat::Hdf5, KDataFormat::Jpeg, KDataFormat::Png, KDataFormat::Tiff, KDataFormat::Bmp});
}
