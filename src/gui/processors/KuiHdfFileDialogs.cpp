#include "KuiHdfFileDialogs.h"

#include "processor/KHdfUtils.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>

QString runHdfSaveNameLoop(const QString& selectedFilter, const KuiAskFileName& askName,
                           const KuiShowWarning& showWarning)
{
    QString filter = selectedFilter;
    for (;;) {
        const QString answer = askName(filter);
        if (answer.isEmpty())
            return QString();
        // Only names the HDF5 library will receive are checked; the suffix is compared with case.
        if (QFileInfo(answer).suffix() != QLatin1String("h5"))
            return answer;
        QString invalid;
        if (isHdfCompatibleName(answer, invalid))
            return answer;
        showWarning(QStringLiteral("Invalid file path/name"),
                    QStringLiteral("HDF5 do not support the following character(s): [") + invalid
                        + QStringLiteral("]!"));
    }
}

QString getHdfSaveFileName(const QString& caption, const QString& directory, const QString& filter,
                           const QString& selectedFilter, QWidget* parent)
{
    return runHdfSaveNameLoop(
        selectedFilter,
        [&](QString& chosenFilter) {
            return QFileDialog::getSaveFileName(parent, caption, directory, filter, &chosenFilter);
        },
        [parent](const QString& title, const QString& text) {
            QMessageBox::warning(parent, title, text, QMessageBox::Ok);
        });
}

QStringList getOpenFileNames(const QString& caption, const QString& directory, const QString& filter,
                             const QString& selectedFilter, QWidget* parent)
{
    QString chosenFilter = selectedFilter;
    return QFileDialog::getOpenFileNames(parent, caption, directory, filter, &chosenFilter);
}
