#include "KuiMdiArea.h"

#include "processor/KcProcGraphFileHandler.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"

#include <QDragEnterEvent>
#include <QDragLeaveEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QMimeData>
#include <QUrl>

QMap<int, QString> sequenceFileFormats()
{
    return {{8, QStringLiteral("seq")}};
}

KuiMdiArea::KuiMdiArea(QWidget* parent)
    : QMdiArea(parent)
{
    setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setAcceptDrops(true);
}

QStringList KuiMdiArea::acceptedSuffixes()
{
    QStringList suffixes;
    for (const QMap<int, QString>& formats :
         {KcProcCubeFileHandler::importFormats(), KcProcImgFileHandler::importFormats(),
          KcProcGraphFileHandler::importFormats(), sequenceFileFormats()})
        suffixes += formats.values(); // QMap values come in ascending key order
    suffixes.removeDuplicates();
    return suffixes;
}

QStringList KuiMdiArea::dropFileList(const QMimeData* data)
{
    QStringList result;
    if (!data || !data->hasUrls())
        return result;
    const QStringList suffixes = acceptedSuffixes();
    // The URLs are decoded by Qt (percent escapes included); only local files can be opened,
    // and their path is taken as Linux spells it, from the leading "/".
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile())
            continue;
        const QString path = url.toLocalFile();
        if (path.isEmpty())
            continue;
        if (suffixes.contains(QFileInfo(path).suffix().trimmed(), Qt::CaseSensitive))
            result << path;
    }
    return result;
}

void KuiMdiArea::dragEnterEvent(QDragEnterEvent* event)
{
    dropFiles = dropFileList(event->mimeData());
    // The scroll area's own handler refuses every drag, so it only sees the drags we refuse.
    if (!dropFiles.isEmpty())
        event->acceptProposedAction();
    else
        QMdiArea::dragEnterEvent(event);
}

void KuiMdiArea::dragLeaveEvent(QDragLeaveEvent* event)
{
    dropFiles.clear();
    event->accept();
}

void KuiMdiArea::dropEvent(QDropEvent* event)
{
    event->acceptProposedAction();
    const QStringList files = dropFiles;
    dropFiles.clear();
    if (!files.isEmpty())
        emit sigDropFiles(files);
}
