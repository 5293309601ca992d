/*
 * Checks the sequencer steps that import, export, unload and process data windows. The first tests
 * build nodes on FakeSequencer or SeqHarness and look at descriptions, validity, file round trips,
 * the dialog and the menu. The SeqDataWindowTest cases open windows through the manager and run
 * nodes against them. There the worker's front-end starter is either replaced by a recorder, which
 * leaves a started node running, or left alone so that the real command runs. Several later tests
 * run whole sequences and read the written cubes back to compare planes and pixels.
 */
#include "gui/sequencer/SeqTestNodes.h"
#include "TestSupport.h"

#include "gui/CorvaneApp/KuiFileFormats.h"
#include "gui/data-viewer/DataWindowFixture.h"
#include "data/KuiGraphContainer.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/data-viewer/mdi/KuiMdiChildCamera.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/sequencer/KuiSeqFile.h"
#include "gui/sequencer/KuiSeqModel.h"
#include "gui/sequencer/KuiSeqWidget.h"
#include "gui/sequencer/KuiSequencer.h"
#include "gui/sequencer/KuiSequencerDock.h"
#include "gui/sequencer/node/processing/KuiSeqNodeArithmetic.h"
#include "gui/sequencer/node/processing/KuiSeqNodeArithmeticDialog.h"
#include "gui/sequencer/node/KuiSeqNodeFactory.h"
#include "gui/sequencer/node/entry/KuiSeqEntryChoice.h"
#include "gui/sequencer/node/entry/KuiSeqEntryDataRef.h"
#include "gui/sequencer/node/entry/KuiSeqEntryWidget.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "data/KcSpectrum.h"
#include "devices/KcSimulatedBench.h"
#include "devices/camera/KcCamFactory.h"
#include "drivers/KdClock.h"
#include "gui/sequencer/node/acquisition/KuiSeqNodeImagerAcqStep.h"
#include "gui/system/KuiSystemMgr.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMdiSubWindow>
#include <QMenu>
#include <QPushButton>
#include <QRadioButton>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

