#include "ProcessorTestSupport.h"
#include "gui/data-viewer/DataWindowFixture.h"
#include "gui/processors/cube/KuiProcCubeRegistrationAuto.h"
#include "gui/processors/cube/KuiProcCubeRotate.h"
#include "gui/processors/progress/KuiProcProgressWidget.h"
#include "gui/processors/progress/KuiProgressExplorer.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "TestSupport.h"
#include "data/KPixelBuffer.h"
#include "util/KSystemMemory.h"
#include "util/KThreadStart.h"

#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>

#include <atomic>
#include <memory>

namespace {

class ProcessorTest : public DataWindowTest
{
protected:
    void SetUp() override
    {
        DataWindowTest::SetUp();
        explorer = KuiCorvaneApp::instance()->progressExplorer();
    }

    QString dataName(int id) const
    {
        KuiMdiChildImageViewer* viewer = manager->imageViewerById(id);
        return viewer && viewer->getData() ? viewer->getData()->getName() : QString();
    }

    QStringList warnings() const
    {
        QStringList found;
        for (const KuiDialogs::Request& q : questions)
            if (q.kind == KuiDialogs::Kind::Warning)
                found << q.title + " | " + q.text;
        return found;
    }

    QString logText() const { return QString::fromUtf8(testsupport::readFile(logPath())); }

    // From now on every dialog is accepted as it is proposed (the registration's parameters),
    // boxes answered as before.
    void acceptDialogs()
    {
        const KuiDialogs::Responder boxes = answer;
        answer = [boxes](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply = boxes(request);
            if (request.kind == KuiDialogs::Kind::Dialog)
                reply.dialogResult = QDialog::Accepted;
            return reply;
        };
    }

    // The commands whose failed starts the tables below run: the rotation, and the registration
    // by detection, whose start shows its dialog between the lock and the worker.
    KuiProcessor* rotation() { return new KuiProcCubeRotate(manager, explorer, 90, false); }
    KuiProcessor* registrationByDetection() { return new KuiProcCubeRegistrationAuto(manager, explorer); }

