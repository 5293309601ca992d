/*
 * Keeps the path and number of a file command, and builds the detail lines of its failure box from
 * that path and a cause.
 */
#include "KuiProcFileTransfer.h"

KuiProcFileTransfer::KuiProcFileTransfer(const QString& name, KuiDataMgr* dataMgr,
                                         KuiProgressExplorer* progressExplorer, const QString& path, int code)
    : KuiProcessor(name, dataMgr, progressExplorer)
    , m_path(path)
    , m_code(code)
{
}

// Overwrites the one number stored, so getPixelType returns this format too.
void KuiProcFileTransfer::setFile(const QString& path, int format)
{
    m_path = path;
    m_code = format;
}

QStringList KuiProcFileTransfer::fileDetails(const QString& path, const QString& cause)
{
    QStringList lines;
    if (!path.isEmpty())
        lines << QStringLiteral("File: ") + path;
    if (!cause.isEmpty())
        lines << QStringLiteral("Cause: ") + cause;
    return lines;
}

QStringList KuiProcFileTransfer::failureDetails(const QString& cause) const
{
    return fileDetails(m_path, cause);
}
