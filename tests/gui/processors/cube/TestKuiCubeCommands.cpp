/*
 * Runs the cube commands on cube windows and compares the result's name, pixel type, size and
 * pixel values with values worked out by hand. A test opens a source window, sets the fixture's
 * answers, then starts a command through run(), or through runStarted() when a menu action or
 * sequencer entry creates it. The answer handler replies to dialogs and prompts and records them,
 * while the starter waits for the command to end and returns the id of the new window, or -1.
 * Lists of recorded questions last for a whole test, so loops empty them between cases.
 */
#include "CubeCommandSamples.h"
#include "gui/data-viewer/DataWindowFixture.h"
#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/processors/KuiPixelTypeChoice.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/processors/cube/KuiProcCubeDuplicate.h"
#include "gui/processors/cube/KuiProcCubeRectify.h"
#include "gui/processors/cube/KuiProcCubeReduce.h"
#include "gui/processors/cube/KuiProcCubeRegistration.h"
#include "gui/processors/cube/KuiProcCubeRegistrationAuto.h"
#include "gui/processors/cube/KuiProcCubeRotate.h"
#include "gui/processors/cube/KuiProcCubeSynthesisImage.h"
#include "gui/processors/cube/KuiProcCubeUnary.h"
#include "gui/processors/cube/KuiReduceDialog.h"
#include "gui/processors/cube/KuiRegistrationDialog.h"
#include "gui/processors/cube/KuiUnaryDialog.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "processor/cube/KcProcCubeRegistration.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFrame>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>

#include <cmath>
#include <functional>

namespace {

using cubesamples::blobCube;
using cubesamples::gratingCube;

// The value a pixel of the given type code holds for a double result (truncated toward zero
// for the integer types; test values stay inside their ranges).
double stored(double value, int type)
{
    // The unsigned case goes through qint32 first because converting a negative double straight to
    // quint16 is undefined, while narrowing a qint32 wraps. For example 121.75 becomes 121 for
    // codes 0 and 1, the nearest float for code 2, and stays 121.75 for code 3.
    switch (type) {
    case 0:
        return double(quint16(qint32(value)));
    case 1:
        return double(qint32(value));
    case 2:
        return double(float(value));
    default:
        return value;
    }
}

// Cube commands run on a cube window of the main window; every dialog and prompt is answered
// through the dialog seam, and the command ends by itself (deleteLater) within a bounded wait.
class CubeCommandTest : public DataWindowTest
{
protected:
    // Installs the handler that stands in for the user. It captures the fixture and not copies of
    // its settings, so a test may change accept, choice or fill between two runs and the next
    // question sees the new values.
    void SetUp() override
    {
        // The base set-up comes first, so that the handler assigned below is the one in force when
        // the test body starts.
        DataWindowTest::SetUp();
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            // The same flag decides dialogs and item prompts, so setting accept to false cancels
            // whichever of the two a command uses.
            reply.dialogResult = accept ? QDialog::Accepted : QDialog::Rejected;
            if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
                // Closing a result window: its data is not kept.
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == "Don't Save")
                        button->click();
                // The box shown on closing a window is expected and stays out of the list. A
                // message box with another title is recorded, which makes the tests that require
                // an empty list fail on it.
                if (box->windowTitle() != "Corvane")
                    warnings << box->windowTitle() + " | " + box->text();
            } else if (request.kind == KuiDialogs::Kind::Dialog) {
                // The title is noted before fill runs, so the question is counted even when fill
                // leaves early on a failed assertion. fill works on the command's own dialog
                // object, and the command reads the widgets after the reply.
                dialogTitles << request.title;
                if (fill)
                    fill(request.dialog);
            } else if (request.kind == KuiDialogs::Kind::Item) {
                prompts << request;
                // A null choice takes the preset entry, which lets a test check the preset through
                // the type of the result. value() gives an empty string for an index outside the
                // list instead of asserting.
                reply.item = choice.isNull() ? request.items.value(request.current) : choice;
            } else {
                // Other kinds of request are kept as "title | text", the form that the failure
                // tests compare with, for example "Processing | Failure with the Rectify
                // process!".
                warnings << request.title + " | " + request.text;
            }
            return reply;
        };
    }

    KuiProgressExplorer* progress() const { return KuiCorvaneApp::instance()->progressExplorer(); }

    // Starts the command on window source and waits until it has ended; the id of the window
    // its result opened in, or -1.
    int run(KuiProcessor* command, int source)
    {
        command->setMdiId(source);
        // The pointer is wrapped in a QPointer before the starter runs, so it turns null even if
        // the command is deleted during start().
        return runStarted([&] { command->start(nullptr); }, command);
    }

    // Finds the result by comparing the window ids before and after the run. Without a command
    // pointer the first half of the wait condition is true from the outset, and the lock on a data
    // window alone tells that work is going on.
    int runStarted(const std::function<void()>& starter, QPointer<KuiProcessor> command = nullptr)
    {
        // This has to be read before the starter, since a command may open its result window
        // before the starter returns.
        const QList<int> before = manager->mdiIds();
        starter();
        // The condition is tested once before any event is handled. A command started without a
        // pointer must therefore have locked its window by the time the starter returns, or the
        // wait would end at once.
        const bool ended = QTest::qWaitFor([&] { return command.isNull() && !running(); }, testsupport::kGenerousWaitMs);
        EXPECT_TRUE(ended) << "the command did not end";
        // Carries out deletions that are still queued, so that objects of this run do not live on
        // into the next case.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        // The first id that was not there before is taken as the result, so a starter should open
        // no more than one window.
        for (int id : manager->mdiIds())
            if (!before.contains(id))
                return id;
        return -1;
    }

    // A command started through the dispatcher has no pointer here: it is running while a
    // data window is locked.
    bool running() const
    {
        // Looks at all the windows of the manager, not just the source, because the caller does
        // not say which one the command works on. A window left locked by an earlier case would
        // make later waits run to their limit.
        for (int id : manager->mdiIds())
            if (manager->mdiChildById(id)->isDataLocked())
                return true;
        return false;
    }

    KcCubeCPtr data(int id) const { return cubeWindow(id)->getData(); }

    double pixel(int id, int plane, int x, int y) const
    {
        // NaN equals nothing, itself included, so a read that leaves the value untouched also
        // fails the caller's comparison instead of passing as a plausible 0.
        double value = std::nan("");
        EXPECT_EQ(data(id)->getPixel(plane, x, y, value), 0);
        return value;
    }

    // Reads plane 0 and lets it speak for the cube; if that read fails, the size stays invalid and
    // matches none of the expected sizes.
    QSize planeSize(int id) const
    {
        QSize size;
        data(id)->getImageSize(0, size);
        return size;
    }

    // GoogleTest builds a new fixture for each test, so these settings and lists start from their
    // defaults there. Inside one test they carry over from case to case until the test resets
    // them.
    bool accept = true;
    QString choice; // null: the prompt's preset
    // Called while the dialog request is being answered, also when accept is false. Left empty,
    // the dialog is answered with the values it opened with.
    std::function<void(QDialog*)> fill;
    QStringList dialogTitles;
    QStringList warnings;
    QList<KuiDialogs::Request> prompts;
};

