/*
 * Puts the questions for saving and opening data files to the user. askSaveAsFile picks the
 * filters for the object's type, lets getHdfSaveFileName repeat the question until the name is
 * acceptable, then records the folder and works out the format. getOpenFileNames stands apart and
 * passes its question straight through.
 */
#include "KuiHdfFileDialogs.h"

#include "data/KDataFormats.h"
#include "data/KDataTypes.h"
#include "processor/KHdfUtils.h"
#include "util/KAppOptions.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/CorvaneApp/KuiFileFormats.h"

#include <QFileInfo>

QString getHdfSaveFileName(const QString& caption, const QString& directory, const QString& filter,
                           const QString& selectedFilter, QWidget* parent)
{
    QString chosenFilter = selectedFilter;
    for (;;) {
        const QString answer = KuiDialogs::getSaveFileName(parent, caption, directory, filter, &chosenFilter);
        if (answer.isEmpty())
            return QString();
        // Only names the HDF5 library will receive are checked; the suffix is compared with case.
        if (QFileInfo(answer).suffix() != QLatin1String("h5"))
            return answer;
        QString invalid;
        // suffix() takes the text after the last dot, so scan.v2.h5 gets here while scan.H5 has
        // already been returned unchecked.
        if (isHdfCompatibleName(answer, invalid))
            return answer;
        KuiDialogs::warning(parent, QStringLiteral("Invalid file path/name"),
                            QStringLiteral("HDF5 do not support the following character(s): [") + invalid
                                + QStringLiteral("]!"));
    }
}

QString askSaveAsFile(int objectType, const QString& fileName, QWidget* parent, int* format)
{
    const QString defaultFile = searchPathOption() + fileName;
    const QString defaultSuffix = QFileInfo(defaultFile).suffix();
    QString caption;
    QString filter;
    QString selected;
    QMap<int, QString> formats;
    if (objectType == KObjectType::Graph) {
        caption = QStringLiteral("Save Graph File");
        filter = graphFileFilter(false, defaultSuffix, &selected);
        formats = graphSaveFormats();
    } else if (objectType == KObjectType::Cube) {
        caption = QStringLiteral("Save Cube File");
        filter = cubeFileFilter(false, defaultSuffix, &selected);
        formats = cubeFileExtensions();
    } else {
        caption = QStringLiteral("Save Image File");
        filter = imageFileFilter(false, defaultSuffix, &selected);
        formats = imageFileExtensions();
    }
    // A filter of the table that this command does not offer is not preselected.
    if (!filter.split(QStringLiteral(";;")).contains(selected))
        selected = filter.section(QStringLiteral(";;"), 0, 0);
    // By now selected is an entry of filter: one that did not match was replaced by the first, so
    // with A;;B on offer, C becomes A.
    const QString path = getHdfSaveFileName(caption, defaultFile, filter, selected, parent);
    if (path.isEmpty())
        return path;
    // A cancel has returned above, which leaves the search folder and *format as they were.
    setSearchPathOption(QFileInfo(path).absolutePath());
    // The format follows the suffix of the returned name, not the filter picked in the dialog.
    if (format)
        *format = formatOfSuffix(QFileInfo(path).suffix(), formats);
    return path;
}

QStringList getOpenFileNames(const QString& caption, const QString& directory, const QString& filter,
                             const QString& selectedFilter, QWidget* parent)
{
    // The dialog takes a filter it can write to, so it gets a copy, and the user's last filter is
    // dropped.
    QString chosenFilter = selectedFilter;
    return KuiDialogs::getOpenFileNames(parent, caption, directory, filter, &chosenFilter);
}
