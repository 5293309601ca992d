/*
 * Holds the table of the trials' kinds of work and gives each its command and its answers. The
 * predicates and kindSize derive from a row's action and file, and then the paths part:
 * startProcessing calls a menu slot, while writeNodeSequence builds a node, fills it with
 * setNodeEntries and writes it as a sequence file. fillDialog answers the dialogs that a command
 * opens, finding fields by object name or class. The kind's name links the two tables and
 * fillDialog, so a kind must be renamed in all of them at once.
 */
#include "memory_trials_kinds.h"

#include "memory_trials_data.h"

#include "gui/processors/KuiPixelTypeChoice.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/processors/cube/KuiGaussianFilterDialog.h"
#include "gui/processors/cube/KuiProcCubeNormalizationDialog.h"
#include "gui/sequencer/IKuiSequencer.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"

#include <QComboBox>
#include <QDialog>
#include <QDir>
#include <QFileInfo>
#include <QLineEdit>
#include <QRadioButton>

#include <memory>

namespace trials {

namespace {

const char* const kStepped = "Hyperspectral acquisition";
const char* const kFast = "Fast Hyperspectral acquisition";

// Rows are filled by position: name, action, reference, darks, hiddenLevel, node, acquisition,
// file. So "concatenation" asks for a second cube and the hidden level, but no darks; a field
// added in the middle of Kind would shift the values of each row. A Process kind also needs a row
// of the same name in commands, or startProcessing returns false for it.
const Kind kinds[] = {
    {"gaussian", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"pseudo-normalization", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"normalization", Action::Process, true, true, false, nullptr, nullptr, nullptr},
    {"binary-constant", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"binary-cube", Action::Process, true, false, false, nullptr, nullptr, nullptr},
    {"concatenation", Action::Process, true, false, true, nullptr, nullptr, nullptr},
    {"unary", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"duplicate", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"crop-binning", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"rotate90", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"flip", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"synthesis-min", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"synthesis-median", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"synthesis-mean", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"rectification", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"registration", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"registration-auto", Action::Process, false, false, false, nullptr, nullptr, nullptr},
    {"node-arithmetic", Action::Node, false, false, false, "Arithmetic", nullptr, nullptr},
    {"node-register", Action::Node, false, false, false, "Register", nullptr, nullptr},
    // The shipped simulated imager connected from the System menu; its camera's detector is
    // 640 x 512, the planes spread evenly over 450 to 750 nm.
    {"acq-node-arithmetic", Action::AcquireThenNode, false, false, false, "Arithmetic", kStepped, nullptr},
    // The acquisitions alone: the stepped one (a plane per filter setting) and the fast one (the
    // filter sweeps while the camera streams).
    {"acq-stepped", Action::Acquire, false, false, false, nullptr, kStepped, nullptr},
    {"acq-fast", Action::Acquire, false, false, false, nullptr, kFast, nullptr},
    // A cube file opened through File > Open.
    {"open-h5", Action::Open, false, false, false, nullptr, nullptr, "h5"},
    {"open-fits-gz", Action::Open, false, false, false, nullptr, nullptr, "fits-gzip"},
};

// The menu commands of the processing kinds.
struct Command {
    const char* kind;
    void (KuiProcessorWorker::*slot)();
};

// The kinds "binary-constant", "binary-cube" and "concatenation" share one slot; what sets them
// apart is how fillDialog answers, by Options::kind.
const Command commands[] = {
    {"gaussian", &KuiProcessorWorker::slotGaussianFilter},
    {"pseudo-normalization", &KuiProcessorWorker::slotPseudoNormFilter},
    {"normalization", &KuiProcessorWorker::slotCubeNormalization},
    {"binary-constant", &KuiProcessorWorker::slotBinaryOperators},
    {"binary-cube", &KuiProcessorWorker::slotBinaryOperators},
    {"concatenation", &KuiProcessorWorker::slotBinaryOperators},
    {"unary", &KuiProcessorWorker::slotUnaryOperators},
    {"duplicate", &KuiProcessorWorker::slotDuplicate},
    {"crop-binning", &KuiProcessorWorker::slotCubeImgCrop},
    {"rotate90", &KuiProcessorWorker::slotCubeRotate90},
    {"flip", &KuiProcessorWorker::slotCubeFlipH},
    {"synthesis-min", &KuiProcessorWorker::slotCubeMinimumImage},
    {"synthesis-median", &KuiProcessorWorker::slotCubeMedianImage},
    {"synthesis-mean", &KuiProcessorWorker::slotCubeMeanImage},
    {"rectification", &KuiProcessorWorker::slotCubeRectification},
    {"registration", &KuiProcessorWorker::slotCubeRegistration},
    {"registration-auto", &KuiProcessorWorker::slotCubeRegistrationAuto},
};

// The node sequence's variables: none.
class NodeBuilder : public IKuiSequencer
{
public:
    const QList<KuiSeqVar>& variables() const override { return vars; }
    QList<KuiSeqVar> vars;
};

// Looks for the item by its data, here a window's id, and not by its text. A missing combo or an
// id that isn't listed leaves the selection as it was.
void chooseData(QComboBox* combo, int id)
{
    if (!combo)
        return;
    const int index = combo->findData(id);
    if (index >= 0)
        combo->setCurrentIndex(index);
}

} // namespace

const Kind* kindsBegin()
{
    return std::begin(kinds);
}

const Kind* kindsEnd()
{
    return std::end(kinds);
}

const Kind* findKind(const QString& name)
{
    return findNamed(kinds, name);
}

bool connectsImager(const Kind& kind)
{
    return kind.action == Action::Acquire || kind.action == Action::AcquireThenNode;
}

bool roomTrial(const Kind& kind)
{
    return kind.action == Action::Acquire || kind.action == Action::Open;
}

qint64 kindSize(const Kind& kind, const Options& o)
{
    if (!roomTrial(kind))
        return -1;
    // The FITS file is measured on disk and must have been written first: QFileInfo gives 0 for a
    // missing file. The pointer is tested before the comparison because file is null for the kinds
    // that open nothing.
    if (kind.file && QLatin1String(kind.file) == QLatin1String("fits-gzip"))
        return QFileInfo(fitsFile(o)).size();
    // 100 planes of 640 x 512 give 65,536,000 bytes. The first factor is widened so that the
    // product is computed in 64 bits.
    return qint64(o.planes) * o.width * o.height * qint64(sizeof(quint16));
}

bool startProcessing(KuiProcessorWorker* dispatcher, const QString& kind)
{
    for (const Command& command : commands) {
        if (kind == QLatin1String(command.kind)) {
            (dispatcher->*command.slot)();
            return true;
        }
    }
    return false;
}

void setNodeEntries(KuiSeqNode* node, bool arithmetic, const QString& cube, int outputType)
{
    // An entry that is missing or of another class makes the cast null and is skipped without a
    // word; the node then keeps the value it had.
    const auto setChoice = [&](const QString& tag, int index) {
        if (auto* choice = dynamic_cast<KuiSeqEntryChoice*>(node->getPropertyEntry(tag)))
            choice->setCurrentIndex(index);
    };
    const auto setRef = [&](const QString& tag, const QString& choiceText) {
        if (auto* reference = dynamic_cast<KuiSeqEntryDataRef*>(node->getPropertyEntry(tag))) {
            // The choice is changed on a local copy, so it takes effect only with setChoiceEntry.
            KuiSeqEntryChoice choices = reference->getChoiceEntry();
            choices.setCurrentChoice(choiceText);
            reference->setChoiceEntry(choices);
            reference->setIndexInput(QStringLiteral("0"));
        }
    };
    if (arithmetic) {
        setRef(QStringLiteral("FirstOperand"), cube);
        // A position in the entry's list, so a change to the order of the operators would change
        // the operation tried.
        setChoice(QStringLiteral("Operator"), 2); // Multiply
        setChoice(QStringLiteral("SecondType"), 0); // a constant
        if (KuiSeqEntry* constant = node->getPropertyEntry(QStringLiteral("SecondConstant")))
            constant->setInputText(QStringLiteral("2"));
        if (outputType >= 0)
            setChoice(QStringLiteral("OutputType"), outputType);
    } else {
        setRef(QStringLiteral("DataToRegister"), cube);
    }
    node->updateDescription();
}

QString writeNodeSequence(const Options& o, const Kind& kind, QString* error)
{
    // Declared before the node, which is created with its address, so that it is destroyed after
    // the node.
    NodeBuilder builder;
    // Any name but "Arithmetic", null included, leads to a Register node, so the kind passed must
    // be one that has a node.
    const bool arithmetic = QLatin1String(kind.node) == QLatin1String("Arithmetic");
    std::unique_ptr<KuiSeqNode> node(
        KuiSeqNode::createNode(&builder, arithmetic ? KNodeType::Arithmetic : KNodeType::Register));
    if (!node) {
        *error = "no such node";
        return QString();
    }
    setNodeEntries(node.get(), arithmetic, QStringLiteral("First Cube"), o.outputType);
    QByteArray bytes;
    if (KuiSeqFile::serialize({}, {node.get()}, bytes) != 0) {
        *error = "the sequence could not be written";
        return QString();
    }
    const QString path = QDir(o.dataDir).filePath(QStringLiteral("trial_%1.seq").arg(kind.name));
    if (KuiSeqFile::writeFile(path, bytes, error) != 0)
        return QString();
    return path;
}

// Each dialog passes through the same steps, and those whose combo, class or object name isn't
// found do nothing; so one function serves the connection and the processing dialogs alike. The
// steps only set fields: accepting the dialog is left to the caller.
void fillDialog(QDialog* dialog, const Options& o, int referenceId)
{
    if (!dialog)
        return;
    // Connect's system selection: the simulated imager.
    for (QComboBox* combo : dialog->findChildren<QComboBox*>())
        for (int i = 0; i < combo->count(); ++i)
            if (combo->itemText(i).endsWith(QLatin1String("SimulatedImager")))
                combo->setCurrentIndex(i);
    // The type is chosen by its text, so the order of the types in the dialog's combo doesn't
    // matter. A negative type leaves the dialog's own choice.
    if (o.outputType >= 0)
        if (auto* type = dialog->findChild<QComboBox*>(QStringLiteral("cB_OutputType")))
            type->setCurrentText(KuiPixelTypeChoice::names().value(o.outputType));
    if (auto* form = qobject_cast<KuiProcCubeNormalizationDialog*>(dialog))
        chooseData(form->cB_ReferenceFlatField, referenceId);
    // A larger mask makes the same result's memory take longer: a work started beside it
    // finds it running.
    if (auto* smoothing = qobject_cast<KuiGaussianFilterDialog*>(dialog))
        if (o.maskSize > 0)
            smoothing->setMaskSize(o.maskSize);
    if (dialog->objectName() != QLatin1String("CubeArithmeticDialog"))
        return;
    auto* operation = dialog->findChild<QComboBox*>(QStringLiteral("cbOperator"));
    // With a constant, "rbValue" is checked and the number goes into "leValue"; the other kinds
    // check "rbCube" and pick the second cube by its window id.
    if (o.kind == QLatin1String("binary-constant")) {
        if (operation)
            operation->setCurrentIndex(2); // Multiply
        if (auto* value = dialog->findChild<QRadioButton*>(QStringLiteral("rbValue")))
            value->setChecked(true);
        if (auto* constant = dialog->findChild<QLineEdit*>(QStringLiteral("leValue")))
            constant->setText(QStringLiteral("2"));
    } else {
        // 12 and 1 are positions in cbOperator and depend on the order of its items; 12 is for
        // concatenation, 1 for any other kind that reaches this branch.
        if (operation)
            operation->setCurrentIndex(o.kind == QLatin1String("concatenation") ? 12 : 1);
        if (auto* cube = dialog->findChild<QRadioButton*>(QStringLiteral("rbCube")))
            cube->setChecked(true);
        chooseData(dialog->findChild<QComboBox*>(QStringLiteral("cB_CubeB")), referenceId);
    }
}

} // namespace trials
