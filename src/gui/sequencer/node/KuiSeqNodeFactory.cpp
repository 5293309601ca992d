/*
 * Holds one table that ties a node kind to its type string, a system-bound flag and a function
 * that constructs it; the lookups and most creation calls work from its rows. Reading a sequence
 * file goes from the type text to the kind, to a node made with an empty component name, and then
 * to unserialize, which fills it. A created node belongs to the caller, and null reports a
 * refusal. The node edit handler kept here is a separate value shared by the whole program.
 */
#include "KuiSeqNodeFactory.h"

#include "KuiSeqNode.h"
#include "gui/sequencer/node/processing/KuiSeqNodeArithmetic.h"
#include "gui/sequencer/node/data/KuiSeqNodeCreateNewGraph.h"
#include "gui/sequencer/node/flow/KuiSeqNodeDelay.h"
#include "gui/sequencer/node/data/KuiSeqNodeExportCube.h"
#include "gui/sequencer/node/data/KuiSeqNodeExportGraph.h"
#include "gui/sequencer/node/data/KuiSeqNodeExportImage.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeFilterPowerMeterAcq.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeFilterScan.h"
#include "gui/sequencer/node/flow/KuiSeqNodeFor.h"
#include "gui/sequencer/node/flow/KuiSeqNodeForEnd.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerAcqNoStep.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerAcqStaticWheel.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerAcqStep.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerAcqStepRaman.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerFocusAcq.h"
#include "gui/sequencer/node/data/KuiSeqNodeImportData.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeMhrcAcqNoStep.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeMhrcAcqStep.h"
#include "gui/sequencer/node/flow/KuiSeqNodeOpInstr.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeOpticSpectrumAnalyzerAcq.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodePowerMeterTemporalAcq.h"
#include "gui/sequencer/node/processing/KuiSeqNodeRectify.h"
#include "gui/sequencer/node/processing/KuiSeqNodeRegister.h"
#include "gui/sequencer/node/processing/KuiSeqNodeRemoveDark.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeSpectrometerAcq.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeSpectrometerXYAcq.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeSpectrometerXYMultipointAAcq.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeSpectrometerXYMultipointBAcq.h"
#include "gui/sequencer/node/data/KuiSeqNodeUnloadData.h"
#include "gui/sequencer/node/flow/KuiSeqNodeVarEdit.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeCameraPropertyAcq.h"
#include "gui/sequencer/node/system/KuiSeqNodeSendSignalGavanometer.h"
#include "gui/sequencer/node/system/KuiSeqNodeSystemSetup.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeVideoAcq.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeVideoVarAcq.h"
#include "gui/sequencer/node/system/KuiSeqNodeWaitSignalGavanometer.h"
#include "description/KcDataConverter.h"
#include "operation/KcOperation.h"
#include "util/KLog.h"

#include <QHash>

