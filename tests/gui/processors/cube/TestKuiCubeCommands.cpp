#include "gui/data-viewer/DataWindowFixture.h"
#include "gui/processors/KuiPixelTypeChoice.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/processors/cube/KuiProcCubeDuplicate.h"
#include "gui/processors/cube/KuiProcCubeReduce.h"
#include "gui/processors/cube/KuiProcCubeRotate.h"
#include "gui/processors/cube/KuiProcCubeSynthesisImage.h"
#include "gui/processors/cube/KuiProcCubeUnary.h"
#include "gui/processors/cube/KuiReduceDialog.h"
#include "gui/processors/cube/KuiUnaryDialog.h"

#include <QComboBox>
#include <QDialog>
#include <QPointer>
#include <QRadioButton>
#include <QSpinBox>

#include <cmath>
#include <functional>

namespace {

// The value a pixel of the given type code holds for a double result (truncated toward zero
// for the integer types; test values stay inside their ranges).
double stored(double value, int type)
{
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
    void SetUp() override
    {
        DataWindowTest::SetUp();
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            reply.dialogResult = accept ? QDialog::Accepted : QDialog::Rejected;
            if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
                // Closing a result window: its data is not kept.
                for (QAbstractButton* button : box->buttons())
                    if (button->text() == "Don't Save")
                        button->click();
                if (box->windowTitle() != "Corvane")
                    warnings << box->windowTitle() + " | " + box->text();
            } else if (request.kind == KuiDialogs::Kind::Dialog) {
                dialogTitles << request.title;
                if (fill)
                    fill(request.dialog);
            } else if (request.kind == KuiDialogs::Kind::Item) {
                prompts << request;
                reply.item = choice.isNull() ? request.items.value(request.current) : choice;
            } else {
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
        return runStarted([&] { command->start(nullptr); }, command);
    }

    int runStarted(const std::function<void()>& starter, QPointer<KuiProcessor> command = nullptr)
    {
        const QList<int> before = manager->mdiIds();
        starter();
        const bool ended = QTest::qWaitFor([&] { return command.isNull() && !running(); }, 20000);
        EXPECT_TRUE(ended) << "the command did not end";
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        for (int id : manager->mdiIds())
            if (!before.contains(id))
                return id;
        return -1;
    }

    // A command started through the dispatcher has no pointer here: it is running while a
    // data window is locked.
    bool running() const
    {
        for (int id : manager->mdiIds())
            if (manager->mdiChildById(id)->isDataLocked())
                return true;
        return false;
    }

    KcCubeCPtr data(int id) const { return cubeWindow(id)->getData(); }

    double pixel(int id, int plane, int x, int y) const
    {
        double value = std::nan("");
        EXPECT_EQ(data(id)->getPixel(plane, x, y, value), 0);
        return value;
    }

    QSize planeSize(int id) const
    {
        QSize size;
        data(id)->getImageSize(0, size);
        return size;
    }

    bool accept = true;
    QString choice; // null: the prompt's preset
    std::function<void(QDialog*)> fill;
    QStringList dialogTitles;
    QStringList warnings;
    QList<KuiDialogs::Request> prompts;
};

template <typename T>
KcCubePtr typedCube(int width, int height, int planes, const std::function<double(int, int, int)>& value)
{
    auto made = spectratest::makeCube<T>(width, height, planes, value);
    made->setName("src");
    return made;
}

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
    const auto value = [](int p, int x, int y) { return 1 + p * 100 + x * 10 + y; };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        const QString name = QString("src %1").arg(&c - cases);
        const int source = manager->newCubeWindow(cube(3, 2, 2, name, 0, value));
        fill = [&](QDialog* dialog) {
            auto* unary = qobject_cast<KuiUnaryDialog*>(dialog);
            ASSERT_NE(unary, nullptr);
            EXPECT_EQ(unary->parentWidget(), cubeWindow(source));
            unary->cbOperator->setCurrentText(c.entry);
            unary->cB_OutputType->setCurrentText(c.type);
        };
        const int result = run(new KuiProcCubeUnary(manager, progress()), source);
        ASSERT_GT(result, 0);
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

TEST_F(CubeCommandTest, CancelledDialogEndsSilentlyAndUnlocks)
{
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
        EXPECT_EQ(dialogTitles.size() + prompts.size(), 1) << "asked once";
        dialogTitles.clear();
        prompts.clear();
        EXPECT_FALSE(cubeWindow(source)->isDataLocked());
        EXPECT_TRUE(warnings.isEmpty());
    }
    EXPECT_EQ(manager->mdiIds().size(), 1);
}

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
        EXPECT_EQ(run(c.make(manager, progress()), 4711), -1);
        EXPECT_EQ(warnings, QStringList {"Processing | Failure with the " + c.name + " process!"});
        EXPECT_TRUE(dialogTitles.isEmpty());
        EXPECT_TRUE(prompts.isEmpty());
    }
}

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
        KuiProcCubeSynthesisImage command(nullptr, nullptr, c.kind);
        EXPECT_EQ(command.getName(), c.name);
    }
}