// Builds a cube whose pixel type is the template argument, for tests where the type of the source
// matters. The value function takes plane, x and y in that order, and the fixed name "src" is what
// the expected result names start from.
template <typename T>
KcCubePtr typedCube(int width, int height, int planes, const std::function<double(int, int, int)>& value)
{
    auto made = spectratest::makeCube<T>(width, height, planes, value);
    made->setName("src");
    return made;
}

// Each case picks an operator and an output type in the dialog, then recomputes each pixel with a
// plain lambda. The expected value is cast by stored(), so the test also settles that the operator
// is applied before the conversion to the output type.
TEST_F(CubeCommandTest, UnaryOperatorWritesChosenType)
{
    struct Case {
        const char* entry;
        const char* type;
        int typeCode;
        std::function<double(double)> op;
    };
    const Case cases[] = {
        {"Opposite", "32-bits floating-point", 2, [](double v) { return -v; }},
        {"Square root", "64-bits floating-point", 3, [](double v) { return std::sqrt(v); }},
        {"Square", "32-bits integer", 1, [](double v) { return v * v; }},
        {"Logarithm (base 10)", "32-bits integer", 1, [](double v) { return std::log10(v); }},
        {"Absolute", "16-bits unsigned integer", 0, [](double v) { return v; }},
    };
    // Values run from 1 to 122. Starting at 1 keeps the logarithm finite, and the largest square,
    // 14884, is far inside the 32-bit range. A logarithm stored as an integer is cut, for example
    // log10(122) = 2.09 becomes 2.
    const auto value = [](int p, int x, int y) { return 1 + p * 100 + x * 10 + y; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        // The windows of earlier cases stay open here, so the index of the case goes into the name
        // and the expected "(1)" suffix does not depend on them.
        const QString name = QString("src %1").arg(&c - cases);
        const int source = manager->newCubeWindow(cube(3, 2, 2, name, 0, value));
        fill = [&](QDialog* dialog) {
            auto* unary = qobject_cast<KuiUnaryDialog*>(dialog);
            // An ASSERT inside the lambda leaves the lambda and not the test. The run then goes on
            // with the dialog as it stands, and the failure is still reported.
            ASSERT_NE(unary, nullptr);
            EXPECT_EQ(unary->parentWidget(), cubeWindow(source));
            unary->cbOperator->setCurrentText(c.entry);
            unary->cB_OutputType->setCurrentText(c.type);
        };
        const int result = run(new KuiProcCubeUnary(manager, progress()), source);
        ASSERT_GT(result, 0);
        // takeLast() checks the title and removes it, so the list is empty again for the next
        // case.
        EXPECT_EQ(dialogTitles.takeLast(), "Unary Arithmetic Parameters");
        EXPECT_EQ(data(result)->getName(), name + "(1)");
        EXPECT_EQ(data(result)->getDataType(), c.typeCode);
        ASSERT_EQ(data(result)->getImageCount(), 2);
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    EXPECT_DOUBLE_EQ(pixel(result, p, x, y), stored(c.op(value(p, x, y)), c.typeCode));
        EXPECT_FALSE(cubeWindow(source)->isDataLocked());
        EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
    }
}

// Cancelling must be told apart from failing: the run gives no window, no warning and no lock left
// behind, and the same source serves all four commands in turn.
TEST_F(CubeCommandTest, CancelledDialogEndsSilentlyAndUnlocks)
{
    // Commands are built by factories because each one deletes itself at its end and cannot be
    // started twice. std::function converts the different lambda results to the common base
    // pointer.
    const std::function<KuiProcessor*(KuiDataMgr*, KuiProgressExplorer*)> makers[] = {
        [](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeUnary(m, p); },
        [](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeReduce(m, p); },
        [](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeSynthesisImage(m, p, 2); },
        [](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeDuplicate(m, p); },
    };
    const int source = manager->newCubeWindow(cube(3, 2, 2, "src"));
    accept = false;
    for (const auto& make : makers) {
        KuiProcessor* command = make(manager, progress());
        SCOPED_TRACE(command->getName().toStdString());
        EXPECT_EQ(run(command, source), -1);
        // Some of these commands open a dialog and others an item prompt, so the two counts are
        // added. A sum of 1 also rules out a second question after the first was cancelled.
        EXPECT_EQ(dialogTitles.size() + prompts.size(), 1) << "asked once";
        dialogTitles.clear();
        prompts.clear();
        EXPECT_FALSE(cubeWindow(source)->isDataLocked());
        EXPECT_TRUE(warnings.isEmpty());
    }
    // Just the source is left, so no cancelled run opened a window that run() could have missed.
    EXPECT_EQ(manager->mdiIds().size(), 1);
}

// A missing window has to be noticed before the user is asked anything, and the one message must
// carry the name of the command that failed.
TEST_F(CubeCommandTest, WithoutCubeWindowFailsNamingTheCommand)
{
    struct Case {
        std::function<KuiProcessor*(KuiDataMgr*, KuiProgressExplorer*)> make;
        QString name;
    };
    const Case cases[] = {
        {[](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeUnary(m, p); }, "Unary Operators"},
        {[](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeReduce(m, p); }, "Crop and Binning"},
        {[](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeRotate(m, p, 90, false); }, "Rotation"},
        {[](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeSynthesisImage(m, p, 4); },
         "Extract Image"},
        {[](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeDuplicate(m, p); }, "Duplicate"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name.toStdString());
        warnings.clear();
        // 4711 is an id that this test never opened. The commands still have to delete themselves
        // on this path, or the wait in runStarted() would run out and fail.
        EXPECT_EQ(run(c.make(manager, progress()), 4711), -1);
        EXPECT_EQ(warnings, QStringList {"Processing | Failure with the " + c.name + " process!"});
        EXPECT_TRUE(dialogTitles.isEmpty());
        EXPECT_TRUE(prompts.isEmpty());
    }
}