namespace {

// The two type failures of reading a node are logged as the node unit's, with fixed lines,
// whatever the layout of the sources, so that log readers that match them keep working.
constexpr char seqNodeFactoryTypeUnit[] = "gui/sequencer/node/KuiSeqNode";
constexpr int seqNodeFactoryTypeCountLine = 365;
constexpr int seqNodeFactoryTypeStringLine = 372;

void seqNodeFactoryLogType(const QString& message, int line)
{
    // sizeof counts the closing null as well, so one is taken off: the array has 30 bytes and 29
    // is passed. This works because the unit is an array; with a pointer, sizeof would give the
    // pointer's size.
    KLog::logFailure(1, message, line, seqNodeFactoryTypeUnit, int(sizeof seqNodeFactoryTypeUnit) - 1);
}

// Builds a node of a kind: the sequencer and, for the system-bound kinds, the component name.
using SeqNodeMaker = KuiSeqNode* (*)(IKuiSequencer*, const QString&);

// Gives constructors that take just the sequencer the common SeqNodeMaker signature; the component
// name is dropped.
template <typename Node>
KuiSeqNode* seqNodeMake(IKuiSequencer* sequencer, const QString&)
{
    return new Node(sequencer);
}

// Passes the component name on. It is empty when the call comes through createNode, so these
// constructors must accept an empty name.
template <typename Node>
KuiSeqNode* seqNodeMakeForComponent(IKuiSequencer* sequencer, const QString& componentName)
{
    return new Node(sequencer, componentName);
}

// One row of the table. The fields are filled by position in seqNodeKinds, so their order here and
// there must agree.
struct SeqNodeKindRow {
    t_NodeType type;
    // Both the text typeToString gives and the key stringToType looks up, matched exactly and with
    // case. Changing one makes files that hold the old text unreadable.
    const char* typeString;
    // Decides whether createSystemNode accepts the kind; createNode does not look at it.
    // SystemSetup has it false although its maker passes a component name, so createSystemNode
    // refuses that kind.
    bool systemBound;
    SeqNodeMaker make; // null: the kind is not built in this program
};

// Every kind has a type string, so every sequence that can be saved can be read back (the two
// galvanometer signal kinds included). Kind 14 does not exist.
const SeqNodeKindRow seqNodeKinds[] = {
    {KNodeType::ImagerAcqStep, "ImagerHyperAcq", true, &seqNodeMakeForComponent<KuiSeqNodeImagerAcqStep>},
    {KNodeType::ImagerAcqNoStep, "ImagerHyperAcqFast", true, &seqNodeMakeForComponent<KuiSeqNodeImagerAcqNoStep>},
    {KNodeType::MhrcAcqStep, "MhrcStepAcq", true, &seqNodeMakeForComponent<KuiSeqNodeMhrcAcqStep>},
    {KNodeType::MhrcAcqNoStep, "MhrcNoStepAcq", true, &seqNodeMakeForComponent<KuiSeqNodeMhrcAcqNoStep>},
    {KNodeType::ImagerAcqStepRaman, "ImagerHyperAcqRaman", true,
     &seqNodeMakeForComponent<KuiSeqNodeImagerAcqStepRaman>},
    {KNodeType::ImagerAcqStaticWheel, "ImagerStaticWheelAcq", true, &seqNodeMakeForComponent<KuiSeqNodeImagerAcqStaticWheel>},
    {KNodeType::ImagerFocusAcq, "ImagerFocusAcq", true, &seqNodeMakeForComponent<KuiSeqNodeImagerFocusAcq>},
    {KNodeType::VideoAcq, "CameraVideoAcq", true, &seqNodeMakeForComponent<KuiSeqNodeVideoAcq>},
    {KNodeType::VideoVarAcq, "CameraVideoVarAcq", true, &seqNodeMakeForComponent<KuiSeqNodeVideoVarAcq>},
    {KNodeType::SpectrometerAcq, "SpectrometerAcq", true, &seqNodeMakeForComponent<KuiSeqNodeSpectrometerAcq>},
    {KNodeType::SpectrometerXYAcq, "SpectrometerXYAcq", true,
     &seqNodeMakeForComponent<KuiSeqNodeSpectrometerXYAcq>},
    {KNodeType::SpectrometerXYMultipointAAcq, "SpectrometerXYMultipointAAcq", true,
     &seqNodeMakeForComponent<KuiSeqNodeSpectrometerXYMultipointAAcq>},
    {KNodeType::SpectrometerXYMultipointBAcq, "SpectrometerXYMultipointBAcq", true,
     &seqNodeMakeForComponent<KuiSeqNodeSpectrometerXYMultipointBAcq>},
    {KNodeType::ImportData, "ImportData", false, &seqNodeMake<KuiSeqNodeImportData>},
    {KNodeType::ExportCube, "ExportCube", false, &seqNodeMake<KuiSeqNodeExportCube>},
    {KNodeType::ExportImage, "ExportImage", false, &seqNodeMake<KuiSeqNodeExportImage>},
    {KNodeType::ExportGraph, "ExportGraph", false, &seqNodeMake<KuiSeqNodeExportGraph>},
    {KNodeType::CreateNewGraph, "CreateNewGraph", false, &seqNodeMake<KuiSeqNodeCreateNewGraph>},
    {KNodeType::UnloadData, "UnloadData", false, &seqNodeMake<KuiSeqNodeUnloadData>},
    {KNodeType::Delay, "Delay", false, &seqNodeMake<KuiSeqNodeDelay>},
    {KNodeType::OpInstr, "Instructions", false, &seqNodeMake<KuiSeqNodeOpInstr>},
    {KNodeType::VarEdit, "VariableEdition", false, &seqNodeMake<KuiSeqNodeVarEdit>},
    {KNodeType::For, "For", false, &seqNodeMake<KuiSeqNodeFor>},
    {KNodeType::ForEnd, "EndFor", false, &seqNodeMake<KuiSeqNodeForEnd>},
    {KNodeType::Rectify, "Rectify", false, &seqNodeMake<KuiSeqNodeRectify>},
    {KNodeType::Register, "Register", false, &seqNodeMake<KuiSeqNodeRegister>},
    {KNodeType::RemoveDark, "RemoveDark", false, &seqNodeMake<KuiSeqNodeRemoveDark>},
    {KNodeType::Arithmetic, "Arithmetic", false, &seqNodeMake<KuiSeqNodeArithmetic>},
    {KNodeType::SystemSetup, "SystemSetup", false, &seqNodeMakeForComponent<KuiSeqNodeSystemSetup>},
    {KNodeType::OpticSpectrumAnalyzerAcq, "OsaAcq", true,
     &seqNodeMakeForComponent<KuiSeqNodeOpticSpectrumAnalyzerAcq>},
    {KNodeType::FilterPowerMeterAcq, "FilterPowerMeterAcq", true,
     &seqNodeMakeForComponent<KuiSeqNodeFilterPowerMeterAcq>},
    {KNodeType::FilterScan, "FilterScan", true,
     &seqNodeMakeForComponent<KuiSeqNodeFilterScan>},
    {KNodeType::WaitSignalGalvanometer, "WaitSignalGalvanometer", true,
     &seqNodeMakeForComponent<KuiSeqNodeWaitSignalGavanometer>},
    {KNodeType::SendSignalGalvanometer, "SendSignalGalvanometer", true,
     &seqNodeMakeForComponent<KuiSeqNodeSendSignalGavanometer>},
    {KNodeType::PowerMeterTemporalAcq, "PowerMeterTemporalAcq", true,
     &seqNodeMakeForComponent<KuiSeqNodePowerMeterTemporalAcq>},
    {KNodeType::CameraPropertyAcq, "CameraPropertiesAcq", true,
     &seqNodeMakeForComponent<KuiSeqNodeCameraPropertyAcq>},
};

// A linear search in which the first matching row wins. The pointer leads into the constant table,
// so it stays valid and must not be deleted; null means the kind has no row.
const SeqNodeKindRow* seqNodeKindRow(t_NodeType type)
{
    for (const SeqNodeKindRow& row : seqNodeKinds) {
        if (row.type == type)
            return &row;
    }
    return nullptr;
}

// The reverse index, from type string to kind, built from the table on the first call and kept
// from then on. A row added to the table is therefore found here without further work.
const QHash<QString, t_NodeType>& seqNodeTypeStrings()
{
    static const QHash<QString, t_NodeType> table = []() {
        QHash<QString, t_NodeType> map;
        // Type strings must differ from row to row: insert replaces an existing key, so of two
        // equal strings the later row would win and the earlier kind could not be read back.
        for (const SeqNodeKindRow& row : seqNodeKinds)
            map.insert(QLatin1String(row.typeString), row.type);
        return map;
    }();
    return table;
}

// The one handler of the program, empty until setEditHandler is called. It is returned by
// reference so that the setter can assign to it.
KuiSeqNodeEditHandler& seqNodeEditHandler()
{
    static KuiSeqNodeEditHandler handler;
    return handler;
}

// The row's node, or null (logged) when the kind is not built.
KuiSeqNode* seqNodeBuild(const SeqNodeKindRow* row, IKuiSequencer* sequencer, const QString& componentName)
{
    // An unknown kind gives null without a log line; the message below is for a kind that has a
    // row but no maker.
    if (row == nullptr)
        return nullptr;
    if (row->make == nullptr) {
        KLOG_FAILURE(QStringLiteral("Sequencer node kind %1 (%2) is not available in this program")
                         .arg(row->type)
                         .arg(QLatin1String(row->typeString)));
        return nullptr;
    }
    // The maker returns a node made with new, which the caller then owns.
    return row->make(sequencer, componentName);
}

} // namespace

