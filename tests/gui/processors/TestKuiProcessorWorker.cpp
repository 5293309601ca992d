/*
 * The tests drive the application's processor worker, which turns menu, sequencer and file
 * commands into front-end starts, and check the helpers that map file suffixes, dialog filters and
 * export paths. Tests that call record() keep each start as a line of text in requests, so an
 * expected request is built, passed through the same describe() and compared as a string. The
 * other dispatcher tests let the real front-ends work on files in a temporary folder and wait for
 * windows or boxes, because those results arrive through the event loop. Message boxes gather in
 * boxes and dialog requests in questions, so a test with several cases clears them between cases.
 */
#include "data/KDataFormats.h"
#include "gui/CorvaneApp/KuiFileFormats.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/data-viewer/DataWindowFixture.h"
#include "data/KuiGraphContainer.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/processors/KuiProcessorWorker.h"
#include "gui/processors/cube/KuiProcCubeFileExport.h"
#include "gui/processors/image/KuiProcImgFileExport.h"
#include "gui/sequencer/node/KuiSeqNode.h"
#include "processor/KDataFileLocks.h"
#include "processor/KHdfReadGuard.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KAppOptions.h"
#include "util/KSystemMemory.h"
#include "TestSupport.h"

#include <H5Cpp.h>

#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <functional>
#include <QPointer>

#include <iterator>
#include <memory>
#include <new>
#include <vector>

namespace {

// Turns a request into one line, so that lists of requests compare as a QStringList and a failing
// test prints readable text. Every field a test can set must appear here: a field left out would
// never cause a mismatch. An empty operation leaves two spaces before "id=".
QString describe(const t_FrontEndRequest& r)
{
    QStringList args;
    // The type of an argument is lost in the text: the number 2 and the string "2" give the same
    // line, and 2.5 appears as "2.5".
    for (const QVariant& a : r.arguments)
        args << a.toString();
    // The three strings go into one arg() call, which fills %1 to %3 together, so a percent sign
    // with a digit inside an argument is not taken for a marker of that call. The single calls
    // after it fill the lowest marker left, so their order must stay mdiId, replaceData, filePath,
    // format.
    return QString("%1(%2) %3 id=%4 replace=%5 file=%6 format=%7")
        .arg(r.frontEnd, args.join(","), r.operation)
        .arg(r.mdiId)
        .arg(r.replaceData)
        .arg(r.filePath)
        .arg(r.format);
}

// Builds the expected request of a command that works on data, not on a file. Window id,
// operation, path and format keep the defaults of t_FrontEndRequest, so a comparison also checks
// that the worker left them alone.
t_FrontEndRequest req(const QString& frontEnd, const QVariantList& arguments = {}, bool replace = false)
{
    t_FrontEndRequest r;
    r.frontEnd = frontEnd;
    r.arguments = arguments;
    r.replaceData = replace;
    return r;
}

// Builds the expected request of a file import or export. An id of -1 stands for a request bound
// to no window, as when a file is opened; exports pass the id of the window whose data they write.
t_FrontEndRequest fileReq(const QString& frontEnd, const QString& path, int format, int id = -1,
                          bool replace = false)
{
    t_FrontEndRequest r;
    r.frontEnd = frontEnd;
    r.filePath = path;
    r.format = format;
    r.mdiId = id;
    r.replaceData = replace;
    return r;
}

// Fixture for tests that reach the worker through the application instance. The worker is not
// created here, so whatever a test installs on it has to be taken off again in TearDown().
class DispatcherTest : public DataWindowTest
{
protected:
    // Fetches the worker and installs the handler that answers every dialog request, so no test
    // waits for a user.
    void SetUp() override
    {
        DataWindowTest::SetUp();
        worker = KuiCorvaneApp::instance()->processorWorker();
        ASSERT_NE(worker, nullptr);
        // Boxes are recorded as "title | text" (plain-text boxes run as dialogs); file dialogs
        // are answered by fileAnswer.
        answer = [this](const KuiDialogs::Request& request) {
            KuiDialogs::Answer reply;
            // The message box test comes first because such a box carries its own title and text,
            // while a request of kind Warning has them in its own fields. What is left goes to
            // fileAnswer; if a test has set none, the reply keeps its default.
            if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
                boxes << box->windowTitle() + " | " + box->text();
                // Box texts contain file paths and library messages. Plain text shows them
                // literally, where rich text would interpret characters such as "<" in a file
                // name.
                EXPECT_EQ(box->textFormat(), Qt::PlainText);
            } else if (request.kind == KuiDialogs::Kind::Warning) {
                boxes << request.title + " | " + request.text;
            } else if (fileAnswer) {
                reply.files = fileAnswer(request);
            }
            return reply;
        };
    }
    void TearDown() override
    {
        // The starter set by record() captures this fixture. It is removed before the fixture goes
        // away, since the worker would otherwise call into a destroyed object at its next start.
        worker->setFrontEndStarter(nullptr);
        DataWindowTest::TearDown();
    }

    // Front-ends are recorded instead of made.
    void record()
    {
        // Must be installed before the commands under test run. requests and nodes grow together,
        // one entry per start, and the returned KError(0) tells the worker that the start
        // succeeded although nothing runs.
        worker->setFrontEndStarter([this](const t_FrontEndRequest& r, KuiSeqNode* node) {
            requests << describe(r);
            nodes << node;
            return KError(0);
        });
    }

    // Returns everything recorded since boxes was last cleared, message boxes and plain warnings
    // alike, in the order they appeared.
    QStringList warnings() const { return boxes; }

    // Writes a cube file with the file handler.
    static void writeCube(KcCubeCPtr cube, const QString& path, int format)
    {
        // Runs the file handler to its end before returning, so the caller can read, rename or cut
        // the file at once. Format 0 writes HDF5 and 6 writes FITS. A failed ASSERT here leaves
        // only this helper; the calling test goes on with the failure recorded.
        KcProcCubeFileHandler writer;
        writer.setExport(cube, path, format);
        writer.start();
        ASSERT_TRUE(writer.wait(testsupport::kGenerousWaitMs));
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
    }

    // Brings pending work to rest in three steps. The first pass runs queued calls, which may ask
    // for objects to be deleted later; processEvents() does not carry out such deletions by itself
    // here, so they are sent explicitly; the last pass handles what the destructors posted.
    static void settle()
    {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }

    // Owned by the application, not by the fixture.
    KuiProcessorWorker* worker = nullptr;
    // Supplies the files chosen in a file dialog; an empty list means cancelled. Tests often
    // capture locals by reference, so the function may only be called while those locals live, and
    // loops assign it anew for each case.
    std::function<QStringList(const KuiDialogs::Request&)> fileAnswer;
    QStringList boxes;
    QStringList requests;
    // Sequencer node of each recorded start, null for menu commands. Some tests clear requests in
    // a loop but not this list, so it then counts the starts of the whole test.
    QVector<KuiSeqNode*> nodes;
};

