#include "KuiProcFileTransfer.h"

KuiProcFileTransfer::KuiProcFileTransfer(const QString& name, KuiDataMgr* dataMgr,
                                         KuiProgressExplorer* progressExplorer, const QString& path, int code)
    : KuiProcessor(name, dataMgr, progressExplorer)
    , m_path(path)
    , m_code(code)
{
}

void KuiProcFileTransfer::setFile(const QString& path, int format)
{
    m_path = path;
    m_code = format;
}

QStringList KuiProcFileTransfer::failureDetails(const QString& cause) const
{
    QStringList lines;
    if (!m_path.isEmpty())
        lines << QStringLiteral("File: ") + m_path;
    if (!cause.isEmpty())
        lines << QStringLiteral("Cause: ") + cause;
    return lines;
}