// Works for system-bound kinds too, with an empty component name. createFromXml relies on this,
// since it has to make the node before it can read its fields.
KuiSeqNode* KuiSeqNodeFactory::createNode(IKuiSequencer* sequencer, t_NodeType type)
{
    return seqNodeBuild(seqNodeKindRow(type), sequencer, QString());
}

KuiSeqNode* KuiSeqNodeFactory::createSystemNode(IKuiSequencer* sequencer, t_NodeType type,
                                                const QString& componentName)
{
    const SeqNodeKindRow* row = seqNodeKindRow(type);
    // A kind that needs no component is refused here without a log line: Delay gives null, while
    // SpectrometerAcq is built with the given name.
    if (row == nullptr || !row->systemBound)
        return nullptr;
    return seqNodeBuild(row, sequencer, componentName);
}

// Goes round the table, because the makers have no parameter for an operation. It uses the
// three-argument constructor, and the caller owns the result.
KuiSeqNode* KuiSeqNodeFactory::createSystemSetupNode(IKuiSequencer* sequencer, const QString& componentName,
                                                     const KcOperation& operation)
{
    return new KuiSeqNodeSystemSetup(sequencer, componentName, operation);
}

KuiSeqNode* KuiSeqNodeFactory::createFromXml(IKuiSequencer* sequencer, const QDomElement& element)
{
    // elementsByTagName searches the descendants at any depth, so the whole element must contain
    // exactly one "Type"; none, or a second one nested deeper, makes the read fail.
    const QDomNodeList types = element.elementsByTagName(QStringLiteral("Type"));
    if (types.size() != 1) {
        seqNodeFactoryLogType(QStringLiteral("Failure to retrieve node type"), seqNodeFactoryTypeCountLine);
        return nullptr;
    }
    const QString text = KcDataConverter::fieldText(types.at(0));
    bool known = false;
    // The flag carries the verdict, because the 0 returned for an unknown string is not checked as
    // a kind of its own.
    const t_NodeType type = stringToType(text, &known);
    if (!known) {
        seqNodeFactoryLogType(QStringLiteral("Invalid node type string: ") + text, seqNodeFactoryTypeStringLine);
        return nullptr;
    }
    KuiSeqNode* node = createNode(sequencer, type);
    // No message is added here: seqNodeBuild has already logged a kind without a maker.
    if (node == nullptr)
        return nullptr;
    // Any result but 0 is a failure. The node is then deleted here, where its sole pointer is
    // held, so a half-read node does not reach the caller.
    if (node->unserialize(element) != 0) {
        KLOG_FAILURE(QStringLiteral("Sequencer node (%1): its fields cannot be read").arg(text));
        delete node;
        return nullptr;
    }
    return node;
}