TEST_F(DispatcherTest, MenuCommandsStartTheirFrontEndsWithTheirArguments)
{
    record();
    // Two planes make this a cube window. It has to be the current one, because metadata editing
    // is refused without a window and the binary operators choose their front-end by the window's
    // type.
    const int id = manager->newCubeWindow(cube(4, 3, 2, "scan", 1));
    manager->setCurrentMdi(id);
    struct Case {
        // Holds a pointer to a member function; std::function lets it be called with the worker as
        // its first argument, as in c.slot(*worker).
        std::function<void(KuiProcessorWorker&)> slot;
        t_FrontEndRequest expected;
    };
    // Several slots share one front-end and differ only in arguments. For
    // KuiProcCubeSynthesisImage the minimum slot passes 0, maximum 1, median 2, mean 3 and extract
    // 4. For KuiProcCubeRotate the first value is the angle and the second a mirror flag: flipV is
    // the mirror alone, {0, 1}, and flipH the same mirror with a half turn, {180, 1}.
    const Case cases[] = {
        {&KuiProcessorWorker::slotEditMeta, req("KuiProcCubeEditMeta", {}, true)},
        {&KuiProcessorWorker::slotDuplicate, req("KuiProcCubeDuplicate")},
        {&KuiProcessorWorker::slotCubeExtractImage, req("KuiProcCubeSynthesisImage", {4})},
        {&KuiProcessorWorker::slotCubeImgCrop, req("KuiProcCubeReduce")},
        {&KuiProcessorWorker::slotCubeRotate90, req("KuiProcCubeRotate", {90, 0})},
        {&KuiProcessorWorker::slotCubeRotate180, req("KuiProcCubeRotate", {180, 0})},
        {&KuiProcessorWorker::slotCubeRotate270, req("KuiProcCubeRotate", {270, 0})},
        {&KuiProcessorWorker::slotCubeFlipH, req("KuiProcCubeRotate", {180, 1})},
        {&KuiProcessorWorker::slotCubeFlipV, req("KuiProcCubeRotate", {0, 1})},
        {&KuiProcessorWorker::slotFitCurve, req("KuiProcGraphFitCurve", {}, true)},
        {&KuiProcessorWorker::slotGaussianFilter, req("KuiProcCubeGaussianFilter")},
        {&KuiProcessorWorker::slotPseudoNormFilter, req("KuiProcCubePseudoNormFilter")},
        {&KuiProcessorWorker::slotCubeMeanImage, req("KuiProcCubeSynthesisImage", {3})},
        {&KuiProcessorWorker::slotCubeMedianImage, req("KuiProcCubeSynthesisImage", {2})},
        {&KuiProcessorWorker::slotCubeMinimumImage, req("KuiProcCubeSynthesisImage", {0})},
        {&KuiProcessorWorker::slotCubeMaximumImage, req("KuiProcCubeSynthesisImage", {1})},
        {&KuiProcessorWorker::slotUnaryOperators, req("KuiProcCubeUnary")},
        {&KuiProcessorWorker::slotBinaryOperators, req("KuiProcCubeArithmetic")},
        {&KuiProcessorWorker::slotCubeNormalization, req("KuiProcCubeNormalize")},
        {&KuiProcessorWorker::slotCubeRectification, req("KuiProcCubeRectify")},
        {&KuiProcessorWorker::slotCubeRegistration, req("KuiProcCubeRegistration")},
        {&KuiProcessorWorker::slotCubeRegistrationAuto, req("KuiProcCubeRegistrationAuto")},
    };
    for (const Case& c : cases) {
        // Cleared per case so that each slot must start exactly one front-end. nodes is left to
        // grow, which is why the check after the loop expects one null entry for each case.
        requests.clear();
        c.slot(*worker);
        EXPECT_EQ(requests, QStringList {describe(c.expected)}) << describe(c.expected).toStdString();
    }
    EXPECT_EQ(nodes, QVector<KuiSeqNode*>(int(std::size(cases)), nullptr)); // menu commands start without a node
    EXPECT_TRUE(warnings().isEmpty());
}

// The part without a window has to come first, since the later half opens one. Arithmetic without
// a window is ignored silently, while metadata and units each answer with a box.
TEST_F(DispatcherTest, ActiveWindowDecidesArithmeticAndGuardsMetadataAndUnits)
{
    record();
    worker->slotBinaryOperators();
    EXPECT_TRUE(requests.isEmpty()); // nothing without a window, not even a message
    worker->slotEditMeta();
    worker->slotChangeUnits();
    EXPECT_EQ(warnings(), (QStringList {"Edit Meta failure | Editing meta info not supported for this object.",
                                        "Change Units failure | Change Units not supported for object type."}));
    EXPECT_TRUE(requests.isEmpty());

    const int image = manager->newCubeWindow(cube(4, 3, 1, "single", 1));
    // One plane makes the window an image, not a cube. The test stops here if that changes,
    // because the arithmetic front-end expected below depends on this type.
    ASSERT_EQ(manager->mdiChildById(image)->getObjectType(), KObjectType::Image);
    manager->setCurrentMdi(image);
    worker->slotBinaryOperators();
    // The same slot started KuiProcCubeArithmetic for a cube window. requests has been empty up to
    // here, so the list must hold this one start.
    EXPECT_EQ(requests, QStringList {describe(req("KuiProcImgArithmetic"))});
}

// A sequencer step names its data by object type and an index from 0 that counts only windows of
// that type. The image below is therefore index 0 among images although it is the fourth window
// opened.
TEST_F(DispatcherTest, SequencerStepsFindTheirWindowByIndexInCreationOrder)
{
    record();
    KuiSeqNode node;
    QList<int> ids;
    for (const char* name : {"c0", "c1", "c2"})
        ids << manager->newCubeWindow(cube(4, 3, 2, name, 1));
    const int image = manager->newCubeWindow(cube(4, 3, 1, "i0", 1));

    // Index 3 is one past the last of three cubes, and -1 lies below the range. The third call has
    // a valid first operand but asks for a graph where none is open: both operands are resolved
    // before anything starts, so requests stays empty.
    EXPECT_EQ(worker->rectifyData(3, KObjectType::Cube, &node), -1);
    EXPECT_EQ(worker->registerData(-1, KObjectType::Cube, &node), -1);
    EXPECT_EQ(worker->arithmeticWithCube(0, KObjectType::Cube, 1, KObjectType::Graph, "Index", 2, 0, &node), -1);
    EXPECT_TRUE(requests.isEmpty());

    EXPECT_EQ(worker->rectifyData(2, KObjectType::Cube, &node), 0);
    EXPECT_EQ(worker->registerData(0, KObjectType::Image, &node), 0);
    EXPECT_EQ(worker->removeDark(1, KObjectType::Cube, 0, KObjectType::Image, &node), 0);
    EXPECT_EQ(worker->arithmeticWithConstant(0, KObjectType::Cube, 2.5, 3, 2, &node), 0);
    EXPECT_EQ(worker->arithmeticWithSpectrum(1, KObjectType::Cube, 77, 2, 1, 3, &node), 0);
    EXPECT_EQ(worker->arithmeticWithCube(0, KObjectType::Cube, 2, KObjectType::Cube, "Index", 2, 12, &node), 0);

    // Adds the window id and operation that a sequencer step carries. The request is taken by
    // value, so the caller's copy is untouched.
    const auto bound = [](t_FrontEndRequest r, int id, const QString& operation = QString()) {
        r.mdiId = id;
        r.operation = operation;
        return describe(r);
    };
    // The order of arguments changes between call and request: the last number of the call comes
    // first. arithmeticWithConstant(..., 2.5, 3, 2) becomes {2, 2.5, 3}, and
    // arithmeticWithSpectrum(..., 77, 2, 1, 3) becomes {3, 77, 2, 1}. In arithmeticWithCube the
    // second operand's index 2 is replaced by its window id, giving {12, ids[2], "Index", 2}.
    EXPECT_EQ(requests, (QStringList {
                            bound(req("KuiProcCubeRectify"), ids[2]),
                            bound(req("KuiProcCubeRegistration"), image),
                            bound(req("KuiProcCubeArithmetic", {image}), ids[1], "startSubtractImage"),
                            bound(req("KuiProcCubeArithmetic", {2, 2.5, 3}), ids[0], "startWithConstant"),
                            bound(req("KuiProcCubeArithmetic", {3, 77, 2, 1}), ids[1], "startWithSpectrum"),
                            bound(req("KuiProcCubeArithmetic", {12, ids[2], "Index", 2}), ids[0], "startWithData"),
                        }));
    // Six starts, each with the node passed in; the three refused calls before them added no
    // entry.
    EXPECT_EQ(nodes, QVector<KuiSeqNode*>(6, &node));
}

TEST_F(DispatcherTest, UnloadClosesWithoutTheUnsavedDataQuestion)
{
    manager->newCubeWindow(cube(4, 3, 2, "kept", 1));
    manager->newCubeWindow(cube(4, 3, 2, "modified", 1)); // file state 1: not saved
    // With two cubes open the valid indices are 0 and 1, so 2 is refused and closes nothing. Index
    // 1 is then the second window created, "modified".
    EXPECT_EQ(worker->unloadData(2, KObjectType::Cube), -1);
    EXPECT_EQ(worker->unloadData(1, KObjectType::Cube), 0);
    // The closed window is gone only once its events and deferred deletion have run; counting
    // windows before this could still find it.
    settle();
    EXPECT_TRUE(questions.isEmpty());
    ASSERT_EQ(manager->mdiIds().size(), 1);
    EXPECT_EQ(manager->imageViewerById(manager->mdiIds().first())->getData()->getName(), "kept");
}