    // Runs deferred deletions, so that a finished command and its worker are gone.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    KuiProgressExplorer* explorer = nullptr;
};

TEST_F(ProcessorTest, UniqueDataNameSkipsTheNamesOfImageAndCubeWindows)
{
    struct Case {
        QStringList open;
        QString base;
        QString suffix;
        QString expected;
    };
    const Case cases[] = {
        {{}, "scan", "", "scan"},
        {{"scan"}, "scan", "", "scan(1)"},
        {{"a", "a(1)"}, "a", "", "a(2)"},
        {{"a(1)", "a"}, "a", "", "a(2)"},           // the walk restarts after each match
        {{"a", "a(2)"}, "a", "", "a(1)"},
        {{"scan"}, "scan", "_Rectify", "scan_Rectify"},
        {{"scan_Rectify"}, "scan", "_Rectify", "scan_Rectify(1)"},
        {{"Scan"}, "scan", "", "scan"},             // case-sensitive
        {{"scan "}, "scan", "", "scan"},            // exact
    };
    for (const Case& c : cases) {
        for (int id : manager->mdiIds())
            closeAndSettle(id);
        for (const QString& name : c.open)
            manager->newCubeWindow(cube(4, 3, 2, name, 0));
        EXPECT_EQ(KuiProcessor::makeUniqueDataName(manager, c.base, c.suffix), c.expected)
            << c.open.join(",").toStdString() << " / " << c.base.toStdString();
    }
}

TEST_F(ProcessorTest, ResultOpensANewWindowOrReplacesTheSource)
{
    struct Case {
        const char* what;
        bool replace;
        int id; // 1: the source window's id
        QString suffix;
        bool newWindow;
        QString name; // of the result
    };
    const Case cases[] = {
        {"new window, same name", false, 1, "", true, "scan(1)"},
        {"new window with suffix", false, 1, "_X", true, "scan_X"},
        {"replace without an id", true, 0, "", true, "scan(1)"},
        {"replace with id -1", true, -1, "", true, "scan(1)"},
        {"replace keeps the name", true, 1, "", false, "scan"},
        {"replace with suffix", true, 1, "_X", false, "scan_X"},
    };
    for (const Case& c : cases) {
        for (int id : manager->mdiIds())
            closeAndSettle(id);
        const int source = manager->newCubeWindow(cube(4, 3, 2, "scan", 0));
        KcCubePtr result = cube(4, 3, 5, "scan", 0);
        auto* command = new ScriptedCommand(manager, explorer, 0);
        command->setReplaceData(c.replace);
        command->setMdiId(c.id == 1 ? source : c.id);
        command->setResultSuffix(c.suffix);
        command->slotProcessDone(0, result);
        settle();

        const QList<int> ids = manager->mdiIds();
        const int target = c.newWindow ? ids.value(1, -1) : source;
        EXPECT_EQ(ids.size(), c.newWindow ? 2 : 1) << c.what;
        ASSERT_NE(manager->imageViewerById(target), nullptr) << c.what;
        EXPECT_EQ(dataName(target), c.name) << c.what;
        EXPECT_EQ(manager->imageViewerById(target)->getData()->getImageCount(), 5) << c.what;
        if (c.newWindow) {
            EXPECT_EQ(dataName(source), "scan") << c.what;
        }
        EXPECT_TRUE(warnings().isEmpty()) << c.what;
        questions.clear();
    }
}

TEST_F(ProcessorTest, CodesGiveMessageLogAndNodeState)
{
    struct Case {
        KError code;
        bool withNode;
        bool warned;
        t_ExecState state;
        QString message;
    };
    const QString failure = "Failure with the Scripted process!";
    const Case cases[] = {
        {0, false, false, -1, ""},
        {-1000, false, false, -1, ""},
        {-1, false, true, -1, ""},
        {-7, false, true, -1, ""},
        {0, true, false, KExecState::Done, ""},
        {-1000, true, false, KExecState::Aborted, ""},
        // a sequence run is never stopped on a modal box: only the log and the node hear of it
        {-7, true, false, KExecState::Error, "An error happend during the Scripted"},
    };
    for (const Case& c : cases) {
        questions.clear();
        const int before = logText().count(failure);
        KuiSeqNode node;
        node.setState(-1);
        QSignalSpy finished(&node, &KuiSeqNode::sigFinished);
        QPointer<ScriptedCommand> command = new ScriptedCommand(manager, explorer, c.code);
        command->setMdiId(0);
        if (c.withNode)
            command->setNodeForTest(&node);
        command->slotProcessDone(c.code);
        settle();
        EXPECT_TRUE(command.isNull()) << c.code;
        EXPECT_EQ(warnings(), c.warned ? QStringList {"Processing | " + failure} : QStringList {}) << c.code;
        const bool logged = c.code != 0 && c.code != -1000;
        EXPECT_EQ(logText().count(failure) - before, logged ? 1 : 0) << c.code;
        EXPECT_EQ(node.getState(), c.state) << c.code;
        EXPECT_EQ(finished.count(), c.withNode ? 1 : 0) << c.code;
        if (c.withNode && !finished.isEmpty()) {
            EXPECT_EQ(finished.first().at(1).toString(), c.message);
        }
    }
}

TEST_F(ProcessorTest, NoActiveWindowFailsWithTheCommandsName)
{
    for (int id : manager->mdiIds())
        closeAndSettle(id);
    QPointer<ScriptedCommand> command = new ScriptedCommand(manager, explorer, 0);
    command->start(nullptr);
    settle();
    EXPECT_TRUE(command.isNull());
    EXPECT_EQ(warnings(), QStringList {"Processing | Failure with the Scripted process!"});
}

TEST_F(ProcessorTest, RunningCommandLocksItsWindowAndShowsARow)
{
    const int source = manager->newCubeWindow(cube(4, 3, 2, "scan", 0));
    manager->setCurrentMdi(source);
    auto* command = new ScriptedCommand(manager, explorer, 0);
    command->start(nullptr);
    ASSERT_NE(command->worker, nullptr);
    const int pid = command->worker->getId();
    EXPECT_EQ(command->getMdiId(), source);
    EXPECT_TRUE(manager->imageViewerById(source)->isDataLocked());
    ASSERT_NE(explorer->progressWidget(pid), nullptr);
    ASSERT_TRUE(testsupport::waitUntil([&] { return explorer->progressWidget(pid)->progressBar()->value() == 25; }));
    EXPECT_EQ(explorer->progressWidget(pid)->toolTip(), "Scripted step");

    command->worker->release = true;
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().size() == 2; }));
    settle();
    EXPECT_EQ(explorer->progressWidget(pid), nullptr);
    EXPECT_FALSE(manager->imageViewerById(source)->isDataLocked());
    EXPECT_EQ(dataName(manager->mdiIds().at(1)), "scan(1)");
    EXPECT_TRUE(warnings().isEmpty());
}