QString KuiSeqNodeFactory::typeToString(t_NodeType type)
{
    // A kind without a row gives an empty string.
    const SeqNodeKindRow* row = seqNodeKindRow(type);
    return row != nullptr ? QLatin1String(row->typeString) : QString();
}

// Text "EndFor" gives KNodeType::ForEnd with ok true; "endfor" gives 0 with ok false. A caller
// that passes no ok cannot tell an unknown text except by that 0.
t_NodeType KuiSeqNodeFactory::stringToType(const QString& text, bool* ok)
{
    const auto& table = seqNodeTypeStrings();
    const auto found = table.constFind(text);
    if (ok != nullptr)
        *ok = found != table.constEnd();
    return found != table.constEnd() ? found.value() : 0;
}

bool KuiSeqNodeFactory::isSystemBound(t_NodeType type)
{
    // An unknown kind counts as not bound, the same answer as for a known kind that needs no
    // component.
    const SeqNodeKindRow* row = seqNodeKindRow(type);
    return row != nullptr && row->systemBound;
}

bool KuiSeqNodeFactory::isAvailable(t_NodeType type)
{
    const SeqNodeKindRow* row = seqNodeKindRow(type);
    // False both for a kind without a row and for a row without a maker. KuiSeqNodeRequest uses
    // the answer to decide whether a request can be meant for a sequence.
    return row != nullptr && row->make != nullptr;
}

void KuiSeqNodeFactory::setEditHandler(KuiSeqNodeEditHandler handler)
{
    // Replaces the handler for the whole program; passing an empty function removes it again.
    seqNodeEditHandler() = std::move(handler);
}

KuiSeqNodeEditHandler KuiSeqNodeFactory::editHandler()
{
    // Returns a copy, so a caller can go on running its handler even if another one is set
    // meanwhile.
    return seqNodeEditHandler();
}