namespace {

// The kinds that work on data windows, with their name and the description of a new node.
struct SeqDataKind {
    t_NodeType type;
    // Compared with typeToString, so it is the text form of the type, apart from the name and the
    // menu text.
    const char* typeString;
    // The name of a new node. The Add Node menu uses other texts: the kind offered as "Export
    // Graph" is named "Set File To Export", and its edit dialog has that title too.
    const char* name;
    // The description before anything is set. Braces enclose the chosen data or the path, so a
    // path not yet given leaves a pair with only blanks in it.
    const char* description;
};

// The order matters: the round trip test creates its nodes from this table and then picks them by
// position, nodes[1] for ExportCube or nodes[9] for Arithmetic. A new kind belongs at the end, or
// those positions must be changed too.
const SeqDataKind seqDataKinds[] = {
    {KNodeType::ImportData, "ImportData", "Set File To Open", "Import {  }"},
    {KNodeType::ExportCube, "ExportCube", "Set File To Export", "Export: { First Cube } To: {  } ( h5 )"},
    {KNodeType::ExportImage, "ExportImage", "Set File To Export", "Export: { First Image } To: {  } ( h5 )"},
    {KNodeType::ExportGraph, "ExportGraph", "Set File To Export", "Export: { First Graph } To: {  } ( h5 )"},
    {KNodeType::CreateNewGraph, "CreateNewGraph", "New Graphic", "Create new graph ()"},
    {KNodeType::UnloadData, "UnloadData", "Unload Data", "Unload: { First Cube }"},
    {KNodeType::Rectify, "Rectify", "Rectify Cube", "Rectify: { First Cube }"},
    {KNodeType::Register, "Register", "Register Cube", "Register: { First Cube }"},
    {KNodeType::RemoveDark, "RemoveDark", "Remove Dark", "Remove Dark: { First Cube } - { First Image }"},
    {KNodeType::Arithmetic, "Arithmetic", "Binary Operators", "Binary Operators: { First Cube } - { First Image }"},
};

// Points a data reference of a node at a choice ("Cube At" ...) and an index text.
void seqDataSetRef(KuiSeqNode* node, const QString& tag, const QString& choice, const QString& index = "0")
{
    // The cast gives null both for an unknown tag and for an entry of another class. A failed
    // ASSERT leaves only this helper; the calling test goes on with the failure recorded.
    auto* reference = dynamic_cast<KuiSeqEntryDataRef*>(node->getPropertyEntry(tag));
    ASSERT_NE(reference, nullptr) << tag.toStdString();
    // This is a local copy, so the new choice has no effect on the reference until setChoiceEntry
    // hands it back.
    KuiSeqEntryChoice choices = reference->getChoiceEntry();
    ASSERT_GE(choices.setCurrentChoice(choice), 0) << choice.toStdString();
    reference->setChoiceEntry(choices);
    // The index is set as text, so it can be a variable such as "$i". It is also set for choices
    // like "Last Cube", whose description does not show it.
    reference->setIndexInput(index);
    // The entries were changed directly, so the node is told to rebuild its description before a
    // test compares it.
    node->updateDescription();
}

void seqDataSetChoice(KuiSeqNode* node, const QString& tag, int index)
{
    auto* choice = dynamic_cast<KuiSeqEntryChoice*>(node->getPropertyEntry(tag));
    ASSERT_NE(choice, nullptr) << tag.toStdString();
    // The index is passed on without a check, which lets a test choose one beyond the table, such
    // as operator 12.
    choice->setCurrentIndex(index);
    node->updateDescription();
}

void seqDataSetText(KuiSeqNode* node, const QString& tag, const QString& text)
{
    // The base entry class is enough here, because setting an input text needs no knowledge of the
    // kind of entry.
    KuiSeqEntry* entry = node->getPropertyEntry(tag);
    ASSERT_NE(entry, nullptr) << tag.toStdString();
    entry->setInputText(text);
    node->updateDescription();
}

// The input texts of a node's properties, in order, as "tag=text".
QStringList seqDataInputs(const KuiSeqNode& node)
{
    QStringList texts;
    for (const t_NodeProperty& property : node.getProperties()) {
        QString text = property.entry != nullptr ? property.entry->getInputText() : QStringLiteral("<none>");
        // A data reference has a second text, its index. It is added after '#', so two references
        // that differ only in the index do not compare as equal.
        if (const auto* reference = dynamic_cast<const KuiSeqEntryDataRef*>(property.entry))
            text += QLatin1Char('#') + reference->getIndexEntry().getInputText();
        texts << property.tag + QLatin1Char('=') + text;
    }
    return texts;
}

TEST(SeqDataNodes, EveryKindIsBuiltNamedAndReadBackFromASequenceFile)
{
    FakeSequencer sequencer;
    QList<KuiSeqNode*> nodes;
    for (const SeqDataKind& kind : seqDataKinds) {
        EXPECT_TRUE(KuiSeqNodeFactory::isAvailable(kind.type)) << kind.typeString;
        // These kinds work on windows, so they must be on offer without any system being
        // connected.
        EXPECT_FALSE(KuiSeqNodeFactory::isSystemBound(kind.type)) << kind.typeString;
        EXPECT_EQ(KuiSeqNode::typeToString(kind.type), kind.typeString);
        KuiSeqNode* node = KuiSeqNode::createNode(&sequencer, kind.type);
        ASSERT_NE(node, nullptr) << kind.typeString;
        EXPECT_EQ(node->getType(), kind.type);
        EXPECT_EQ(node->getName(), kind.name);
        EXPECT_EQ(node->getDescription(), kind.description);
        EXPECT_EQ(node->getState(), KExecState::Ready);
        // An icon whose image cannot be loaded gives a null pixmap, so this catches a kind without
        // a usable picture.
        EXPECT_FALSE(node->getIcon().pixmap(16, 16).isNull()) << kind.typeString;
        nodes << node;
    }
    // Values other than the defaults, so that the round trip shows they are kept.
    seqDataSetText(nodes[0], "FolderPath", "/data/run 1.h5");
    seqDataSetRef(nodes[1], "DataToExport", "Cube At", "2");
    // Index 1 is the second file type of a cube, shown as "( fits )" in the description checked
    // below; a new node has h5.
    seqDataSetChoice(nodes[1], "DataType", 1);
    seqDataSetText(nodes[1], "FolderPath", "$out");
    seqDataSetRef(nodes[3], "DataToExport", "Last Graph");
    seqDataSetChoice(nodes[3], "DataType", 1);
    seqDataSetText(nodes[4], "GraphicName", "Spectra");
    seqDataSetRef(nodes[5], "DataToUnload", "Graph At", "$i");
    seqDataSetRef(nodes[8], "SecondData", "Image At", "2");
    // Read off the description expected below, operator 3 is "/", second operand type 3 is a cube
    // and match 1 is by wavelength.
    seqDataSetChoice(nodes[9], "Operator", 3);
    seqDataSetChoice(nodes[9], "SecondType", 3);
    seqDataSetRef(nodes[9], "SecondCube", "Last Cube");
    seqDataSetChoice(nodes[9], "SecondCubeMatch", 1);
    seqDataSetChoice(nodes[9], "OutputType", 3);
    EXPECT_EQ(nodes[1]->getDescription(), "Export: { Cube At } { 2 } To: { $out } ( fits )");
    EXPECT_EQ(nodes[5]->getDescription(), "Unload: { Graph At } { $i }");
    EXPECT_EQ(nodes[8]->getDescription(), "Remove Dark: { First Cube } - { Image At } { 2 }");
    EXPECT_EQ(nodes[9]->getDescription(), "Binary Operators: { First Cube } / { Last Cube } (match by Wavelength)");

    QByteArray bytes;
    // Both variables that the nodes refer to, $out and $i, are written along with them.
    ASSERT_EQ(KuiSeqFile::serialize({KuiSeqVar("out", QStringLiteral("/tmp")), KuiSeqVar("i", 1.0)}, nodes, bytes), 0);
    QList<KuiSeqVar> variables;
    QList<KuiSeqNode*> read;
    ASSERT_EQ(KuiSeqFile::unserialize(&sequencer, bytes, variables, read), 0);
    ASSERT_EQ(read.size(), nodes.size());
    for (int i = 0; i < nodes.size(); ++i) {
        EXPECT_EQ(read[i]->getType(), nodes[i]->getType());
        EXPECT_EQ(read[i]->getDescription(), nodes[i]->getDescription()) << i;
        // The descriptions alone would not do: they leave out the output type and the operands
        // that are not chosen, so a loss there is seen only in the inputs.
        EXPECT_EQ(seqDataInputs(*read[i]), seqDataInputs(*nodes[i])) << i;
        // A copy is a node of the same kind with the same parameters.
        std::unique_ptr<KuiSeqNode> copy(read[i]->clone());
        EXPECT_EQ(copy->getType(), nodes[i]->getType());
        EXPECT_EQ(seqDataInputs(*copy), seqDataInputs(*nodes[i])) << i;
    }
    // Both lists hold plain pointers that the test deletes itself. The sequencer is declared
    // before them and still exists at this point.
    qDeleteAll(read);
    qDeleteAll(nodes);
}

TEST(SeqDataNodes, RequiredPropertiesAreTheOnesTheRunNeeds)
{
    FakeSequencer sequencer;
    // The node reader keeps the defaults of properties the file omits; a kind whose run needs
    // a property the default does not hold is checked by hasRequiredProperties.
    std::unique_ptr<KuiSeqNode> dark(KuiSeqNode::createNode(&sequencer, KNodeType::RemoveDark));
    // A null entry puts the node in the state of one whose property is absent. For a remove dark
    // the missing second operand still passes this check; the run itself then ends in error, as a
    // later test shows.
    dark->setPropertyEntry("SecondData", nullptr);
    EXPECT_TRUE(dark->hasRequiredProperties());
    dark->setPropertyEntry("DataToProcess", nullptr);
    EXPECT_FALSE(dark->hasRequiredProperties());
    std::unique_ptr<KuiSeqNode> arithmetic(KuiSeqNode::createNode(&sequencer, KNodeType::Arithmetic));
    // The default second operand is an image, yet the spectrum entry is required all the same:
    // this check does not follow the chosen operand as the validity does.
    arithmetic->setPropertyEntry("SecondSpectrum", nullptr);
    EXPECT_FALSE(arithmetic->hasRequiredProperties());
}

TEST(SeqDataNodes, AnAbortPendingEndsEveryKindBeforeItTouchesData)
{
    SeqHarness h;
    // The flag is set before any node starts, so each must notice it on its own at the beginning
    // of its run.
    h.setAbortRequested(true);
    for (const SeqDataKind& kind : seqDataKinds) {
        std::unique_ptr<KuiSeqNode> node(KuiSeqNode::createNode(&h, kind.type));
        QSignalSpy finished(node.get(), &KuiSeqNode::sigFinished);
        node->slotExecute();
        // No event loop runs in between, so the end must have been signalled before slotExecute
        // returned, and once only.
        ASSERT_EQ(finished.count(), 1) << kind.typeString;
        EXPECT_EQ(finished.at(0).at(0).toInt(), KExecState::Aborted) << kind.typeString;
        EXPECT_EQ(finished.at(0).at(1).toString(), "Aborted by user");
    }
}

TEST(SeqDataNodes, ArithmeticValidityFollowsTheChosenOperandOnly)
{
    SeqHarness h;
    KuiSeqNodeArithmetic node(&h);
    // The operand types as used throughout these tests: 0 constant, 1 image, 2 spectrum, 3 cube.
    seqDataSetChoice(&node, "SecondType", 0);
    seqDataSetText(&node, "SecondConstant", "$gain");
    EXPECT_EQ(node.getDescription(), "Binary Operators: { First Cube } - $gain");
    node.updateValidity();
    // No variable "gain" exists yet, so the constant cannot be resolved. Once it is defined below,
    // the next updateValidity makes the node ready again.
    EXPECT_EQ(node.getState(), KExecState::Invalid);
    h.vars = {KuiSeqVar("gain", 2.0)};
    node.updateValidity();
    EXPECT_EQ(node.getState(), KExecState::Ready);
    // The image operand is not looked at while a constant is chosen.
    seqDataSetRef(&node, "SecondImage", "Image At", "$nothing");
    node.updateValidity();
    EXPECT_EQ(node.getState(), KExecState::Ready);
    seqDataSetChoice(&node, "SecondType", 1);
    node.updateValidity();
    // The image index "$nothing" was there all along; choosing the image operand is what makes it
    // count.
    EXPECT_EQ(node.getState(), KExecState::Invalid);
    seqDataSetChoice(&node, "SecondType", 2);
    EXPECT_EQ(node.getDescription(), "Binary Operators: { First Cube } - { Spectrum }");
    // An operator read from a file outside the table shows as "?".
    seqDataSetChoice(&node, "Operator", 12);
    EXPECT_EQ(node.getDescription(), "Binary Operators: { First Cube } ? { Spectrum }");
}

TEST(SeqDataNodes, ArithmeticDialogEnablesOkByTheChosenOperandAndWritesTheChoiceBack)
{
    SeqHarness h;
    KuiSeqNodeArithmetic node(&h);
    int shown = 0;
    // The responder is called while node.edit has its dialog up and plays the user. It uses EXPECT
    // instead of ASSERT because a lambda that returns a value cannot contain the bare return of a
    // failed ASSERT.
    KuiScopedDialogResponder responder([&](const KuiDialogs::Request& request) {
        KuiDialogs::Answer answer;
        auto* dialog = qobject_cast<KuiSeqNodeArithmeticDialog*>(request.dialog);
        if (dialog == nullptr)
            return answer;
        ++shown;
        EXPECT_EQ(dialog->windowTitle(), "Binary Operators");
        // The buttons are numbered like the operand types, so 1 is the image, the default of a new
        // node. Only the chosen operand's frame is enabled.
        EXPECT_TRUE(dialog->radioButton(1)->isChecked());
        EXPECT_TRUE(dialog->imageFrame()->isEnabled());
        EXPECT_FALSE(dialog->constantFrame()->isEnabled());
        EXPECT_FALSE(dialog->matchFrame()->isEnabled());
        EXPECT_TRUE(dialog->okButton()->isEnabled());
        // The constant is chosen while its editor holds an invalid text: OK is refused.
        auto* constant = dialog->constantFrame()->findChild<KuiSeqEntryWidget*>();
        EXPECT_NE(constant, nullptr);
        dialog->radioButton(0)->setChecked(true);
        EXPECT_TRUE(dialog->constantFrame()->isEnabled());
        EXPECT_FALSE(dialog->okButton()->isEnabled()) << "an empty constant is no number";
        EXPECT_EQ(dialog->secondOperandState(0)->text(), "X");
        // The constant is still empty, but with the cube chosen it no longer matters: OK comes
        // back and the match frame opens.
        dialog->radioButton(3)->setChecked(true);
        EXPECT_TRUE(dialog->matchFrame()->isEnabled());
        EXPECT_TRUE(dialog->okButton()->isEnabled());
        answer.dialogResult = QDialog::Accepted;
        return answer;
    });
    ASSERT_TRUE(node.edit(nullptr));
    // Proves that the checks inside the responder ran at all; if no such dialog had been shown,
    // they would have been skipped silently.
    EXPECT_EQ(shown, 1);
    // The cube chosen in the dialog has reached the node. Its reference and match were left alone,
    // hence First Cube and Index.
    EXPECT_EQ(node.getDescription(), "Binary Operators: { First Cube } - { First Cube } (match by Index)");
    EXPECT_EQ(node.getState(), KExecState::Ready);
    EXPECT_EQ(node.getPropertyEntry("SecondType")->getInputText(), "Cube");
}

TEST(SeqDataNodes, AddNodeMenuOffersTheDataAndProcessingSteps)
{
    // The edit handler is set on the factory itself, not on one editor, so the previous one is
    // kept here and put back at the end for other tests.
    const KuiSeqNodeEditHandler previous = KuiSeqNodeFactory::editHandler();
    KuiSeqNodeFactory::setEditHandler({});
    // Every dialog is accepted as it opens: the edit dialog of the generic steps and the
    // binary operators' own one.
    QStringList titles;
    KuiScopedDialogResponder responder([&titles](const KuiDialogs::Request& request) {
        KuiDialogs::Answer answer;
        if (request.dialog != nullptr) {
            titles << request.dialog->windowTitle();
            answer.dialogResult = QDialog::Accepted;
        }
        return answer;
    });
    KuiSequencer editor;
    QMap<QString, QAction*> entries;
    for (QAction* action : editor.addNodeMenu()->actions()) {
        // Only submenus hold node kinds here; separators and direct commands have no menu and are
        // passed over.
        if (action->menu() == nullptr)
            continue;
        // The map is keyed by the entry's text without its submenu, so a text used in two submenus
        // would keep only the later action.
        for (QAction* entry : action->menu()->actions())
            entries.insert(entry->text(), entry);
    }
    const QStringList offered = {"Import Data",  "Export Cube",      "Export Image",
                                 "Export Graph", "Create New Graph", "Unload Data",
                                 "Remove Dark",  "Binary Operators", "Wavelength Rectification",
                                 "Registration"};
    for (const QString& text : offered) {
        ASSERT_TRUE(entries.contains(text)) << text.toStdString();
        EXPECT_TRUE(entries.value(text)->isEnabled()) << text.toStdString();
    }
    entries.value("Export Graph")->trigger();
    entries.value("Binary Operators")->trigger();
    // Each trigger opened one dialog, in the order of the clicks: the generic one under the node's
    // name, then the operators' own.
    EXPECT_EQ(titles, QStringList({"Set File To Export", "Binary Operators"}));
    KuiSeqModel* model = editor.sequencePanel()->model();
    // Accepting the dialog is what puts the node into the sequence, and the second node lands
    // after the first.
    ASSERT_EQ(model->rowCount(), 2);
    EXPECT_EQ(model->nodeAt(0)->getType(), KNodeType::ExportGraph);
    EXPECT_EQ(model->nodeAt(1)->getType(), KNodeType::Arithmetic);
    KuiSeqNodeFactory::setEditHandler(previous);
}

TEST(SeqDataNodes, ShowEntryStateMarksAndAllowsByValidity)
{
    QLabel label;
    EXPECT_TRUE(KuiSeqNodeArithmeticDialog::showEntryState(0, &label));
    EXPECT_EQ(label.text(), "");
    // Code 1 is the one that forbids: it marks the entry with a red "X" and returns false, which
    // the dialog uses to keep OK disabled.
    EXPECT_FALSE(KuiSeqNodeArithmeticDialog::showEntryState(1, &label));
    EXPECT_EQ(label.text(), "X");
    EXPECT_EQ(label.styleSheet(), "color: rgb(255, 0, 0);");
    // Code 2 marks the entry as well, with a blue "?", but still returns true, so such an entry
    // does not hold up the dialog.
    EXPECT_TRUE(KuiSeqNodeArithmeticDialog::showEntryState(2, &label));
    EXPECT_EQ(label.text(), "?");
    EXPECT_EQ(label.styleSheet(), "color: rgb(0, 85, 255);");
}

// ---- With the main window: the nodes run through its dispatcher -------------------------

// A sequence editor as the nodes see it, counting the main window's data windows.
class SeqDataHarness : public SeqHarness
{
public:
    // The qualified name calls the base version directly. A plain call would come back to this
    // override and recurse without end.
    int dataWindowCount(t_ObjectType type) const override { return IKuiSequencer::dataWindowCount(type); }
};

class SeqDataWindowTest : public DataWindowTest
{
protected:
    // The worker is fetched after the base fixture is set up. A failed ASSERT in SetUp keeps the
    // test body from running, so the tests can use the pointer without checking it.
    void SetUp() override
    {
        DataWindowTest::SetUp();
        worker = KuiCorvaneApp::instance()->processorWorker();
        ASSERT_NE(worker, nullptr);
    }
    void TearDown() override
    {
        // The recording starter holds a pointer to this fixture, while the worker belongs to the
        // application. Clearing it first keeps the worker from calling into a fixture that is
        // gone.
        worker->setFrontEndStarter(nullptr);
        DataWindowTest::TearDown();
    }