// Kinds 0 to 4 have a name and a suffix; the values just outside, -1 and 5, must fall back to
// "Unknown" and an empty suffix instead of indexing past the known ones.
TEST(SynthesisImageKinds, NamesAndSuffixes)
{
    struct Case {
        int kind;
        QString name;
        QString suffix;
    };
    const Case cases[] = {{0, "Min Image", "_Min"},         {1, "Max Image", "_Max"},
                          {2, "Median Image", "_Median"},   {3, "Mean Image", "_Mean"},
                          {4, "Extract Image", "_Extract"}, {5, "Unknown", ""},
                          {-1, "Unknown", ""}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        EXPECT_EQ(KuiProcCubeSynthesisImage::kindName(c.kind), c.name);
        EXPECT_EQ(KuiProcCubeSynthesisImage::kindSuffix(c.kind), c.suffix);
        // The name depends on the kind alone, so the command is built here without a manager or
        // progress view; its constructor and getName() must not need them.
        KuiProcCubeSynthesisImage command(nullptr, nullptr, c.kind);
        EXPECT_EQ(command.getName(), c.name);
    }
}

TEST_F(CubeCommandTest, SynthesisImagesByKind)
{
    // Plane p holds rank[p] * 10 + x + y: minimum plane 1, median plane 2, maximum plane 0.
    const int rank[] = {3, 1, 2};
    // x + y is at most 3, less than the 10 between two ranks, so the order of the planes is the
    // same at each pixel. At (0, 0) the planes hold 30, 10 and 20: minimum 10, maximum 30, median
    // and mean both 20.
    const auto value = [&](int p, int x, int y) { return rank[p] * 10 + x + y; };
    struct Case {
        int kind;
        QString name;
        int type;
        int planeRank;
    };
    // The window shows plane 2 (index 1) for the extraction.
    const Case cases[] = {{0, "src_Min", 0, 1},    {1, "src_Max", 0, 3},     {2, "src_Median", 0, 2},
                          {3, "src_Mean", 2, 2},   {4, "src_Extract", 0, 1}};
    const int source = manager->newCubeWindow(cube(3, 2, 3, "src", 0, value));
    // The slider counts from 1. The extracted plane has rank 1 like the minimum, and the mean
    // equals the median, so the name and the type tell these cases apart, not the pixels.
    cubeWindow(source)->imageSlider()->setValue(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const int result = run(new KuiProcCubeSynthesisImage(manager, progress(), c.kind), source);
        ASSERT_GT(result, 0);
        ASSERT_EQ(prompts.size(), 1);
        // The prompt is taken out while it is checked, so that the size test above holds for the
        // next kind too.
        EXPECT_EQ(prompts.takeFirst().title, "Image Parameters");
        EXPECT_EQ(data(result)->getName(), c.name);
        EXPECT_EQ(data(result)->getDataType(), c.type);
        ASSERT_EQ(data(result)->getImageCount(), 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(pixel(result, 0, x, y), c.planeRank * 10 + x + y);
        // Closing the result leaves the source as the one open window. The question about unsaved
        // data is answered by the handler and not counted as a warning.
        closeAndSettle(result);
    }
}

TEST_F(CubeCommandTest, SynthesisPromptPresetsByTypeAndKind)
{
    // Factories again, so that each cube is built in its own turn of the loop. Their order is the
    // order of the type codes, 0 to 3, and so of the rows of the table below.
    const std::function<KcCubePtr()> sources[] = {
        [] { return typedCube<quint16>(2, 2, 2, [](int p, int x, int y) { return p + x + y; }); },
        [] { return typedCube<qint32>(2, 2, 2, [](int p, int x, int y) { return p + x + y; }); },
        [] { return typedCube<float>(2, 2, 2, [](int p, int x, int y) { return p + x + y; }); },
        [] { return typedCube<double>(2, 2, 2, [](int p, int x, int y) { return p + x + y; }); },
    };
    // Preselected entry by source type (rows) and kind (columns); 64-bit float has no default
    // type except for the mean and opens on the first entry.
    const int expected[4][5] = {{0, 0, 0, 2, 0}, {0, 0, 0, 2, 0}, {2, 2, 2, 2, 2}, {0, 0, 0, 2, 0}};
    // Only the prompt matters here, so it is cancelled after being recorded. All 20 combinations
    // of type and kind then run without computing or opening a result.
    accept = false;
    for (int type = 0; type < 4; ++type) {
        const int source = manager->newCubeWindow(sources[type]());
        for (int kind = 0; kind < 5; ++kind) {
            SCOPED_TRACE(QString("type %1 kind %2").arg(type).arg(kind).toStdString());
            EXPECT_EQ(run(new KuiProcCubeSynthesisImage(manager, progress(), kind), source), -1);
            ASSERT_EQ(prompts.size(), 1);
            const KuiDialogs::Request prompt = prompts.takeFirst();
            // The preset is not simply the source type: a 32-bit integer source (row 1) opens on
            // entry 0, and the mean (column 3) opens on entry 2 for every source type.
            EXPECT_EQ(prompt.current, expected[type][kind]);
            EXPECT_EQ(prompt.label, "Output Data Type:");
            EXPECT_EQ(prompt.items, KuiPixelTypeChoice::names());
            EXPECT_EQ(prompt.parent, cubeWindow(source));
        }
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// The three cases cover the untouched dialog, a region set by hand and binning. One source serves
// them all, since each result goes to a window of its own that is closed again.
TEST_F(CubeCommandTest, CropAndBinning)
{
    struct Case {
        const char* what;
        std::function<void(KuiReduceDialog*)> set;
        QSize size;
        int type;
        std::function<double(int, int)> expected;
    };
    // The tens give the column and the units the row, so a wrong offset shows in the value. The
    // user region starts at (1, 1): its first pixel holds 11 and its last, (1, 2), comes from
    // source pixel (2, 3) and holds 23.
    const auto value = [](int, int x, int y) { return x * 10 + y; };
    const Case cases[] = {
        {"no selection: the whole plane", [](KuiReduceDialog*) {}, QSize(4, 4), 0,
         [](int c, int r) { return c * 10 + r; }},
        {"user region",
         [](KuiReduceDialog* d) {
             d->rbCropUser->setChecked(true);
             d->spStartX->setValue(1);
             d->spStartY->setValue(1);
             d->spSizeX->setValue(2);
             d->spSizeY->setValue(3);
         },
         QSize(2, 3), 0, [](int c, int r) { return (c + 1) * 10 + (r + 1); }},
        {"full image binned 2 x 2 as float",
         [](KuiReduceDialog* d) {
             d->rbCropFull->setChecked(true);
             d->rbBinning->setChecked(true);
             d->spBinningX->setValue(2);
             d->spBinningY->setValue(2);
             d->cB_OutputType->setCurrentText("32-bits floating-point");
         },
         QSize(2, 2), 2, [](int c, int r) { return (2 * c + 0.5) * 10 + (2 * r + 0.5); }},
    };
    const int source = manager->newCubeWindow(cube(4, 4, 2, "src", 0, value));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill = [&](QDialog* dialog) {
            auto* reduce = qobject_cast<KuiReduceDialog*>(dialog);
            ASSERT_NE(reduce, nullptr);
            // These presets are checked before the case changes anything: the size starts at the
            // full width of 4 and the output type at the type of the source.
            EXPECT_EQ(reduce->spSizeX->value(), 4);
            EXPECT_EQ(reduce->cB_OutputType->currentText(), "16-bits unsigned integer");
            c.set(reduce);
        };
        const int result = run(new KuiProcCubeReduce(manager, progress()), source);
        ASSERT_GT(result, 0);
        EXPECT_EQ(dialogTitles.takeLast(), "Crop and Binning Parameters");
        EXPECT_EQ(data(result)->getName(), "src(1)");
        EXPECT_EQ(data(result)->getDataType(), c.type);
        EXPECT_EQ(planeSize(result), c.size);
        EXPECT_EQ(data(result)->getImageCount(), 2);
        // Binning averages each block. Result pixel (1, 0) covers 20, 21, 30 and 31, whose mean is
        // 25.5, or (2 + 0.5) * 10 + 0.5. The case asks for float output because an integer type
        // would lose the half.
        for (int r = 0; r < c.size.height(); ++r)
            for (int col = 0; col < c.size.width(); ++col)
                EXPECT_DOUBLE_EQ(pixel(result, 1, col, r), c.expected(col, r));
        closeAndSettle(result);
    }
    EXPECT_TRUE(warnings.isEmpty());
}

// Here the refusal comes after the dialog was accepted, so the command already has its parameters.
// It must still report the failure once, open no window and release the source.
TEST_F(CubeCommandTest, CropRefusedByTheProcessorIsReported)
{
    struct Case {
        const char* what;
        int startX;
        int binning; // 0 or more; -1 for "No binning"
    };
    // The dialog lets these through; the processor refuses them.
    const Case cases[] = {{"start at the full width leaves no region to bin", 4, 2},
                          {"zero binning", 0, 0},
                          {"start at the full width leaves no region to crop", 4, -1}};
    // The plane is 4 wide, so columns 0 to 3 are usable starts and 4 is the first one that leaves
    // nothing. The zero binning case starts at 0, which makes the binning its one cause of
    // refusal.
    const int source = manager->newCubeWindow(cube(4, 4, 1, "src"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        fill = [&](QDialog* dialog) {
            auto* reduce = qobject_cast<KuiReduceDialog*>(dialog);
            reduce->rbCropUser->setChecked(true);
            reduce->spStartX->setValue(c.startX);
            // The binning fields stay as the dialog opened them in this case, so the refusal rests
            // on the empty region alone.
            if (c.binning < 0) {
                reduce->rbNoBinning->setChecked(true);
                return;
            }
            reduce->rbBinning->setChecked(true);
            reduce->spBinningX->setValue(c.binning);
            reduce->spBinningY->setValue(c.binning);
        };
        EXPECT_EQ(run(new KuiProcCubeReduce(manager, progress()), source), -1);
        EXPECT_EQ(warnings, QStringList {"Processing | Failure with the Crop and Binning process!"});
        EXPECT_FALSE(cubeWindow(source)->isDataLocked());
    }
}

// One double source is copied to three types. The first case gives no choice and so takes the
// preset, which must be the source's own type for its fractions to survive.
TEST_F(CubeCommandTest, DuplicateConvertsToTheChosenType)
{
    struct Case {
        QString choice;
        int type;
    };
    const Case cases[] = {{QString(), 3}, {"16-bits unsigned integer", 0}, {"32-bits floating-point", 2}};
    // The fraction .75 separates cutting from rounding: 121.75 must become 121 and not 122 as an
    // integer. It is also exact in a float, so the float copy loses nothing.
    const auto value = [](int p, int x, int y) { return p * 100 + x * 10 + y + 0.75; };
    const int source = manager->newCubeWindow(typedCube<double>(3, 2, 2, value));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        choice = c.choice;
        const int result = run(new KuiProcCubeDuplicate(manager, progress()), source);
        ASSERT_GT(result, 0);
        ASSERT_EQ(prompts.size(), 1);
        const KuiDialogs::Request prompt = prompts.takeFirst();
        EXPECT_EQ(prompt.title, "Duplication parameters");
        // Code 3 is expected in each case, including those that follow a run with another type, so
        // an earlier choice must not change the preset.
        EXPECT_EQ(prompt.current, 3) << "preset on the cube's own type";
        EXPECT_EQ(data(result)->getName(), "src(1)");
        EXPECT_EQ(data(result)->getDataType(), c.type);
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < 2; ++y)
                for (int x = 0; x < 3; ++x)
                    EXPECT_DOUBLE_EQ(pixel(result, p, x, y), stored(value(p, x, y), c.type));
        closeAndSettle(result);
    }
}

// The transform commands from their menu actions: the dispatcher gives each its angle and
// flip; no dialog is shown.
TEST_F(CubeCommandTest, TransformActionsTurnAndMirror)
{
    // Unequal sides make a quarter turn visible in the plane size. Clockwise, source (0, 0) goes
    // to (1, 0) and source (2, 1) to (0, 2), inside a plane 2 wide and 3 high.
    const int W = 3, H = 2;
    struct Case {
        QString action;
        QSize size;
        std::function<QPoint(int, int)> target; // where source pixel (x, y) goes
    };
    const Case cases[] = {
        {QString::fromUtf8("Rotate 90\u00b0 clockwise"), QSize(H, W), [&](int x, int y) { return QPoint(H - 1 - y, x); }},
        {QString::fromUtf8("Rotate 180\u00b0"), QSize(W, H), [&](int x, int y) { return QPoint(W - 1 - x, H - 1 - y); }},
        {QString::fromUtf8("Rotate 90\u00b0 counter-clockwise"), QSize(H, W),
         [&](int x, int y) { return QPoint(y, W - 1 - x); }},
        {"Flip Horizontally", QSize(W, H), [&](int x, int y) { return QPoint(W - 1 - x, y); }},
        {"Flip Vertically", QSize(W, H), [&](int x, int y) { return QPoint(x, H - 1 - y); }},
    };
    const auto value = [](int p, int x, int y) { return p * 100 + x * 10 + y; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        // Sources and results stay open through the loop, so each source gets a name of its own
        // and its result can be expected as "(1)".
        const QString name = QString("src %1").arg(&c - cases);
        const int source = manager->newCubeWindow(cube(W, H, 2, name, 0, value));
        // A menu action takes no window id and works on the current window. The result of the
        // previous case may have become current, so the new source is made current explicitly.
        manager->setCurrentMdi(source);
        QAction* act = action(c.action);
        ASSERT_NE(act, nullptr);
        ASSERT_TRUE(act->isEnabled());
        const int result = runStarted([&] { act->trigger(); });
        ASSERT_GT(result, 0);
        EXPECT_EQ(data(result)->getName(), name + "(1)");
        EXPECT_EQ(planeSize(result), c.size);
        // Each target mapping is one to one, so going through all source pixels also checks all
        // result pixels. The plane's hundred in the value would expose swapped planes.
        for (int p = 0; p < 2; ++p)
            for (int y = 0; y < H; ++y)
                for (int x = 0; x < W; ++x) {
                    const QPoint to = c.target(x, y);
                    EXPECT_EQ(pixel(result, p, to.x(), to.y()), value(p, x, y));
                }
    }
    EXPECT_TRUE(dialogTitles.isEmpty());
    EXPECT_TRUE(prompts.isEmpty());
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// The synthesis and data commands from their menu actions, on the active window.
TEST_F(CubeCommandTest, SynthesisAndDataActionsStartTheirCommands)
{
    struct Case {
        QString action;
        QString title; // of the dialog or prompt asked
        QString resultName;
    };
    const Case cases[] = {{"Minimum Image", "Image Parameters", "src_Min"},
                          {"Maximum Image", "Image Parameters", "src_Max"},
                          {"Median Image", "Image Parameters", "src_Median"},
                          {"Mean Image", "Image Parameters", "src_Mean"},
                          {"Extract Current Image", "Image Parameters", "src_Extract"},
                          {"Duplicate", "Duplication parameters", "src(1)"},
                          {"Unary Operators", "Unary Arithmetic Parameters", "src(1)"},
                          {"Crop and Binning", "Crop and Binning Parameters", "src(1)"}};
    // The source stays open for all eight commands. As results are closed after each case, both
    // "src(1)" names and the suffixed names can be expected afresh.
    const int source = manager->newCubeWindow(cube(2, 2, 3, "src"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        manager->setCurrentMdi(source);
        QAction* act = action(c.action);
        ASSERT_NE(act, nullptr);
        const int result = runStarted([&] { act->trigger(); });
        ASSERT_GT(result, 0);
        // A command asks through one of the two lists. value(0) on an empty list gives a default
        // entry with an empty title, so a command that asked nothing fails the comparison and does
        // not crash the test.
        const QString asked = dialogTitles.isEmpty() ? prompts.value(0).title : dialogTitles.value(0);
        EXPECT_EQ(asked, c.title);
        // Both lists must be emptied, since the next case looks at their first entry and would
        // otherwise see this command's title.
        dialogTitles.clear();
        prompts.clear();
        EXPECT_EQ(data(result)->getName(), c.resultName);
        closeAndSettle(result);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// ---- Rectification and registration -----------------------------------------------------

// The entry of the result's last processing-history record.
QVariant historyEntry(const KcCubeCPtr& cube, const QString& key)
{
    // The map is walked in string order of its keys, so the last matching "/Name" key decides the
    // record. From "Processings/2/Name" the middle part, "2", is kept.
    const QMap<QString, QVariant> info = cube->getInfoMap();
    QString last;
    for (auto it = info.cbegin(); it != info.cend(); ++it)
        if (it.key().startsWith("Processings/") && it.key().endsWith("/Name"))
            last = it.key().section('/', 1, 1);
    // An entry that the record lacks gives an invalid QVariant, as does a cube without any record.
    // The registration test uses this to state that no Gaussian entry was written.
    return info.value("Processings/" + last + "/" + key);
}

// Reads the shift that the registration stored with a plane. Both parts start as NaN, so a missing
// entry fails EXPECT_NEAR instead of looking like a shift of 0.
QPointF translationOf(const KcCubeCPtr& cube, int plane)
{
    double x = std::nan(""), y = std::nan("");
    cube->getImageInfoDouble(plane, "Translation_X", x);
    cube->getImageInfoDouble(plane, "Translation_Y", y);
    return QPointF(x, y);
}

// Both the preset type and a chosen one are run on the same source, which must be unlocked and
// unchanged in its presets after the first run.
TEST_F(CubeCommandTest, RectifyAsksForTheTypeAndResamplesTheGratingCube)
{
    struct Case {
        QString choice;
        int type;
    };
    const Case cases[] = {{QString(), 0}, {"64-bits floating-point", 3}};
    const int source = manager->newCubeWindow(gratingCube());
    for (const Case& c : cases) {
        SCOPED_TRACE(c.type);
        choice = c.choice;
        const int result = run(new KuiProcCubeRectify(manager, progress()), source);
        ASSERT_GT(result, 0);
        ASSERT_EQ(prompts.size(), 1);
        const KuiDialogs::Request prompt = prompts.takeFirst();
        EXPECT_EQ(prompt.title, "Rectify Parameters");
        EXPECT_EQ(prompt.label, "Output Data Type:");
        EXPECT_EQ(prompt.items, KuiPixelTypeChoice::names());
        EXPECT_EQ(prompt.current, 0) << "preset on the cube's own type";
        EXPECT_EQ(prompt.parent, cubeWindow(source));
        EXPECT_EQ(data(result)->getName(), "src_Rectify");
        EXPECT_EQ(data(result)->getDataType(), c.type);
        // The grid from 515 to 525 in steps of 10 has two wavelengths, hence two planes out of
        // five. 515 lies halfway between the planes at 510 and 520, and 525 between 520 and 530,
        // so these are the values expected below.
        ASSERT_EQ(data(result)->getImageCount(), 2);
        EXPECT_DOUBLE_EQ(pixel(result, 0, 0, 0), 515.0);
        EXPECT_DOUBLE_EQ(pixel(result, 1, 0, 0), 525.0);
        EXPECT_FALSE(cubeWindow(source)->isDataLocked());
        closeAndSettle(result);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// Started for a sequencer node through the dispatcher, neither command asks anything and the
// result keeps the source's pixel type.
TEST_F(CubeCommandTest, NodeEntriesAskNothingAndKeepTheSourceType)
{
    struct Case {
        const char* what;
        std::function<KcCubePtr()> make;
        std::function<int(KuiProcessorWorker*, KuiSeqNode*)> entry;
        QString resultName;
    };
    const Case cases[] = {
        {"rectify", gratingCube, [](KuiProcessorWorker* w, KuiSeqNode* n) { return w->rectifyData(0, 1, n); },
         "src_Rectify"},
        {"register", blobCube, [](KuiProcessorWorker* w, KuiSeqNode* n) { return w->registerData(0, 1, n); },
         "src(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const int source = manager->newCubeWindow(c.make());
        // The node is handed over by address and lives on this stack frame. runStarted() returns
        // after the command has ended, so the node outlives its use and its final state can be
        // read below.
        KuiSeqNode node;
        // -2 differs from the expected 0, so an entry that was not called at all cannot pass as
        // started.
        int started = -2;
        const int result = runStarted([&] { started = c.entry(KuiCorvaneApp::instance()->processorWorker(), &node); });
        EXPECT_EQ(started, 0);
        ASSERT_GT(result, 0);
        EXPECT_TRUE(prompts.isEmpty());
        EXPECT_TRUE(dialogTitles.isEmpty());
        EXPECT_EQ(node.getState(), KExecState::Done);
        EXPECT_EQ(data(result)->getName(), c.resultName);
        EXPECT_EQ(data(result)->getDataType(), 0);
        closeAndSettle(result);
        // The source goes too, so that the next case starts with its own window and no other.
        closeAndSettle(source);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// The stored lists give a shift of (1, 0) for grating G1, whatever the real positions of the
// blobs. The same shift on all three planes shows that the lists are used and nothing is detected.
TEST_F(CubeCommandTest, RegistrationFromStoredParametersMovesEveryPlane)
{
    const int source = manager->newCubeWindow(blobCube());
    const int result = run(new KuiProcCubeRegistration(manager, progress()), source);
    ASSERT_GT(result, 0);
    ASSERT_EQ(prompts.size(), 1);
    const KuiDialogs::Request prompt = prompts.takeFirst();
    EXPECT_EQ(prompt.title, "Registration Parameters");
    EXPECT_EQ(prompt.label, "Output Data Type:");
    EXPECT_EQ(prompt.current, 0);
    EXPECT_EQ(data(result)->getName(), "src(1)");
    ASSERT_EQ(data(result)->getImageCount(), 3);
    // Moved one column to the right; scaling is always corrected (by the stored unit scaling).
    const KcCubeCPtr in = data(source);
    // Result pixel (x, y) must hold source pixel (x - 1, y), so the smallest column tried is 1. In
    // plane 0 the point (40, 40) takes the value of (39, 40), about 977 and not the peak of 1010,
    // which makes the shift visible.
    for (int p = 0; p < 3; ++p)
        for (const QPoint& at : {QPoint(1, 5), QPoint(40, 40), QPoint(79, 79)}) {
            // The blob cube has a background of 10, so a read that failed and left 0 here could
            // not match the result.
            double expected = 0;
            in->getPixel(p, at.x() - 1, at.y(), expected);
            EXPECT_DOUBLE_EQ(pixel(result, p, at.x(), at.y()), expected) << p;
        }
    EXPECT_EQ(historyEntry(data(result), "Source"), "From Cube Parameters");
    EXPECT_EQ(historyEntry(data(result), "Scaling"), "Enabled");
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// Runs the command once for each way of filling its dialog, and checks the choices twice: in the
// processing history of the result and in the shift stored with plane 0.
TEST_F(CubeCommandTest, AutoRegistrationFollowsItsDialog)
{
    struct Case {
        const char* what;
        std::function<void(KuiRegistrationDialog*)> set;
        int type;
        QString source;
        QString scaling;
        QVariant gaussian;
        QPointF plane0; // translation of plane 0 against the reference
    };
    const Case cases[] = {
        {"detected against the shown plane", [](KuiRegistrationDialog*) {}, 0, "Auto-Detection", "Disabled",
         QVariant(), QPointF(2, -1)},
        {"detected on smoothed planes, with scaling, as float",
         [](KuiRegistrationDialog* d) {
             d->cbScaling->setChecked(true);
             d->cbGaussianSoft->setChecked(true);
             d->leSoftSize->setText("5");
             d->cB_OutputType->setCurrentText("32-bits floating-point");
         },
         2, "Auto-Detection", "Enabled", "5", QPointF(2, -1)},
        {"stored parameters: the shown plane and the Gaussian are ignored",
         [](KuiRegistrationDialog* d) {
             d->rbTranslationFromFile->setChecked(true);
             d->cbGaussianSoft->setChecked(true);
         },
         0, "From Cube Parameters", "Disabled", QVariant(), QPointF(1, 0)},
    };
    const int source = manager->newCubeWindow(blobCube());
    // Plane 0 has its blob at (40, 40) and the reference at (42, 39), so the detected shift is (2,
    // -1). The stored lists give (1, 0) instead, which shows which source of parameters was used.
    cubeWindow(source)->imageSlider()->setValue(2); // the second plane is the reference
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fill = [&](QDialog* dialog) {
            auto* form = qobject_cast<KuiRegistrationDialog*>(dialog);
            ASSERT_NE(form, nullptr);
            EXPECT_EQ(form->parentWidget(), cubeWindow(source));
            EXPECT_EQ(form->cB_OutputType->currentText(), "16-bits unsigned integer");
            c.set(form);
        };
        const int result = run(new KuiProcCubeRegistrationAuto(manager, progress()), source);
        ASSERT_GT(result, 0);
        EXPECT_EQ(dialogTitles.takeLast(), "Registration Parameters");
        EXPECT_EQ(data(result)->getName(), "src(1)");
        EXPECT_EQ(data(result)->getDataType(), c.type);
        // The history tells what was really applied. In the last case the Gaussian box is ticked,
        // yet no "Gaussian" entry may appear, because stored parameters need no smoothed planes.
        EXPECT_EQ(historyEntry(data(result), "Source"), c.source);
        EXPECT_EQ(historyEntry(data(result), "Scaling"), c.scaling);
        EXPECT_EQ(historyEntry(data(result), "Gaussian"), c.gaussian);
        const QPointF t0 = translationOf(data(result), 0);
        // Detection estimates the shift from the pixel values, so it is held to a tolerance. 0.15
        // is far less than the distance between the detected (2, -1) and the stored (1, 0).
        EXPECT_NEAR(t0.x(), c.plane0.x(), 0.15);
        EXPECT_NEAR(t0.y(), c.plane0.y(), 0.15);
        EXPECT_FALSE(cubeWindow(source)->isDataLocked());
        closeAndSettle(result);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// Gathers the ways in which the three commands end without a result. Cancelling must be silent,
// the other cases must give exactly the listed message, and in none of them may a window appear or
// a lock remain.
TEST_F(CubeCommandTest, RectifyAndRegistrationRefusals)
{
    struct Case {
        const char* what;
        std::function<KuiProcessor*(KuiDataMgr*, KuiProgressExplorer*)> make;
        std::function<KcCubePtr()> source; // null: no window at all
        bool cancel;
        QStringList warnings;
        // The default suits most rows, which leave it out. The cube without planes sets it to
        // false, as that command has to fail before it shows its dialog.
        bool asks = true; // a prompt or dialog is shown (when there is a window)
    };
    const auto rectify = [](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeRectify(m, p); };
    // Inside this test the name hides the stored() conversion function above, which is not used
    // here.
    const auto stored = [](KuiDataMgr* m, KuiProgressExplorer* p) { return new KuiProcCubeRegistration(m, p); };
    const auto automatic = [](KuiDataMgr* m, KuiProgressExplorer* p) {
        return new KuiProcCubeRegistrationAuto(m, p);
    };
    // This cube carries no grating entries, so both the rectification and the stored registration
    // accept their prompt and then fail on the missing description.
    const auto plain = [] { return cube(4, 4, 2, "plain"); };
    const QStringList rectifyFailed {"Processing | Failure with the Rectify process!"};
    const QStringList registrationFailed {"Processing | Failure with the Registration process!"};
    const Case cases[] = {
        {"rectify without window", rectify, nullptr, false, rectifyFailed},
        {"stored without window", stored, nullptr, false, registrationFailed},
        {"auto without window", automatic, nullptr, false, registrationFailed},
        {"rectify cancelled", rectify, gratingCube, true, {}},
        {"stored cancelled", stored, blobCube, true, {}},
        {"auto cancelled", automatic, blobCube, true, {}},
        {"no grating description", rectify, plain, false, rectifyFailed},
        {"no stored parameters", stored, plain, false,
         {registrationFailed.first() + "\nCause: Unknown image info key: GratingID"}},
        {"auto on a cube without planes", automatic, [] { return cube(4, 4, 0, "empty"); }, false,
         registrationFailed, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        accept = !c.cancel;
        const int source = c.source ? manager->newCubeWindow(c.source()) : 4711;
        // Counted after the source was opened, so that an equal count later means that the command
        // added no window.
        const int windows = manager->mdiIds().size();
        EXPECT_EQ(run(c.make(manager, progress()), source), -1);
        EXPECT_EQ(warnings, c.warnings) << warnings.join("\n").toStdString();
        EXPECT_EQ(manager->mdiIds().size(), windows) << "no result window";
        // One question is expected if there is a window and the case asks, otherwise none. Cases
        // without a window get 0 whatever their asks flag says.
        EXPECT_EQ(dialogTitles.size() + prompts.size(), c.source && c.asks ? 1 : 0);
        dialogTitles.clear();
        prompts.clear();
        if (c.source) {
            EXPECT_FALSE(cubeWindow(source)->isDataLocked());
            closeAndSettle(source);
        }
    }
}

// Checks that each menu entry leads to its own command. The two registration entries share a
// title, but the detection asks through a dialog and the stored one through a prompt.
TEST_F(CubeCommandTest, RectifyAndRegistrationMenuActions)
{
    struct Case {
        QString action;
        QString asked;
    };
    const Case cases[] = {{"Wavelength Rectification", "Rectify Parameters"},
                          {"Auto Detection", "Registration Parameters"},
                          {"From Cube Parameters", "Registration Parameters"}};
    const int source = manager->newCubeWindow(blobCube());
    // Cancelling ends the command at its question, so the blob cube is good enough for the
    // rectification entry although it could not be rectified.
    accept = false;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        manager->setCurrentMdi(source);
        QAction* act = action(c.action);
        ASSERT_NE(act, nullptr);
        ASSERT_TRUE(act->isEnabled());
        prompts.clear();
        dialogTitles.clear();
        // Triggered directly and not through runStarted(): the question is answered during the
        // call, so the lists and the lock can be read as soon as it returns.
        act->trigger();
        const QString asked = dialogTitles.isEmpty() ? prompts.value(0).title : dialogTitles.value(0);
        EXPECT_EQ(asked, c.asked);
        EXPECT_FALSE(cubeWindow(source)->isDataLocked());
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

// Covers the dialog without a command: what it opens with, which widgets enable others, and how
// parameters() turns the widgets into numbers.
TEST(RegistrationDialog, InitialStateAndLinks)
{
    KuiRegistrationDialog dialog;
    // The argument is the type code to preselect; 2 shows up below both as the float entry of the
    // list and as outputType.
    dialog.init(2);
    EXPECT_EQ(dialog.objectName(), "RegistrationDialog");
    EXPECT_EQ(dialog.windowTitle(), "Registration Parameters");
    EXPECT_EQ(dialog.lblInvite->text(), "All images in the cube will be geometricaly aligned with the current one.");
    EXPECT_FALSE(dialog.cbScaling->isChecked());
    EXPECT_TRUE(dialog.rbAutoTranslation->isChecked());
    EXPECT_FALSE(dialog.rbTranslationFromFile->isChecked());
    EXPECT_TRUE(dialog.framePseudoNorm->isEnabled());
    EXPECT_FALSE(dialog.cbGaussianSoft->isChecked());
    // The size field and its label follow the Gaussian box, while the frame around them follows
    // the automatic detection. The field shows 51 even while it is disabled.
    EXPECT_FALSE(dialog.lblSoftSize->isEnabled());
    EXPECT_FALSE(dialog.leSoftSize->isEnabled());
    EXPECT_EQ(dialog.leSoftSize->text(), "51");
    EXPECT_EQ(dialog.cB_OutputType->currentText(), "32-bits floating-point");
    EXPECT_EQ(dialog.buttonBox->standardButtons(), QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    for (const char* name : {"gbScaling", "cbScaling", "gbTranslation", "rbTranslationFromFile", "rbAutoTranslation",
                             "framePseudoNorm", "cbGaussianSoft", "lblSoftSize", "leSoftSize", "lB_OutputType",
                             "cB_OutputType", "buttonBox"})
        EXPECT_NE(dialog.findChild<QWidget*>(name), nullptr) << name;

    // Gaussian off: no smoothing whatever the field holds; on: the field's number.
    KuiRegistrationDialog::t_registrationParameters p = dialog.parameters();
    EXPECT_TRUE(p.autoTranslation);
    // With the box unticked the size is 0, which stands for no smoothing, although the field holds
    // 51. The structure is a snapshot, so parameters() is called again after each change below.
    EXPECT_EQ(p.softSize, 0);
    EXPECT_EQ(p.outputType, 2);
    dialog.cbGaussianSoft->setChecked(true);
    EXPECT_TRUE(dialog.leSoftSize->isEnabled());
    EXPECT_TRUE(dialog.lblSoftSize->isEnabled());
    EXPECT_EQ(dialog.parameters().softSize, 51);
    dialog.rbTranslationFromFile->setChecked(true);
    // Choosing the stored parameters disables the frame with the Gaussian widgets, as those serve
    // the detection.
    EXPECT_FALSE(dialog.framePseudoNorm->isEnabled());
    EXPECT_FALSE(dialog.parameters().autoTranslation);
}

// Text that is not a plain number in the int range gives 0, the same as no smoothing. 2147483647
// is the largest 32-bit int and is kept; one more must give 0 and not wrap to a negative size.
TEST(RegistrationDialog, SoftSizeTakesNumbersOnly)
{
    struct Case {
        QString text;
        int size;
    };
    const Case cases[] = {{"51", 51}, {"3", 3}, {"", 0}, {"-5", 0}, {"abc", 0}, {"4.5", 0},
                          {"2147483647", 2147483647}, {"2147483648", 0}, {"99999999999", 0}};
    for (const Case& c : cases)
        EXPECT_EQ(KuiRegistrationDialog::softSizeOf(c.text), c.size) << c.text.toStdString();

    // Typed keys other than digits never reach the field.
    KuiRegistrationDialog dialog;
    // The field is disabled until this box is ticked, and a disabled field takes no typed keys.
    dialog.cbGaussianSoft->setChecked(true);
    // The field opens with 51, so without clearing it the typed digits would be added to that
    // text.
    dialog.leSoftSize->clear();
    QTest::keyClicks(dialog.leSoftSize, "x1-2.b7 ");
    EXPECT_EQ(dialog.leSoftSize->text(), "127");
    EXPECT_EQ(dialog.parameters().softSize, 127);
}

TEST_F(CubeCommandTest, AutoRegistrationHandsOverTheSelectionOrTheWholePlaneUnlisted)
{
    // Without a selection the detection gets the plane's rectangle, never a list of its pixels
    // (8 bytes a pixel, made before the start could check the memory); a selection goes as it
    // is. The registration from the rectangle itself is held against the list's in the
    // processor's tests.
    const int source = manager->newCubeWindow(blobCube());
    KuiImageDisplay* display = cubeWindow(source)->imageDisplay();
    // The display gets its image some time after the window opens. The selection is set once the
    // image is there, so that it refers to pixels that exist.
    ASSERT_TRUE(testsupport::waitUntil([&] { return !display->image().isNull(); }));
    // The square holds 40 x 40 = 1600 pixels and contains all three blob centres, so the detection
    // has the blobs to work on when it is limited to the selection.
    QVector<QPoint> square;
    for (int x = 20; x < 60; ++x)
        for (int y = 20; y < 60; ++y)
            square.append(QPoint(x, y));
    for (const bool selecting : {false, true}) {
        SCOPED_TRACE(selecting ? "a selection" : "nothing selected");
        if (selecting)
            display->setSelection(square, SelectionReplace);
        else
            display->clearSelection();
        QVector<QPoint> selection;
        cubeWindow(source)->getSelection(selection);
        // Confirms that the window reports the selection as intended before the run, since the
        // region is later compared with this list; an empty list here would make that comparison
        // meaningless.
        ASSERT_EQ(selection.size(), selecting ? square.size() : 0);
        QVector<QPoint> region;
        QRect area;
        // Spelled out instead of calling run(), because the worker has to be inspected between the
        // start and the end of the command.
        QPointer<KuiProcessor> command = new KuiProcCubeRegistrationAuto(manager, progress());
        command->setMdiId(source);
        const int result = runStarted(
            [&] {
                // start() answers the dialog on the way and leaves the worker set up when it
                // returns. Region and area are copied right here, since the command and its worker
                // are gone once the wait is over.
                command->start(nullptr);
                const auto* worker = qobject_cast<const KcProcCubeRegistration*>(command->getWorker());
                ASSERT_NE(worker, nullptr);
                region = worker->getRegion();
                area = worker->getArea();
            },
            command);
        ASSERT_GT(result, 0);
        EXPECT_EQ(region, selection);
        // Exactly one of the two is filled: the pixel list for a selection, or the 80 x 80
        // rectangle with an empty list. As QPoint takes 8 bytes, a list of the whole plane would
        // hold 6400 points in 51200 bytes.
        EXPECT_EQ(area, selecting ? QRect() : QRect(0, 0, 80, 80));
        EXPECT_EQ(historyEntry(data(result), "Source"), "Auto-Detection");
        closeAndSettle(result);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

} // namespace
