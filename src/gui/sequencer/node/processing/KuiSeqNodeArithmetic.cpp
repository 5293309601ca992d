/*
 * Combines a first data operand with a constant, an image, a spectrum or a cube, using a chosen
 * operator and output pixel type. The settings live in property entries, and the second-type entry
 * decides which of the second-operand entries counts; the description, the validity check, the
 * dialog and the run each branch on it. A run checks the entries, sets the node to Running and
 * passes indexes and codes to the processing worker, whose return value tells only whether the
 * work started. A spectrum is held as a text naming a curve in an open graph window, and that text
 * is looked up again at each run.
 */
#include "KuiSeqNodeArithmetic.h"

#include "KuiSeqNodeArithmeticDialog.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/sequencer/node/entry/KuiSeqEntryNum.h"
#include "gui/sequencer/node/entry/KuiSeqEntryWidget.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/processors/KuiOutputTypes.h"
#include "gui/processors/KuiProcessorWorker.h"

#include <QFrame>

#include <iterator>

namespace {
// The constructor joins each of these with an entry; the rest of the file uses only their tags, to
// find that entry again.
const t_NodeProperty seqArithOperator(QStringLiteral("Operator"), QStringLiteral("Operator"));
const t_NodeProperty seqArithFirst(QStringLiteral("FirstOperand"), QStringLiteral("First Operand"));
const t_NodeProperty seqArithSecondType(QStringLiteral("SecondType"), QStringLiteral("Second Operand Type"));
const t_NodeProperty seqArithConstant(QStringLiteral("SecondConstant"), QStringLiteral("Constant Value"));
const t_NodeProperty seqArithImage(QStringLiteral("SecondImage"), QStringLiteral("Image"));
const t_NodeProperty seqArithSpectrum(QStringLiteral("SecondSpectrum"), QStringLiteral("Spectrum"));
const t_NodeProperty seqArithCube(QStringLiteral("SecondCube"), QStringLiteral("Cube"));
const t_NodeProperty seqArithCubeMatch(QStringLiteral("SecondCubeMatch"), QStringLiteral("Match images by"));
const t_NodeProperty seqArithOutputType(QStringLiteral("OutputType"), QStringLiteral("Output Type"));

// Operator choice texts and description symbols, by operator code.
const char* const seqArithOperatorTexts[KuiSeqNodeArithmetic::operatorCount] = {
    "Add", "Subtract", "Multiply", "Divide", "Power", "Min", "Max", "Average", "Distance",
    "< (if A<B output=1, else 0)", "> (if A>B output=1, else 0)", "Equal (if A=B output=1, else 0)"};
// Must keep the order of seqArithOperatorTexts: code 3 is "Divide" there and "/" here. A new
// operator needs a line at the same position in both lists.
const char* const seqArithOperatorSymbols[KuiSeqNodeArithmetic::operatorCount] = {
    "+", "-", "*", "/", "^", "Min", "Max", "Average", "Distance", "<", ">", "="};

// Plane-matching keys of a cube operand, by the index of the matching choice.
const char* const seqArithMatchKeys[] = {"Index", "Wavelength", "TimeExposure"};

// The pixel type code of 32-bit floating point, the default output.
constexpr int seqArithFloatOutput = 2;

// The position of a text in the list is its operator code: slotExecute() passes the index of the
// current choice to the worker unchanged, so reordering the texts would change which operation
// runs.
QStringList seqArithOperatorChoices()
{
    QStringList choices;
    for (const char* text : seqArithOperatorTexts)
        choices << QLatin1String(text);
    return choices;
}
}

