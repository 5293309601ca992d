#ifndef KUIPROCPROGRESSWIDGET_H
#define KUIPROCPROGRESSWIDGET_H

#include <QWidget>

class KuiElidedLabel;
class QProgressBar;
class QPushButton;

// One row of the Progress dock: the current step of one running processor, its progress
// and an abort button. The row belongs to the processor with the given process id.
//
// A processor that works in steps names the step in its text, "Step <k> of <n> - ..." or
// "... (Step <k> of <n>)", and its progress then runs from 0 to 1 within that step (a cube
// filter reports each plane's smoothing, a two-stage run each stage). The bar shows the whole
// run: the steps before the current one and the part of it done, so that it grows step by
// step instead of filling up for every step. Text without a step leaves the progress as it
// comes: the whole run.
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
    // A text that names another step than the current one starts that step at 0.
    void slotSetProcessingMessage(QString text);
    // fraction from 0 to 1, of the current step when the text names one, else of the whole
    // run; the bar shows the whole run in whole percent, truncated.
    void slotSetProcessingProgress(double fraction);

private:
    void showProgress();

    const int m_processId;
    KuiElidedLabel* m_label = nullptr;
    QProgressBar* m_bar = nullptr;
    QPushButton* m_abort = nullptr;
    // The step the text names (1-based) and the number of steps; 0 and 0 when it names none.
    int m_step = 0;
    int m_steps = 0;
    // The last progress reported, of the step or of the run.
    double m_fraction = 0.0;
};

#endif // KUIPROCPROGRESSWIDGET_H
