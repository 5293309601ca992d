#ifndef KUIPROCFILETRANSFER_H
#define KUIPROCFILETRANSFER_H

#include "gui/processors/KuiProcessor.h"

// What the file commands share: the file they read or write, and a number that is the
// format code of a write or the pixel type of a read.
class KuiProcFileTransfer : public KuiProcessor
{
    Q_OBJECT
public:
    KuiProcFileTransfer(const QString& name, KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer,
                        const QString& path = QString(), int code = 0);

    // Writes: the target and its data-format code.
    void setFile(const QString& path, int format);
    QString getFile() const { return m_path; }
    int getFormat() const { return m_code; }
    int getPixelType() const { return m_code; }

    // The lines a failure box of a file command shows below its first: "File: <path>" (when
    // there is one), then "Cause: <cause>" (when there is one).
    static QStringList fileDetails(const QString& path, const QString& cause);

protected:
    // A failed read or write names its file and, when the worker logged one, the cause.
    QStringList failureDetails(const QString& cause) const override;

private:
    QString m_path;
    int m_code;
};

#endif // KUIPROCFILETRANSFER_H