    // Front-ends are recorded ("front-end operation(arguments) id") instead of made.
    void record()
    {
        worker->setFrontEndStarter([this](const t_FrontEndRequest& r, KuiSeqNode*) {
            QStringList arguments;
            for (const QVariant& a : r.arguments)
                arguments << a.toString();
            // An empty operation leaves a blank before the brackets, as in "KuiProcCubeRectify ()
            // 2" for window 2. The three texts are filled in by one call, and the window id then
            // takes the place that is left.
            requests << QString("%1 %2(%3) %4").arg(r.frontEnd, r.operation, arguments.join(",")).arg(r.mdiId);
            // Zero reports a successful start, so the node goes on waiting in the running state
            // for an end that does not come.
            return KError(0);
        });
    }

    // Runs a node alone; its end (state, message), or (-1, "") when it did not finish (a
    // started front-end that the recorder stands in for never reports).
    QPair<int, QString> runAlone(KuiSeqNode* node)
    {
        // The spy has to be in place before the run, because a node may finish inside slotExecute.
        QSignalSpy finished(node, &KuiSeqNode::sigFinished);
        node->slotExecute();
        // Nothing is waited for, so -1 says only that the node had not finished when slotExecute
        // returned. With the recorder in place, the tests read it as "front-end started".
        if (finished.isEmpty())
            return qMakePair(-1, QString());
        return qMakePair(finished.first().at(0).toInt(), finished.first().at(1).toString());
    }