TEST_F(CubeCommandTest, SynthesisImagesByKind)
{
    // Plane p holds rank[p] * 10 + x + y: minimum plane 1, median plane 2, maximum plane 0.
    const int rank[] = {3, 1, 2};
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
    cubeWindow(source)->imageSlider()->setValue(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.kind);
        const int result = run(new KuiProcCubeSynthesisImage(manager, progress(), c.kind), source);
        ASSERT_GT(result, 0);
        ASSERT_EQ(prompts.size(), 1);
        EXPECT_EQ(prompts.takeFirst().title, "Image Parameters");
        EXPECT_EQ(data(result)->getName(), c.name);
        EXPECT_EQ(data(result)->getDataType(), c.type);
        ASSERT_EQ(data(result)->getImageCount(), 1);
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                EXPECT_EQ(pixel(result, 0, x, y), c.planeRank * 10 + x + y);
        closeAndSettle(result);
    }
}

TEST_F(CubeCommandTest, SynthesisPromptPresetsByTypeAndKind)
{
    const std::function<KcCubePtr()> sources[] = {
        [] { return typedCube<quint16>(2, 2, 2, [](int p, int x, int y) { return p + x + y; }); },
        [] { return typedCube<qint32>(2, 2, 2, [](int p, int x, int y) { return p + x + y; }); },
        [] { return typedCube<float>(2, 2, 2, [](int p, int x, int y) { return p + x + y; }); },
        [] { return typedCube<double>(2, 2, 2, [](int p, int x, int y) { return p + x + y; }); },
    };
    // Preselected entry by source type (rows) and kind (columns); 64-bit float has no default
    // type except for the mean and opens on the first entry.
    const int expected[4][5] = {{0, 0, 0, 2, 0}, {0, 0, 0, 2, 0}, {2, 2, 2, 2, 2}, {0, 0, 0, 2, 0}};
    accept = false;
    for (int type = 0; type < 4; ++type) {
        const int source = manager->newCubeWindow(sources[type]());
        for (int kind = 0; kind < 5; ++kind) {
            SCOPED_TRACE(QString("type %1 kind %2").arg(type).arg(kind).toStdString());
            EXPECT_EQ(run(new KuiProcCubeSynthesisImage(manager, progress(), kind), source), -1);
            ASSERT_EQ(prompts.size(), 1);
            const KuiDialogs::Request prompt = prompts.takeFirst();
            EXPECT_EQ(prompt.current, expected[type][kind]);
            EXPECT_EQ(prompt.label, "Output Data Type:");
            EXPECT_EQ(prompt.items, KuiPixelTypeChoice::names());
            EXPECT_EQ(prompt.parent, cubeWindow(source));
        }
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

TEST_F(CubeCommandTest, CropAndBinning)
{
    struct Case {
        const char* what;
        std::function<void(KuiReduceDialog*)> set;
        QSize size;
        int type;
        std::function<double(int, int)> expected;
    };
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
        for (int r = 0; r < c.size.height(); ++r)
            for (int col = 0; col < c.size.width(); ++col)
                EXPECT_DOUBLE_EQ(pixel(result, 1, col, r), c.expected(col, r));
        closeAndSettle(result);
    }
    EXPECT_TRUE(warnings.isEmpty());
}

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
    const int source = manager->newCubeWindow(cube(4, 4, 1, "src"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        warnings.clear();
        fill = [&](QDialog* dialog) {
            auto* reduce = qobject_cast<KuiReduceDialog*>(dialog);
            reduce->rbCropUser->setChecked(true);
            reduce->spStartX->setValue(c.startX);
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

TEST_F(CubeCommandTest, DuplicateConvertsToTheChosenType)
{
    struct Case {
        QString choice;
        int type;
    };
    const Case cases[] = {{QString(), 3}, {"16-bits unsigned integer", 0}, {"32-bits floating-point", 2}};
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
        const QString name = QString("src %1").arg(&c - cases);
        const int source = manager->newCubeWindow(cube(W, H, 2, name, 0, value));
        manager->setCurrentMdi(source);
        QAction* act = action(c.action);
        ASSERT_NE(act, nullptr);
        ASSERT_TRUE(act->isEnabled());
        const int result = runStarted([&] { act->trigger(); });
        ASSERT_GT(result, 0);
        EXPECT_EQ(data(result)->getName(), name + "(1)");
        EXPECT_EQ(planeSize(result), c.size);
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
    const int source = manager->newCubeWindow(cube(2, 2, 3, "src"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.action.toStdString());
        manager->setCurrentMdi(source);
        QAction* act = action(c.action);
        ASSERT_NE(act, nullptr);
        const int result = runStarted([&] { act->trigger(); });
        ASSERT_GT(result, 0);
        const QString asked = dialogTitles.isEmpty() ? prompts.value(0).title : dialogTitles.value(0);
        EXPECT_EQ(asked, c.title);
        dialogTitles.clear();
        prompts.clear();
        EXPECT_EQ(data(result)->getName(), c.resultName);
        closeAndSettle(result);
    }
    EXPECT_TRUE(warnings.isEmpty()) << warnings.join('\n').toStdString();
}

} // namespace
