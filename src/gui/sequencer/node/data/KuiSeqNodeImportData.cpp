/*
 * Sequencer step that loads the file named by its one path property. The run marks the node
 * Running, resolves the path and passes it to the dispatcher's worker together with this node. A
 * result of 0 leaves the node open for a later report; with other results it finishes at once,
 * with a text that failureMessage builds from the path and the code.
 */
#include "KuiSeqNodeImportData.h"

#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/processors/KuiProcessorWorker.h"

namespace {
const QString seqImportPathTag = QStringLiteral("FolderPath");
}

KuiSeqNodeImportData::KuiSeqNodeImportData(IKuiSequencer* sequencer)
    : KuiSeqNodeDataStep(sequencer, KNodeType::ImportData)
{
    setName(QStringLiteral("Set File To Open"));
    setIcon(QStringLiteral(":/opDataManip_Ico"));
    auto* file = new KuiSeqEntryString(sequencer);
    file->setStringType(KuiSeqEntryString::File);
    addProperty(t_NodeProperty(seqImportPathTag, QStringLiteral("File"), QString(), true, file));
    updateDescription();
}

KuiSeqNodeImportData::KuiSeqNodeImportData(const KuiSeqNodeImportData& other) : KuiSeqNodeDataStep(other)
{
    readyAfterCopy();
}

KuiSeqNodeImportData::~KuiSeqNodeImportData() = default;

KuiSeqNode* KuiSeqNodeImportData::clone() const
{
    return new KuiSeqNodeImportData(*this);
}

void KuiSeqNodeImportData::updateDescription()
{
    // Shows the path as entered: a reference stays "$name", so the text does not depend on the
    // variable's value.
    if (const KuiSeqEntry* file = getPropertyEntry(seqImportPathTag))
        setDescription(QStringLiteral("Import { %1 }").arg(file->getInputText()));
}

bool KuiSeqNodeImportData::hasRequiredProperties() const
{
    return hasEntries({seqImportPathTag});
}

// Uses nothing but its arguments: "a.SEQ" with -4 is reported as a sequence file, "a.xyz" with -4
// as an unsupported extension.
QString KuiSeqNodeImportData::failureMessage(const QString& path, int result)
{
    QString reason;
    switch (result) {
    case -6:
        reason = QStringLiteral(". The file is invalid");
        break;
    case -7:
        reason = QStringLiteral(". The file is already loaded");
        break;
    case -4:
        // File > Open opens a sequence file as a sequence, so its extension is known; it is
        // no data, which is what the user must learn here.
        reason = path.endsWith(QLatin1String(".seq"), Qt::CaseInsensitive)
                     ? QStringLiteral(". A sequence file cannot be imported as data")
                     : QStringLiteral(". The file extension is not supported");
        break;
    case -5:
        reason = QStringLiteral(". The file/path contains unsupported HDF characters");
        break;
    // Also takes the -1 that slotExecute sets when there is no dispatcher.
    default:
        reason = QStringLiteral(" an unexpected failure happend");
        break;
    }
    return QStringLiteral("Cannot import ") + path + reason;
}

void KuiSeqNodeImportData::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    const KuiSeqEntry* file = getPropertyEntry(seqImportPathTag);
    if (file == nullptr) {
        finish(KExecState::Error, missingParametersMessage);
        return;
    }
    // Set before importFile, so that Running cannot overwrite a state reported once the import is
    // under way.
    setNodeState(KExecState::Running, 0.0);
    // Resolved once, so that an error names the same path that was tried.
    const QString path = file->getValue().toString();
    KuiProcessorWorker* worker = dispatcher();
    const int result = worker != nullptr ? worker->importFile(path, this) : -1;
    // Started: the import front-end reports the end.
    if (result != 0)
        finish(KExecState::Error, failureMessage(path, result));
}
