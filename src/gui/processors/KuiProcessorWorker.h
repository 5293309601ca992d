#ifndef KUIPROCESSORWORKER_H
#define KUIPROCESSORWORKER_H

#include "data/KDataTypes.h"

#include <QObject>
#include <QString>

class KuiDataMgr;
class KuiProgressExplorer;
class KuiSeqNode;

// The processing dispatcher: turns menu commands into processing front-ends whose results
// go to the data manager, with their progress shown in the progress explorer.
class KuiProcessorWorker : public QObject
{
    Q_OBJECT
public:
    KuiProcessorWorker(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, QObject* parent = nullptr);

    KuiDataMgr* dataMgr() const { return m_dataMgr; }
    KuiProgressExplorer* progressExplorer() const { return m_progressExplorer; }

    // Entries of the sequencer's nodes. A window is named by its position in the list of
    // windows of its object type; 0 when the command started (it reports to the node), -1
    // when a position lies outside its list.
    int removeDark(int index, t_ObjectType type, int darkIndex, t_ObjectType darkType, KuiSeqNode* node);
    int arithmeticWithConstant(int index, t_ObjectType type, double constant, int outputType, int operation,
                               KuiSeqNode* node);
    // The graph window is given by its id.
    int arithmeticWithSpectrum(int index, t_ObjectType type, int graphId, int curveIndex, int outputType,
                               int operation, KuiSeqNode* node);
    int arithmeticWithCube(int index, t_ObjectType type, int secondIndex, t_ObjectType secondType, const QString& key,
                           int outputType, int operation, KuiSeqNode* node);

public slots:
    // The image arithmetic for an active image window, the cube arithmetic for any other;
    // nothing without an active window.
    void slotBinaryOperators();

private:
    // Id of the window at that position among the windows of the type, -1 when outside.
    int idAt(int index, t_ObjectType type) const;

    KuiDataMgr* m_dataMgr;
    KuiProgressExplorer* m_progressExplorer;
};

#endif // KUIPROCESSORWORKER_H