    // Writes a cube file without any window or node. It returns void because the ASSERTs in it
    // need that.
    static void writeCube(KcCubeCPtr cube, const QString& path)
    {
        KcProcCubeFileHandler writer;
        writer.setExport(cube, path, 0);
        writer.start();
        // The writing happens between start and the end of this wait, so the file may be looked
        // for only afterwards.
        ASSERT_TRUE(writer.wait(testsupport::kGenerousWaitMs));
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    }

    // Loads a cube file for checking, without a window. The result is null when the reader reports
    // an error, so callers must test it before use.
    static KcCubeCPtr readCube(const QString& path)
    {
        KcProcCubeFileHandler reader;
        reader.setImport(path, checkCubeFile(path, 0));
        KcCubeCPtr read;
        // Without a receiver object the lambda runs directly in the thread that emits the signal.
        // That is why the local may be read only after the wait below.
        QObject::connect(&reader, &KcProcessor::sigProcessDone, [&](KError code, KcCubeCPtr cube) {
            if (code == 0)
                read = cube;
        });
        reader.start();
        // EXPECT and not ASSERT, because this function returns a value.
        EXPECT_TRUE(reader.wait(testsupport::kGenerousWaitMs));
        // Queued events are delivered while the reader and the local captured by its lambda still
        // exist.
        QCoreApplication::processEvents();
        return read;
    }

    // Fetched from the application and not owned by the fixture, hence not deleted in TearDown.
    KuiProcessorWorker* worker = nullptr;
    // The recorded front-end starts in order. It stays empty as long as no node gets as far as
    // starting one, which several tests check.
    QStringList requests;
    // The sequencer on which the nodes are built; tests set the variables that the nodes resolve
    // through its vars.
    SeqDataHarness h;
};

TEST_F(SeqDataWindowTest, ProcessingStepsStartTheirFrontEndOnTheNamedWindows)
{
    record();
    const int first = manager->newCubeWindow(cube(4, 3, 2, "a"));
    const int second = manager->newCubeWindow(cube(4, 3, 2, "b"));
    // A cube of one plane opens as an image window, so this is what "First Image" finds, and "Cube
    // At" does not count it.
    const int dark = manager->newCubeWindow(cube(4, 3, 1, "dark"));
    ASSERT_EQ(manager->mdiIdsByType(KObjectType::Image), QList<int>({dark}));

    std::unique_ptr<KuiSeqNode> rectify(KuiSeqNode::createNode(&h, KNodeType::Rectify));
    seqDataSetRef(rectify.get(), "DataToRectify", "Last Cube");
    std::unique_ptr<KuiSeqNode> registration(KuiSeqNode::createNode(&h, KNodeType::Register));
    std::unique_ptr<KuiSeqNode> removeDark(KuiSeqNode::createNode(&h, KNodeType::RemoveDark));
    // Positions count from 0, so this is the second cube window. The registration keeps its
    // default, the first.
    seqDataSetRef(removeDark.get(), "DataToProcess", "Cube At", "1");
    std::unique_ptr<KuiSeqNode> arithmetic(KuiSeqNode::createNode(&h, KNodeType::Arithmetic));
    for (KuiSeqNode* node : {rectify.get(), registration.get(), removeDark.get()}) {
        EXPECT_EQ(runAlone(node).first, -1) << node->getDescription().toStdString();
        // A recorded start leaves the node running, as nothing reports the end of its front-end.
        EXPECT_EQ(node->getState(), KExecState::Running);
    }
    // The arithmetic's four second operands, with the default first operand.
    h.vars = {KuiSeqVar("k", 2.5)};
    seqDataSetChoice(arithmetic.get(), "SecondType", 0);
    seqDataSetChoice(arithmetic.get(), "Operator", 2);
    seqDataSetText(arithmetic.get(), "SecondConstant", "$k");
    EXPECT_EQ(runAlone(arithmetic.get()).first, -1);
    // The same node is started again with another operand. The spectrum needs an open graph and
    // has a test of its own below.
    seqDataSetChoice(arithmetic.get(), "SecondType", 1);
    EXPECT_EQ(runAlone(arithmetic.get()).first, -1);
    seqDataSetChoice(arithmetic.get(), "SecondType", 3);
    seqDataSetChoice(arithmetic.get(), "SecondCubeMatch", 2);
    seqDataSetRef(arithmetic.get(), "SecondCube", "Cube At", "1");
    seqDataSetChoice(arithmetic.get(), "OutputType", 0);
    EXPECT_EQ(runAlone(arithmetic.get()).first, -1);
    // The arithmetic arguments are operator, operand, then the match for data operands, then
    // output type, with the first operand's window at the end. Thus startWithConstant(2,2.5,2) is
    // operator 2, the value of $k and the default output type 2. The last line ends in 0 because
    // the output type was changed to 0 before that run.
    EXPECT_EQ(requests, (QStringList {
                            QString("KuiProcCubeRectify () %1").arg(second),
                            QString("KuiProcCubeRegistration () %1").arg(first),
                            QString("KuiProcCubeArithmetic startSubtractImage(%1) %2").arg(dark).arg(second),
                            QString("KuiProcCubeArithmetic startWithConstant(2,2.5,2) %1").arg(first),
                            QString("KuiProcCubeArithmetic startWithData(2,%1,Index,2) %2").arg(dark).arg(first),
                            QString("KuiProcCubeArithmetic startWithData(2,%1,TimeExposure,0) %2")
                                .arg(second)
                                .arg(first),
                        }));
}

TEST_F(SeqDataWindowTest, SpectrumOperandNamesACurveByWindowTitleNameAndInfo)
{
    record();
    const int source = manager->newCubeWindow(cube(4, 3, 2, "a"));
    for (const char* name : {"first", "second"}) {
        KcSpectrumPtr spectrum(new KcSpectrum(QVector<QPointF> {{400.0, 1.0}, {500.0, 2.0}}));
        spectrum->setName(name);
        manager->slotNewPlot(spectrum);
    }
    // Each plot opened a window of its own, so the second id belongs to the curve named "second".
    const QList<int> graphs = manager->mdiIdsByType(KObjectType::Graph);
    ASSERT_EQ(graphs.size(), 2);
    // Maps the text offered to the user to a pair of window id and curve index within that window.
    const QMap<QString, QPair<int, int>> plots = KuiSeqNodeArithmetic::plotList();
    ASSERT_EQ(plots.size(), 2);
    QString secondKey;
    for (auto it = plots.constBegin(); it != plots.constEnd(); ++it) {
        // Qt keeps the place for the modified mark as "[*]" in a window title; it must not turn up
        // in the offered names.
        EXPECT_FALSE(it.key().startsWith("[*]")) << it.key().toStdString();
        // Each window holds a single curve, so the wanted one is at index 0 of the second window.
        if (it.value() == qMakePair(graphs.at(1), 0))
            secondKey = it.key();
    }
    ASSERT_TRUE(secondKey.contains(": second (")) << secondKey.toStdString();

    KuiSeqNodeArithmetic node(&h);
    seqDataSetChoice(&node, "SecondType", 2);
    // The choices are not filled when the node is made; this call loads the names of the plots
    // open now.
    node.refreshSpectrumChoice();
    auto* choice = dynamic_cast<KuiSeqEntryChoice*>(node.getPropertyEntry("SecondSpectrum"));
    EXPECT_EQ(choice->getChoices(), plots.keys());
    EXPECT_EQ(choice->getCurrentIndex(), -1) << "no plot was chosen before";
    choice->setCurrentChoice(secondKey);
    EXPECT_EQ(runAlone(&node).first, -1);
    // The name is turned back into window id and curve index for the start: operator 1, which is
    // the default "-", the graph's id, curve 0 and output type 2.
    EXPECT_EQ(requests, QStringList({QString("KuiProcCubeArithmetic startWithSpectrum(1,%1,0,2) %2")
                                         .arg(graphs.at(1))
                                         .arg(source)}));
    // The chosen plot's window goes: the choice is kept, and the run names what is missing.
    ASSERT_EQ(worker->unloadData(1, KObjectType::Graph), 0);
    // The window closes through the event loop after unloadData has returned, so the count has to
    // be waited for.
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIdsByType(KObjectType::Graph).size() == 1; }, testsupport::kGenerousWaitMs));
    node.refreshSpectrumChoice();
    EXPECT_EQ(choice->getCurrentIndex(), -1);
    // The name of the closed plot is put back as the only choice, so that the run has a name to
    // report that no open plot carries.
    choice->setChoices(QStringList {secondKey});
    choice->setCurrentIndex(0);
    EXPECT_EQ(runAlone(&node), qMakePair(int(KExecState::Error),
                                         "Invalid sequencer node state: plot data '" + secondKey + "' doesn't exist."));
}