TEST_F(ProcessorTest, AbortFromTheRowOrTheNodeEndsSilentlyAndUnlocks)
{
    for (bool fromNode : {false, true}) {
        for (int id : manager->mdiIds())
            closeAndSettle(id);
        const int source = manager->newCubeWindow(cube(4, 3, 2, "scan", 0));
        manager->setCurrentMdi(source);
        KuiSeqNode node;
        QSignalSpy finished(&node, &KuiSeqNode::sigFinished);
        QSignalSpy described(&node, &KuiSeqNode::sigDescriptionChanged);
        QPointer<ScriptedCommand> command = new ScriptedCommand(manager, explorer, 0);
        command->start(fromNode ? &node : nullptr);
        ASSERT_NE(command->worker, nullptr);
        const int pid = command->worker->getId();
        ASSERT_NE(explorer->progressWidget(pid), nullptr);
        if (fromNode) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return node.getProgress() == 0.25; }));
            emit node.sigAbort();
        } else {
            explorer->progressWidget(pid)->abortButton()->click();
        }
        ASSERT_TRUE(testsupport::waitUntil([&] { return command.isNull(); }));
        settle();
        EXPECT_EQ(explorer->progressWidget(pid), nullptr);
        EXPECT_FALSE(manager->imageViewerById(source)->isDataLocked());
        EXPECT_EQ(manager->mdiIds().size(), 1) << fromNode;
        EXPECT_TRUE(warnings().isEmpty()) << fromNode;
        EXPECT_EQ(finished.count(), fromNode ? 1 : 0);
        if (fromNode) {
            EXPECT_EQ(node.getState(), KExecState::Aborted);
            EXPECT_EQ(described.count(), 1);
        }
    }
}

TEST_F(ProcessorTest, CancelledDialogUnlocksAndTellsTheNodeAborted)
{
    const int source = manager->newCubeWindow(cube(4, 3, 2, "scan", 0));
    manager->setCurrentMdi(source);
    KuiSeqNode node;
    QSignalSpy finished(&node, &KuiSeqNode::sigFinished);
    auto* command = new ScriptedCommand(manager, explorer, 0, true);
    command->start(&node);
    settle();
    EXPECT_FALSE(manager->imageViewerById(source)->isDataLocked());
    EXPECT_TRUE(warnings().isEmpty());
    ASSERT_EQ(finished.count(), 1);
    EXPECT_EQ(finished.first().at(0).toInt(), KExecState::Aborted);
    EXPECT_EQ(finished.first().at(1).toString(), "");
}

TEST_F(ProcessorTest, QuestionsOfASequenceRunTakeTheDefaultOrTheNodesAnswer)
{
    KuiSeqNode node;
    testsupport::LogCapture log;
    for (bool withNode : {false, true}) {
        questions.clear();
        standardAnswer = QMessageBox::No;
        auto command = std::make_unique<ScriptedCommand>(manager, explorer, 0);
        if (withNode)
            command->setNodeForTest(&node);
        const QMessageBox::StandardButton answered = command->askQuestion(
            nullptr, "Title", "Overwrite?", QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes);
        EXPECT_EQ(answered, withNode ? QMessageBox::Yes : QMessageBox::No);
        EXPECT_EQ(questions.size(), withNode ? 0 : 1);
        // A question whose answer a node's own settings give takes that answer instead.
        const QMessageBox::StandardButton given =
            command->askQuestion(nullptr, "Title", "Keep format?", QMessageBox::Yes | QMessageBox::No,
                                 QMessageBox::No, false, QMessageBox::Yes);
        EXPECT_EQ(given, withNode ? QMessageBox::Yes : QMessageBox::No);
        EXPECT_EQ(questions.size(), withNode ? 0 : 2);
    }
    EXPECT_EQ(log.takeLines(),
              (QStringList {"INF Scripted run by a sequence: the question \"Overwrite?\" took the answer Yes.",
                            "INF Scripted run by a sequence: the question \"Keep format?\" took the answer Yes."}));
}

