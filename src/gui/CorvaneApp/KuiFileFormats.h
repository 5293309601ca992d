#ifndef KUIFILEFORMATS_H
#define KUIFILEFORMATS_H

#include <QList>
#include <QMap>
#include <QString>

// File-dialog filters of the data-format codes, codes 0 to 8 ("Corvane Data (*.h5)" ...
// "Sequence (*.seq)"); built on each call.
QMap<int, QString> fileTypeFilters();
// What a graph can be saved as: 0 "h5", 1 "csv".
QMap<int, QString> graphSaveFormats();

// The filters of the codes, in list order, joined with ";;". With selectedFilter, the filter
// of the code whose extension equals defaultExtension is selected, else the filter of the
// lowest code of the whole table.
QString buildFileFilter(const QList<int>& codes, const QString& defaultExtension, QString* selectedFilter);
QString cubeFileFilter(bool forOpening, const QString& defaultExtension, QString* selectedFilter);
QString imageFileFilter(bool forOpening, const QString& defaultExtension, QString* selectedFilter);
QString graphFileFilter(bool forOpening, const QString& defaultExtension, QString* selectedFilter);
QString dataFileFilter(bool forOpening, const QString& defaultExtension, QString* selectedFilter);

// The format code of a file suffix among a set of formats, without regard to case; 0 when the
// suffix is not in the set. A FITS suffix ("fits" or "fts") not in the set gives the FITS
// code 6, so that a FITS name is never written as HDF5.
int formatOfSuffix(const QString& suffix, const QMap<int, QString>& formats);

// The file a data set named name is exported to in folder: folder/name.extension. Separators
// in the name become "_", so the file stays inside the folder whatever the name holds.
QString exportFilePath(const QString& folder, const QString& name, const QString& extension);

#endif // KUIFILEFORMATS_H