TEST_F(SeqDataWindowTest, OpenSequenceAsksInTheSearchPathAndOpensANewTab)
{
    QDir dir(folder.path());
    ASSERT_TRUE(dir.mkpath("sequences"));
    const QString path = dir.filePath("sequences/run.seq");
    QByteArray bytes;
    // A sequence without nodes but with one variable, so that the opened tab can be told from an
    // empty one.
    ASSERT_EQ(KuiSeqFile::serialize({KuiSeqVar("n", 1.0)}, {}, bytes), 0);
    ASSERT_EQ(KuiSeqFile::writeFile(path, bytes), 0);
    setSearchPathOption(folder.path());
    // The option is given back with a slash at its end, which the dialog's start folder below has
    // too.
    ASSERT_EQ(searchPathOption(), folder.path() + "/");
    QList<KuiDialogs::Request> asked;
    // The reply takes the place of the user picking the file, and the request is kept so that
    // title, filter and folder can be checked.
    answer = [&](const KuiDialogs::Request& request) {
        asked << request;
        KuiDialogs::Answer reply;
        reply.files = QStringList {path};
        return reply;
    };
    KuiSequencerDock* dock = KuiCorvaneApp::instance()->sequencerDock();
    const int tabs = dock->tabCount();
    QAction* command = action("Open Sequence...");
    ASSERT_NE(command, nullptr);
    command->trigger();
    ASSERT_EQ(asked.size(), 1);
    EXPECT_EQ(asked.first().title, "Open Sequence");
    EXPECT_EQ(asked.first().filter, "Sequence (*.seq)");
    EXPECT_EQ(asked.first().directory, folder.path() + "/");
    ASSERT_EQ(dock->tabCount(), tabs + 1);
    // New tabs go to the end, so the old count is the index of the new one. Its single variable
    // shows that the file was really read.
    EXPECT_EQ(dock->editor(tabs)->variables().size(), 1);
    // The search path follows the sequence's folder.
    EXPECT_EQ(searchPathOption(), dir.filePath("sequences") + "/");
    // A sequence file dropped on the data area opens the same way.
    emit manager->mdiArea()->sigDropFiles({path});
    // The same file is opened a second time and gets a further tab. The dialog count below stays
    // at one, since a drop already names its file.
    EXPECT_EQ(dock->tabCount(), tabs + 2);
    EXPECT_EQ(asked.size(), 1);
}

TEST_F(SeqDataWindowTest, ASequenceFileThatCannotBeReadIsReportedByTheFileMenu)
{
    const QString path = QDir(folder.path()).filePath("broken.seq");
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("<Sequence><Nodes>");
    file.close();
    const int tabs = KuiCorvaneApp::instance()->sequencerDock()->tabCount();
    // Emptied first, so that the count below covers only what opening this file brings up.
    questions.clear();
    worker->slotOpenFiles({path});
    EXPECT_EQ(KuiCorvaneApp::instance()->sequencerDock()->tabCount(), tabs);
    // One report, the Sequencer's, with the reader's reason; none of the file menu's own.
    EXPECT_TRUE(boxTexts.isEmpty()) << boxTexts.join("\n").toStdString();
    // The report arrives as a question, not as a plain box, and its text is compared in full,
    // including the path.
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.first().title, "Importation failure");
    EXPECT_EQ(questions.first().text.toStdString(),
              (path + " is not a valid file and cannot be imported!\nCause: Failure to load data: Premature end of "
                      "document.(L:1 C:17")
                  .toStdString());
}

TEST_F(SeqDataWindowTest, StepsOnWindowsThatAreNotThereFailAtOnce)
{
    // With the recorder in place, a node that wrongly got as far as a start would leave an entry
    // in requests, which the end of this test rules out.
    record();
    struct Case {
        t_NodeType type;
        QString message;
    } cases[] = {
        {KNodeType::Rectify, "Cannot Rectify: { First Cube }. An unexpected failure happend."},
        {KNodeType::Register, "Cannot Register: { First Cube }. An unexpected failure happend."},
        {KNodeType::RemoveDark, "Cannot Remove Dark: { First Cube } - { First Image }. An unexpected failure happend."},
        {KNodeType::Arithmetic,
         "Cannot execute: Binary Operators: { First Cube } - { First Image }. An unexpected failure happend."},
        {KNodeType::ExportCube, "Cannot export data, missing data"},
        {KNodeType::ExportGraph, "Cannot export data, missing data"},
        {KNodeType::UnloadData, "Unreachable Data To Unload: Unload: { First Cube }"},
    };
    // No window is open, so "First Cube" and the other defaults resolve to nothing. The processing
    // steps put their own description into the message, while the exports have a fixed text.
    for (const Case& c : cases) {
        std::unique_ptr<KuiSeqNode> node(KuiSeqNode::createNode(&h, c.type));
        EXPECT_EQ(runAlone(node.get()), qMakePair(int(KExecState::Error), c.message));
    }
    // A spectrum operand with no graph open names no plot.
    KuiSeqNodeArithmetic arithmetic(&h);
    // No plot was ever chosen, so the name between the quotes is empty.
    seqDataSetChoice(&arithmetic, "SecondType", 2);
    EXPECT_EQ(runAlone(&arithmetic),
              qMakePair(int(KExecState::Error), QString("Invalid sequencer node state: plot data '' doesn't exist.")));
    // A remove dark read back without its dark fails when run.
    KuiSeqNode* dark = KuiSeqNode::createNode(&h, KNodeType::RemoveDark);
    // The required-properties check lets this node pass, as tested above, so the run is where the
    // missing operand has to be caught.
    dark->setPropertyEntry("SecondData", nullptr);
    EXPECT_EQ(runAlone(dark), qMakePair(int(KExecState::Error),
                                        QString("Invalid sequencer node state: cannot retrieve dynamic parameters.")));
    delete dark;
    EXPECT_TRUE(requests.isEmpty());
}