// A start that finds no memory (a window locked, or its worker made), whose own report finds
// none either (its failure line, before its box): the windows it locked and the worker it made
// go back all the same, and the failure goes on to whoever started the command (the event
// loop's guard, or the run of a sequence), which has its own way to end. For the rotation and
// for the registration by detection, whose dialog comes between the lock and the worker.
TEST_F(ProcessorTest, AStartWhoseFailureCannotBeToldStillGivesBackItsWindows)
{
    const int source = manager->newCubeWindow(cube(4, 3, 2, "scan", 0));
    acceptDialogs();
    using Step = KuiProcessor::StartStep;
    const struct {
        const char* what;
        QString name; // of the processing, as its report says it
        std::function<KuiProcessor*()> make;
        Step step;
    } cases[] = {
        {"rotation, a window locked", "Rotation", [this] { return rotation(); }, Step::SourceLocked},
        {"rotation, its worker made", "Rotation", [this] { return rotation(); }, Step::WorkerAttached},
        {"registration by detection, a window locked", "Registration", [this] { return registrationByDetection(); },
         Step::SourceLocked},
        {"registration by detection, its worker made", "Registration", [this] { return registrationByDetection(); },
         Step::WorkerAttached},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        questions.clear();
        manager->setCurrentMdi(source);
        QPointer<KuiProcessor> command = c.make();
        {
            const KuiProcessor::RefusedMemory refused(c.step);
            const testsupport::RecordingSink lines(true);
            EXPECT_THROW(command->guardStart([&] { command->start(nullptr); }), std::bad_alloc);
            EXPECT_EQ(refused.refused(), 1);
            // The first line the failure wrote (the report), which found no memory.
            EXPECT_EQ(lines.heard().value(0).toStdString(),
                      ("The " + c.name
                       + " process cannot start: not enough memory was left to prepare it. Save and close the data "
                         "you no longer need, then try again.")
                          .toStdString());
        }
        EXPECT_FALSE(manager->imageViewerById(source)->isDataLocked());
        settle();
        EXPECT_TRUE(command.isNull()) << "the command (and its worker) stayed";
        EXPECT_EQ(explorer->rowCount(), 0);
        EXPECT_EQ(manager->mdiIds(), QList<int>{source});
        EXPECT_TRUE(warnings().isEmpty());
    }
}

