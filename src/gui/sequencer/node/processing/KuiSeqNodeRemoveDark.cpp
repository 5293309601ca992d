/*
 * Holds two references, a cube and a dark image, and shows both in its description. When run, it
 * has the base resolve them to windows and passes both to the worker's removeDark.
 */
#include "KuiSeqNodeRemoveDark.h"

#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/processors/KuiProcessorWorker.h"

namespace {
const QString seqRemoveDarkCubeTag = QStringLiteral("DataToProcess");
const QString seqRemoveDarkDarkTag = QStringLiteral("SecondData");
}

KuiSeqNodeRemoveDark::KuiSeqNodeRemoveDark(IKuiSequencer* sequencer)
    : KuiSeqNodeDataStep(sequencer, KNodeType::RemoveDark)
{
    setName(QStringLiteral("Remove Dark"));
    setIcon(QStringLiteral(":/opProcessing_Ico"));
    addProperty(t_NodeProperty(seqRemoveDarkCubeTag, QStringLiteral("Cube to process"), QString(), true,
                               new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::CubeRef)));
    addProperty(t_NodeProperty(seqRemoveDarkDarkTag, QStringLiteral("Dark Image"), QString(), true,
                               new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::ImageRef)));
    updateDescription();
}

KuiSeqNodeRemoveDark::KuiSeqNodeRemoveDark(const KuiSeqNodeRemoveDark& other) : KuiSeqNodeDataStep(other)
{
    readyAfterCopy();
}

KuiSeqNodeRemoveDark::~KuiSeqNodeRemoveDark() = default;

KuiSeqNode* KuiSeqNodeRemoveDark::clone() const
{
    return new KuiSeqNodeRemoveDark(*this);
}

void KuiSeqNodeRemoveDark::updateDescription()
{
    const KuiSeqEntryDataRef* cube = dataRefEntry(seqRemoveDarkCubeTag);
    const KuiSeqEntryDataRef* dark = dataRefEntry(seqRemoveDarkDarkTag);
    // The text is left as it was if either entry is missing. Passing both names to one arg call
    // keeps a "%2" inside the cube's name from being replaced by the dark's name.
    if (cube != nullptr && dark != nullptr)
        setDescription(QStringLiteral("Remove Dark: %1 - %2").arg(referenceText(*cube), referenceText(*dark)));
}

bool KuiSeqNodeRemoveDark::hasRequiredProperties() const
{
    return hasEntries({seqRemoveDarkCubeTag});
}

void KuiSeqNodeRemoveDark::slotExecute(bool /*fromJump*/)
{
    // The order of the tags matters: the callback takes index 0 as the cube and index 1 as the
    // dark image, so swapping them would exchange the operands.
    runProcessing({seqRemoveDarkCubeTag, seqRemoveDarkDarkTag},
                  [this](KuiProcessorWorker* worker, const QList<QPair<int, int>>& windows) {
                      return worker->removeDark(windows.at(0).first, windows.at(0).second, windows.at(1).first,
                                                windows.at(1).second, this);
                  });
}