TEST_F(SeqDataWindowTest, ImportRefusesSequenceFilesAndReportsWhyAFileIsNotOpened)
{
    record();
    QDir dir(folder.path());
    const QString cubeFile = dir.filePath("c.h5");
    // A real cube file for the one row that must be accepted; it is written directly, so no window
    // is opened by it.
    writeCube(cube(4, 3, 2, "c"), cubeFile);
    const QString sequenceFile = dir.filePath("run.seq");
    QByteArray bytes;
    ASSERT_EQ(KuiSeqFile::serialize({}, {}, bytes), 0);
    ASSERT_EQ(KuiSeqFile::writeFile(sequenceFile, bytes), 0);
    // The same sequence with its extension in capitals: the refusal must not depend on the case of
    // the letters.
    const QString upperSequenceFile = dir.filePath("RUN2.SEQ");
    ASSERT_EQ(KuiSeqFile::writeFile(upperSequenceFile, bytes), 0);
    const int tabs = KuiCorvaneApp::instance()->sequencerDock()->tabCount();

    struct Case {
        QString path;
        int state;
        QString message;
    } cases[] = {
        {"", KExecState::Error, "Cannot import . The file is invalid"},
        {dir.filePath("missing.h5"), KExecState::Error, "Cannot import " + dir.filePath("missing.h5") + ". The file is invalid"},
        {sequenceFile, KExecState::Error,
         "Cannot import " + sequenceFile + ". A sequence file cannot be imported as data"},
        {upperSequenceFile, KExecState::Error,
         "Cannot import " + upperSequenceFile + ". A sequence file cannot be imported as data"},
        {dir.filePath("notes.txt"), KExecState::Error, ""},
        {cubeFile, -1, ""},
    };
    // The file exists but is empty, so its row is refused for the extension, unlike missing.h5,
    // which is not there at all.
    QFile notes(dir.filePath("notes.txt"));
    ASSERT_TRUE(notes.open(QIODevice::WriteOnly));
    notes.close();
    // Row 4 of the table is the notes.txt one, whose message is filled in here. The number has to
    // follow if rows are moved.
    cases[4].message = "Cannot import " + dir.filePath("notes.txt") + ". The file extension is not supported";
    for (const Case& c : cases) {
        std::unique_ptr<KuiSeqNode> node(KuiSeqNode::createNode(&h, KNodeType::ImportData));
        seqDataSetText(node.get(), "FolderPath", c.path);
        EXPECT_EQ(runAlone(node.get()), qMakePair(c.state, c.message)) << c.path.toStdString();
    }
    // The sequence was not opened behind the node's back.
    EXPECT_EQ(KuiCorvaneApp::instance()->sequencerDock()->tabCount(), tabs);
    // Only the cube file got as far as a start. Its window id is -1, as an import has no window to
    // work on yet.
    EXPECT_EQ(requests, QStringList({"KuiProcCubeFileImport () -1"}));
}

TEST_F(SeqDataWindowTest, ExportAcceptsOnlyItsOwnFileTypes)
{
    record();
    manager->newCubeWindow(cube(4, 3, 2, "c"));
    std::unique_ptr<KuiSeqNode> node(KuiSeqNode::createNode(&h, KNodeType::ExportCube));
    seqDataSetText(node.get(), "FolderPath", folder.path());
    // A file type taken from a sequence file brings its own choices.
    auto* type = dynamic_cast<KuiSeqEntryChoice*>(node->getPropertyEntry("DataType"));
    // The first entry begins with a supported type but is a path, so it must be compared as a
    // whole. The second is a type for images and not for cubes. The third is a cube type in
    // capitals and is accepted.
    type->setChoices(QStringList {"h5/../../escape", "png", "FITS"});
    for (int index : {0, 1}) {
        type->setCurrentIndex(index);
        EXPECT_EQ(runAlone(node.get()),
                  qMakePair(int(KExecState::Error), QString("Cannot export data, the file type '%1' is not supported")
                                                        .arg(type->getCurrentChoice())));
    }
    EXPECT_TRUE(requests.isEmpty());
    type->setCurrentIndex(2);
    EXPECT_EQ(runAlone(node.get()).first, -1);
    EXPECT_EQ(requests.size(), 1);

    // A camera window is no data to export: refused, not reported as started.
    auto* camera = new KuiMdiChildCamera(nullptr, manager->mdiArea());
    camera->init();
    QMdiSubWindow* sub = manager->mdiArea()->addSubWindow(camera);
    // With this attribute, closing the sub-window also deletes it, together with the camera window
    // inside.
    sub->setAttribute(Qt::WA_DeleteOnClose);
    sub->show();
    ASSERT_EQ(manager->mdiIdsByType(KObjectType::Camera).size(), 1);
    // The worker is called directly, without running the node. The request count below is still
    // the one from the FITS export, so nothing was started for the camera.
    EXPECT_EQ(worker->exportData(0, KObjectType::Camera, folder.path(), "h5", node.get()), -1);
    EXPECT_EQ(requests.size(), 1);
}

TEST_F(SeqDataWindowTest, UnloadAndNewGraphFinishAtOnce)
{
    h.vars = {KuiSeqVar("title", QStringLiteral("Run 7"))};
    std::unique_ptr<KuiSeqNode> graph(KuiSeqNode::createNode(&h, KNodeType::CreateNewGraph));
    seqDataSetText(graph.get(), "GraphicName", "$title");
    // The description already shows the value of $title, since the variable is known before the
    // text is set.
    EXPECT_EQ(graph->getDescription(), "Create new graph (Run 7)");
    EXPECT_EQ(runAlone(graph.get()), qMakePair(int(KExecState::Done), QString()));
    const QList<int> graphs = manager->mdiIdsByType(KObjectType::Graph);
    ASSERT_EQ(graphs.size(), 1);
    EXPECT_EQ(manager->graphWindowById(graphs.first())->getGraphContainer()->name(), "Run 7");

    // A modified cube closes without the save question.
    const int modified = manager->newCubeWindow(cube(4, 3, 2, "m", 1));
    std::unique_ptr<KuiSeqNode> unload(KuiSeqNode::createNode(&h, KNodeType::UnloadData));
    seqDataSetRef(unload.get(), "DataToUnload", "Last Graph");
    // Done is reported at once, although the window may still be closing; that is why the test
    // waits for an empty window list further down.
    EXPECT_EQ(runAlone(unload.get()), qMakePair(int(KExecState::Done), QString()));
    seqDataSetRef(unload.get(), "DataToUnload", "Cube At", "0");
    EXPECT_EQ(runAlone(unload.get()), qMakePair(int(KExecState::Done), QString()));
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().isEmpty(); }, testsupport::kGenerousWaitMs));
    // Looks the cube up by its own id: it is really gone, although it was modified, and the check
    // after this one shows that no box came up.
    EXPECT_EQ(manager->mdiChildById(modified), nullptr);
    EXPECT_TRUE(boxTexts.isEmpty());
}

