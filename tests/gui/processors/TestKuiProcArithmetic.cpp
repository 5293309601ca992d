/*
 * Runs the Binary Operators commands on cube and image windows and compares the window they open
 * pixel by pixel. A command lives on the heap, is started directly, from the menu, for a sequence
 * node or through the dispatcher, and deletes itself when it ends, so the tests deliver deferred
 * deletes by hand. The fixture fills or cancels the parameter dialog and records message boxes.
 * Window ids taken before a run tell which window is the result, and locks must be released
 * however a run ends. Runs for a sequence node show no dialog and report through the node's state.
 */
#include "ArithmeticFixture.h"

#include "gui/processors/KuiArithmeticDialog.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/processors/cube/KuiProcCubeArithmetic.h"
#include "gui/processors/image/KuiProcImgArithmetic.h"
#include "gui/sequencer/node/KuiSeqNode.h"

#include "TestSupport.h"

#include <QComboBox>
#include <QLineEdit>
#include <QRadioButton>

#include <functional>
#include <memory>

namespace {

using Pixel = std::function<double(int, int, int)>;

// Binary Operators run on windows of a main window; the parameter dialog is answered by a
// function that fills it, message boxes are recorded and answered OK.
class ArithmeticCommandTest : public DataWindowTest
{
protected:
    void SetUp() override
    {
        DataWindowTest::SetUp();
        // Captures debug lines from here on; several refusals are told apart only by what they
        // log.
        log = std::make_unique<testsupport::LogCapture>("DBG");
        graphs.install();
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            if (auto* dialog = qobject_cast<KuiArithmeticDialog*>(request.dialog)) {
                ++dialogs;
                // Read before the dialog is accepted or cancelled, so a test can count the
                // operators without running one. Children are found by object name: a renamed
                // widget gives null here.
                operatorCount = dialog->findChild<QComboBox*>("cbOperator")->count();
                // The comma runs fill first and then yields Accepted. With no fill set, the dialog
                // is left as it opened and is cancelled.
                reply.dialogResult = fill ? (fill(dialog), QDialog::Accepted) : QDialog::Rejected;
            } else if (request.kind != KuiDialogs::Kind::Dialog) {
                boxes << request.title + ": " + request.text;
            }
            return reply;
        };
    }

    void TearDown() override
    {
        // Released before the base class takes the main window down, the reverse of the order in
        // SetUp.
        log.reset();
        DataWindowTest::TearDown();
    }

    // The dialog answered: an operator, an operand button, its entry or text, an output type.
    static std::function<void(KuiArithmeticDialog*)> choose(int operation, const char* radio, const QString& value,
                                                            int outputType = 2)
    {
        // Copies its arguments because it runs later, when the dialog opens. For radio only the
        // pointer is copied, so it must point to text that lives that long, as a string literal
        // does.
        return [=](KuiArithmeticDialog* dialog) {
            dialog->findChild<QComboBox*>("cbOperator")->setCurrentIndex(operation);
            dialog->findChild<QRadioButton*>(radio)->setChecked(true);
            if (QString(radio) == "rbValue") {
                dialog->findChild<QLineEdit*>("leValue")->setText(value);
            } else {
                const char* list = QString(radio) == "rbImg" ? "cB_ImgB" : QString(radio) == "rbCube" ? "cB_CubeB" : "cB_Spectrum";
                QComboBox* combo = dialog->findChild<QComboBox*>(list);
                // A text that is not listed gives -1, which clears the selection. The refusal
                // cases pass an empty text to end up with no operand window.
                combo->setCurrentIndex(combo->findText(value));
            }
            // The position in this list is the same number that getDataType later returns for the
            // result.
            dialog->findChild<QComboBox*>("cB_OutputType")->setCurrentIndex(outputType);
        };
    }

    KuiProgressExplorer* explorer() const { return KuiCorvaneApp::instance()->progressExplorer(); }

    // Waits (bounded) until the command has ended: it deletes itself.
    template <typename Command>
    void runToEnd(Command* command, const std::function<void(Command*)>& start)
    {
        // Set before the start, since a command that is refused may already be on its way out when
        // start returns.
        QPointer<Command> alive(command);
        start(command);
        ASSERT_TRUE(testsupport::waitUntil(
            [&] {
                // Without a running event loop, processing events does not carry out a
                // deleteLater, so the command would seem to live on until the time limit.
                // Delivering the deferred deletes explicitly lets the pointer become null.
                QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
                return alive.isNull();
            },
            testsupport::kGenerousWaitMs))
            << "the command did not end";
        // Lets events that the command left behind for other objects run before the caller looks
        // at windows and locks. If the wait above fails, only this helper returns; the calling
        // test goes on.
        QCoreApplication::processEvents();
    }