KuiSeqNodeArithmetic::KuiSeqNodeArithmetic(IKuiSequencer* sequencer)
    : KuiSeqNodeDataStep(sequencer, KNodeType::Arithmetic)
{
    setName(QStringLiteral("Binary Operators"));
    setIcon(QStringLiteral(":/opProcessing_Ico"));
    // Index 1 preselects "Subtract".
    addProperty(t_NodeProperty(seqArithOperator, new KuiSeqEntryChoice(sequencer, seqArithOperatorChoices(), 1)));
    addProperty(t_NodeProperty(seqArithFirst, new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::AllRef)));
    // The order of these texts has to match the second-type codes of the dialog class, because the
    // index of the choice is compared with them. updateValidity() compares the texts themselves,
    // so a reworded one must be changed there too.
    addProperty(t_NodeProperty(
        seqArithSecondType,
        new KuiSeqEntryChoice(sequencer,
                              {QStringLiteral("Constant Value"), QStringLiteral("Image"), QStringLiteral("Spectrum"),
                               QStringLiteral("Cube")},
                              KuiSeqNodeArithmeticDialog::SecondImage)));
    addProperty(t_NodeProperty(seqArithConstant, new KuiSeqEntryNum(sequencer)));
    addProperty(t_NodeProperty(seqArithImage, new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::ImageRef)));
    // Starts with no choices, since the open plots are known only later; refreshSpectrumChoice()
    // fills the list each time the dialog is opened.
    addProperty(t_NodeProperty(seqArithSpectrum, new KuiSeqEntryChoice(sequencer, QStringList(), 0)));
    addProperty(t_NodeProperty(seqArithCube, new KuiSeqEntryDataRef(sequencer, KuiSeqEntryDataRef::CubeRef)));
    // Paired by position with seqArithMatchKeys: index 2 shows "Exposure time" to the user and
    // sends "TimeExposure" to the worker.
    addProperty(t_NodeProperty(
        seqArithCubeMatch,
        new KuiSeqEntryChoice(
            sequencer, {QStringLiteral("Index"), QStringLiteral("Wavelength"), QStringLiteral("Exposure time")}, 0)));
    addProperty(t_NodeProperty(seqArithOutputType,
                               new KuiSeqEntryChoice(sequencer, outputTypeNames(), seqArithFloatOutput)));
    updateDescription();
}

KuiSeqNodeArithmetic::KuiSeqNodeArithmetic(const KuiSeqNodeArithmetic& other) : KuiSeqNodeDataStep(other)
{
    readyAfterCopy();
}

KuiSeqNodeArithmetic::~KuiSeqNodeArithmetic() = default;

KuiSeqNode* KuiSeqNodeArithmetic::clone() const
{
    return new KuiSeqNodeArithmetic(*this);
}

QString KuiSeqNodeArithmetic::operatorSymbol(int code)
{
    // The index may come from a choice list read from a file, so one outside the table gives "?"
    // instead of reading past its end.
    return code >= 0 && code < operatorCount ? QLatin1String(seqArithOperatorSymbols[code]) : QStringLiteral("?");
}

bool KuiSeqNodeArithmetic::hasRequiredProperties() const
{
    // All entries are asked for, even those the chosen second type does not use, because edit()
    // needs every one of them and gives up when one is missing.
    return hasEntries({seqArithOperator.tag, seqArithFirst.tag, seqArithSecondType.tag, seqArithConstant.tag,
                       seqArithImage.tag, seqArithSpectrum.tag, seqArithCube.tag, seqArithCubeMatch.tag,
                       seqArithOutputType.tag});
}

void KuiSeqNodeArithmetic::updateDescription()
{
    const KuiSeqEntryDataRef* first = dataRefEntry(seqArithFirst.tag);
    const auto* operation = dynamic_cast<const KuiSeqEntryChoice*>(getPropertyEntry(seqArithOperator.tag));
    const auto* secondType = dynamic_cast<const KuiSeqEntryChoice*>(getPropertyEntry(seqArithSecondType.tag));
    // Each early return in this method comes before setDescription(), so a missing entry or an
    // unknown second type leaves the previous description standing rather than half of a new one.
    if (first == nullptr || operation == nullptr || secondType == nullptr)
        return;
    // The form of arg() that takes both texts fills the two places in one pass, so a "%2" inside a
    // reference text is not mistaken for a place. With operator index 3 and a constant typed as
    // 2.5, the finished text ends in "/ 2.5".
    QString text = QStringLiteral("Binary Operators: %1 %2")
                       .arg(referenceText(*first), operatorSymbol(operation->getCurrentIndex()));
    switch (secondType->getCurrentIndex()) {
    case KuiSeqNodeArithmeticDialog::SecondConstant: {
        const auto* constant = dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(seqArithConstant.tag));
        if (constant == nullptr)
            return;
        text += QStringLiteral(" ") + constant->getInputText();
        break;
    }
    case KuiSeqNodeArithmeticDialog::SecondImage: {
        const KuiSeqEntryDataRef* image = dataRefEntry(seqArithImage.tag);
        if (image == nullptr)
            return;
        text += QStringLiteral(" ") + referenceText(*image);
        break;
    }
    case KuiSeqNodeArithmeticDialog::SecondSpectrum:
        text += QStringLiteral(" { Spectrum }");
        break;
    case KuiSeqNodeArithmeticDialog::SecondCube: {
        const KuiSeqEntryDataRef* cube = dataRefEntry(seqArithCube.tag);
        const auto* match = dynamic_cast<const KuiSeqEntryChoice*>(getPropertyEntry(seqArithCubeMatch.tag));
        if (cube == nullptr || match == nullptr)
            return;
        text += QStringLiteral(" %1 (match by %2)").arg(referenceText(*cube), match->getCurrentChoice());
        break;
    }
    default:
        return;
    }
    setDescription(text);
}

