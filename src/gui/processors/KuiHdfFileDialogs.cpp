#include "KuiHdfFileDialogs.h"

#include "processor/KHdfUtils.h"

#include "gui/CorvaneApp/KuiDialogs.h"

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
        if (isHdfCompatibleName(answer, invalid))
            return answer;
        KuiDialogs::warning(parent, QStringLiteral("Invalid file path/name"),
                            QStringLiteral("HDF5 do not support the following character(s): [") + invalid
                                + QStringLiteral("]!"));
    }
}

QStringList getOpenFileNames(const QString& caption, const QString& directory, const QString& filter,
                             const QString& selectedFilter, QWidget* parent)
{
    QString chosenFilter = selectedFilter;
    return KuiDialogs::getOpenFileNames(parent, caption, directory, filter, &chosenFilter);
}