// Builds one file for each answer the probe can give in the table below, then compares result
// code, types, message and box title for each of them.
TEST_F(DispatcherTest, ProbeTellsKindPixelTypeOrWhyNot)
{
    QDir dir(folder.path());
    writeCube(cube(4, 3, 2, "c"), dir.filePath("cube.H5"), 0);
    writeCube(cube(4, 3, 2, "c"), dir.filePath("cube.fits"), 6);
    writeCube(cube(4, 3, 2, "c"), dir.filePath("other.fits"), 6);
    // Written as .fits and then renamed, so that the content is FITS and only the suffix is upper
    // case .FTS. The Save As round trip expects a target ending in .FTS to get ".fits" appended,
    // so saving straight to that name is no substitute.
    ASSERT_TRUE(QFile::rename(dir.filePath("other.fits"), dir.filePath("cube.FTS")));
    // Creating and closing at once leaves a valid HDF5 file that holds no data. The probe accepts
    // it with type 3 and does not refuse it.
    H5::H5File(QFile::encodeName(dir.filePath("empty.h5")).constData(), H5F_ACC_TRUNC).close();
    // All four hold the single byte "x", so they differ by name alone: an unsupported suffix, a
    // FITS file with wrong content, a .seq file accepted with that content, and a name with a
    // character the probe refuses.
    for (const char* name : {"notes.txt", "broken.fits", "run.seq", "caf\xc3\xa9.h5"}) {
        QFile file(dir.filePath(QString::fromUtf8(name)));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // Files that are no graph either: nothing, text, and an HDF5 file cut after its start.
    const QByteArray stored = testsupport::readFile(dir.filePath("cube.H5"));
    const QList<QPair<QString, QByteArray>> unreadable = {
        {"zero.h5", QByteArray()}, {"text.h5", QByteArray("just some text\n")}, {"cut.h5", stored.left(96)}};
    for (const auto& made : unreadable) {
        // The object goes out of scope at the end of each round, which closes the file and puts
        // its bytes on disk before the probe reads it.
        QFile file(dir.filePath(made.first));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(made.second);
    }
    // FIFOs where data files are expected, and links to them: never opened.
    std::vector<std::unique_ptr<testsupport::FifoTrap>> fifos;
    for (const char* name : {"fifo.h5", "fifo.fits", "fifo.seq"}) {
        // Opening a FIFO for reading can block until a writer appears, so a probe that opened one
        // could hang. The traps are kept in the vector until the end of the test, where each is
        // asked whether it was opened.
        fifos.push_back(std::make_unique<testsupport::FifoTrap>(dir.path(), name));
        ASSERT_TRUE(fifos.back()->isValid());
    }
    struct Case {
        QString name;
        int result;
        int objectType;
        int pixelType;
        QString message; // %1: the path
        QString title; // of the box that shows the message: the path at fault, or what the file holds
    };
    const QString pathFault = "Invalid file path/name";
    const QString contentFault = "Importation failure";
    // Result 0 means accepted, -4 an unsupported suffix, -5 a character in the name that is
    // refused, and -6 a file that cannot be opened or read. fifo.seq is refused although run.seq
    // passes with any content, so the regular file check also covers sequences. For cut.h5 the
    // library reports eof = 96, the bytes kept, and as stored_eof the full size of the file it was
    // cut from.
    const Case cases[] = {
        {"fifo.h5", -6, -1, -1, "Cannot open %1\nCause: not a regular file.", pathFault},
        {"link-fifo.h5", -6, -1, -1, "Cannot open %1\nCause: not a regular file.", pathFault},
        {"fifo.fits", -6, -1, -1, "Cannot open %1\nCause: not a regular file.", pathFault},
        {"fifo.seq", -6, -1, -1, "Cannot open %1\nCause: not a regular file.", pathFault},
        {"link-fifo.seq", -6, -1, -1, "Cannot open %1\nCause: not a regular file.", pathFault},
        {"cube.H5", 0, 1, 0, "", ""},
        {"cube.fits", 0, 1, 0, "", ""},
        {"cube.FTS", 0, 1, 0, "", ""},
        {"empty.h5", 0, 3, 3, "", ""},
        {"run.seq", 0, 4, 4, "", ""},
        {"missing.h5", -6, -1, -1, "File not found: %1", pathFault},
        {"notes.txt", -4, -1, -1, "Unsupported Extension: %1", pathFault},
        {"broken.fits", -6, -1, -1, "Cannot open %1 wrong formating", contentFault},
        {"zero.h5", -6, -1, -1, "Cannot open %1\nCause: the file is empty.", contentFault},
        {"text.h5", -6, -1, -1, "Cannot open %1\nCause: it is not an HDF5 file.", contentFault},
        {"cut.h5", -6, -1, -1,
         "Cannot open %1\nCause: the HDF5 library cannot read it (unable to open file: truncated file: eof = 96, "
         "sblock->base_addr = 0, stored_eof = "
             + QString::number(stored.size()) + ").",
         contentFault},
        {QString::fromUtf8("caf\xc3\xa9.h5"), -5, -1, -1,
         QString::fromUtf8("HDF5 do not support the following character(s): [\xc3\xa9]! Cannot open file: %1"), pathFault},
    };
    for (const Case& c : cases) {
        const QString file = dir.filePath(c.name);
        // Both types start at -1, the value the refused cases expect, so those cases also prove
        // that the probe reports no type for a file it refuses.
        int objectType = -1;
        int pixelType = -1;
        QString message;
        QString title;
        EXPECT_EQ(KuiProcessorWorker::probeDataFile(file, &objectType, &pixelType, &message, &title), c.result)
            << c.name.toStdString();
        EXPECT_EQ(objectType, c.objectType) << c.name.toStdString();
        EXPECT_EQ(pixelType, c.pixelType) << c.name.toStdString();
        // arg() is skipped for an empty message, because a string without a %1 marker would only
        // make Qt print a warning.
        EXPECT_EQ(message, c.message.isEmpty() ? QString() : c.message.arg(file)) << c.name.toStdString();
        EXPECT_EQ(title, c.title) << c.name.toStdString();
    }
    for (const auto& fifo : fifos)
        EXPECT_FALSE(fifo->wasOpened()) << fifo->path().toStdString();
}

// The file check of an open captures why an HDF5 file cannot be read, for the open's box. Its
// sink is the calling thread's only while the check runs, however the check ends: one left in
// place would take the thread's later failures into a check that is over. A check whose child
// the memory cannot hold is refused at once, before any child starts, and its box names both
// sizes.
TEST_F(DispatcherTest, TheFileCheckLeavesTheThreadItsOwnSinkHoweverItEnds)
{
    QDir dir(folder.path());
    writeCube(cube(4, 3, 2, "c"), dir.filePath("cube.h5"), 0);
    QFile cut(dir.filePath("cut.h5"));
    ASSERT_TRUE(cut.open(QIODevice::WriteOnly));
    cut.write(testsupport::readFile(dir.filePath("cube.h5")).left(96));
    // Closed by hand because the object lives until the end of the test, and the bytes must be on
    // disk before the check reads the file.
    cut.close();
    const struct {
        const char* file;
        bool startFindsNoMemory; // the start of the check's child throws std::bad_alloc
        qint64 available;        // the memory reading played; -1: the machine's own
        QString box;             // the box's text, up to what the reader adds; %1: the file
    } cases[] = {
        // The reader refuses it: the cause is the open's.
        {"cut.h5", false, -1, "Cannot open %1\nCause: the HDF5 library cannot read it"},
        {"cube.h5", true, -1, ""},
        // No data open: closing data cannot help.
        {"cube.h5", false, qint64(8) << 20,
         "Cannot open %1\nCause: Not enough memory to open the file: the file check needs 5.0 MiB and 64.0 MiB kept "
         "free beside it, 8.0 MiB are available. Close other programs to free memory, then try again."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        const QString path = dir.filePath(c.file);
        // The sink the calling thread has before the check starts. It is made anew for each case
        // and outlives the check, so the count at the end of the round shows whether the check's
        // own sink was removed.
        const testsupport::RecordingSink caller;
        QString message;
        QString title;
        if (c.startFindsNoMemory) {
            // Makes the start of the check's child fail for this scope only. The exception is
            // expected to pass through probeDataFile() to the caller, which is the path on which a
            // sink is most easily left behind; the count of 1 shows that the start was really
            // attempted. The null output pointers are allowed.
            const RefusedHdfProbeStarts refused;
            EXPECT_THROW(KuiProcessorWorker::probeDataFile(path, nullptr, nullptr, &message, nullptr),
                         std::bad_alloc);
            EXPECT_EQ(refused.refused(), 1);
        } else {
            // Declared outside the if so that the played memory reading stays in force for the
            // whole probe and ends with this branch, before the next case. With -1 no override is
            // made.
            std::unique_ptr<KSystemMemory::AvailableOverride> played;
            if (c.available >= 0)
                played = std::make_unique<KSystemMemory::AvailableOverride>(c.available);
            // The counter runs over the whole program, so only its change from here tells whether
            // this probe started a child.
            const int started = hdfProbeChildrenStarted();
            EXPECT_EQ(KuiProcessorWorker::probeDataFile(path, nullptr, nullptr, &message, &title), -6);
            EXPECT_TRUE(message.startsWith(c.box.arg(path))) << message.toStdString();
            EXPECT_EQ(title, "Importation failure");
            // The played reading is 8 shifted by 20 bits, 8388608 bytes or 8.0 MiB. The check
            // wants 5.0 MiB plus 64.0 MiB kept free, 69 MiB in all, so it refuses before a child
            // starts. Its text is fully known and compared whole, whereas the library's reason in
            // the other case is matched only at its start.
            if (played) {
                EXPECT_EQ(message, c.box.arg(path));
                EXPECT_EQ(hdfProbeChildrenStarted(), started);
            }
        }
        EXPECT_EQ(caller.holders(), 1) << "the check's sink stayed the thread's";
    }
}

TEST(FileFormats, FiltersListTheirCodesInOrderAndPreselectByExtension)
{
    struct Case {
        const char* what;
        // The filter functions for data, cubes, images and graphs share this signature, so one
        // loop can test them. The bool tells opening from saving, and the last parameter returns
        // the preselected entry.
        QString (*filter)(bool, const QString&, QString*);
        bool opening;
        QString extension;
        QString expected;
        QString selected;
    };
    const QString h5 = "Corvane Data (*.h5)", csv = "CSV (Comma delimited) (*.csv)", jpg = "JPEG (*.jpg)",
                  png = "PNG (*.png)", tiff = "TIFF (*.tiff)", bmp = "24-bit Bitmap (*.bmp)",
                  fits = "FITS Data (*.fits)", fts = "FITS Data (*.fts)";
    // Opening offers both FITS suffixes but no picture or CSV formats; saving offers .fits without
    // .fts. The extension only selects an entry: "fts" picks the FITS line ending in .fts, while
    // "txt" for a graph or an empty extension falls back to the first entry, HDF5.
    const Case cases[] = {
        {"open data", dataFileFilter, true, "", QStringList {h5, fits, fts}.join(";;"), h5},
        {"save data", dataFileFilter, false, "png", QStringList {h5, csv, jpg, png, tiff, bmp, fits}.join(";;"), png},
        {"open cube", cubeFileFilter, true, "fts", QStringList {h5, fits, fts}.join(";;"), fts},
        {"save cube", cubeFileFilter, false, "fits", QStringList {h5, fits}.join(";;"), fits},
        {"save image", imageFileFilter, false, "tiff", QStringList {h5, jpg, png, tiff, bmp}.join(";;"), tiff},
        {"save graph", graphFileFilter, false, "txt", QStringList {h5, csv}.join(";;"), h5},
        {"open image", imageFileFilter, true, "h5", h5, h5},
    };
    for (const Case& c : cases) {
        QString selected;
        // The selected entry has to be one of the listed texts character for character, since a
        // file dialog matches its preselected filter by that text.
        EXPECT_EQ(c.filter(c.opening, c.extension, &selected), c.expected) << c.what;
        EXPECT_EQ(selected, c.selected) << c.what;
    }
    EXPECT_EQ(fileTypeFilters().value(8), "Sequence (*.seq)");
}

TEST(FileFormats, SuffixGivesFormatWithoutRegardToCaseAndFitsStaysFits)
{
    struct Case {
        QString suffix;
        QMap<int, QString> formats;
        int expected;
    };
    // Both FITS spellings give 6 in any case, although saving lists only .fits. An unknown or
    // empty suffix gives 0, the same code as "h5", so a caller that must tell them apart has to
    // look at the suffix itself.
    const Case cases[] = {
        {"h5", cubeFileExtensions(), 0},    {"H5", cubeFileExtensions(), 0},   {"fits", cubeFileExtensions(), 6},
        {"FITS", cubeFileExtensions(), 6},  {"fts", cubeFileExtensions(), 6},  {"Fts", imageFileExtensions(), 6},
        {"fits", imageFileExtensions(), 6}, {"PNG", imageFileExtensions(), 3}, {"tiff", imageFileExtensions(), 4},
        {"txt", cubeFileExtensions(), 0},   {"CSV", graphSaveFormats(), 1},    {"", imageFileExtensions(), 0},
    };
    for (const Case& c : cases)
        EXPECT_EQ(formatOfSuffix(c.suffix, c.formats), c.expected) << c.suffix.toStdString();
}

TEST(FileFormats, ExportPathsStayInTheirFolder)
{
    struct Case {
        QString folder;
        QString name;
        QString expected;
    };
    // Each slash or backslash in the name becomes an underscore, so "../../etc/passwd" turns into
    // the plain name ".._.._etc_passwd". The name ".." gets an underscore in front, which with
    // ".h5" gives "_...h5", and an empty name becomes "_". A slash at the end of the folder is not
    // doubled.
    const Case cases[] = {
        {"/data/out", "scan", "/data/out/scan.h5"},
        {"/data/out/", "scan", "/data/out/scan.h5"},
        {"/data/out", "../../etc/passwd", "/data/out/.._.._etc_passwd.h5"},
        {"/data/out", "a\\b", "/data/out/a_b.h5"},
        {"/data/out", "..", "/data/out/_...h5"},
        {"/data/out", "", "/data/out/_.h5"},
    };
    for (const Case& c : cases) {
        const QString path = exportFilePath(c.folder, c.name, "h5");
        EXPECT_EQ(path, c.expected) << c.name.toStdString();
        // Checks the rule itself, independent of the expected text: the folder of the resulting
        // path must be the folder asked for. cleanPath() removes the closing slash of "/data/out/"
        // so that both sides are written alike.
        EXPECT_EQ(QFileInfo(path).absolutePath(), QDir::cleanPath(c.folder)) << c.name.toStdString();
    }
}

TEST_F(DispatcherTest, SaveChoosesSaveAsOrTheWriterByStateAndSuffix)
{
    record();
    // Save As proposes this folder, so the expected dialog paths start with it and not with the
    // "/d" folder of the data's own file.
    setSearchPathOption(folder.path());
    struct Case {
        const char* what;
        // One plane makes the data an image and three a cube, which decides the caption and the
        // filter list of the dialog.
        int planes;
        // 0 is saved, 1 modified and 2 new. Only new data leads to the Save As dialog; the other
        // two are written straight to the data's own file.
        int fileState;
        QString file;        // the data's file
        QString answer;      // the Save As answer (empty: cancelled)
        QString caption;     // of the Save As dialog, empty when none is shown
        QString filter;
        QString selected;
        QString frontEnd;    // empty: nothing written
        QString written;
        int format;
    };
    const QString cubeFilter = "Corvane Data (*.h5);;FITS Data (*.fits)";
    const QString imageFilter
        = "Corvane Data (*.h5);;JPEG (*.jpg);;PNG (*.png);;TIFF (*.tiff);;24-bit Bitmap (*.bmp)";
    const QString dir = folder.path() + "/";
    // The suffix of the final path selects the writer. An image answered with "p.PNG" goes to
    // KuiProcImgFileExport with format 3, but answered with "p.fits" it goes to
    // KuiProcCubeFileExport with format 6, even though the image filter lists no FITS entry. The
    // preselected filter comes from the suffix of the data's old file: new.jpg selects JPEG.
    const Case cases[] = {
        {"saved cube, h5", 3, 0, "/d/x.h5", "", "", "", "", "KuiProcCubeFileExport", "/d/x.h5", 0},
        {"modified cube, fits", 3, 1, "/d/x.fits", "", "", "", "", "KuiProcCubeFileExport", "/d/x.fits", 6},
        {"modified cube, FTS", 3, 1, "/d/x.FTS", "", "", "", "", "KuiProcCubeFileExport", "/d/x.FTS", 6},
        {"image from h5", 1, 1, "/d/i.h5", "", "", "", "", "KuiProcCubeFileExport", "/d/i.h5", 0},
        {"new cube", 3, 2, "/d/new.fits", dir + "y.fits", "Save Cube File", cubeFilter, "FITS Data (*.fits)",
         "KuiProcCubeFileExport", dir + "y.fits", 6},
        {"new cube, cancelled", 3, 2, "/d/new.h5", "", "Save Cube File", cubeFilter, "Corvane Data (*.h5)", "", "", 0},
        {"new image as png", 1, 2, "/d/new.h5", dir + "p.PNG", "Save Image File", imageFilter,
         "Corvane Data (*.h5)", "KuiProcImgFileExport", dir + "p.PNG", 3},
        {"new image as fits", 1, 2, "/d/new.jpg", dir + "p.fits", "Save Image File", imageFilter, "JPEG (*.jpg)",
         "KuiProcCubeFileExport", dir + "p.fits", 6},
    };
    for (const Case& c : cases) {
        for (int id : manager->mdiIds())
            closeAndSettle(id);
        KcCubePtr data = cube(4, 3, c.planes, "x", c.fileState);
        data->setFilePath(c.file);
        // Set again after the path, so that the state of the case holds whatever setFilePath()
        // does to it.
        data->setFileState(c.fileState);
        const int id = manager->newCubeWindow(data);
        manager->setCurrentMdi(id);
        // Cleared after the old windows are closed and the new one is made, so that only what
        // slotSave() asks is compared.
        questions.clear();
        requests.clear();
        // Replaced in each round because it refers to the current case. The empty list plays a
        // cancelled dialog, after which no front-end may start.
        fileAnswer = [&](const KuiDialogs::Request&) {
            return c.answer.isEmpty() ? QStringList {} : QStringList {c.answer};
        };
        worker->slotSave();
        QStringList dialogs;
        for (const KuiDialogs::Request& q : questions)
            dialogs << q.title + " | " + q.filter + " | " + q.selectedFilter + " | " + q.directory;
        // Only the file name of the old path is kept: data from "/d/new.fits" is proposed as
        // "new.fits" in the search path folder.
        const QString defaultFile = dir + QFileInfo(c.file).fileName();
        EXPECT_EQ(dialogs, c.caption.isEmpty() ? QStringList {}
                                               : QStringList {c.caption + " | " + c.filter + " | " + c.selected
                                                              + " | " + defaultFile})
            << c.what;
        // The request carries the window's id and replace set to true, for a direct save as well
        // as after Save As.
        EXPECT_EQ(requests, c.frontEnd.isEmpty()
                                ? QStringList {}
                                : QStringList {describe(fileReq(c.frontEnd, c.written, c.format, id, true))})
            << c.what;
    }
}

TEST_F(DispatcherTest, OpenShowsTheFirstPlaneOfHdf5AndFitsCubes)
{
    QDir dir(folder.path());
    writeCube(cube(5, 4, 3, "stored"), dir.filePath("stored.h5"), 0);
    // The sky cube differs from the stored one in width, height and plane count, so a mix-up of
    // the two files shows in the checks below.
    writeCube(cube(6, 2, 2, "sky", 0, [](int p, int x, int y) { return 7 + p + x * y; }), dir.filePath("sky.fits"), 6);
    fileAnswer = [&](const KuiDialogs::Request&) {
        return QStringList {dir.filePath("stored.h5"), dir.filePath("sky.fits")};
    };
    worker->slotOpenFiles();
    // The files are read in the background, so the windows appear some time after slotOpenFiles()
    // has returned.
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().size() == 2; }, testsupport::kGenerousWaitMs))
        << warnings().join("\n").toStdString();
    ASSERT_EQ(questions.size(), 1);
    EXPECT_EQ(questions.first().title, "Select data(s) to open");
    EXPECT_EQ(questions.first().filter, "Corvane Data (*.h5);;FITS Data (*.fits);;FITS Data (*.fts)");
    // Opening also remembers the folder of the chosen files for the next dialog, with a slash at
    // its end.
    EXPECT_EQ(searchPathOption(), dir.path() + "/");

    // Looked up by name because the two reads may finish in either order; the position in mdiIds()
    // does not tell which file a window shows.
    QMap<QString, KuiMdiChildImageViewer*> byName;
    for (int id : manager->mdiIds())
        byName[manager->imageViewerById(id)->getData()->getName()] = manager->imageViewerById(id);
    ASSERT_EQ(byName.keys(), (QStringList {"sky", "stored"}));
    EXPECT_EQ(byName["stored"]->getData()->getImageCount(), 3);
    EXPECT_EQ(byName["sky"]->getData()->getImageCount(), 2);
    EXPECT_EQ(byName["sky"]->getData()->getFullPath(), dir.filePath("sky.fits"));
    // A window exists before its picture is drawn, so each display is waited for separately before
    // the image size is read.
    for (KuiMdiChildImageViewer* window : byName)
        EXPECT_TRUE(testsupport::waitUntil([&] { return !window->imageDisplay()->image().isNull(); }, testsupport::kGenerousWaitMs));
    EXPECT_EQ(byName["sky"]->imageDisplay()->image().size(), QSize(6, 2));

    // Opening one again only brings its window forward.
    boxes.clear();
    // Files passed as an argument skip the dialog, so fileAnswer is not asked here.
    worker->slotOpenFiles({dir.filePath("sky.fits")});
    EXPECT_EQ(warnings(), QStringList {"Importation failure | " + dir.filePath("sky.fits") + " is already loaded."});
    EXPECT_EQ(manager->currentMdiId(), byName["sky"]->getId());
    EXPECT_EQ(manager->mdiIds().size(), 2);
}