void KuiSeqNodeArithmetic::updateValidity()
{
    int state = KExecState::Ready;
    // The first entry that moves the state away from Ready ends the checking: later calls do
    // nothing. An absent entry is passed over and does not by itself make the node Invalid.
    const auto check = [this, &state](const QString& tag) {
        const KuiSeqEntry* entry = getPropertyEntry(tag);
        if (state == KExecState::Ready && entry != nullptr)
            entry->checkVariables(&state);
    };
    check(seqArithOperator.tag);
    check(seqArithFirst.tag);
    const KuiSeqEntry* secondType = getPropertyEntry(seqArithSecondType.tag);
    const QString kind = secondType != nullptr ? secondType->getValue().toString() : QString();
    // Only the entries of the chosen kind are checked, so a variable missing from an unused
    // operand does not block the node. A kind that matches none of the four texts adds no check.
    if (kind == QLatin1String("Constant Value")) {
        check(seqArithConstant.tag);
    } else if (kind == QLatin1String("Image")) {
        check(seqArithImage.tag);
    } else if (kind == QLatin1String("Spectrum")) {
        check(seqArithSpectrum.tag);
    } else if (kind == QLatin1String("Cube")) {
        check(seqArithCube.tag);
        check(seqArithCubeMatch.tag);
    }
    check(seqArithOutputType.tag);
    // Whatever other state the entries reported is folded into Invalid. A node that had finished a
    // run goes back to Ready.
    setState(state == KExecState::Ready ? KExecState::Ready : KExecState::Invalid);
    updateDescription();
}

// Lists each curve of the open graph windows under a readable key, with the window id and the
// curve's position in that window as its value. Two curves with the same title, name and info
// share one key, and the later one replaces the earlier. The pairs hold only while windows and
// curves stay as they are, so callers ask for a new list instead of keeping one.
QMap<QString, QPair<int, int>> KuiSeqNodeArithmetic::plotList(QMap<QString, QIcon>* icons)
{
    QMap<QString, QPair<int, int>> plots;
    KuiDataMgr* manager = dataManager();
    // Without a data manager the list is empty, which a run with a spectrum operand then reports
    // as plot data that doesn't exist.
    if (manager == nullptr)
        return plots;
    for (int id : manager->mdiIdsByType(KObjectType::Graph)) {
        auto* window = qobject_cast<KuiMdiChildGraph*>(manager->mdiChildById(id));
        const KuiGraphContainer* graph = window != nullptr ? window->getGraphContainer() : nullptr;
        if (graph == nullptr)
            continue;
        QString title = window->windowTitle();
        // "[*]" is Qt's placeholder for the modified mark and windowTitle() returns it as written.
        // It is cut off so that the key reads as the user sees the title: "[*]Plot" becomes
        // "Plot".
        if (title.startsWith(QLatin1String("[*]")))
            title = title.mid(3);
        for (int curve = 0; curve < graph->count(); ++curve) {
            const KuiGraphData* data = graph->at(curve);
            const QString key = QStringLiteral("%1: %2 (%3)").arg(title, data->name(), data->info());
            plots.insert(key, qMakePair(id, curve));
            if (icons != nullptr)
                icons->insert(key, data->icon());
        }
    }
    return plots;
}

void KuiSeqNodeArithmetic::refreshSpectrumChoice()
{
    auto* spectrum = dynamic_cast<KuiSeqEntryChoice*>(getPropertyEntry(seqArithSpectrum.tag));
    if (spectrum == nullptr)
        return;
    QMap<QString, QIcon> icons;
    const QMap<QString, QPair<int, int>> plots = plotList(&icons);
    // Read before setChoices() replaces the list, since the selection is carried over by its text
    // and not by its index.
    const QString chosen = spectrum->getCurrentChoice();
    QList<QPair<QIcon, QString>> choices;
    for (auto it = plots.constBegin(); it != plots.constEnd(); ++it)
        choices << qMakePair(icons.value(it.key()), it.key());
    spectrum->setChoices(choices);
    // The map is sorted by key, so positions in keys() agree with the choices built above. If a
    // new plot sorts before a selection that stood at index 1, the selection moves to 2; a plot
    // that is gone gives -1.
    spectrum->setCurrentIndex(plots.keys().indexOf(chosen));
}

