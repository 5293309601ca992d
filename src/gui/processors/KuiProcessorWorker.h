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
    void slotUnaryOperators();
    void slotDuplicate();
    void slotCubeImgCrop();
    void slotCubeRotate90();
    void slotCubeRotate180();
    void slotCubeRotate270();
    void slotCubeFlipH();
    void slotCubeFlipV();
    void slotCubeMinimumImage();
    void slotCubeMaximumImage();
    void slotCubeMedianImage();
    void slotCubeMeanImage();
    void slotCubeExtractImage();

private:
    KuiDataMgr* m_dataMgr;
    KuiProgressExplorer* m_progressExplorer;
};

#endif // KUIPROCESSORWORKER_H
