#ifndef KUIPROCPROGRESSWIDGET_H
#define KUIPROCPROGRESSWIDGET_H

#include <QWidget>

class KuiElidedLabel;
class QProgressBar;
class QPushButton;

// One row of the Progress dock: the current step of one running processor, its progress
// and an abort button. The row belongs to the processor with the given process id.
class KuiProcProgressWidget : public QWidget
{
    Q_OBJECT
public:
    explicit KuiProcProgressWidget(int processId, QWidget* parent = nullptr,
                                   Qt::WindowFlags flags = Qt::WindowFlags());

    int getProcessId() const { return m_processId; }

    // For tests and the explorer.
    KuiElidedLabel* messageLabel() const { return m_label; }
    QProgressBar* progressBar() const { return m_bar; }
    QPushButton* abortButton() const { return m_abort; }

signals:
    void sigAbortProcess();

public slots:
    void slotSetProcessingMessage(QString text);
    // fraction from 0 to 1; the bar shows it in whole percent, truncated.
    void slotSetProcessingProgress(double fraction);

private:
    const int m_processId;
    KuiElidedLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_abort = nullptr;
};

#endif // KUIPROCPROGRESSWIDGET_H