// A cube damaged in the structures that lead to its data (a byte of a signature flipped, as a
// fuzzer does), or cut short, opened with File > Open: the box says that the HDF5 library
// cannot read it and why, in the library's own words, where it said "unknown exception"
// (or showed no cause at all).
TEST_F(DispatcherTest, ADamagedHdf5CubeSaysWhyItCannotBeRead)
{
    QDir dir(folder.path());
    writeCube(cube(4, 3, 2, "sound"), dir.filePath("sound.h5"), 0);
    const QByteArray sound = testsupport::readFile(dir.filePath("sound.h5"));
    // Copies the sound file and inverts the first byte of the first match: "T" is 0x54 and becomes
    // 0xab. The exclusive or with 0xff changes all eight bits, so the byte is sure to differ. If
    // the signature is not found, the copy stays equal to the original and the ASSERT_NE in the
    // loop stops the test.
    const auto damaged = [&sound](const QByteArray& signature) {
        QByteArray bytes = sound;
        const int at = bytes.indexOf(signature);
        if (at >= 0)
            bytes[at] = char(bytes.at(at) ^ 0xff);
        return bytes;
    };
    const struct {
        const char* file;
        QByteArray bytes;
        QString why; // the check inside the library that failed
    } cases[] = {
        {"btree.h5", damaged("TREE"), "wrong B-tree signature"},
        {"heap.h5", damaged("HEAP"), "bad local heap signature"},
        {"node.h5", damaged("SNOD"), "bad symbol table node signature"},
        {"cut.h5", sound.left(sound.size() / 2), "truncated file"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        ASSERT_NE(c.bytes, sound);
        const QString path = dir.filePath(c.file);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
        file.write(c.bytes);
        file.close();
        boxes.clear();
        // Refers to the path of this round, which is enough because the dialog is answered inside
        // slotOpenFiles().
        fileAnswer = [&path](const KuiDialogs::Request&) { return QStringList {path}; };
        worker->slotOpenFiles();
        // No waiting is needed here: the file check runs inside the open command, so its box has
        // been recorded by the time the command returns.
        settle();
        ASSERT_EQ(boxes.size(), 1) << boxes.join("\n").toStdString();
        const QString shown = boxes.first();
        const QString expected = "Importation failure | Cannot open " + path
                                 + "\nCause: the HDF5 library cannot read it (";
        EXPECT_TRUE(shown.startsWith(expected)) << shown.toStdString();
        EXPECT_TRUE(shown.contains(c.why)) << shown.toStdString();
        // Closes the bracket opened at the end of the expected start, which shows that the
        // library's reason was not cut off.
        EXPECT_TRUE(shown.endsWith(").")) << shown.toStdString();
        EXPECT_FALSE(shown.contains("unknown exception")) << shown.toStdString();
        EXPECT_TRUE(manager->mdiIds().isEmpty());
    }
}

// Crafted files that damage the HDF5 library's heap when read: each open fails with a box,
// the program goes on, and a sound cube opens after them.
TEST_F(DispatcherTest, CraftedHdf5FilesFailToOpenAndTheProgramGoesOn)
{
    QDir dir(folder.path());
    writeCube(cube(4, 3, 2, "sound"), dir.filePath("sound.h5"), 0);
    // The two files pass the first file check differently: one fails in the process that opens
    // image data, the other in the one that opens graphs, so the box names differ.
    const std::pair<QString, QString> crafted[] = {
        {"cube-attribute-iterate.h5", "Processing | Failure with the Open Data process!"},
        {"info-tree-attribute.h5", "Processing | Failure with the Open Graph process!"},
    };
    for (const auto& [name, box] : crafted) {
        SCOPED_TRACE(name.toStdString());
        boxes.clear();
        worker->slotOpenFiles({QStringLiteral(CORVANE_TEST_DATA_DIR "/regress/") + name});
        // Waits for the first box and then settles, so that a second box for the same failure
        // would be counted by the check that follows.
        ASSERT_TRUE(testsupport::waitUntil([&] { return !boxes.isEmpty(); }, testsupport::kGenerousWaitMs));
        settle();
        EXPECT_EQ(boxes.size(), 1) << boxes.join("\n").toStdString();
        // The box's first line (the file and its cause may follow).
        EXPECT_EQ(boxes.first().section('\n', 0, 0), box);
        EXPECT_TRUE(manager->mdiIds().isEmpty());
    }
    // This one reads "successfully" in the file check while damaging the library's heap: the
    // graph it read is handed over, and this process never reads the file with the library.
    // A sanitized check stops at the damage instead, and the open fails.
    boxes.clear();
    worker->slotOpenFiles({QStringLiteral(CORVANE_TEST_DATA_DIR "/regress/graph-attribute-exists.h5")});
    // Number of windows left by the graph file, 0 or 1 depending on how the build handles the
    // damage. The check after the drop adds one to it and so holds for both outcomes.
    int windows = 0;
    if (testsupport::kChildStopsOnHeapDamage) {
        ASSERT_TRUE(testsupport::waitUntil([&] { return !boxes.isEmpty(); }, testsupport::kGenerousWaitMs));
        settle();
        EXPECT_TRUE(manager->mdiIds().isEmpty());
        // The failed open is expected in this branch, so its box is removed; the last check of the
        // test wants no boxes from the sound file.
        boxes.clear();
    } else {
        ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().size() == 1; }, testsupport::kGenerousWaitMs));
        auto* graph = qobject_cast<KuiMdiChildGraph*>(manager->mdiChildById(manager->mdiIds().first()));
        ASSERT_NE(graph, nullptr);
        EXPECT_EQ(graph->getGraphContainer()->count(), 3);
        windows = 1;
    }

    // Emits the signal the window area sends for dropped files, which takes the sound cube through
    // the drop path and not through the Open command.
    emit manager->mdiArea()->sigDropFiles({dir.filePath("sound.h5")});
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().size() == windows + 1; }, testsupport::kGenerousWaitMs));
    // The newest window comes last in mdiIds(), after the graph window if there is one.
    EXPECT_EQ(manager->imageViewerById(manager->mdiIds().last())->getData()->getImageCount(), 2);
    EXPECT_EQ(warnings(), QStringList());
}

