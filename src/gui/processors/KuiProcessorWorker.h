#ifndef KUIPROCESSORWORKER_H
#define KUIPROCESSORWORKER_H

#include <QObject>

class KuiDataMgr;
class KuiProgressExplorer;

// The processing dispatcher: turns menu commands into processing front-ends whose results
// go to the data manager, with their progress shown in the progress explorer.
class KuiProcessorWorker : public QObject
{
    Q_OBJECT
public:
    KuiProcessorWorker(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, QObject* parent = nullptr);

    KuiDataMgr* dataMgr() const { return m_dataMgr; }
    KuiProgressExplorer* progressExplorer() const { return m_progressExplorer; }

public slots:
    // Each creates its command for the active data window and starts it; the command
    // deletes itself when done.
    void slotGaussianFilter();
    void slotPseudoNormFilter();
    void slotNormalization();
    void slotFitCurve();

private:
    KuiDataMgr* m_dataMgr;
    KuiProgressExplorer* m_progressExplorer;
};

#endif // KUIPROCESSORWORKER_H