// A processing whose thread the system refuses (its memory or threads exhausted), whose result
// cannot fit in the memory available, whose finished result cannot even be copied for its
// window, or whose thread finds no memory for its result all the same, ends in error naming that
// cause (for the memory, what the result needs, what is
// available and what to do) in the box, or in the state of the sequence node that ran it,
// instead of ending the program or waiting for good; the source window keeps its cube and is
// unlocked, and no progress row stays; a refused thread, for the registration by detection too,
// whose start goes through its dialog. The same processing then runs. A run of a few pixels
// tells its end at once: a wait for it that runs out fails the rest of the table at once.
TEST_F(ProcessorTest, AProcessingThatCannotRunEndsInErrorNamingTheCauseAndTheNextRuns)
{
    const int source = manager->newCubeWindow(cube(4, 3, 2, "scan", 0));
    const KcCubeCPtr before = manager->imageViewerById(source)->getData();
    KPixelBuffer::giveBackKeptBlocks();
    acceptDialogs();
    struct Case {
        const char* name;
        QString cause;
        bool causeLogged; // the worker's own log line names it
        // Runs the command under the refusal until it has told its end (waitForEnd).
        std::function<void(KuiProcessor*, KuiSeqNode*, const std::function<::testing::AssertionResult()>&)> run;
        // The command (the rotation when none is given), and its processing's name as its box
        // says it.
        std::function<KuiProcessor*()> make = nullptr;
        QString process = QStringLiteral("Rotation");
    };
    const Case cases[] = {
        {"thread refused",
         "The Rotation process cannot start: the system could not start a thread for it (Invalid argument).", false,
         [](KuiProcessor* command, KuiSeqNode* node, const std::function<::testing::AssertionResult()>&) {
             KThreadStart::RefusedStarts refused([](const QString& name) { return name == "KcProcCubeRotate"; });
             command->start(node);
             EXPECT_EQ(refused.refused(), 1);
         }},
        {"thread refused, registration by detection",
         "The Registration process cannot start: the system could not start a thread for it (Invalid argument).",
         false,
         [](KuiProcessor* command, KuiSeqNode* node, const std::function<::testing::AssertionResult()>&) {
             KThreadStart::RefusedStarts refused([](const QString& name) { return name == "KcProcCubeRegistration"; });
             command->start(node);
             EXPECT_EQ(refused.refused(), 1);
         },
         [this] { return registrationByDetection(); }, QStringLiteral("Registration")},
        {"result that cannot fit",
         // 48 bytes of pixels, the records of two planes (KcProcessor::recordBytes) and the
         // window that shows the result (KMemoryBudget::windowBytes).
         "Not enough memory for the processing: the result and its working memory need 19.8 MiB and 64.0 MiB kept "
         "free beside it, 16 bytes are available. Save and close the data you no longer need, then try again.",
         true,
         [](KuiProcessor* command, KuiSeqNode* node, const std::function<::testing::AssertionResult()>& waitForEnd) {
             const KSystemMemory::AvailableOverride available(16);
             std::atomic<int> requests{0};
             const KPixelBuffer::RefusedAllocations counted([&requests](size_t) {
                 ++requests;
                 return false;
             });
             command->start(node);
             EXPECT_TRUE(waitForEnd()) << "the run did not tell its end";
             EXPECT_EQ(requests.load(), 0) << "pixel memory asked for before the refusal";
         }},
        {"no memory to copy the result",
         "The Rotation process ended, but not enough memory was left to open its result: it was dropped. Save and "
         "close the data you no longer need, then try again.",
         true,
         [](KuiProcessor* command, KuiSeqNode* node, const std::function<::testing::AssertionResult()>& waitForEnd) {
             const KuiProcessor::RefusedMemory refused(KuiProcessor::StartStep::ResultCopied);
             command->start(node);
             EXPECT_TRUE(waitForEnd()) << "the run did not tell its end";
             EXPECT_EQ(refused.refused(), 1);
         }},
        {"no memory for the result halfway",
         "Not enough memory for the processing: its result (48 bytes) and its working memory need more than the "
         "1.0 GiB available. Save and close the data you no longer need, then try again.",
         true,
         [](KuiProcessor* command, KuiSeqNode* node, const std::function<::testing::AssertionResult()>& waitForEnd) {
             const KSystemMemory::AvailableOverride available(qint64(1) << 30);
             // Only the processing's threads find no memory for pixels: its own, and the pool
             // threads that may make some of its planes (which of them does varies from run to run).
             QThread* const gui = QThread::currentThread();
             const KPixelBuffer::RefusedAllocations refused(
                 [gui](size_t) { return QThread::currentThread() != gui; });
             command->start(node);
             EXPECT_TRUE(waitForEnd()) << "the run did not tell its end";
         }},
    };
    testsupport::TableWaits waits;
    for (const Case& c : cases) {
        for (bool withNode : {false, true}) {
            SCOPED_TRACE(c.name);
            SCOPED_TRACE(withNode ? "run by a node" : "run from the menu");
            if (waits.ranOut()) {
                ADD_FAILURE() << "not run: an earlier row's wait ran out";
                continue;
            }
            questions.clear();
            manager->setCurrentMdi(source);
            KuiSeqNode node;
            node.setState(-1);
            QSignalSpy finished(&node, &KuiSeqNode::sigFinished);
            const int logged = logText().count(c.cause);
            QPointer<KuiProcessor> command = c.make ? c.make() : rotation();
            c.run(command, withNode ? &node : nullptr,
                  [&] { return waits.until([&] { return withNode ? finished.count() > 0 : !warnings().isEmpty(); }); });
            settle();
            EXPECT_TRUE(command.isNull());
            const QStringList box{"Processing | Failure with the " + c.process + " process!\n" + c.cause};
            EXPECT_EQ(warnings(), withNode ? QStringList() : box);
            EXPECT_FALSE(manager->imageViewerById(source)->isDataLocked());
            EXPECT_EQ(explorer->rowCount(), 0);
            EXPECT_EQ(manager->mdiIds(), QList<int>{source});
            EXPECT_EQ(manager->imageViewerById(source)->getData(), before);
            EXPECT_EQ(before->getImageCount(), 2);
            EXPECT_EQ(logText().count(c.cause) - logged, c.causeLogged ? 1 : 0);
            ASSERT_EQ(finished.count(), withNode ? 1 : 0);
            if (withNode) {
                EXPECT_EQ(node.getState(), KExecState::Error);
                EXPECT_EQ(finished.first().at(1).toString(), c.cause);
            }
        }
    }

    questions.clear();
    manager->setCurrentMdi(source);
    (new KuiProcCubeRotate(manager, explorer, 90, false))->start(nullptr);
    ASSERT_TRUE(waits.until([&] { return manager->mdiIds().size() == 2; }));
    settle();
    EXPECT_TRUE(warnings().isEmpty());
    EXPECT_EQ(explorer->rowCount(), 0);
    EXPECT_EQ(manager->imageViewerById(manager->mdiIds().at(1))->getData()->getImageCount(), 2);
}

} // namespace
