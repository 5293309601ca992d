#ifndef KUISEQNODEGALVANOMETERSIGNAL_H
#define KUISEQNODEGALVANOMETERSIGNAL_H

#include "gui/sequencer/node/KuiSeqNode.h"

// A trigger signal of an XY galvanometer controller as a step of a sequence. The controllers
// this program drives offer no trigger input or output, so the step sends and awaits nothing:
// it holds its place in a sequence and ends at once with an error (state 4, "No system
// connected"), or with 6 "Aborted by user" when an abort is pending. It never waits, so it can
// neither hang nor outlive an abort. It has no parameter; the component name it is made for is
// not kept. A copy keeps the state of its source.
class KuiSeqNodeGalvanometerSignal : public KuiSeqNode
{
    Q_OBJECT
public:
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    static const QString noSystemMessage;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeGalvanometerSignal(IKuiSequencer* sequencer, t_NodeType type, const QString& description);
    KuiSeqNodeGalvanometerSignal(const KuiSeqNodeGalvanometerSignal& other) = default;

private:
    QString m_fixedDescription;
};

#endif // KUISEQNODEGALVANOMETERSIGNAL_H