// The Open command starts one file-check child per HDF5 file: the child that tells what the
// file holds also reads it. A file of an unsupported pixel type gives the box it always gave,
// and a file already open is not read again.
TEST_F(DispatcherTest, AnOpenStartsOneFileCheckChild)
{
    QDir dir(folder.path());
    writeCube(cube(4, 3, 2, "sound"), dir.filePath("sound.h5"), 0);
    {
        // This thread uses the HDF5 library directly, so it holds the library's mutex. The lock is
        // declared before the files: they are destroyed in reverse order, so both are closed, and
        // thus complete on disk, before the mutex is released and the opens begin.
        QMutexLocker locker(&hdfMutex);
        H5::H5File image(QFile::encodeName(dir.filePath("picture.h5")).constData(), H5F_ACC_TRUNC);
        const hsize_t dims[2] = {2, 3};
        // Stored below as big-endian floats while the memory holds native ones. The library
        // converts on writing, and the comparison at the end of the test shows that the values
        // survive the way back.
        const float pixels[6] = {0.5f, -1.0f, 2.25f, 3.0f, 1e-3f, 7.0f};
        image.createGroup("Image")
            .createDataSet("Data", H5::PredType::IEEE_F32BE, H5::DataSpace(2, dims))
            .write(pixels, H5::PredType::NATIVE_FLOAT);
        H5::H5File narrow(QFile::encodeName(dir.filePath("int16.h5")).constData(), H5F_ACC_TRUNC);
        const hsize_t cubeDims[3] = {1, 2, 3};
        const qint16 values[6] = {-1, 2, -3, 4, -5, 6};
        // Signed 16-bit pixels in a group and dataset named like those of a cube. The file itself
        // is sound; only its pixel type is one the program does not take.
        narrow.createGroup("Cube")
            .createDataSet("Images", H5::PredType::STD_I16LE, H5::DataSpace(3, cubeDims))
            .write(values, H5::PredType::NATIVE_INT16);
    }
    const QString unsupported = dir.filePath("int16.h5");
    const QString sound = dir.filePath("sound.h5");
    struct Case {
        QString file;
        int windows;    // after the open
        QString box;    // expected box, if any
    };
    // The cases build on each other, as the windows stay open: the count goes 1, 2, then stays 2
    // for the unsupported file and for the file that is already open.
    const Case cases[] = {
        {sound, 1, ""},
        {dir.filePath("picture.h5"), 2, ""},
        {unsupported, 2,
         "Processing | Failure with the Open Graph process!\nFile: " + unsupported
             + "\nCause: the file holds no image, cube or graph."},
        {sound, 2, "Importation failure | " + sound + " is already loaded."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file.toStdString());
        boxes.clear();
        const int started = hdfProbeChildrenStarted();
        worker->slotOpenFiles({c.file});
        // Waits for both signs of the end. For the last two cases the window count is right from
        // the start, so it is the box that shows that the open has finished.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return manager->mdiIds().size() == c.windows && boxes.isEmpty() == c.box.isEmpty(); }, testsupport::kGenerousWaitMs));
        settle();
        EXPECT_EQ(boxes, c.box.isEmpty() ? QStringList() : QStringList{c.box});
        // The counter is never reset, hence the difference. One child is expected in every case,
        // also for the file that is refused as already loaded.
        EXPECT_EQ(hdfProbeChildrenStarted() - started, 1);
    }
    // The data as stored, of the stored pixel type.
    const KcCubeCPtr first = manager->imageViewerById(manager->mdiIds().at(0))->getData();
    // The cast succeeds only if the cube was read with its stored pixel type, so a silent
    // conversion to another type fails here.
    const auto* cubeData = dynamic_cast<const KcCubeT<quint16>*>(first.data());
    ASSERT_NE(cubeData, nullptr);
    ASSERT_EQ(cubeData->getImageCount(), 2);
    QVector<quint16> plane;
    ASSERT_EQ(cubeData->getImageData(1, plane), 0);
    // Plane 1 row by row, four values for each of three rows. Each pixel is 100 + x + y: the
    // eighth value, at x = 3 and y = 1, is 104.
    EXPECT_EQ(plane, (QVector<quint16>{100, 101, 102, 103, 101, 102, 103, 104, 102, 103, 104, 105}));
    const KcCubeCPtr second = manager->imageViewerById(manager->mdiIds().at(1))->getData();
    const auto* imageData = dynamic_cast<const KcCubeT<float>*>(second.data());
    ASSERT_NE(imageData, nullptr);
    ASSERT_EQ(imageData->getImageCount(), 1);
    QVector<float> pixels;
    ASSERT_EQ(imageData->getImageData(0, pixels), 0);
    // Exact comparison is right for these floats, since both the file and the memory hold them in
    // 32 bits and nothing is rounded on the way.
    EXPECT_EQ(pixels, (QVector<float>{0.5f, -1.0f, 2.25f, 3.0f, 1e-3f, 7.0f}));
}

