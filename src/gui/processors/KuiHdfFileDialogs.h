#ifndef KUIHDFFILEDIALOGS_H
#define KUIHDFFILEDIALOGS_H

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;

// Save-As dialog for data files: shown again until the chosen name can be handed to the
// HDF5 library (a name ending exactly in ".h5" must hold only characters from space to
// tilde; other suffixes are not checked). Returns the name, or an empty text on cancel.
QString getHdfSaveFileName(const QString& caption, const QString& directory, const QString& filter,
                           const QString& selectedFilter, QWidget* parent);

// Open dialog for several files; the names are not checked.
QStringList getOpenFileNames(const QString& caption, const QString& directory, const QString& filter,
                             const QString& selectedFilter, QWidget* parent);

// The Save-As loop itself, with the dialog and the warning box passed in. askName shows the
// dialog and may update the selected filter it is given (kept from one pass to the next).
using KuiAskFileName = std::function<QString(QString& selectedFilter)>;
using KuiShowWarning = std::function<void(const QString& title, const QString& text)>;
QString runHdfSaveNameLoop(const QString& selectedFilter, const KuiAskFileName& askName,
                           const KuiShowWarning& showWarning);

#endif // KUIHDFFILEDIALOGS_H
