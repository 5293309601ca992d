/*
 * Turns menu commands, file opens, saves and sequencer steps into running processing commands. A
 * command to run is described by a t_FrontEndRequest and goes through launch, which hands it to
 * m_starter when one is set and otherwise to startFrontEnd; that one builds the matching
 * KuiProcessor, gives it its window and starts it, after which the command reports its own end and
 * deletes itself. Files are opened in two stages: a probe finds what kind of object the file
 * holds, then openData picks the importer or shows the window that already has the file. Started
 * saves are kept in m_saves, so that waitForSaves can keep the event loop turning until their
 * workers are done. A 0 from launching a command therefore means it was started, not that it
 * succeeded.
 */
#include "KuiProcessorWorker.h"

#include "data/KDataFormats.h"
#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/CorvaneApp/KuiFileFormats.h"
#include "data/KuiGraphContainer.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "gui/data-viewer/mdi/KuiMdiChildGraph.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiChangeUnitsDialog.h"
#include "gui/processors/KuiHdfFileDialogs.h"
#include "gui/processors/KuiProcessor.h"
#include "gui/processors/cube/KuiProcCubeDuplicate.h"
#include "gui/processors/cube/KuiProcCubeEditMeta.h"
#include "gui/processors/cube/KuiProcCubeArithmetic.h"
#include "gui/processors/cube/KuiProcCubeFileExport.h"
#include "gui/processors/cube/KuiProcCubeRectify.h"
#include "gui/processors/cube/KuiProcCubeReduce.h"
#include "gui/processors/cube/KuiProcCubeRegistration.h"
#include "gui/processors/cube/KuiProcCubeRegistrationAuto.h"
#include "gui/processors/cube/KuiProcCubeRotate.h"
#include "gui/processors/cube/KuiProcCubeSynthesisImage.h"
#include "gui/processors/cube/KuiProcCubeUnary.h"
#include "gui/processors/cube/KuiProcCubeFileImport.h"
#include "gui/processors/image/KuiProcImgArithmetic.h"
#include "gui/processors/cube/KuiProcCubeGaussianFilter.h"
#include "gui/processors/cube/KuiProcCubeNormalize.h"
#include "gui/processors/graph/KuiProcGraphFileExport.h"
#include "gui/processors/graph/KuiProcGraphFileImport.h"
#include "gui/processors/graph/KuiProcGraphFitCurve.h"
#include "gui/processors/image/KuiProcImgFileExport.h"
#include "gui/processors/image/KuiProcImgFileImport.h"
#include "processor/KDataFileLocks.h"
#include "processor/KHdfReadGuard.h"
#include "processor/KHdfUtils.h"
#include "processor/KcProcImgFileHandler.h"
#include "processor/cube/KcProcCubeFileHandler.h"
#include "util/KAppOptions.h"
#include "util/KFailureCapture.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QHash>
#include <QMutexLocker>
#include <QThread>

#include <new>

namespace {
// Longest time leaving the program waits for the saves it started.
constexpr qint64 kSaveWaitMs = 600000;

// Whether the file starts with the HDF5 signature where the format puts it (the signature
// alone is read, nothing of the file's structure).
bool looksLikeHdf5(const QString& path)
{
    // The library looks at the very file checked, through its held name.
    const KRegularFile held(path);
    // A file that cannot be held open counts as no HDF5 file, so probeDataFile refuses it before
    // any reader is asked.
    if (!held.isOpen())
        return false;
    // The mutex covers the error handler switch as well as the call, since both work on state of
    // the HDF5 library. It is held until the function returns.
    QMutexLocker locker(&hdfMutex);
    htri_t result = -1;
    // Switches off the library's automatic error printing for this block: a file of another kind
    // is an expected answer here, not an error to print.
    H5E_BEGIN_TRY
    {
        result = H5Fis_hdf5(held.heldName().constData());
    }
    H5E_END_TRY;
    // H5Fis_hdf5 gives a positive value for yes, 0 for no and a negative one for a failure, so a
    // file that could not be examined counts as a no. The starting value -1 falls on the same
    // side.
    return result > 0;
}

// startFrontEnd treats these commands apart: it keeps them in m_saves and tells the data manager
// how they ended. A new writer has to be named here too, or waitForSaves will not count it.
bool isSaveFrontEnd(const QString& frontEnd)
{
    return frontEnd == QLatin1String("KuiProcCubeFileExport") || frontEnd == QLatin1String("KuiProcImgFileExport")
        || frontEnd == QLatin1String("KuiProcGraphFileExport");
}

// The writer of an image, cube or camera window's data for a format code: the cube export for
// the cube file formats, the picture export for the others.
QString imageWindowWriter(int format)
{
    // The map is searched by its keys, the format codes. Fts is tested by itself, so it goes to
    // the cube export whether or not the map lists it.
    return cubeFileExtensions().contains(format) || format == KDataFormat::Fts
        ? QStringLiteral("KuiProcCubeFileExport")
        : QStringLiteral("KuiProcImgFileExport");
}
}

// The arguments are compared in order, so a rotation with {180, 0} and one with {180, 1} are
// different requests. A field added to the request and meant to tell requests apart has to be
// compared here as well.
bool t_FrontEndRequest::operator==(const t_FrontEndRequest& other) const
{
    return frontEnd == other.frontEnd && arguments == other.arguments && operation == other.operation
        && mdiId == other.mdiId && replaceData == other.replaceData && filePath == other.filePath
        && format == other.format;
}

// The data manager is used without a null check by idByIndex, openData, saveData and others, so it
// must be valid while they can be called. The parent is more than an owner: mainWindow gives it to
// the dialogs as their window, and openData looks for the KuiCorvaneApp there to open a sequence.
KuiProcessorWorker::KuiProcessorWorker(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer, QObject* parent)
    : QObject(parent)
    , m_dataMgr(dataMgr)
    , m_progressExplorer(progressExplorer)
{
}

QWidget* KuiProcessorWorker::mainWindow() const
{
    // Gives null when there is no parent or when the parent is not a widget.
    return qobject_cast<QWidget*>(parent());
}

// ---- Front-ends -------------------------------------------------------------------------------