    // The window opened after the windows in before, or null.
    KcCubeCPtr newResult(const QList<int>& before) const
    {
        // Returns the first window that was not there before, so it is meant for runs that open at
        // most one. Take the ids after opening the operands, or an operand would be returned as
        // the result.
        for (int id : manager->mdiIds())
            if (!before.contains(id))
                return manager->imageViewerById(id)->getData();
        return {};
    }

    // Compares without tolerance, which works because the expected values are small whole numbers
    // or simple binary fractions such as 2.5. The stops on a null cube or a wrong plane count keep
    // the loop from reading pixels that do not exist.
    static void expectPixels(const KcCubeCPtr& result, int dataType, int width, int height, int planes,
                             const Pixel& expected)
    {
        ASSERT_TRUE(result);
        EXPECT_EQ(result->getDataType(), dataType);
        ASSERT_EQ(result->getImageCount(), planes);
        for (int p = 0; p < planes; ++p)
            for (int y = 0; y < height; ++y)
                for (int x = 0; x < width; ++x) {
                    // A value that no expected function here gives, so a pixel that was not
                    // written cannot pass as correct.
                    double value = -12345;
                    ASSERT_EQ(result->getPixel(p, x, y, value), 0);
                    EXPECT_EQ(value, expected(p, x, y)) << "plane " << p << " at " << x << "," << y;
                }
    }

    // Covers the source, the operands and the result alike: a window left locked after a run, a
    // refusal or a cancel fails here.
    void expectAllUnlocked() const
    {
        for (int id : manager->mdiIds())
            EXPECT_FALSE(manager->mdiChildById(id)->isDataLocked()) << id;
    }

    QStringList boxes;
    // Counts arithmetic dialogs over the whole test; it is not set back between cases, so the
    // checks for 0 cover all earlier ones too.
    int dialogs = 0;
    int operatorCount = 0;
    // Plays the user in the parameter dialog; empty means that the user cancels.
    std::function<void(KuiArithmeticDialog*)> fill;
    FakeGraphWindows graphs;
    std::unique_ptr<testsupport::LogCapture> log; // after the main window set its own log file
};

// Must agree with the pixels that cube() produces when it gets no function, because the expected
// results are built on it. Plane 1 at x = 2, y = 1 gives 103.
const Pixel sourceValue = [](int p, int x, int y) { return p * 100 + x + y; };
const QString failureBox = "Processing: Failure with the Binary Operators process!";

} // namespace