TEST_F(DispatcherTest, DroppedFilesAreProbedFirstThenOpened)
{
    QDir dir(folder.path());
    writeCube(cube(4, 3, 2, "first"), dir.filePath("first.h5"), 0);
    writeCube(cube(4, 3, 2, "third"), dir.filePath("third.h5"), 0);
    // The middle file does not exist. It must be reported without keeping the files before and
    // after it from being opened.
    emit manager->mdiArea()->sigDropFiles({dir.filePath("first.h5"), dir.filePath("second.h5"), dir.filePath("third.h5")});
    // Compared straight after the signal, without waiting: the probes run inside it, and only the
    // reading of the accepted files goes on afterwards.
    EXPECT_EQ(warnings(), QStringList {"Invalid file path/name | File not found: " + dir.filePath("second.h5")})
        << warnings().join("\n").toStdString();
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().size() == 2; }, testsupport::kGenerousWaitMs));
}

TEST_F(DispatcherTest, SaveAsRoundTripMarksTheWindowSaved)
{
    QDir dir(folder.path());
    // Gives every pixel its own value, so swapped axes or planes are noticed: x = 2, y = 1 in
    // plane 0 is 21, while x = 1, y = 2 is 12. The largest value, 2000 + 40 + 3 = 2043, fits in 16
    // bits.
    const auto value = [](int p, int x, int y) { return 1000 * p + 10 * x + y; };
    struct Case {
        QString chosen;
        QString written; // a FITS name of another case gets ".fits" appended, and is FITS
        bool fits;
    };
    const Case cases[] = {{"copy.h5", "copy.h5", false},
                          {"copy.fits", "copy.fits", true},
                          {"copy.FTS", "copy.FTS.fits", true}};
    for (const Case& c : cases) {
        for (int id : manager->mdiIds())
            closeAndSettle(id);
        const int id = manager->newCubeWindow(cube(5, 4, 3, "made", 2, value));
        const QString target = dir.filePath(c.written);
        fileAnswer = [&](const KuiDialogs::Request&) { return QStringList {dir.filePath(c.chosen)}; };
        worker->slotSaveAs(id);
        // Checked before any event is processed: the window's data must be locked as soon as
        // slotSaveAs() returns and stay so while the writer works on it.
        EXPECT_TRUE(manager->imageViewerById(id)->isDataLocked());
        // The window's data shows the new path only after the save has succeeded, so the path
        // serves as the sign that it is done.
        ASSERT_TRUE(testsupport::waitUntil(
            [&] { return manager->imageViewerById(id)->getData()->getFullPath() == target; }, testsupport::kGenerousWaitMs))
            << c.chosen.toStdString() << ": " << manager->imageViewerById(id)->getData()->getFullPath().toStdString();
        settle();
        KcCubeCPtr saved = manager->imageViewerById(id)->getData();
        EXPECT_EQ(saved->getFileState(), 0);
        EXPECT_FALSE(manager->imageViewerById(id)->isDataLocked());
        EXPECT_EQ(manager->mdiIds().size(), 1);
        EXPECT_EQ(worker->runningSaves(), 0);
        // A FITS file starts with the keyword SIMPLE. Comparing the result with c.fits checks both
        // directions: the .h5 target must not begin with it.
        EXPECT_EQ(testsupport::readFile(target).left(6) == QByteArray("SIMPLE"), c.fits) << c.chosen.toStdString();

        KcProcCubeFileHandler reader;
        // Reads the file back with a fresh handler, not through the window, so the comparison
        // tests what is on disk and not the data still held in memory.
        reader.setImport(target, checkCubeFile(target, c.fits ? 6 : 0));
        KcCubeCPtr back;
        QObject::connect(&reader, &KcProcessor::sigProcessDone, [&](KError, KcCubeCPtr read) { back = read; });
        reader.start();
        ASSERT_TRUE(reader.wait(testsupport::kGenerousWaitMs));
        // wait() ends the reader's work; the events are then run so that a result queued for this
        // thread is delivered before back is looked at.
        QCoreApplication::processEvents();
        ASSERT_TRUE(back);
        ASSERT_EQ(back->getImageCount(), 3);
        for (int p = 0; p < 3; ++p)
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < 5; ++x) {
                    // No pixel of the made cube is negative, so a read that returned success
                    // without storing a value would show up as -1.
                    double pixel = -1;
                    ASSERT_EQ(back->getPixel(p, x, y, pixel), 0);
                    ASSERT_EQ(pixel, value(p, x, y)) << c.chosen.toStdString();
                }
    }
    EXPECT_TRUE(warnings().isEmpty());
}

