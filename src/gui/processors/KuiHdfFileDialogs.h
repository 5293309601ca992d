#ifndef KUIHDFFILEDIALOGS_H
#define KUIHDFFILEDIALOGS_H

#include <QString>
#include <QStringList>

class QWidget;

// Save-As dialog for data files: shown again until the chosen name can be handed to the
// HDF5 library (a name ending exactly in ".h5" must hold only characters from space to
// tilde; other suffixes are not checked). Returns the name, or an empty text on cancel.
QString getHdfSaveFileName(const QString& caption, const QString& directory, const QString& filter,
                           const QString& selectedFilter, QWidget* parent);

// The Save-As question for data of an object type (KObjectType: a graph, a cube, an image) whose
// file is named fileName now: the filters of that type, the one of its suffix first, opening in
// the search folder. Returns the name chosen (empty on cancel), with its format code in *format;
// the search folder becomes the one chosen.
QString askSaveAsFile(int objectType, const QString& fileName, QWidget* parent, int* format);

// Open dialog for several files; the names are not checked.
// Both go through the dialog seam (KuiDialogs), so tests answer them with a responder.
QStringList getOpenFileNames(const QString& caption, const QString& directory, const QString& filter,
                             const QString& selectedFilter, QWidget* parent);

#endif // KUIHDFFILEDIALOGS_H
