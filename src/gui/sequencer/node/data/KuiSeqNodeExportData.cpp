/*
 * Shared machinery of the export steps: a derived class passes its reference type and its list of
 * extensions, and the three properties, the description and the run are built here. A run checks
 * the entries, matches the chosen extension against m_formats and hands the reference, the folder
 * and the extension to the dispatcher's worker together with this node. When the worker accepts
 * the job, slotExecute returns without finishing, and the node stays open until the end is
 * reported to it.
 */
#include "KuiSeqNodeExportData.h"

#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/sequencer/node/entry/KuiSeqEntryString.h"
#include "gui/processors/KuiProcessorWorker.h"

namespace {
const QString seqExportDataTag = QStringLiteral("DataToExport");
const QString seqExportTypeTag = QStringLiteral("DataType");
const QString seqExportFolderTag = QStringLiteral("FolderPath");
}

KuiSeqNodeExportData::KuiSeqNodeExportData(IKuiSequencer* sequencer, t_NodeType type, int refType,
                                           const QStringList& formats)
    : KuiSeqNodeDataStep(sequencer, type), m_refType(refType), m_formats(formats)
{
    setName(QStringLiteral("Set File To Export"));
    setIcon(QStringLiteral(":/opDataManip_Ico"));
    addProperty(t_NodeProperty(seqExportDataTag, QStringLiteral("Data to Export"), QString(), true,
                               new KuiSeqEntryDataRef(sequencer, refType)));
    addProperty(t_NodeProperty(seqExportTypeTag, QStringLiteral("File Type"), QString(), true,
                               new KuiSeqEntryChoice(sequencer, formats, 0)));
    auto* folder = new KuiSeqEntryString(sequencer);
    folder->setStringType(KuiSeqEntryString::Folder);
    addProperty(t_NodeProperty(seqExportFolderTag, QStringLiteral("Directory"), QString(), true, folder));
    // Comes last, because updateDescription gives up while one of the three properties is missing.
    updateDescription();
}

// The format list is kept by a copy as well, so that a duplicated node checks its file type
// like its original.
KuiSeqNodeExportData::KuiSeqNodeExportData(const KuiSeqNodeExportData& other)
    : KuiSeqNodeDataStep(other), m_refType(other.m_refType), m_formats(other.m_formats)
{
}

KuiSeqNodeExportData::~KuiSeqNodeExportData() = default;

void KuiSeqNodeExportData::updateDescription()
{
    const KuiSeqEntryDataRef* data = dataRefEntry(seqExportDataTag);
    const KuiSeqEntry* format = getPropertyEntry(seqExportTypeTag);
    const KuiSeqEntry* folder = getPropertyEntry(seqExportFolderTag);
    if (data == nullptr || format == nullptr || folder == nullptr)
        return;
    // The multi-argument arg() fills all markers in one pass, so a "%1" inside a folder path stays
    // plain text; chained calls would substitute into it. Folder and file type are shown as
    // entered, so a reference appears as "$name".
    setDescription(QStringLiteral("Export: %1 To: { %2 } ( %3 )")
                       .arg(referenceText(*data), folder->getInputText(), format->getInputText()));
}

bool KuiSeqNodeExportData::hasRequiredProperties() const
{
    return hasEntries({seqExportDataTag, seqExportTypeTag, seqExportFolderTag});
}

void KuiSeqNodeExportData::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    const KuiSeqEntryDataRef* data = dataRefEntry(seqExportDataTag);
    const auto* format = dynamic_cast<const KuiSeqEntryChoice*>(getPropertyEntry(seqExportTypeTag));
    const auto* folder = dynamic_cast<const KuiSeqEntryString*>(getPropertyEntry(seqExportFolderTag));
    if (data == nullptr || format == nullptr || folder == nullptr) {
        finish(KExecState::Error, missingParametersMessage);
        return;
    }
    const QString extension = format->getValue().toString();
    // Whole extensions are compared without regard to case: "H5" passes for "h5" and goes on to
    // the worker as written.
    if (!m_formats.contains(extension, Qt::CaseInsensitive)) {
        finish(KExecState::Error, QStringLiteral("Cannot export data, the file type '%1' is not supported")
                                      .arg(extension));
        return;
    }
    const KuiSeqEntryDataRef::t_refInfo reference = data->getRefInfo();
    KuiProcessorWorker* worker = dispatcher();
    // A missing dispatcher becomes -2, which is neither 0 (started) nor -1 (missing data), so it
    // ends in the general failure message below.
    const int result = worker != nullptr ? worker->exportData(reference.index, reference.type,
                                                              folder->getValue().toString(), extension, this)
                                         : -2;
    // Started: the export front-end reports the end.
    if (result == -1)
        finish(KExecState::Error, QStringLiteral("Cannot export data, missing data"));
    else if (result != 0)
        finish(KExecState::Error, QStringLiteral("Cannot export data an unexpected failure happend"));
}