// A sequence of steps that run their real commands on windows made in memory: the dark is
// taken from the cube, the result, the dark and a graph are written, a graph is opened.
TEST_F(SeqDataWindowTest, RemoveDarkExportsAndNewGraphRunTheirRealCommandsInASequence)
{
    QDir dir(folder.path());
    ASSERT_TRUE(dir.mkpath("out"));
    const QString out = dir.filePath("out");
    // Gives each pixel a number that tells its place: plane 1, x 3, y 2 holds 132.
    const auto value = [](int p, int x, int y) { return p * 100 + x * 10 + y; };
    manager->newCubeWindow(cube(4, 3, 2, "c", 0, value));
    // The dark differs by column, from 3 to 6, so subtracting one constant or mixing up x and y
    // would not give the expected pixels.
    manager->newCubeWindow(cube(4, 3, 1, "dark", 0, [](int, int x, int) { return 3 + x; }));
    KcSpectrumPtr spectrum(new KcSpectrum(QVector<QPointF> {{400.0, 1.0}, {500.0, 2.0}}));
    spectrum->setName("curve");
    manager->slotNewPlot(spectrum);
    ASSERT_EQ(manager->mdiIdsByType(KObjectType::Graph).size(), 1);

    auto* dark = KuiSeqNode::createNode(&h, KNodeType::RemoveDark);
    auto* saveCube = KuiSeqNode::createNode(&h, KNodeType::ExportCube);
    // Remove dark opens its result as a new cube window, so by the time this step runs "Last Cube"
    // is the result and not the source.
    seqDataSetRef(saveCube, "DataToExport", "Last Cube");
    seqDataSetText(saveCube, "FolderPath", "$folder");
    auto* saveImage = KuiSeqNode::createNode(&h, KNodeType::ExportImage);
    // For images, type 2 is png, as the name of the file found below shows; type 1 for the graph
    // is csv.
    seqDataSetChoice(saveImage, "DataType", 2);
    seqDataSetText(saveImage, "FolderPath", "$folder");
    auto* saveGraph = KuiSeqNode::createNode(&h, KNodeType::ExportGraph);
    seqDataSetChoice(saveGraph, "DataType", 1);
    seqDataSetText(saveGraph, "FolderPath", "$folder");
    auto* graph = KuiSeqNode::createNode(&h, KNodeType::CreateNewGraph);
    seqDataSetText(graph, "GraphicName", "made");
    h.vars = {KuiSeqVar("folder", out)};
    int row = 0;
    // The rows are the order of execution. The dark must come first, or the cube export would save
    // the untouched source.
    for (KuiSeqNode* node : {dark, saveCube, saveImage, saveGraph, graph})
        h.model.insertNode(row++, node);
    ASSERT_TRUE(h.run());
    for (KuiSeqNode* node : {dark, saveCube, saveImage, saveGraph, graph})
        EXPECT_EQ(node->getState(), KExecState::Done) << node->getDescription().toStdString();
    EXPECT_TRUE(boxTexts.isEmpty()) << boxTexts.join("\n").toStdString();

    EXPECT_EQ(QDir(out).entryList({"*.png"}, QDir::Files), QStringList({"dark.png"}));
    EXPECT_EQ(QDir(out).entryList({"*.csv"}, QDir::Files).size(), 1);
    const QStringList cubes = QDir(out).entryList({"*.h5"}, QDir::Files);
    ASSERT_EQ(cubes.size(), 1);
    KcCubeCPtr result = readCube(QDir(out).filePath(cubes.first()));
    ASSERT_TRUE(result);
    // The result needs a type that can go below zero: the first pixel is 0 - 3 = -3. In this suite
    // type 2 is the 32-bit float one.
    EXPECT_EQ(result->getDataType(), 2);
    ASSERT_EQ(result->getImageCount(), 2);
    for (int p = 0; p < 2; ++p)
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < 4; ++x) {
                double pixel = -1.0;
                ASSERT_EQ(result->getPixel(p, x, y, pixel), 0);
                // For plane 1, x 3, y 2 that is 132 - 6 = 126. The single dark plane is taken from
                // both planes of the cube.
                EXPECT_EQ(pixel, double(value(p, x, y) - (3 + x)));
            }
    const QList<int> graphs = manager->mdiIdsByType(KObjectType::Graph);
    ASSERT_EQ(graphs.size(), 2);
    // The curve's graph was there before, so the graph made by the last step is at the end of the
    // list.
    EXPECT_EQ(manager->graphWindowById(graphs.last())->getGraphContainer()->name(), "made");
}

TEST_F(SeqDataWindowTest, AProcessingThatFailsInItsCommandEndsTheStepInError)
{
    // A cube without the grating description that rectification needs.
    manager->newCubeWindow(cube(4, 3, 2, "plain"));
    // The recorder is not installed in this test, so the real rectification is started and can
    // fail.
    std::unique_ptr<KuiSeqNode> node(KuiSeqNode::createNode(&h, KNodeType::Rectify));
    QSignalSpy finished(node.get(), &KuiSeqNode::sigFinished);
    node->slotExecute();
    // The end may come inside slotExecute or later. The count is checked first because wait looks
    // only for a new signal and would run into its limit after an early one.
    ASSERT_TRUE(finished.count() == 1 || finished.wait(testsupport::kGenerousWaitMs));
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Error);
    EXPECT_TRUE(finished.first().at(1).toString().startsWith("An error happend during the "))
        << finished.first().at(1).toString().toStdString();
    // The failure is reported through the signal; the node's description stays as it was.
    EXPECT_EQ(node->getDescription(), "Rectify: { First Cube }");
    // A step run by a sequence shows no box of its own.
    EXPECT_TRUE(boxTexts.isEmpty()) << boxTexts.join("\n").toStdString();
}

// A loop whose last pass acquires a single plane on a shipped simulated imager (virtual
// time): that cube opens as an image window, yet "Last Cube" names it, so each pass exports
// its own cube and never the one before it again.
TEST_F(SeqDataWindowTest, LastCubeAfterAOnePlaneAcquisitionIsThatCube)
{
    KdVirtualClock clock;
    // Puts the virtual clock in use until the end of the test. Locals are destroyed in reverse
    // order, so the systems are removed further down while this clock is still in place.
    KdClockScope scope(&clock);
    KcSimulatedBench::instance().reset();
    KcCamFactory::setPluginFolder(CORVANE_CAMERA_PLUGIN_DIR);
    // Does the cleanup in a destructor, so that the shared manager, camera factory and bench are
    // restored even when a failed ASSERT leaves the test early.
    struct Disconnect {
        ~Disconnect()
        {
            for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
                KuiSystemMgr::instance()->removeSystem(id);
            KcCamFactory::setPluginFolder(QString());
            KcSimulatedBench::instance().reset();
        }
    } disconnect;
    // The achromatic imager's grating spreads no wavelengths across the detector, so its
    // cubes hold exactly the planned wavelengths (no planes added to cover a spread).
    const KcComponentId system(QString(CORVANE_DEVICES_DIR) + "/SimulatedAchromaticImager.xml",
                               "SimulatedAchromaticImager", "SimulatedAchromaticImager", ComponentSystem,
                               QString());
    QString message;
    // The system has to be there before the acquisition step that works with it is run.
    ASSERT_EQ(KuiSystemMgr::instance()->addSystem(system, nullptr, &message), 0) << message.toStdString();
    QDir dir(folder.path());
    ASSERT_TRUE(dir.mkpath("out"));
    const QString out = dir.filePath("out");

    // Pass 1: 500 and 510 nm; pass 2: 530 nm alone. Each cube is named after its pass.
    h.vars = {KuiSeqVar("w", 500.0), KuiSeqVar("w2", 510.0), KuiSeqVar("folder", out),
              KuiSeqVar("name", QString("pass1"))};
    // Gives the opening and the closing node of a loop of two passes; the steps are placed between
    // them below.
    const auto loop = h.loop("2");
    auto* acquire = new KuiSeqNodeImagerAcqStep(&h, "AchromaticImager");
    seqDataSetText(acquire, "CubeName", "$name");
    seqDataSetText(acquire, "Start", "$w");
    seqDataSetText(acquire, "Stop", "$w2");
    // Step 10 gives two planes from 500 to 510. In the second pass start and stop are both 530,
    // which makes a single plane.
    seqDataSetText(acquire, "Step", "10");
    auto* save = KuiSeqNode::createNode(&h, KNodeType::ExportCube);
    seqDataSetRef(save, "DataToExport", "Last Cube");
    seqDataSetText(save, "FolderPath", "$folder");
    // The variables change after the export, so each pass acquires and saves with its own values:
    // 500 + 30 and 510 + 20 both come to 530. The name is an expression too, hence the quotes
    // within the text.
    h.model.setNodes({loop.first, acquire, save, h.varEdit("w", "w + 30"), h.varEdit("w2", "w2 + 20"),
                      h.varEdit("name", "\"pass2\""), loop.second});
    QSignalSpy saved(save, &KuiSeqNode::sigFinished);
    QSignalSpy done(&h.model, &KuiSeqModel::sigExecutionComplete);
    h.model.executeAll();
    ASSERT_TRUE(done.count() == 1 || done.wait(testsupport::kGenerousWaitMs));
    // The export ran once per pass, and both ends are checked, not just the last state of the
    // node.
    ASSERT_EQ(saved.count(), 2);
    for (const QList<QVariant>& end : saved)
        EXPECT_EQ(end.at(0).toInt(), KExecState::Done) << end.at(1).toString().toStdString();
    EXPECT_TRUE(boxTexts.isEmpty()) << boxTexts.join("\n").toStdString();
    // The one-plane cube shows as an image, and counts as the last cube.
    EXPECT_EQ(manager->mdiIdsByType(KObjectType::Cube).size(), 1);
    EXPECT_EQ(manager->mdiIdsByType(KObjectType::Image).size(), 1);
    // The two ways of counting differ: by window type there is one cube and one image, while for a
    // sequence both count as cubes. "Last Cube" depends on the second way.
    EXPECT_EQ(manager->sequenceIdsByType(KObjectType::Cube).size(), 2);

    // Each file holds its own pass's planes.
    QMap<QString, QList<double>> wavelengthsByFile;
    for (const QString& name : QDir(out).entryList({"*.h5"}, QDir::Files)) {
        const KcCubeCPtr written = readCube(QDir(out).filePath(name));
        ASSERT_TRUE(written) << name.toStdString();
        QList<double> wavelengths;
        for (int p = 0; p < written->getImageCount(); ++p) {
            double wavelength = 0.0;
            EXPECT_EQ(written->getImageInfoDouble(p, "Wavelength", wavelength), 0);
            wavelengths << wavelength;
        }
        wavelengthsByFile.insert(name, wavelengths);
    }
    // If "Last Cube" passed over the one-plane cube, the second export would take the 500 and 510
    // nm cube again and no file would hold 530 nm.
    EXPECT_EQ(wavelengthsByFile,
              (QMap<QString, QList<double>>{{"pass1.h5", {500.0, 510.0}}, {"pass2.h5", {530.0}}}));
}

