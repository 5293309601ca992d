/*
 * Declares one required cube reference and, when run, passes the window the base resolves for it
 * to the worker's registerData.
 */
#include "KuiSeqNodeRegister.h"

#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/processors/KuiProcessorWorker.h"

namespace {
// Adding, describing, checking and running all look the property up by this key, so it must be the
// same in each.
const QString seqRegisterDataTag = QStringLiteral("DataToRegister");
}

KuiSeqNodeRegister::KuiSeqNodeRegister(IKuiSequencer* sequencer) : KuiSeqNodeDataStep(sequencer, KNodeType::Register)
{
    setName(QStringLiteral("Register Cube"));
    setIcon(QStringLiteral(":/opProcessing_Ico"));
    addProperty(t_NodeProperty(seqRegisterDataTag, QStringLiteral("Cube to register"), QString(), true,
                               new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::CubeRef)));
    // The description is built from the reference property, which therefore has to be added first.
    updateDescription();
}

KuiSeqNodeRegister::KuiSeqNodeRegister(const KuiSeqNodeRegister& other) : KuiSeqNodeDataStep(other)
{
    readyAfterCopy();
}

KuiSeqNodeRegister::~KuiSeqNodeRegister() = default;

KuiSeqNode* KuiSeqNodeRegister::clone() const
{
    return new KuiSeqNodeRegister(*this);
}

void KuiSeqNodeRegister::updateDescription()
{
    describeReference(QStringLiteral("Register: "), seqRegisterDataTag);
}

bool KuiSeqNodeRegister::hasRequiredProperties() const
{
    return hasEntries({seqRegisterDataTag});
}

void KuiSeqNodeRegister::slotExecute(bool /*fromJump*/)
{
    // The single tag in the list is why only index 0 of the windows is read.
    runProcessing({seqRegisterDataTag}, [this](KuiProcessorWorker* worker, const QList<QPair<int, int>>& windows) {
        return worker->registerData(windows.at(0).first, windows.at(0).second, this);
    });
}