TEST_F(DispatcherTest, ImageExportOfAWindowClosedMeanwhileFails)
{
    const int id = manager->newCubeWindow(cube(4, 3, 1, "gone", 0));
    auto* writer = new KuiProcImgFileExport(manager, KuiCorvaneApp::instance()->progressExplorer());
    writer->setFile(folder.filePath("gone.png"), 3);
    writer->setMdiId(id);
    // A sequence's unload is already queued when the export lets the pending events run.
    QMetaObject::invokeMethod(
        manager,
        [this, id] {
            // Keeps the close from asking a question, which would stand between the unload and the
            // export.
            manager->mdiChildById(id)->setAskOnClose(false);
            manager->closeMdi(id);
        },
        Qt::QueuedConnection);
    writer->start(nullptr);
    settle();
    EXPECT_TRUE(manager->mdiIds().isEmpty());
    EXPECT_FALSE(QFile::exists(folder.filePath("gone.png")));
    // The box has the failure and the file but no cause line. Together with the check above it
    // shows that a failed export leaves no file behind.
    EXPECT_EQ(warnings(), QStringList {"Processing | Failure with the Save process!\nFile: " + folder.filePath("gone.png")});
}

// A display name made unique ("norm(1)") never changes the file the window's data came from:
// Save writes that file, and opening it again finds the window.
TEST_F(DispatcherTest, AUniqueDisplayNameKeepsTheFileTheDataCameFrom)
{
    QDir dir(folder.path());
    ASSERT_TRUE(dir.mkpath("out"));
    const QString file = dir.filePath("out/norm.h5");
    writeCube(cube(4, 3, 2, "norm"), file, 0);
    // Takes the name "norm" first, so that the data read from the file, which has the same name,
    // must be shown as "norm(1)".
    manager->newCubeWindow(cube(4, 3, 2, "norm", KcCube::FileNew));
    worker->slotOpenFiles({file});
    ASSERT_TRUE(testsupport::waitUntil([&] { return manager->mdiIds().size() == 2; }, testsupport::kGenerousWaitMs))
        << warnings().join("\n").toStdString();
    settle();
    const int opened = manager->mdiIds().last();
    KcCubeCPtr data = manager->imageViewerById(opened)->getData();
    EXPECT_EQ(data->getName(), "norm(1)");
    EXPECT_EQ(manager->mdiChildById(opened)->displayTitle(), KuiMdiChild::paddedId(opened) + ": norm(1)");
    EXPECT_EQ(data->getFilePath(), file);

    boxes.clear();
    worker->slotOpenFiles({file});
    EXPECT_EQ(warnings(), QStringList {"Importation failure | " + file + " is already loaded."});
    EXPECT_EQ(manager->currentMdiId(), opened);

    // The inode tells a file that was replaced from one that was overwritten in place: a rename
    // puts a new inode under the old name.
    struct stat before {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &before), 0);
    boxes.clear();
    questions.clear();
    // Called without an id, so it saves the current window. That is the opened one, because the
    // repeated open just before brought it forward.
    worker->slotSave();
    ASSERT_TRUE(testsupport::waitUntil([&] { return worker->runningSaves() == 0; }, testsupport::kGenerousWaitMs));
    settle();
    EXPECT_TRUE(questions.isEmpty()); // no Save As: the data has its file
    EXPECT_TRUE(warnings().isEmpty()) << warnings().join("\n").toStdString();
    struct stat after {};
    ASSERT_EQ(::stat(QFile::encodeName(file).constData(), &after), 0);
    EXPECT_NE(after.st_ino, before.st_ino); // written anew and renamed over the old file
    // The listing holds the one file under its original name: neither "norm(1).h5" nor a visible
    // leftover of the temporary file.
    EXPECT_EQ(QDir(dir.filePath("out")).entryList(QDir::Files), QStringList {"norm.h5"});
    // Fetched again, because the save may have given the window new data; the earlier pointer
    // could still show the state before it.
    data = manager->imageViewerById(opened)->getData();
    EXPECT_EQ(data->getFilePath(), file);
    EXPECT_EQ(data->getName(), "norm(1)"); // saved to its own file, it keeps the name it is shown under
    EXPECT_EQ(data->getFileState(), 0);
}

