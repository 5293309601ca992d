#ifndef KUIPROCARITHMETICBASE_H
#define KUIPROCARITHMETICBASE_H

#include "KuiArithmeticDialog.h"
#include "KuiProcessor.h"

class KcProcCubeArithmetic;
class KuiMdiChildCube;

// What the image and cube Binary Operators commands share: the source cube window, the
// parameter dialog, the image or cube operand, and the hand-over of the processor.
// Every failure ends the command through the base's done handling.
class KuiProcArithmeticBase : public KuiProcessor
{
    Q_OBJECT
protected:
    KuiProcArithmeticBase(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

    // Stores the node, finds the cube window to work on and locks it. False (the command
    // ended with -1, nothing logged) when it is not a cube window or holds no cube.
    bool takeSource(KuiSeqNode* node);

    // Runs the parameter dialog over the source window. A command run by a sequence does not
    // wait on the dialog: it takes the dialog's initial choice and logs that it did. False
    // (the command ended with -1000) when the dialog was not accepted.
    bool askParameters(KuiArithmeticDialog::Form form, bool withConcatenate, KuiArithmeticDialog::Choice* out);

    // The cube of the image or cube window with this id, the window locked. Null (failure
    // logged, the command ended with -1) when there is no such window or it holds no cube.
    KcCubeCPtr takeOperandCube(int windowId, const QString& failure);

    // Ends the command with -1 after logging the text at level 0.
    void fail(const QString& failure);

    // Attaches the processor and starts its thread.
    void run(KcProcCubeArithmetic* processor);

    KuiDataMgr* m_dataMgr;
    KuiMdiChildCube* m_sourceWindow = nullptr;
    KcCubeCPtr m_source;
};

#endif // KUIPROCARITHMETICBASE_H