KError KuiProcessorWorker::startFrontEnd(const t_FrontEndRequest& request, KuiSeqNode* node)
{
    // The result tells the caller who reports the end. 0: the command was started and reports it.
    // -1: no such command. kNotMadeForMemory: its constructor found no memory, and the box has
    // been shown. kSaveNotStarted: a save without a node that ended during its own start.
    const QString& kind = request.frontEnd;
    // A writer gets the target and its format before it starts.
    const auto withFile = [&request](KuiProcFileTransfer* writer) {
        // The importers below get path and format through their constructors instead; both ways
        // have the file known before start runs.
        writer->setFile(request.filePath, request.format);
        return writer;
    };
    // The front-end of the request, null when that command is not available.
    const auto make = [&]() -> KuiProcessor* {
        // The commands are made with a plain new and no parent, because a started command deletes
        // itself. One that is made but never started has to be deleted by hand, as
        // startCubeArithmetic does.
        if (kind == QLatin1String("KuiProcCubeFileImport"))
            return new KuiProcCubeFileImport(m_dataMgr, m_progressExplorer, request.filePath, request.format);
        if (kind == QLatin1String("KuiProcImgFileImport"))
            return new KuiProcImgFileImport(m_dataMgr, m_progressExplorer, request.filePath, request.format);
        if (kind == QLatin1String("KuiProcCubeFileExport"))
            return withFile(new KuiProcCubeFileExport(m_dataMgr, m_progressExplorer));
        if (kind == QLatin1String("KuiProcImgFileExport"))
            return withFile(new KuiProcImgFileExport(m_dataMgr, m_progressExplorer));
        if (kind == QLatin1String("KuiProcGraphFileImport"))
            return new KuiProcGraphFileImport(m_dataMgr, m_progressExplorer, request.filePath, request.format);
        if (kind == QLatin1String("KuiProcGraphFileExport"))
            return withFile(new KuiProcGraphFileExport(m_dataMgr, m_progressExplorer));
        if (kind == QLatin1String("KuiProcCubeUnary"))
            return new KuiProcCubeUnary(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcCubeDuplicate"))
            return new KuiProcCubeDuplicate(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcCubeEditMeta"))
            return new KuiProcCubeEditMeta(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcCubeReduce"))
            return new KuiProcCubeReduce(m_dataMgr, m_progressExplorer);
        // The arguments are the angle in degrees and the flip as 0 or 1. With another number of
        // arguments no later branch matches either, and the request ends as a command that is not
        // available.
        if (kind == QLatin1String("KuiProcCubeRotate") && request.arguments.size() == 2) {
            // The rotation processor's flip mirrors top to bottom; with a half turn it mirrors left to right.
            return new KuiProcCubeRotate(m_dataMgr, m_progressExplorer, request.arguments.at(0).toInt(),
                                         request.arguments.at(1).toInt() != 0);
        }
        // The argument selects the image to make. The menu slots below pass 0 for the minimum, 1
        // for the maximum, 2 for the median, 3 for the mean and 4 for an extracted image.
        if (kind == QLatin1String("KuiProcCubeSynthesisImage") && request.arguments.size() == 1)
            return new KuiProcCubeSynthesisImage(m_dataMgr, m_progressExplorer, request.arguments.at(0).toInt());
        if (kind == QLatin1String("KuiProcImgArithmetic"))
            return new KuiProcImgArithmetic(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcCubeArithmetic"))
            return new KuiProcCubeArithmetic(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcCubeGaussianFilter"))
            return new KuiProcCubeGaussianFilter(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcCubePseudoNormFilter"))
            return new KuiProcCubePseudoNormFilter(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcCubeNormalize"))
            return new KuiProcCubeNormalize(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcGraphFitCurve"))
            return new KuiProcGraphFitCurve(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcCubeRectify"))
            return new KuiProcCubeRectify(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcCubeRegistration"))
            return new KuiProcCubeRegistration(m_dataMgr, m_progressExplorer);
        if (kind == QLatin1String("KuiProcCubeRegistrationAuto"))
            return new KuiProcCubeRegistrationAuto(m_dataMgr, m_progressExplorer);
        // Commands still to come are added here; their menu actions stay disabled until then.
        return nullptr;
    };
    KuiProcessor* frontEnd = nullptr;
    // Only the making is guarded here. Memory that runs out during the start is dealt with by
    // guardStart further down, since by then there is a command that can report its own end.
    try {
        frontEnd = make();
    } catch (const std::bad_alloc&) {
        // Nothing of the command was made, so nothing reports its end. A sequence's run hears of
        // it as of any failed allocation of its step (it ends for want of memory); a menu command
        // says so in the box its start would have shown, and nothing started for its caller (a
        // save asked for before a close keeps its window open).
        if (node)
            throw;
        // The name comes from the request, because no command object exists to be asked for it.
        const QString name = frontEndName(request);
        const QString cause = KuiProcessor::noMemoryToStartText(name);
        KLOG_FAILURE(cause);
        // A request with a path lets the box name the file along with the cause; any other shows
        // the cause alone.
        const QStringList details = request.filePath.isEmpty()
                                        ? QStringList{cause}
                                        : KuiProcFileTransfer::fileDetails(request.filePath, cause);
        KuiProcessor::showFailure(m_dataMgr, name, details);
        // A code of its own, so that slotOpenFiles does not put a second box after this one. For
        // saveWindow and saveAsWindow it is simply not 0, hence false.
        return kNotMadeForMemory;
    }
    if (!frontEnd) {
        KLOG_FAILURE(QString("The command %1 is not available.").arg(kind));
        return -1;
    }
    // An operation means one of the special starts of this command, which take their operands from
    // the request instead of going through start(node). Without one, as from the menu, the command
    // goes on below like any other. The cast holds because make builds exactly this class for this
    // name.
    if (kind == QLatin1String("KuiProcCubeArithmetic") && !request.operation.isEmpty())
        return startCubeArithmetic(static_cast<KuiProcCubeArithmetic*>(frontEnd), request, node);
    // Must be set before the start. With a negative id, getMdiId takes the window that is active
    // at its first call and keeps it.
    frontEnd->setMdiId(request.mdiId);
    // A delivered result replaces the data of the window only when this is set and the window id
    // is above 0; otherwise it opens in a new window.
    frontEnd->setReplaceData(request.replaceData);
    // From here on the front-end reports its end itself, a start that found no memory too.
    const bool save = isSaveFrontEnd(kind);
    // Connected before the start, because a start can end at once and emit sigEnded while
    // guardStart is still running. A later connection would miss that end. With a node, the node
    // hears of the end instead.
    if (save && !node)
        reportSaveEnd(frontEnd, request.mdiId);
    frontEnd->guardStart([&] {
        // Listed before the start, so that the save is counted as soon as it has a worker. The
        // QPointer turns null when the command deletes itself, which means that nobody has to take
        // the entry out at the end. Running out of memory in this append is covered by guardStart
        // too.
        if (save)
            m_saves << QPointer<KuiProcessor>(frontEnd);
        frontEnd->start(node);
    });
    // A save whose start ended at once (no memory left to prepare it, no data, its thread
    // refused) has let go of its worker: nothing is being written. Its end is deleted later, so
    // the front-end is still there to ask. A node has heard of that end already.
    if (save && !node && !frontEnd->getWorker())
        return kSaveNotStarted;
    // Also reached by other commands whose start ended at once, for instance after a cancelled
    // dialog: start returns nothing, so their outcome comes only through sigEnded or the node.
    return 0;
}

// Has to be called before the save starts, and once for each save, since each call adds its own
// pair of connections.
void KuiProcessorWorker::reportSaveEnd(KuiProcessor* save, int id)
{
    // A close may wait for this save: the data manager hears how it ended, also when the
    // command goes without reaching its end (a start that found no memory), which counts as a
    // failure.
    const QPointer<KuiDataMgr> manager(m_dataMgr);
    // Both lambdas outlive this method, so they share the flag through a shared pointer. A normal
    // save emits sigEnded and is destroyed afterwards; the flag keeps the second event from
    // reporting a failure after the real result.
    auto ended = std::make_shared<bool>(false);
    // With m_dataMgr as the context object, Qt drops the connection when the data manager goes.
    connect(save, &KuiProcessor::sigEnded, m_dataMgr, [manager, id, ended](KError code) {
        *ended = true;
        if (manager)
            manager->slotSaveEnded(id, code);
    });
    // destroyed comes from the QObject destructor, when the object is no longer a KuiProcessor.
    // The lambda therefore works from the captured id alone and must not ask the save for
    // anything.
    connect(save, &QObject::destroyed, m_dataMgr, [manager, id, ended] {
        if (!*ended && manager)
            manager->slotSaveEnded(id, KErr::Failure);
    });
}

// Finds the name a command shows to the user without making the command, which is what
// startFrontEnd needs when the constructor itself found no memory.
QString KuiProcessorWorker::frontEndName(const t_FrontEndRequest& request)
{
    const QString& kind = request.frontEnd;
    // One class makes several kinds of image, so its name depends on the argument. A request
    // without arguments asks for the kind -1 instead of reading past the end of the list.
    if (kind == QLatin1String("KuiProcCubeSynthesisImage"))
        return KuiProcCubeSynthesisImage::kindName(request.arguments.value(0, -1).toInt());
    // Built once, at the first call. A command added to startFrontEnd needs its line here, or its
    // box shows the class name.
    static const QHash<QString, QString> names = {
        {QStringLiteral("KuiProcCubeFileImport"), QStringLiteral("Open Data")},
        {QStringLiteral("KuiProcImgFileImport"), QStringLiteral("Open Data")},
        {QStringLiteral("KuiProcCubeFileExport"), QStringLiteral("Save")},
        {QStringLiteral("KuiProcImgFileExport"), QStringLiteral("Save")},
        {QStringLiteral("KuiProcGraphFileImport"), QStringLiteral("Open Graph")},
        {QStringLiteral("KuiProcGraphFileExport"), QStringLiteral("Save Graph")},
        {QStringLiteral("KuiProcCubeUnary"), QStringLiteral("Unary Operators")},
        {QStringLiteral("KuiProcCubeDuplicate"), QStringLiteral("Duplicate")},
        {QStringLiteral("KuiProcCubeEditMeta"), QStringLiteral("Edit Meta-Information")},
        {QStringLiteral("KuiProcCubeReduce"), QStringLiteral("Crop and Binning")},
        {QStringLiteral("KuiProcCubeRotate"), QStringLiteral("Rotation")},
        {QStringLiteral("KuiProcImgArithmetic"), QStringLiteral("Binary Operators")},
        {QStringLiteral("KuiProcCubeArithmetic"), QStringLiteral("Binary Operators")},
        {QStringLiteral("KuiProcCubeGaussianFilter"), QStringLiteral("Gaussian Filter")},
        {QStringLiteral("KuiProcCubePseudoNormFilter"), QStringLiteral("Pseudo-Normalization")},
        {QStringLiteral("KuiProcCubeNormalize"), QStringLiteral("Normalization")},
        {QStringLiteral("KuiProcGraphFitCurve"), QStringLiteral("Fit Curve")},
        {QStringLiteral("KuiProcCubeRectify"), QStringLiteral("Rectify")},
        {QStringLiteral("KuiProcCubeRegistration"), QStringLiteral("Registration")},
        {QStringLiteral("KuiProcCubeRegistrationAuto"), QStringLiteral("Registration")},
    };
    // A name missing from the table is given back unchanged.
    return names.value(kind, kind);
}

// Starts the command with the operands of the request. The order of the arguments is a contract
// with removeDark and the arithmeticWith... methods, which build the lists; a change on one side
// needs the same change on the other.
KError KuiProcessorWorker::startCubeArithmetic(KuiProcCubeArithmetic* command, const t_FrontEndRequest& request,
                                               KuiSeqNode* node)
{
    const QVariantList& a = request.arguments;
    // The operation name and the count must both match before a branch reads the list, which keeps
    // the at() calls below within range.
    const auto argumentsAre = [&a](int count) { return a.size() == count; };
    // startFrontEnd branches off before its own setMdiId, so the window is set here.
    command->setMdiId(request.mdiId);
    if (request.operation == QLatin1String("startSubtractImage") && argumentsAre(1)) {
        // One argument: the id of the window whose data is subtracted.
        command->guardStart([&] { command->startSubtractImage(a.at(0).toInt(), node); });
    } else if (request.operation == QLatin1String("startWithConstant") && argumentsAre(3)) {
        // Arguments: operation, constant, output type.
        command->guardStart(
            [&] { command->startWithConstant(a.at(0).toInt(), a.at(1).toDouble(), a.at(2).toInt(), node); });
    } else if (request.operation == QLatin1String("startWithSpectrum") && argumentsAre(4)) {
        // Arguments: operation, graph id, curve index, output type.
        command->guardStart([&] {
            command->startWithSpectrum(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toInt(), a.at(3).toInt(), node);
        });
    } else if (request.operation == QLatin1String("startWithData") && argumentsAre(4)) {
        // Arguments: operation, id of the second window, key, output type.
        command->guardStart([&] {
            command->startWithData(a.at(0).toInt(), a.at(1).toInt(), a.at(2).toString(), a.at(3).toInt(), node);
        });
    } else {
        // The command was never started, so it will not delete itself. No node has been attached
        // to it either: the caller learns of the refusal from the -1 alone.
        delete command;
        KLOG_FAILURE(QString("The operation %1 of Binary Operators is not available.").arg(request.operation));
        return -1;
    }
    return 0;
}

// The one door to startFrontEnd. A starter that is set gets the request as it was built, before
// any command is made, and its result is passed on as if it were startFrontEnd's.
KError KuiProcessorWorker::launch(const t_FrontEndRequest& request, KuiSeqNode* node)
{
    return m_starter ? m_starter(request, node) : startFrontEnd(request, node);
}

// Short form for commands that need no more than a name and arguments; the other fields of the
// request keep their defaults.
KError KuiProcessorWorker::launch(const QString& frontEnd, const QVariantList& arguments)
{
    t_FrontEndRequest request;
    request.frontEnd = frontEnd;
    request.arguments = arguments;
    return launch(request);
}

int KuiProcessorWorker::idByIndex(int index, int type) const
{
    // mdiIdAt takes the type first and the index second, the reverse of this method. The callers
    // take a negative id as no such window.
    return m_dataMgr->mdiIdAt(type, index);
}

// ---- Files ------------------------------------------------------------------------------------

int KuiProcessorWorker::probeDataFile(const QString& path, int* objectType, int* pixelType, QString* message,
                                      QString* title)
{
    // The probe answers 0 with the two types filled in, or a negative code with a message and a
    // title: -4 for an unsupported extension, -5 for a name with characters HDF5 does not take, -6
    // for a file that is missing or cannot be read. Each output may be null, as importFile does
    // with the message.
    const auto fail = [message, title](int code, const QString& text) {
        if (message)
            *message = text;
        if (title)
            *title = QStringLiteral("Invalid file path/name");
        return code;
    };
    // The path is sound, what the file holds is not.
    const auto unreadable = [&fail, title](const QString& text) {
        // fail sets the message and its usual title; the title is then replaced, so this order
        // matters.
        fail(-6, text);
        if (title)
            *title = QStringLiteral("Importation failure");
        return -6;
    };
    const auto found = [objectType, pixelType](int object, int pixel) {
        if (objectType)
            *objectType = object;
        if (pixelType)
            *pixelType = pixel;
        return 0;
    };
    if (!QFile::exists(path))
        return fail(-6, QStringLiteral("File not found: ") + path);
    // Upper and lower case count the same, so DATA.FITS is taken like data.fits.
    const auto endsWith = [&path](const char* ending) { return path.endsWith(QLatin1String(ending), Qt::CaseInsensitive); };
    if (!endsWith("fits") && !endsWith("fts") && !endsWith("h5") && !endsWith("seq"))
        return fail(-4, QStringLiteral("Unsupported Extension: ") + path);
    // A FIFO or a device is never opened (its open would block this thread for ever).
    QString reason;
    // Has to come before the checks below that open the file.
    if (!isRegularFile(path, &reason))
        return fail(-6, QStringLiteral("Cannot open ") + path + QStringLiteral("\nCause: ") + reason + QLatin1Char('.'));

    if (endsWith("h5")) {
        QString invalid;
        // Fills invalid with the characters that the message then lists.
        if (!isHdfCompatibleName(path, invalid))
            return fail(-5, QStringLiteral("HDF5 do not support the following character(s): [") + invalid
                                + QStringLiteral("]! Cannot open file: ") + path);
        // A file that is no HDF5 file at all, or that the readers failed on, is no graph
        // either: its open would only fail later with a message about a graph.
        const QString cannotOpen = QStringLiteral("Cannot open ") + path + QStringLiteral("\nCause: ");
        // Tested before the signature, so that an empty file gets its own, clearer cause.
        if (QFileInfo(path).size() == 0)
            return unreadable(cannotOpen + QStringLiteral("the file is empty."));
        if (!looksLikeHdf5(path))
            return unreadable(cannotOpen + QStringLiteral("it is not an HDF5 file."));
        QString cause;
        // 4 stands for nothing found here: a value still at 4 after the question means that the
        // file holds no object of that kind.
        int image = 4;
        int cube = 4;
        {
            // Keeps the first failure logged while the file is being examined, since later ones
            // often only follow from it. The inner block limits the capture to this one question.
            const KFailureCapture::ScopedThreadSink capture([&cause](const QString& text) {
                if (cause.isEmpty())
                    cause = text;
            });
            // The child that answers goes on reading the file as what it holds, and the open's
            // import takes it over.
            askHdfOpen(path, image, cube);
        }
        // When both answers are set, the image wins.
        if (image != 4)
            return found(KObjectType::Image, image);
        if (cube != 4)
            return found(KObjectType::Cube, cube);
        // Reached only when neither an image nor a cube was found, so a failure logged on the way
        // to a good answer does not stop the open.
        if (!cause.isEmpty()) {
            // No import will follow to take over the open that askHdfOpen left behind, so it is
            // given up here.
            discardHdfOpen(path);
            // The reader names the file again ("Cannot import <path>: ..."): the box names it once.
            for (const QString& again : {QStringLiteral("Cannot import "), QStringLiteral("Cannot open ")}) {
                // For the path /d/a.h5, the cause "Cannot import /d/a.h5: bad header" becomes "bad
                // header", and the box reads "Cannot open /d/a.h5" with "Cause: bad header" below.
                // One prefix at most is cut.
                const QString named = again + path + QStringLiteral(": ");
                if (cause.startsWith(named)) {
                    cause = cause.mid(named.size());
                    break;
                }
            }
            return unreadable(cannotOpen + cause);
        }
        // A readable HDF5 file with no image, no cube and no logged failure is taken for a graph.
        // The graph importer is the one to find out whether that holds.
        return found(KObjectType::Graph, 3);
    }
    if (endsWith("fits") || endsWith("fts")) {
        // Here too, 4 as the answer means that the file could not be recognised as a cube.
        const int cube = checkCubeFile(path, endsWith("fits") ? KDataFormat::Fits : KDataFormat::Fts);
        if (cube != 4)
            return found(KObjectType::Cube, cube);
        return unreadable(QStringLiteral("Cannot open ") + path + QStringLiteral(" wrong formating"));
    }
    // Only the seq ending is left at this point. Its content is not looked at; openData takes the
    // object type 4 as a sequence.
    return found(4, 4);
}

int KuiProcessorWorker::openData(const QString& path, int objectType, int pixelType, KuiSeqNode* node)
{
    // Besides the result of launch, the answer can be -7 when a window already shows the file, -4
    // for a sequence asked for by a node, and -6 for an object type that cannot be opened. The
    // pixel type found by the probe travels as the request's format.
    t_FrontEndRequest request;
    request.filePath = path;
    request.format = pixelType;
    if (objectType == KObjectType::Image || objectType == KObjectType::Cube) {
        // Data never written has no file of its own (a result keeps its source's file until
        // it is saved): only data read from or written to the file shows it. A window whose
        // data's name was made unique still shows the file it came from.
        for (int id : m_dataMgr->mdiIds()) {
            KuiMdiChildImageViewer* viewer = m_dataMgr->imageViewerById(id);
            // Paths are compared as plain text, so two spellings of one file count as two files.
            // importFile and slotOpenFiles turn backslashes into slashes before they come here.
            if (viewer && viewer->getObjectType() != KObjectType::Camera && viewer->getData()
                && viewer->getData()->getFileState() != KcCube::FileNew
                && viewer->getData()->getFilePath() == path) {
                m_dataMgr->setCurrentMdi(id);
                // The probe may have left an open waiting for an import; none comes, because the
                // file is already shown.
                discardHdfOpen(path);
                return -7;
            }
        }
        request.frontEnd = objectType == KObjectType::Cube ? QStringLiteral("KuiProcCubeFileImport")
                                                          : QStringLiteral("KuiProcImgFileImport");
        return launch(request, node);
    }
    if (objectType == KObjectType::Graph) {
        for (int id : m_dataMgr->mdiIdsByType(KObjectType::Graph)) {
            auto* graph = qobject_cast<KuiMdiChildGraph*>(m_dataMgr->mdiChildById(id));
            // The same rule as for images and cubes: the window that has the file comes to the
            // front and nothing is loaded twice.
            if (graph && graph->getGraphContainer() && graph->getGraphContainer()->fullPath() == path) {
                m_dataMgr->setCurrentMdi(id);
                discardHdfOpen(path);
                return -7;
            }
        }
        request.frontEnd = QStringLiteral("KuiProcGraphFileImport");
        return launch(request, node);
    }
    if (objectType == 4) {
        // A sequence opens in a tab of the Sequencer dock and tells no node of its end: a
        // sequence step asking for one would wait forever, so it is refused.
        if (node != nullptr)
            return -4;
        // Sequences are opened by the application window itself. If the parent is something else,
        // the answer is -6.
        auto* app = qobject_cast<KuiCorvaneApp*>(parent());
        return app != nullptr ? app->openSequence(path) : -6;
    }
    // Any other type ends here, for example the -1 that the callers start with before the probe
    // has filled it in.
    return -6;
}

// Opens a file without a box for a failed probe: the code goes back to the caller instead, who has
// to act on it.
int KuiProcessorWorker::importFile(const QString& path, KuiSeqNode* node)
{
    QString file = path;
    file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    int objectType = -1;
    int pixelType = 4;
    const int probed = probeDataFile(file, &objectType, &pixelType, nullptr);
    if (probed != 0)
        return probed;
    return openData(file, objectType, pixelType, node);
}

void KuiProcessorWorker::slotOpenFiles()
{
    const QStringList files = getOpenFileNames(QStringLiteral("Select data(s) to open"), searchPathOption(),
                                               dataFileFilter(true, QString(), nullptr), QString(), mainWindow());
    // A cancelled dialog gives an empty list, and the remembered folder then stays as it was.
    if (!files.isEmpty())
        slotOpenFiles(files);
}

// Works in two passes: all files are probed first, with a box for each one refused, and the good
// ones are opened afterwards. One bad file does not keep the others from opening.
void KuiProcessorWorker::slotOpenFiles(QStringList files)
{
    for (QString& file : files)
        file.replace(QLatin1Char('\\'), QLatin1Char('/'));
    // The folder of the first file is remembered for the next dialog, even if that file turns out
    // to be unreadable.
    if (!files.isEmpty())
        setSearchPathOption(QFileInfo(files.first()).absolutePath());

    // Carries the probe's answers over to the second pass, so that no file is examined twice.
    struct Probed {
        QString path;
        int objectType;
        int pixelType;
    };
    QList<Probed> openable;
    for (const QString& file : qAsConst(files)) {
        Probed probed {file, -1, 4};
        QString message;
        QString title;
        if (probeDataFile(file, &probed.objectType, &probed.pixelType, &message, &title) != 0)
            showPlainWarning(mainWindow(), title, message);
        else
            openable << probed;
    }
    for (const Probed& file : qAsConst(openable)) {
        const int result = openData(file.path, file.objectType, file.pixelType, nullptr);
        if (result == kNotMadeForMemory)
            continue; // its box said why
        // Not a real failure: openData has already brought the window with this file to the front,
        // and the box explains why nothing new opened.
        if (result == -7)
            showPlainWarning(mainWindow(), QStringLiteral("Importation failure"),
                             file.path + QStringLiteral(" is already loaded."));
        else if (result != 0 && file.objectType != 4)
            showPlainWarning(mainWindow(), QStringLiteral("Importation failure"),
                             file.path + QStringLiteral(" is not a valid file and cannot be imported!"));
        // A sequence the Sequencer could not read has had its own box, with the reader's reason.
    }
}

// Writes the data of a window to a path in a format. -1 means that there is no such window, that
// it holds no data, or that its kind cannot be written; otherwise the result is that of launch.
int KuiProcessorWorker::saveData(int id, const QString& path, int format, KuiSeqNode* node)
{
    KuiMdiChild* window = m_dataMgr->mdiChildById(id);
    if (!window)
        return -1;
    t_FrontEndRequest request;
    request.filePath = path;
    request.format = format;
    request.mdiId = id;
    request.replaceData = true;
    if (auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(window)) {
        if (!viewer->getData())
            return -1;
        // The format alone decides the writer: the same window goes through the cube export for a
        // cube format and through the picture export for the others.
        request.frontEnd = imageWindowWriter(format);
    } else if (window->getObjectType() == KObjectType::Graph) {
        request.frontEnd = QStringLiteral("KuiProcGraphFileExport");
    } else {
        return -1;
    }
    return launch(request, node);
}

namespace {
// What a save needs to know of a window's data: the graph of a graph window, or the cube of
// an image, cube or camera window.
struct t_SavedData {
    int objectType = -1;
    // 2 is the state that saveWindow sends to Save As, so data whose state was never filled in
    // would ask for a name instead of overwriting a file.
    int fileState = 2;
    QString fullPath;
    QString fileName;
};

// Returns false for a null window, a window of another kind and a window without data, and leaves
// out as it was. Callers can thus pass the result of mdiChildById without checking it first.
bool savedDataOf(KuiMdiChild* window, t_SavedData& out)
{
    if (auto* graphWindow = qobject_cast<KuiMdiChildGraph*>(window)) {
        const KuiGraphContainer* graph = graphWindow->getGraphContainer();
        if (!graph)
            return false;
        out = {KObjectType::Graph, graph->fileState(), graph->fullPath(), graph->name()};
        return true;
    }
    auto* viewer = qobject_cast<KuiMdiChildImageViewer*>(window);
    KcCubeCPtr data = viewer ? viewer->getData() : KcCubeCPtr();
    if (!data)
        return false;
    // Save writes the file the data came from, whatever name its window shows.
    out = {viewer->getObjectType(), data->getFileState(), data->getFilePath(), data->getFileName()};
    return true;
}
}

// True means that the save was started, not that the file is written: the outcome reaches the data
// manager later through slotSaveEnded. False means that nothing is being saved, also when the user
// cancelled the file dialog.
bool KuiProcessorWorker::saveWindow(int id)
{
    t_SavedData saved;
    if (!savedDataOf(m_dataMgr->mdiChildById(id), saved))
        return false;
    // Data in this state has no file to write back to, so the user is asked for one.
    if (saved.fileState == 2)
        return saveAsWindow(id);
    const QMap<int, QString> formats
        = saved.objectType == KObjectType::Graph ? graphSaveFormats() : cubeFileExtensions();
    // The format is read back from the suffix of the existing path, so data from /d/a.fits is
    // looked up with "fits" and written to the same file.
    return saveData(id, saved.fullPath, formatOfSuffix(QFileInfo(saved.fullPath).suffix(), formats), nullptr) == 0;
}

bool KuiProcessorWorker::saveAsWindow(int id)
{
    KuiMdiChild* window = m_dataMgr->mdiChildById(id);
    t_SavedData saved;
    if (!savedDataOf(window, saved))
        return false;
    int format = 0;
    // The dialog gives both the path and the format. The format comes from there and is not worked
    // out again from the suffix.
    const QString path = askSaveAsFile(saved.objectType, saved.fileName, window, &format);
    // An empty path is a cancelled dialog; the test comes first, so that nothing is launched for
    // it.
    return !path.isEmpty() && saveData(id, path, format, nullptr) == 0;
}

void KuiProcessorWorker::slotSave()
{
    slotSave(m_dataMgr->currentMdiId());
}

void KuiProcessorWorker::slotSave(int id)
{
    // The result is not needed here: a command that fails shows its own box, and a cancelled
    // dialog needs no word.
    saveWindow(id);
}

void KuiProcessorWorker::slotSaveAs()
{
    slotSaveAs(m_dataMgr->currentMdiId());
}

void KuiProcessorWorker::slotSaveAs(int id)
{
    saveAsWindow(id);
}

// A save counts as long as it has a worker. slotProcessDone lets go of the worker before the
// command is deleted, so a finished save stops counting at once, even while its object is still
// there.
int KuiProcessorWorker::runningSaves() const
{
    int running = 0;
    for (const QPointer<KuiProcessor>& save : m_saves)
        if (save && save->getWorker())
            ++running;
    return running;
}

// Blocks the caller until no save is running or 600000 ms, ten minutes, have passed. Saves still
// running after that are logged, not aborted.
void KuiProcessorWorker::waitForSaves()
{
    QElapsedTimer clock;
    clock.start();
    while (runningSaves() > 0 && clock.elapsed() < kSaveWaitMs) {
        // The end of a worker reaches its command as an event in this thread. Without handling
        // events here, slotProcessDone would not run and the count would not fall. 50 ms is the
        // upper limit for one round, not a wait.
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // processEvents returns at once when nothing is pending; the short sleep keeps the loop
        // from using a full processor core.
        QThread::msleep(5);
    }
    if (runningSaves() > 0)
        KLOG_FAILURE(QString("%1 save(s) still running when the wait ended.").arg(runningSaves()));
    // Drops the entries whose command has been deleted. A command that still exists stays in the
    // list, so a later wait counts it again if it has a worker.
    m_saves.removeAll(QPointer<KuiProcessor>());
}

// Writes a window's data into a folder without asking for a name. A result other than 0 tells a
// sequence step that it has no writer to wait for.
int KuiProcessorWorker::exportData(int index, int type, const QString& folder, const QString& extension,
                                   KuiSeqNode* node)
{
    const int id = idByIndex(index, type);
    if (id < 0)
        return -1;
    t_FrontEndRequest request;
    request.mdiId = id;
    request.replaceData = true;
    if (type == KObjectType::Image || type == KObjectType::Cube) {
        KuiMdiChildImageViewer* viewer = m_dataMgr->imageViewerById(id);
        if (!viewer || !viewer->getData())
            return -1;
        // The file is named after the data, as its window shows it, and not after the file it came
        // from.
        request.filePath = exportFilePath(folder, viewer->getData()->getName(), extension);
        // The format follows from the finished path. The list used here is that of image files,
        // where saveWindow looks among the cube formats only.
        request.format = formatOfSuffix(QFileInfo(request.filePath).suffix(), imageFileExtensions());
        request.frontEnd = imageWindowWriter(request.format);
        return launch(request, node);
    }
    if (type == KObjectType::Graph) {
        auto* graphWindow = qobject_cast<KuiMdiChildGraph*>(m_dataMgr->mdiChildById(id));
        const KuiGraphContainer* graph = graphWindow ? graphWindow->getGraphContainer() : nullptr;
        if (!graph)
            return -1;
        // Only the last suffix is dropped from the graph's name: "run.2.txt" gives "run.2", to
        // which the new extension is added.
        request.filePath = exportFilePath(folder, QFileInfo(graph->name()).completeBaseName(), extension);
        request.format = formatOfSuffix(QFileInfo(request.filePath).suffix(), graphSaveFormats());
        request.frontEnd = QStringLiteral("KuiProcGraphFileExport");
        return launch(request, node);
    }
    // Nothing is written for another kind of window (a camera): that is no success, and a
    // sequence step waiting for the writer's end would wait forever.
    return -1;
}

void KuiProcessorWorker::slotCloseFile()
{
    m_dataMgr->closeMdi(m_dataMgr->currentMdiId());
}

void KuiProcessorWorker::slotCloseAllFiles()
{
    m_dataMgr->closeAllFiles();
}

void KuiProcessorWorker::slotCloseFiles(QList<int> ids)
{
    closeFiles(ids);
}

// ---- Sequencer data steps ---------------------------------------------------------------------

int KuiProcessorWorker::unloadData(int index, int type)
{
    const int id = idByIndex(index, type);
    if (id < 0)
        return -1;
    // Has to come before closeMdi, as the window may be gone after it. A sequence must not be held
    // up by a question box.
    if (KuiMdiChild* window = m_dataMgr->mdiChildById(id))
        window->setAskOnClose(false);
    m_dataMgr->closeMdi(id);
    // Reports success once the close has been asked for; whether the window really went is not
    // checked.
    return 0;
}

KError KuiProcessorWorker::launchOn(int id, const QString& frontEnd, const QString& operation,
                                   const QVariantList& arguments, KuiSeqNode* node)
{
    // This check must stay ahead of the launch. A negative id passed on would make getMdiId fall
    // back on the active window, and the step would quietly process the wrong data.
    if (id < 0)
        return -1;
    t_FrontEndRequest request;
    request.frontEnd = frontEnd;
    request.operation = operation;
    request.arguments = arguments;
    request.mdiId = id;
    return launch(request, node);
}

int KuiProcessorWorker::removeDark(int index, int type, int darkIndex, int darkType, KuiSeqNode* node)
{
    // launchOn checks only the window being worked on. The second window travels as a plain
    // argument, so its id is checked here.
    const int darkId = idByIndex(darkIndex, darkType);
    if (darkId < 0)
        return -1;
    return launchOn(idByIndex(index, type), QStringLiteral("KuiProcCubeArithmetic"),
                    QStringLiteral("startSubtractImage"), {darkId}, node);
}

int KuiProcessorWorker::arithmeticWithConstant(int index, int type, double constant, int outputType, int operation,
                                               KuiSeqNode* node)
{
    // The list is in the order startCubeArithmetic reads, operation first and output type last,
    // which differs from the order of this method's parameters.
    return launchOn(idByIndex(index, type), QStringLiteral("KuiProcCubeArithmetic"),
                    QStringLiteral("startWithConstant"), {operation, constant, outputType}, node);
}

int KuiProcessorWorker::arithmeticWithSpectrum(int index, int type, int graphId, int curveIndex, int outputType,
                                               int operation, KuiSeqNode* node)
{
    // The graph is given by its window id and passed on as it is, unlike the data window, which is
    // given by index and type.
    return launchOn(idByIndex(index, type), QStringLiteral("KuiProcCubeArithmetic"),
                    QStringLiteral("startWithSpectrum"), {operation, graphId, curveIndex, outputType}, node);
}

int KuiProcessorWorker::arithmeticWithCube(int index, int type, int secondIndex, int secondType, const QString& key,
                                           int outputType, int operation, KuiSeqNode* node)
{
    const int secondId = idByIndex(secondIndex, secondType);
    if (secondId < 0)
        return -1;
    // The key is carried as text between the second window and the output type;
    // startCubeArithmetic reads the four values by position.
    return launchOn(idByIndex(index, type), QStringLiteral("KuiProcCubeArithmetic"), QStringLiteral("startWithData"),
                    {operation, secondId, key, outputType}, node);
}

int KuiProcessorWorker::rectifyData(int index, int type, KuiSeqNode* node)
{
    // With an empty operation and no arguments, startFrontEnd calls the ordinary start(node) of
    // the command.
    return launchOn(idByIndex(index, type), QStringLiteral("KuiProcCubeRectify"), QString(), {}, node);
}

int KuiProcessorWorker::registerData(int index, int type, KuiSeqNode* node)
{
    return launchOn(idByIndex(index, type), QStringLiteral("KuiProcCubeRegistration"), QString(), {}, node);
}

// ---- Menu commands ----------------------------------------------------------------------------

void KuiProcessorWorker::slotChangeUnits()
{
    KuiMdiChild* window = m_dataMgr->currentMdiChild();
    if (!window || window->getObjectType() == KObjectType::Graph) {
        KuiDialogs::warning(mainWindow(), QStringLiteral("Change Units failure"),
                            QStringLiteral("Change Units not supported for object type."));
        return;
    }
    // The dialog holds a full copy of the window's cube, so it goes as soon as it is closed.
    // Its window owns it and may take it along while it is shown, hence the guard.
    QPointer<KuiChangeUnitsDialog> dialog = new KuiChangeUnitsDialog(m_dataMgr);
    // 0 means that the dialog is ready to be shown. The codes -2 and -3 have texts of their own
    // below, and any other one gets the general text.
    const KError result = dialog->init();
    if (result == 0) {
        KuiDialogs::exec(dialog.data());
        // If the window took the dialog along while it was shown, the guard is null by now, and
        // deleting null does nothing.
        delete dialog.data();
        return;
    }
    delete dialog.data();
    const QString text = result == -2 ? QStringLiteral("Cannot change units during camera video nor acquisition.")
        : result == -3                ? QStringLiteral("No alternate units on the current windows.")
                                      : QStringLiteral("Cannot init 'Change Units' dialog.");
    KuiDialogs::warning(window, QStringLiteral("Change Units failure"), text);
}

void KuiProcessorWorker::slotEditMeta()
{
    KuiMdiChild* window = m_dataMgr->currentMdiChild();
    // Stricter than slotChangeUnits, which turns away graphs only: a camera window is refused here
    // as well.
    if (!window || (window->getObjectType() != KObjectType::Image && window->getObjectType() != KObjectType::Cube)) {
        KuiDialogs::warning(mainWindow(), QStringLiteral("Edit Meta failure"),
                            QStringLiteral("Editing meta info not supported for this object."));
        return;
    }
    t_FrontEndRequest request;
    request.frontEnd = QStringLiteral("KuiProcCubeEditMeta");
    // Asks for a delivered result to go back into the source window instead of a new one.
    request.replaceData = true;
    launch(request);
}

void KuiProcessorWorker::slotDuplicate() { launch(QStringLiteral("KuiProcCubeDuplicate")); }
void KuiProcessorWorker::slotCubeExtractImage() { launch(QStringLiteral("KuiProcCubeSynthesisImage"), {4}); }
void KuiProcessorWorker::slotCubeImgCrop() { launch(QStringLiteral("KuiProcCubeReduce")); }
// Rotation arguments are the angle and then the flip, 0 for none.
void KuiProcessorWorker::slotCubeRotate90() { launch(QStringLiteral("KuiProcCubeRotate"), {90, 0}); }
void KuiProcessorWorker::slotCubeRotate180() { launch(QStringLiteral("KuiProcCubeRotate"), {180, 0}); }
void KuiProcessorWorker::slotCubeRotate270() { launch(QStringLiteral("KuiProcCubeRotate"), {270, 0}); }
// A flip with a half turn is a left to right mirror. In an image 4 wide and 3 high, the pixel (0,
// 0) goes to (0, 2) by the flip and on to (3, 0) by the half turn: same row, opposite column.
void KuiProcessorWorker::slotCubeFlipH() { launch(QStringLiteral("KuiProcCubeRotate"), {180, 1}); }
// No turn, only the flip: in the same 4 by 3 image, (0, 0) goes to (0, 2), the same column in the
// opposite row.
void KuiProcessorWorker::slotCubeFlipV() { launch(QStringLiteral("KuiProcCubeRotate"), {0, 1}); }

void KuiProcessorWorker::slotFitCurve()
{
    t_FrontEndRequest request;
    request.frontEnd = QStringLiteral("KuiProcGraphFitCurve");
    // As with the meta-information, the window worked on is also the target of a delivered result.
    request.replaceData = true;
    launch(request);
}

void KuiProcessorWorker::slotGaussianFilter() { launch(QStringLiteral("KuiProcCubeGaussianFilter")); }
void KuiProcessorWorker::slotPseudoNormFilter() { launch(QStringLiteral("KuiProcCubePseudoNormFilter")); }
// The numbers here and in the next three slots must agree with what KuiProcCubeSynthesisImage
// takes, since frontEndName passes the same number to kindName for the command's name.
void KuiProcessorWorker::slotCubeMeanImage() { launch(QStringLiteral("KuiProcCubeSynthesisImage"), {3}); }
void KuiProcessorWorker::slotCubeMedianImage() { launch(QStringLiteral("KuiProcCubeSynthesisImage"), {2}); }
void KuiProcessorWorker::slotCubeMinimumImage() { launch(QStringLiteral("KuiProcCubeSynthesisImage"), {0}); }
void KuiProcessorWorker::slotCubeMaximumImage() { launch(QStringLiteral("KuiProcCubeSynthesisImage"), {1}); }
void KuiProcessorWorker::slotUnaryOperators() { launch(QStringLiteral("KuiProcCubeUnary")); }

void KuiProcessorWorker::slotBinaryOperators()
{
    KuiMdiChild* window = m_dataMgr->currentMdiChild();
    if (!window)
        return;
    // An image window has its own command; any other kind goes to the cube one. No operation is
    // given, so startFrontEnd runs its ordinary start and not startCubeArithmetic.
    launch(window->getObjectType() == KObjectType::Image ? QStringLiteral("KuiProcImgArithmetic")
                                                         : QStringLiteral("KuiProcCubeArithmetic"));
}

void KuiProcessorWorker::slotCubeNormalization() { launch(QStringLiteral("KuiProcCubeNormalize")); }
void KuiProcessorWorker::slotCubeRectification() { launch(QStringLiteral("KuiProcCubeRectify")); }
// The same command as the sequencer's registerData, here without a window id or a node of its own.
void KuiProcessorWorker::slotCubeRegistration() { launch(QStringLiteral("KuiProcCubeRegistration")); }
void KuiProcessorWorker::slotCubeRegistrationAuto() { launch(QStringLiteral("KuiProcCubeRegistrationAuto")); }