// The whole road: a sequence file opened through File > Open, run from its tab: two passes
// that each open a cube, multiply it by the pass number, save the result and unload.
TEST_F(SeqDataWindowTest, SequenceOpenedFromTheFileMenuOpensProcessesAndSavesInALoop)
{
    QDir dir(folder.path());
    const QString source = dir.filePath("c.h5");
    const auto value = [](int p, int x, int y) { return p * 100 + x * 10 + y; };
    writeCube(cube(4, 3, 2, "c", 0, value), source);
    ASSERT_TRUE(dir.mkpath("out"));
    const QString out = dir.filePath("out");

    // These nodes serve only to write the file. The nodes that run later are the ones the editor
    // reads back from it.
    FakeSequencer builder;
    QList<KuiSeqNode*> nodes;
    auto* loop = KuiSeqNode::createNode(&builder, KNodeType::For);
    seqDataSetText(loop, "Loop", "2");
    auto* import = KuiSeqNode::createNode(&builder, KNodeType::ImportData);
    seqDataSetText(import, "FolderPath", source);
    auto* count = new KuiSeqNodeVarEdit(&builder);
    count->setVariableName("k");
    // The count is raised before the multiplication, so k, which starts at 0, is 1 in the first
    // pass and 2 in the second.
    count->setExpression("k + 1");
    auto* multiply = KuiSeqNode::createNode(&builder, KNodeType::Arithmetic);
    // The cube just imported is the last one here. Later in the pass the export also asks for
    // "Last Cube" and gets the product, opened in between.
    seqDataSetRef(multiply, "FirstOperand", "Last Cube");
    seqDataSetChoice(multiply, "Operator", 2);
    seqDataSetChoice(multiply, "SecondType", 0);
    seqDataSetText(multiply, "SecondConstant", "$k");
    auto* save = KuiSeqNode::createNode(&builder, KNodeType::ExportCube);
    seqDataSetRef(save, "DataToExport", "Last Cube");
    seqDataSetText(save, "FolderPath", out);
    // The first cube goes: the source in the first pass, so that the second pass can open
    // it again; the first result stays open meanwhile, so the second result gets a name (and
    // a file) of its own.
    auto* unload = KuiSeqNode::createNode(&builder, KNodeType::UnloadData);
    auto* end = KuiSeqNode::createNode(&builder, KNodeType::ForEnd);
    // The two ends of the loop refer to each other, and both links are set before the nodes are
    // written to the file.
    loop->setLinkedNode(end);
    end->setLinkedNode(loop);
    nodes << loop << import << count << multiply << save << unload << end;
    QByteArray bytes;
    ASSERT_EQ(KuiSeqFile::serialize({KuiSeqVar("k", 0.0)}, nodes, bytes), 0);
    // The nodes are no longer needed once the bytes exist; what is run below comes from the file
    // alone.
    qDeleteAll(nodes);
    const QString sequence = dir.filePath("run.seq");
    ASSERT_EQ(KuiSeqFile::writeFile(sequence, bytes), 0);

    KuiSequencerDock* dock = KuiCorvaneApp::instance()->sequencerDock();
    const int tabs = dock->tabCount();
    worker->slotOpenFiles({sequence});
    ASSERT_EQ(dock->tabCount(), tabs + 1);
    EXPECT_EQ(searchPathOption(), dir.path() + "/");
    KuiSequencer* editor = dock->editor(tabs);
    // Seven rows, one for each node written, with the two loop ends counted.
    ASSERT_EQ(editor->sequencePanel()->model()->rowCount(), 7);

    QSignalSpy done(editor->sequencePanel(), &KuiSeqWidget::sigExecutionComplete);
    editor->slotExecuteAllNode();
    // The sequence may have completed before this line, so the count is looked at before waiting
    // for a signal.
    ASSERT_TRUE(done.count() == 1 || done.wait(testsupport::kGenerousWaitMs));
    QCoreApplication::processEvents();
    EXPECT_TRUE(boxTexts.isEmpty()) << boxTexts.join("\n").toStdString();

    const QStringList written = QDir(out).entryList({"*.h5"}, QDir::Files, QDir::Name);
    ASSERT_EQ(written.size(), 2) << written.join(",").toStdString();
    // Each pass's result, hand-computed: the source times the pass number, as 32-bit floats.
    QList<int> factors;
    for (const QString& name : written) {
        KcCubeCPtr result = readCube(QDir(out).filePath(name));
        ASSERT_TRUE(result) << name.toStdString();
        EXPECT_EQ(result->getDataType(), 2);
        ASSERT_EQ(result->getImageCount(), 2);
        double corner = 0.0;
        ASSERT_EQ(result->getPixel(1, 3, 2, corner), 0);
        // The corner of the last plane holds 132 in the source, so 264 in a result gives factor 2.
        // The first pixel would not do, as it is 0 and says nothing about the factor.
        const int factor = int(corner / value(1, 3, 2));
        factors << factor;
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < 3; ++y)
                for (int x = 0; x < 4; ++x) {
                    double pixel = -1.0;
                    ASSERT_EQ(result->getPixel(p, x, y, pixel), 0);
                    // The factor came from one pixel; this checks that the whole cube was
                    // multiplied by the same number.
                    EXPECT_EQ(pixel, double(factor * value(p, x, y))) << name.toStdString();
                }
    }
    // The order of the file names need not be the order of the passes, so the factors are sorted
    // first. One and two must each occur once, which fails if a pass saved the other's result.
    std::sort(factors.begin(), factors.end());
    EXPECT_EQ(factors, QList<int>({1, 2}));
}

} // namespace