// Opens the dialog with one editor per entry, and copies the editors back into the entries only
// when it is accepted. A true result means accepted, not valid: validity is told by the node state
// alone.
bool KuiSeqNodeArithmetic::edit(QWidget* parent)
{
    auto* secondType = dynamic_cast<KuiSeqEntryChoice*>(getPropertyEntry(seqArithSecondType.tag));
    if (secondType == nullptr)
        return false;
    KuiSeqNodeArithmeticDialog dialog(parent);
    dialog.setWindowTitle(getName());
    // Has to come before the editors are made, so that the spectrum editor is built from the plots
    // open now.
    refreshSpectrumChoice();
    const QList<QPair<QString, QFrame*>> places = {
        {seqArithOperator.tag, dialog.operatorFrame()},     {seqArithFirst.tag, dialog.firstOperandFrame()},
        {seqArithConstant.tag, dialog.constantFrame()},     {seqArithImage.tag, dialog.imageFrame()},
        {seqArithSpectrum.tag, dialog.spectrumFrame()},     {seqArithCube.tag, dialog.cubeFrame()},
        {seqArithCubeMatch.tag, dialog.matchFrame()},       {seqArithOutputType.tag, dialog.outputTypeFrame()}};
    QList<QPair<KuiSeqEntry*, KuiSeqEntryWidget*>> editors;
    for (const auto& place : places) {
        KuiSeqEntry* entry = getPropertyEntry(place.first);
        if (entry == nullptr)
            return false;
        KuiSeqEntryWidget* editor = entry->createWidget(place.second);
        dialog.placeEditor(place.second, editor);
        editors << qMakePair(entry, editor);
    }
    dialog.setSecondType(secondType->getCurrentIndex());
    if (KuiDialogs::exec(&dialog) != QDialog::Accepted)
        return false;
    // Every editor is read back, including those of the second operands not chosen, so their
    // values are still there if the user later switches the type.
    for (const auto& editor : qAsConst(editors)) {
        if (editor.second != nullptr)
            editor.first->readWidget(editor.second);
    }
    const int chosenType = dialog.secondType();
    secondType->setCurrentIndex(chosenType);
    // Validity rests on the entries that the chosen type uses: an image left unset does not make a
    // node with a constant Invalid.
    QStringList checked = {seqArithOperator.tag, seqArithFirst.tag, seqArithOutputType.tag};
    if (chosenType == KuiSeqNodeArithmeticDialog::SecondConstant)
        checked << seqArithConstant.tag;
    else if (chosenType == KuiSeqNodeArithmeticDialog::SecondImage)
        checked << seqArithImage.tag;
    else if (chosenType == KuiSeqNodeArithmeticDialog::SecondSpectrum)
        checked << seqArithSpectrum.tag;
    else
        checked << seqArithCube.tag << seqArithCubeMatch.tag;
    bool valid = true;
    // The pointer needs no test, because the loop that made the editors has already returned if
    // one of these entries was absent. After the first entry that is not valid, the rest are not
    // asked.
    for (const QString& tag : qAsConst(checked))
        valid = valid && getPropertyEntry(tag)->validate(nullptr) == KuiSeqEntry::Valid;
    updateDescription();
    setState(valid ? KExecState::Ready : KExecState::Invalid);
    return true;
}

