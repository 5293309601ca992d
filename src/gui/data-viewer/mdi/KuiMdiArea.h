#ifndef KUIMDIAREA_H
#define KUIMDIAREA_H

#include <QMdiArea>
#include <QStringList>

// The multiple-document area at the centre of the main window, holding the data windows.
class KuiMdiArea : public QMdiArea
{
    Q_OBJECT
public:
    explicit KuiMdiArea(QWidget* parent = nullptr);

signals:
    // Files dropped on the area, to be opened as by the Open command.
    void sigDropFiles(const QStringList& paths);
};

#endif // KUIMDIAREA_H
