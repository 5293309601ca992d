#ifndef KUIMDIAREA_H
#define KUIMDIAREA_H

#include <QMap>
#include <QMdiArea>
#include <QStringList>

class QMimeData;

// The sequence files the area accepts besides the data files: code 8, "seq".
QMap<int, QString> sequenceFileFormats();

// The multiple-document area at the centre of the main window, holding the data windows.
// Files dragged onto it from the desktop are kept when their suffix names a format the
// program opens, and handed on with sigDropFiles.
class KuiMdiArea : public QMdiArea
{
    Q_OBJECT
public:
    explicit KuiMdiArea(QWidget* parent = nullptr);

    // The suffixes a dropped file may have, in order and without duplicates:
    // "h5", "fits", "fts", "seq".
    static QStringList acceptedSuffixes();
    // The droppable local paths of a drag, in the order of its URI list. Only local files
    // count; the suffix comparison is case-sensitive.
    static QStringList dropFileList(const QMimeData* data);

signals:
    // Files dropped on the area, to be opened as by the Open command.
    void sigDropFiles(const QStringList& paths);

protected:
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dragLeaveEvent(QDragLeaveEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    QStringList dropFiles;
};

#endif // KUIMDIAREA_H