TEST_F(ArithmeticCommandTest, CubeWithConstantGivesTheCombinedCube)
{
    // The output types are chosen to fit the values: adding 0.5 turns 103 into 103.5 and needs a
    // type with fractions, while subtracting 1 from the first pixel, 0, gives -1 and needs a
    // signed one.
    const struct {
        int operation;
        const char* constant;
        int outputType;
        Pixel expected;
    } cases[] = {
        {0, "0.5", 2, [](int p, int x, int y) { return sourceValue(p, x, y) + 0.5; }},
        {2, "3", 0, [](int p, int x, int y) { return sourceValue(p, x, y) * 3; }},
        {1, "1", 1, [](int p, int x, int y) { return sourceValue(p, x, y) - 1; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.constant);
        const int source = manager->newCubeWindow(cube(3, 2, 2, "scan"));
        // Taken after the source is opened, so that the source itself is not mistaken for the
        // result.
        const QList<int> before = manager->mdiIds();
        fill = choose(c.operation, "rbValue", c.constant, c.outputType);
        // No id is given to the command, so it works on the active window.
        manager->setCurrentMdi(source);
        runToEnd<KuiProcCubeArithmetic>(new KuiProcCubeArithmetic(manager, explorer()),
                                        [](KuiProcCubeArithmetic* command) { command->start(nullptr); });
        expectPixels(newResult(before), c.outputType, 3, 2, 2, c.expected);
        expectAllUnlocked();
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
    }
}

TEST_F(ArithmeticCommandTest, CubeWithCubeAndImageCombinesMatchedPlanes)
{
    // At plane 2, x = 1, y = 1 the source reads 202. The second cube reads 12 there, leaving 190;
    // the image has a single plane, which is subtracted from each plane of the cube, here 3,
    // leaving 199.
    const int first = manager->newCubeWindow(cube(2, 2, 3, "first"));
    const int second = manager->newCubeWindow(cube(2, 2, 3, "second", 0, [](int p, int x, int) { return p + x * 10; }));
    const int image = manager->newCubeWindow(cube(2, 2, 1, "dark", 0, [](int, int x, int y) { return x + 2 * y; }));
    const struct {
        int operation;
        const char* radio;
        int operand;
        Pixel expected;
    } cases[] = {
        {1, "rbCube", second, [](int p, int x, int y) { return sourceValue(p, x, y) - (p + x * 10); }},
        {7, "rbCube", first, sourceValue}, // its own operand: the average of a cube with itself
        {1, "rbImg", image, [](int p, int x, int y) { return sourceValue(p, x, y) - (x + 2 * y); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.radio);
        const QList<int> before = manager->mdiIds();
        // The dialog lists operands by their display title, so the title is asked from the window
        // rather than written out.
        fill = choose(c.operation, c.radio, manager->mdiChildById(c.operand)->displayTitle());
        manager->setCurrentMdi(first);
        runToEnd<KuiProcCubeArithmetic>(new KuiProcCubeArithmetic(manager, explorer()),
                                        [](KuiProcCubeArithmetic* command) { command->start(nullptr); });
        expectPixels(newResult(before), 2, 2, 2, 3, c.expected);
        expectAllUnlocked();
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
}

TEST_F(ArithmeticCommandTest, ImageCommandCombinesImages)
{
    const int image = manager->newCubeWindow(cube(3, 2, 1, "img", 0, [](int, int x, int y) { return 10 + x + y; }));
    const int other = manager->newCubeWindow(cube(3, 2, 1, "other", 0, [](int, int x, int) { return x; }));
    // At x = 2, y = 1 the image reads 13 and the other one 2, so the sum is 15. Combining the
    // image with itself under operation 6 must return it unchanged. Dividing the first pixel, 10,
    // by 4 gives 2.5, which is why that case uses output type 2.
    const struct {
        int operation;
        const char* radio;
        QString value;
        int outputType;
        Pixel expected;
    } cases[] = {
        {0, "rbImg", manager->mdiChildById(other)->displayTitle(), 3,
         [](int, int x, int y) { return 10 + x + y + x; }},
        {6, "rbImg", manager->mdiChildById(image)->displayTitle(), 2, [](int, int x, int y) { return 10 + x + y; }},
        {3, "rbValue", "4", 2, [](int, int x, int y) { return (10 + x + y) / 4.0; }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.value.toStdString());
        const QList<int> before = manager->mdiIds();
        fill = choose(c.operation, c.radio, c.value, c.outputType);
        manager->setCurrentMdi(image);
        runToEnd<KuiProcImgArithmetic>(new KuiProcImgArithmetic(manager, explorer()),
                                       [](KuiProcImgArithmetic* command) { command->start(nullptr); });
        expectPixels(newResult(before), c.outputType, 3, 2, 1, c.expected);
        expectAllUnlocked();
    }
    EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
}

TEST_F(ArithmeticCommandTest, RefusalsEndWithTheFailureMessageAndUnlockTheWindows)
{
    const int source = manager->newCubeWindow(cube(2, 2, 2, "scan"));
    // A spectrum without a single point: the dialog can offer it, and the command has to refuse
    // it.
    graphs.addWindow(70, "G", {FakeGraphWindows::spectrum("flat", {})});
    // The source is a cube in each case, and no image window is open, so the choice of an image
    // finds nothing. A text that is no number is refused as a division by zero. A cancel is no
    // failure: it ends without a box.
    const struct {
        const char* name;
        bool image;
        std::function<void(KuiArithmeticDialog*)> fill;
        QStringList failures;
        QStringList boxes;
    } cases[] = {
        {"no image window", false, choose(1, "rbImg", ""), {"Cube Arithmetic failure:  doesn't exist"}, {failureBox}},
        {"no image window, image form", true, choose(1, "rbImg", ""), {"Image Arithmetic failure:  doesn't exist"},
         {failureBox}},
        {"divide by a constant that is not a number", false, choose(3, "rbValue", "abc"), {"Cannot divide by zero"},
         {failureBox}},
        {"empty spectrum", false, choose(0, "rbSpectrum", "G: flat ()"), {"Cube Arithmetic failure: G: flat () is empty."},
         {failureBox}},
        {"cancelled", false, nullptr, {}, {}},
        {"cancelled, image form", true, nullptr, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<int> before = manager->mdiIds();
        fill = c.fill;
        boxes.clear();
        // Drops the lines of earlier cases, so that only this run's failures are counted below.
        log->takeLines();
        manager->setCurrentMdi(source);
        if (c.image)
            runToEnd<KuiProcImgArithmetic>(new KuiProcImgArithmetic(manager, explorer()),
                                           [](KuiProcImgArithmetic* command) { command->start(nullptr); });
        else
            runToEnd<KuiProcCubeArithmetic>(new KuiProcCubeArithmetic(manager, explorer()),
                                            [](KuiProcCubeArithmetic* command) { command->start(nullptr); });
        // Adds an expected text once for each log line that contains it. A message that is missing
        // or logged twice therefore makes the lists differ. For the cancelled cases the list is
        // empty and the boxes alone show that nothing was reported.
        QStringList failures;
        for (const QString& line : log->takeLines())
            for (const QString& expected : c.failures)
                if (line.contains(expected))
                    failures << expected;
        EXPECT_EQ(failures, c.failures);
        EXPECT_EQ(boxes, c.boxes);
        EXPECT_EQ(manager->mdiIds(), before);
        expectAllUnlocked();
    }
}

TEST_F(ArithmeticCommandTest, ConcatenationIsOfferedToCubesAtTheDeveloperRunLevelOnly)
{
    const int source = manager->newCubeWindow(cube(2, 2, 2, "scan"));
    const struct {
        const char* runLevel;
        bool image;
        int count;
    } cases[] = {{"", false, 12}, {"kyrno", false, 13}, {"Kyrno", false, 12}, {"kyrno", true, 12}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.runLevel << " " << c.image);
        qApp->setProperty("runlevel", QString(c.runLevel));
        fill = nullptr;
        // Set back so that a dialog that fails to open shows as 0 instead of repeating the count
        // of the case before.
        operatorCount = 0;
        manager->setCurrentMdi(source);
        if (c.image)
            runToEnd<KuiProcImgArithmetic>(new KuiProcImgArithmetic(manager, explorer()),
                                           [](KuiProcImgArithmetic* command) { command->start(nullptr); });
        else
            runToEnd<KuiProcCubeArithmetic>(new KuiProcCubeArithmetic(manager, explorer()),
                                            [](KuiProcCubeArithmetic* command) { command->start(nullptr); });
        EXPECT_EQ(operatorCount, c.count);
    }
}

TEST_F(ArithmeticCommandTest, SequencerEntriesRunWithoutDialog)
{
    const int source = manager->newCubeWindow(cube(2, 2, 2, "scan"));
    const int dark = manager->newCubeWindow(cube(2, 2, 1, "dark", 0, [](int, int x, int) { return 5 * x; }));
    const int second = manager->newCubeWindow(cube(2, 2, 2, "second", 0, [](int p, int, int) { return p; }));
    // Graph 7 has three curves: 0 with the points (0, 2) and (1, 4), 1 with a single point, and 2
    // without any spectrum behind it. Curve 5 and curve -1 lie outside, and graph 9 does not
    // exist.
    graphs.addWindow(7, "G", {FakeGraphWindows::spectrum("s", {{0, 2}, {1, 4}}),
                              FakeGraphWindows::spectrum("t", {{0, 1}}), KcSpectrumCPtr()});
    using Start = std::function<void(KuiProcCubeArithmetic*, KuiSeqNode*)>;
    // An empty failure means that the log is not checked, and a null expected function means that
    // no window may open. In the spectrum case plane 0 is multiplied by 2 and plane 1 by 4, so 102
    // at plane 1, x = 1, y = 1 becomes 408.
    const struct {
        const char* name;
        Start start;
        t_ExecState state;
        QString failure;
        int dataType;
        Pixel expected;
    } cases[] = {
        {"subtract image into float", [=](KuiProcCubeArithmetic* c, KuiSeqNode* n) { c->startSubtractImage(dark, n); },
         KExecState::Done, "", 2, [](int p, int x, int y) { return sourceValue(p, x, y) - 5 * x; }},
        {"subtract missing image", [](KuiProcCubeArithmetic* c, KuiSeqNode* n) { c->startSubtractImage(99, n); },
         KExecState::Error, "Cube Arithmetic failure: image 99 doesn't exist", 0, nullptr},
        {"constant", [](KuiProcCubeArithmetic* c, KuiSeqNode* n) { c->startWithConstant(0, 10, 3, n); },
         KExecState::Done, "", 3, [](int p, int x, int y) { return sourceValue(p, x, y) + 10; }},
        {"spectrum", [](KuiProcCubeArithmetic* c, KuiSeqNode* n) { c->startWithSpectrum(2, 7, 0, 1, n); },
         KExecState::Done, "", 1, [](int p, int x, int y) { return sourceValue(p, x, y) * (p == 0 ? 2 : 4); }},
        {"spectrum curve past the end", [](KuiProcCubeArithmetic* c, KuiSeqNode* n) { c->startWithSpectrum(0, 7, 5, 2, n); },
         KExecState::Error, "Cube Arithmetic failure: no data at 5 in graph 7", 0, nullptr},
        {"spectrum negative curve", [](KuiProcCubeArithmetic* c, KuiSeqNode* n) { c->startWithSpectrum(0, 7, -1, 2, n); },
         KExecState::Error, "Cube Arithmetic failure: no data at -1 in graph 7", 0, nullptr},
        {"spectrum missing graph", [](KuiProcCubeArithmetic* c, KuiSeqNode* n) { c->startWithSpectrum(0, 9, 0, 2, n); },
         KExecState::Error, "Cube Arithmetic failure: graph 9 doesn't exist", 0, nullptr},
        {"curve without spectrum", [](KuiProcCubeArithmetic* c, KuiSeqNode* n) { c->startWithSpectrum(0, 7, 2, 2, n); },
         KExecState::Error, "", 0, nullptr},
        {"cube", [=](KuiProcCubeArithmetic* c, KuiSeqNode* n) { c->startWithData(1, second, "Index", 1, n); },
         KExecState::Done, "", 1, [](int p, int x, int y) { return sourceValue(p, x, y) - p; }},
        {"missing cube", [](KuiProcCubeArithmetic* c, KuiSeqNode* n) { c->startWithData(1, 99, "Index", 1, n); },
         KExecState::Error, "Cube Arithmetic failure: cube or image 99 doesn't exist", 0, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<int> before = manager->mdiIds();
        boxes.clear();
        log->takeLines();
        // Declared before the command and alive until it has ended, because the command writes its
        // final state into it.
        KuiSeqNode node;
        auto* command = new KuiProcCubeArithmetic(manager, explorer());
        // Names the source by id; a sequence must not depend on which window happens to be active.
        command->setMdiId(source);
        runToEnd<KuiProcCubeArithmetic>(command, [&](KuiProcCubeArithmetic* started) { c.start(started, &node); });
        EXPECT_EQ(node.getState(), c.state);
        const QStringList lines = log->takeLines();
        if (!c.failure.isEmpty()) {
            // Exactly one line: the reason has to be logged, and not repeated by several layers.
            EXPECT_EQ(lines.filter(c.failure).size(), 1) << lines.join("\n").toStdString();
        }
        if (c.expected)
            expectPixels(newResult(before), c.dataType, 2, 2, 2, c.expected);
        else
            EXPECT_EQ(manager->mdiIds(), before);
        // A sequence is never stopped by a modal window.
        EXPECT_EQ(dialogs, 0);
        EXPECT_TRUE(boxes.isEmpty()) << boxes.join("; ").toStdString();
        expectAllUnlocked();
    }
}

TEST_F(ArithmeticCommandTest, SourceThatIsNotACubeWindowIsRefusedBeforeAnyDialog)
{
    // Would accept a dialog if one came up, so that a wrongly opened one is counted in dialogs and
    // fails the last check.
    fill = choose(0, "rbValue", "1");
    // This test opens no window, so none of these ids belongs to one. The same refusal is tried
    // twice: started by a user it shows one failure box, started for a node it sets the node to
    // Error.
    for (int id : {-1, 0, 123}) {
        SCOPED_TRACE(id);
        boxes.clear();
        KuiSeqNode node;
        auto* command = new KuiProcCubeArithmetic(manager, explorer());
        command->setMdiId(id);
        runToEnd<KuiProcCubeArithmetic>(command, [](KuiProcCubeArithmetic* c) { c->start(nullptr); });
        EXPECT_EQ(boxes, QStringList {failureBox});
        auto* entry = new KuiProcCubeArithmetic(manager, explorer());
        entry->setMdiId(id);
        runToEnd<KuiProcCubeArithmetic>(entry, [&](KuiProcCubeArithmetic* c) { c->startWithConstant(0, 1, 2, &node); });
        EXPECT_EQ(node.getState(), KExecState::Error);
    }
    EXPECT_EQ(dialogs, 0);
}

TEST_F(ArithmeticCommandTest, InteractiveStartFromASequenceTakesTheInitialChoice)
{
    const int source = manager->newCubeWindow(cube(2, 2, 2, "scan"));
    const int image = manager->newCubeWindow(cube(2, 2, 1, "dark", 0, [](int, int, int) { return 1; }));
    Q_UNUSED(image);
    // Deliberately different from the expected outcome: if the dialog were answered by this
    // function, 1000 would be added instead of 1 being subtracted.
    fill = choose(0, "rbValue", "1000");
    const QList<int> before = manager->mdiIds();
    KuiSeqNode node;
    auto* command = new KuiProcCubeArithmetic(manager, explorer());
    command->setMdiId(source);
    runToEnd<KuiProcCubeArithmetic>(command, [&](KuiProcCubeArithmetic* c) { c->start(&node); });
    // The node passed to start makes this a sequence run, which takes the dialog's opening values
    // without showing it.
    EXPECT_EQ(dialogs, 0);
    EXPECT_EQ(node.getState(), KExecState::Done);
    // Subtract the first image window, into float.
    expectPixels(newResult(before), 2, 2, 2, 2, [](int p, int x, int y) { return sourceValue(p, x, y) - 1; });
    EXPECT_EQ(log->takeLines().filter("parameter dialog took its initial choice").size(), 1);
}

TEST_F(ArithmeticCommandTest, MenuCommandChoosesTheFormByTheActiveWindow)
{
    QStringList shown;
    // Replaces the fixture's answer: only the object name of each dialog is noted, as it tells the
    // cube form from the image form, and the default Answer cancels.
    answer = [&](const KuiDialogs::Request& request) {
        if (request.dialog)
            shown << request.dialog->objectName();
        return KuiDialogs::Answer(); // cancelled
    };
    QAction* command = action("Binary Operators");
    ASSERT_NE(command, nullptr);
    EXPECT_FALSE(command->isEnabled()); // no window: nothing at all
    // Triggering a disabled action does nothing, so no dialog may appear.
    command->trigger();
    EXPECT_TRUE(shown.isEmpty());

    const int cubeId = manager->newCubeWindow(cube(2, 2, 2, "scan"));
    const int imageId = manager->newCubeWindow(cube(2, 2, 1, "img"));
    const struct {
        int window;
        const char* dialog;
    } cases[] = {{cubeId, "CubeArithmeticDialog"}, {imageId, "ImgArithmeticDialog"}};
    for (const auto& c : cases) {
        shown.clear();
        manager->setCurrentMdi(c.window);
        command->trigger();
        EXPECT_EQ(shown, QStringList {c.dialog});
        // The cancelled command still waits for its deferred delete; it is removed before the
        // locks are checked.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        expectAllUnlocked();
    }
}

TEST_F(ArithmeticCommandTest, DispatcherEntriesNameWindowsByPositionInTheirType)
{
    // Positions count within one type and from 0: "dark" is image 0, "scan" is cube 0 and "other"
    // is cube 1. Cube 2 and image 1 are therefore just past the end.
    const int image = manager->newCubeWindow(cube(2, 2, 1, "dark", 0, [](int, int, int) { return 1; }));
    manager->newCubeWindow(cube(2, 2, 2, "scan"));
    manager->newCubeWindow(cube(2, 2, 2, "other", 0, [](int p, int, int) { return p; }));
    Q_UNUSED(image);
    KuiProcessorWorker dispatcher(manager, explorer());
    using Entry = std::function<int(KuiSeqNode*)>;
    const struct {
        const char* name;
        Entry entry;
        int result;
        Pixel expected;
    } cases[] = {
        {"constant", [&](KuiSeqNode* n) { return dispatcher.arithmeticWithConstant(0, KObjectType::Cube, 2, 2, 2, n); },
         0, [](int p, int x, int y) { return sourceValue(p, x, y) * 2; }},
        {"constant, cube past the end",
         [&](KuiSeqNode* n) { return dispatcher.arithmeticWithConstant(2, KObjectType::Cube, 2, 2, 2, n); }, -1, nullptr},
        {"remove dark", [&](KuiSeqNode* n) { return dispatcher.removeDark(0, KObjectType::Cube, 0, KObjectType::Image, n); },
         0, [](int p, int x, int y) { return sourceValue(p, x, y) - 1; }},
        {"remove dark, dark past the end",
         [&](KuiSeqNode* n) { return dispatcher.removeDark(0, KObjectType::Cube, 1, KObjectType::Image, n); }, -1, nullptr},
        {"cube", [&](KuiSeqNode* n) { return dispatcher.arithmeticWithCube(0, KObjectType::Cube, 1, KObjectType::Cube, "Index", 2, 0, n); },
         0, [](int p, int x, int y) { return sourceValue(p, x, y) + p; }},
        {"cube, negative second index",
         [&](KuiSeqNode* n) { return dispatcher.arithmeticWithCube(0, KObjectType::Cube, -1, KObjectType::Cube, "Index", 2, 0, n); },
         -1, nullptr},
        {"spectrum, image past the end",
         [&](KuiSeqNode* n) { return dispatcher.arithmeticWithSpectrum(1, KObjectType::Image, 7, 0, 2, 0, n); }, -1, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const QList<int> before = manager->mdiIds();
        KuiSeqNode node;
        // 0 only says that the command was started; its result comes later. -1 means that nothing
        // was started, so the node must still be Ready.
        ASSERT_EQ(c.entry(&node), c.result);
        if (c.result == 0) {
            ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().size() == before.size() + 1; }, testsupport::kGenerousWaitMs));
            expectPixels(newResult(before), 2, 2, 2, 2, c.expected);
            // The new window and the node's final state are waited for separately, as the window
            // may show up before the node is told.
            ASSERT_TRUE(testsupport::waitUntil([&] { return node.getState() == KExecState::Done; }, testsupport::kGenerousWaitMs));
            // The result is itself a cube and would become cube 2, so the next case, which expects
            // position 2 to be past the end, would find it. Closing it restores the positions; the
            // question about unsaved data is switched off first because nobody answers it.
            for (int id : manager->mdiIds())
                if (!before.contains(id)) {
                    manager->mdiChildById(id)->setAskOnClose(false);
                    closeAndSettle(id);
                }
            ASSERT_EQ(manager->mdiIds(), before);
        } else {
            QCoreApplication::processEvents();
            EXPECT_EQ(manager->mdiIds(), before);
            EXPECT_EQ(node.getState(), KExecState::Ready);
        }
    }
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    expectAllUnlocked();
    EXPECT_TRUE(boxes.isEmpty());
}

TEST_F(ArithmeticCommandTest, DispatcherRefusesUnknownSetUpEntriesAndArgumentCounts)
{
    const int source = manager->newCubeWindow(cube(2, 2, 2, "scan"));
    KuiProcessorWorker dispatcher(manager, explorer());
    // One name that does not exist, then two real ones with an argument too few: startWithConstant
    // takes three before the node, startWithData four.
    const struct {
        const char* operation;
        QVariantList arguments;
    } cases[] = {{"startNothing", {0, 1.0, 2}}, {"startWithConstant", {0, 1.0}}, {"startWithData", {0, 1, 2}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.operation);
        t_FrontEndRequest request;
        request.frontEnd = "KuiProcCubeArithmetic";
        request.operation = c.operation;
        request.arguments = c.arguments;
        request.mdiId = source;
        KuiSeqNode node;
        EXPECT_EQ(dispatcher.startFrontEnd(request, &node), -1);
        EXPECT_EQ(log->takeLines().filter("is not available").size(), 1);
        // Gives anything that was started by mistake a chance to show itself before windows and
        // dialogs are counted.
        QCoreApplication::processEvents();
        EXPECT_EQ(manager->mdiIds(), QList<int> {source});
        EXPECT_EQ(dialogs, 0);
    }
    expectAllUnlocked();
}