// A failed open or save names the file and the cause its worker logged, below the first line.
TEST_F(DispatcherTest, FailedSaveNamesTheFileAndTheCause)
{
    // A folder that is gone by the time the save runs: no temporary file can be made there.
    const QString file = QDir(folder.path()).filePath("gone/median.h5");
    const int id = manager->newCubeWindow(cube(4, 3, 2, "median", KcCube::FileNew));
    fileAnswer = [&](const KuiDialogs::Request&) { return QStringList {file}; };
    worker->slotSaveAs(id);
    ASSERT_TRUE(testsupport::waitUntil([&] { return !warnings().isEmpty(); }, testsupport::kGenerousWaitMs));
    settle();
    ASSERT_EQ(warnings().size(), 1);
    // The box has a fixed shape of three lines: what failed, the file, and the cause. The test
    // stops unless there are exactly three, since each is then read by its position.
    const QStringList lines = warnings().first().split('\n');
    ASSERT_EQ(lines.size(), 3) << warnings().first().toStdString();
    EXPECT_EQ(lines.at(0), "Processing | Failure with the Save process!");
    EXPECT_EQ(lines.at(1), "File: " + file);
    EXPECT_TRUE(lines.at(2).startsWith("Cause: Cannot save " + file + ": no temporary file in its folder"))
        << lines.at(2).toStdString();
    // After the failure the data still counts as new, so the program goes on treating it as not
    // saved.
    EXPECT_EQ(manager->imageViewerById(id)->getData()->getFileState(), KcCube::FileNew);
}

TEST_F(DispatcherTest, SequencerExportWritesIntoTheFolderUnderTheDataName)
{
    record();
    KuiSeqNode node;
    // The data name contains a slash, to show that the sequencer's export also turns it into a
    // plain file name: "../run" is written as ".._run.h5" inside the folder.
    manager->newCubeWindow(cube(4, 3, 2, "../run", 1));
    const int second = manager->newCubeWindow(cube(4, 3, 2, "run2", 1));
    // Two cubes are open, so index 2 is out of range and starts nothing.
    EXPECT_EQ(worker->exportData(2, KObjectType::Cube, "/out", "h5", &node), -1);
    EXPECT_EQ(worker->exportData(0, KObjectType::Cube, "/out", "h5", &node), 0);
    EXPECT_EQ(worker->exportData(1, KObjectType::Cube, "/out/", "FTS", &node), 0);
    // The format chooses the writer, not the type of the data: the same cube goes to the image
    // export for png and to the cube export for FTS. The suffix "FTS" is kept as given in the file
    // name while its format is 6.
    EXPECT_EQ(worker->exportData(1, KObjectType::Cube, "/out", "png", &node), 0);
    const int first = manager->mdiIds().first();
    EXPECT_EQ(requests, (QStringList {
                            describe(fileReq("KuiProcCubeFileExport", "/out/.._run.h5", 0, first, true)),
                            describe(fileReq("KuiProcCubeFileExport", "/out/run2.FTS", 6, second, true)),
                            describe(fileReq("KuiProcImgFileExport", "/out/run2.png", 3, second, true)),
                        }));
    EXPECT_EQ(nodes, QVector<KuiSeqNode*>(3, &node));
}

} // namespace

namespace {

TEST_F(DispatcherTest, GraphWindowsOpenSaveAndExportThroughTheGraphFileCommands)
{
    record();
    setSearchPathOption(folder.path());
    const QString dir = folder.path() + "/";
    const QString graphFilter = "Corvane Data (*.h5);;CSV (Comma delimited) (*.csv)";
    struct Case {
        const char* what;
        int fileState;
        QString file;    // the graph's file, empty for a new graph
        bool saveAs;
        QString answer;  // the Save As answer (empty: cancelled)
        // A graph without a file is proposed as "New Graphic" with no suffix and the HDF5 filter.
        // One with a file is proposed under its own name, with the filter of its suffix: g.csv
        // selects CSV.
        QString dialog;  // "caption | selected filter | proposed file", empty when none is shown
        QString written; // empty: nothing written
        int format;
    };
    // States have the same meaning as for cubes: only state 2 asks for a file on a plain save.
    // Save As asks in any state, as the last case shows with a graph that is already saved.
    const Case cases[] = {
        {"saved h5", 0, "/d/g.h5", false, "", "", "/d/g.h5", 0},
        {"modified csv", 1, "/d/g.csv", false, "", "", "/d/g.csv", 1},
        {"modified CSV", 1, "/d/g.CSV", false, "", "", "/d/g.CSV", 1},
        {"new graph", 2, "", false, dir + "n.csv", "Save Graph File | Corvane Data (*.h5) | " + dir + "New Graphic",
         dir + "n.csv", 1},
        {"new graph, cancelled", 2, "", false, "", "Save Graph File | Corvane Data (*.h5) | " + dir + "New Graphic",
         "", 0},
        {"save as of a csv graph", 0, "/d/g.csv", true, dir + "h.h5",
         "Save Graph File | CSV (Comma delimited) (*.csv) | " + dir + "g.csv", dir + "h.h5", 0},
    };
    for (const Case& c : cases) {
        for (int id : manager->mdiIds()) {
            // Some cases leave a graph that is modified or new. Without this, closing it for the
            // next case could ask about the unsaved data.
            manager->mdiChildById(id)->setAskOnClose(false);
            closeAndSettle(id);
        }
        const int id = manager->newGraphWindow(nullptr);
        KuiMdiChildGraph* window = manager->graphWindowById(id);
        if (!c.file.isEmpty())
            window->getGraphContainer()->setFilePath(c.file);
        // Set after the path, so that the state of the case is the one in force when the save
        // command runs.
        window->getGraphContainer()->setFileState(c.fileState);
        questions.clear();
        requests.clear();
        fileAnswer = [&](const KuiDialogs::Request&) {
            return c.answer.isEmpty() ? QStringList {} : QStringList {c.answer};
        };
        if (c.saveAs)
            worker->slotSaveAs(id);
        else
            worker->slotSave(id);
        QStringList dialogs;
        for (const KuiDialogs::Request& q : questions) {
            EXPECT_EQ(q.filter, graphFilter) << c.what;
            dialogs << q.title + " | " + q.selectedFilter + " | " + q.directory;
        }
        EXPECT_EQ(dialogs, c.dialog.isEmpty() ? QStringList {} : QStringList {c.dialog}) << c.what;
        EXPECT_EQ(requests, c.written.isEmpty() ? QStringList {}
                                                : QStringList {describe(fileReq("KuiProcGraphFileExport", c.written,
                                                                                c.format, id, true))})
            << c.what;
    }

    // Opening: a graph file shown by a graph window only brings that window forward.
    requests.clear();
    KuiSeqNode node;
    // The window of the last case is still open and is the only graph, so it is used as the one
    // that already shows a file.
    const int shown = manager->mdiIdsByType(KObjectType::Graph).first();
    manager->graphWindowById(shown)->getGraphContainer()->setFilePath("/d/run.h5");
    const int other = manager->newGraphWindow(nullptr);
    // The new window has become the current one. Without this check the test could not tell that
    // openData() brought the other one forward.
    EXPECT_EQ(manager->currentMdiId(), other);
    // A file that is already shown gives -7 and records no request. The comparison after the
    // second call therefore expects one import only, with window id -1, since it belongs to no
    // window yet.
    EXPECT_EQ(worker->openData("/d/run.h5", KObjectType::Graph, 3, &node), -7);
    EXPECT_EQ(manager->currentMdiId(), shown);
    EXPECT_EQ(worker->openData("/d/other.h5", KObjectType::Graph, 3, &node), 0);
    EXPECT_EQ(requests, QStringList {describe(fileReq("KuiProcGraphFileImport", "/d/other.h5", 3))});

    // The sequencer's export: the graph's own name with the step's extension, in the step's folder.
    requests.clear();
    // Cleared as well this time, because the saves and the import above have left their entries
    // and only the exports are to be counted.
    nodes.clear();
    // Two graph windows are open, so the valid indices are 0 and 1.
    EXPECT_EQ(worker->exportData(2, KObjectType::Graph, "/out", "csv", &node), -1);
    EXPECT_EQ(worker->exportData(0, KObjectType::Graph, "/out", "csv", &node), 0);
    EXPECT_EQ(worker->exportData(1, KObjectType::Graph, "/out", "h5", &node), 0);
    // The exported name comes from the graph's file without its suffix: "/d/run.h5" exported as
    // csv becomes "/out/run.csv" with format 1. The graph that has no file is written under its
    // default name, "New Graphic".
    EXPECT_EQ(requests, (QStringList {
                            describe(fileReq("KuiProcGraphFileExport", "/out/run.csv", 1, shown, true)),
                            describe(fileReq("KuiProcGraphFileExport", "/out/New Graphic.h5", 0, other, true)),
                        }));
    EXPECT_EQ(nodes, QVector<KuiSeqNode*>(2, &node));
}

} // namespace