// Checks the entries first and sets Running only just before the worker is called, so a refused
// node goes straight to Error. After a successful start the method returns with the node still
// Running; the worker is given this node for that reason.
void KuiSeqNodeArithmetic::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    const auto* operation = dynamic_cast<const KuiSeqEntryChoice*>(getPropertyEntry(seqArithOperator.tag));
    const KuiSeqEntryDataRef* first = dataRefEntry(seqArithFirst.tag);
    const auto* output = dynamic_cast<const KuiSeqEntryChoice*>(getPropertyEntry(seqArithOutputType.tag));
    const auto* secondType = dynamic_cast<const KuiSeqEntryChoice*>(getPropertyEntry(seqArithSecondType.tag));
    if (operation == nullptr || first == nullptr || output == nullptr || secondType == nullptr) {
        finish(KExecState::Error, missingEntriesMessage);
        return;
    }
    // Choices read from a file bring their own lists: an operator or pixel type outside the
    // ones offered is refused here rather than handed to the processing.
    const int code = operation->getCurrentIndex();
    const int outputType = output->getCurrentIndex();
    if (code < 0 || code >= operatorCount || outputType < 0 || outputType >= outputTypeNames().size()) {
        finish(KExecState::Error, QStringLiteral("Invalid sequencer node state: operator %1 or output type %2 "
                                                 "is not supported.")
                                      .arg(code)
                                      .arg(outputType));
        return;
    }
    const KuiSeqEntryDataRef::t_refInfo source = first->getRefInfo();
    KuiProcessorWorker* worker = dispatcher();
    // Starts as a failure: when dispatcher() gives no worker, no branch changes it and the run
    // ends with the error at the bottom. Only 0 counts as started.
    int result = -1;
    switch (secondType->getCurrentIndex()) {
    case KuiSeqNodeArithmeticDialog::SecondConstant: {
        const auto* constant = dynamic_cast<const KuiSeqEntryNum*>(getPropertyEntry(seqArithConstant.tag));
        if (constant == nullptr) {
            finish(KExecState::Error, missingEntriesMessage);
            return;
        }
        const double value = constant->getValue().toDouble();
        // Set before the call and not after it, so that an end reported from within the call would
        // not be overwritten by Running.
        setNodeState(KExecState::Running, 0.0);
        if (worker != nullptr)
            result = worker->arithmeticWithConstant(source.index, source.type, value, outputType, code, this);
        break;
    }
    // An image takes the same path as a cube; the two differ only in the entry that is read and in
    // how the matching key is found.
    case KuiSeqNodeArithmeticDialog::SecondImage:
    case KuiSeqNodeArithmeticDialog::SecondCube: {
        const bool image = secondType->getCurrentIndex() == KuiSeqNodeArithmeticDialog::SecondImage;
        const KuiSeqEntryDataRef* second = dataRefEntry(image ? seqArithImage.tag : seqArithCube.tag);
        const auto* match = dynamic_cast<const KuiSeqEntryChoice*>(getPropertyEntry(seqArithCubeMatch.tag));
        // An image has no matching choice and uses index 0, "Index". For a cube, a missing
        // matching entry gives -1, which the test below refuses together with an index past the
        // end of seqArithMatchKeys.
        const int matchIndex = image ? 0 : (match != nullptr ? match->getCurrentIndex() : -1);
        if (second == nullptr || matchIndex < 0 || matchIndex >= int(std::size(seqArithMatchKeys))) {
            finish(KExecState::Error, missingEntriesMessage);
            return;
        }
        const KuiSeqEntryDataRef::t_refInfo other = second->getRefInfo();
        setNodeState(KExecState::Running, 0.0);
        if (worker != nullptr)
            result = worker->arithmeticWithCube(source.index, source.type, other.index, other.type,
                                                QLatin1String(seqArithMatchKeys[matchIndex]), outputType, code, this);
        break;
    }
    case KuiSeqNodeArithmeticDialog::SecondSpectrum: {
        const auto* spectrum = dynamic_cast<const KuiSeqEntryChoice*>(getPropertyEntry(seqArithSpectrum.tag));
        if (spectrum == nullptr) {
            finish(KExecState::Error, missingEntriesMessage);
            return;
        }
        // The plots are listed again at this moment, because the window or curve named by the
        // stored text may have been closed or renamed since it was chosen, or may never have been
        // open in this session.
        const QMap<QString, QPair<int, int>> plots = plotList();
        const QString chosen = spectrum->getCurrentChoice();
        if (!plots.contains(chosen)) {
            finish(KExecState::Error,
                   QStringLiteral("Invalid sequencer node state: plot data '%1' doesn't exist.").arg(chosen));
            return;
        }
        setNodeState(KExecState::Running, 0.0);
        // The pair holds the window id first and the curve's position second.
        if (worker != nullptr)
            result = worker->arithmeticWithSpectrum(source.index, source.type, plots.value(chosen).first,
                                                    plots.value(chosen).second, outputType, code, this);
        break;
    }
    // Reached when the second type has an index outside the four kinds, including one with no
    // selection; the node ends before Running is set.
    default:
        finish(KExecState::Error, missingEntriesMessage);
        return;
    }
    // Started: the cube arithmetic front-end reports the end.
    if (result != 0)
        finish(KExecState::Error,
               QStringLiteral("Cannot execute: ") + getDescription() + QStringLiteral(". An unexpected failure happend."));
}
