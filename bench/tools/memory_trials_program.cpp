/*
 * Makes one process ready for a memory trial and turns what happened in it into one word.
 * prepareProcess has to come before a Program is constructed, because Qt picks its display
 * platform when the application object is made. The constructor brings up settings, application
 * and window, and last a dialog responder that answers questions and appends the texts of message
 * boxes to `boxes`. outcomeOf searches those texts for known phrases, and boxesField flattens them
 * for the printed line.
 */
#include "memory_trials_program.h"

#include "memory_trials_data.h"

#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcImageInfo.h"
#include "devices/camera/KcCamFactory.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiCorvaneMain.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/processors/KuiPixelTypeChoice.h"
#include "util/KAppOptions.h"
#include "util/KSafeWrite.h"
#include "util/KSystemMemory.h"

#include <QMessageBox>
#include <QDir>
#include <QFileInfo>
#include <QSettings>

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace trials {

bool claimGroup(const Options& o, Group* group, bool* owned)
{
    // The limit is written only into the group named, which must be the one this process is
    // in. Without it the group's figures are read but nothing is written there (the peak is
    // then not reset, and not reported).
    *group = ownGroup();
    *owned = !group->dir.isEmpty() && !o.group.isEmpty()
             && QFileInfo(group->dir).canonicalFilePath() == QFileInfo(o.group).canonicalFilePath();
    // The numeric options default to -1, so a factor or room of 0 already counts as asked for.
    // Naming a group is enough on its own: a wrong --group is refused even when no limit was
    // requested.
    const bool asked = o.factor >= 0 || o.room >= 0 || o.roomFactor >= 0 || !o.roomSpec.isEmpty() || !o.group.isEmpty();
    if (asked && !*owned) {
        std::fprintf(stderr,
                     "--factor, a room and --group need --group naming the control group this process is in (%s)\n",
                     qPrintable(group->dir));
        return false;
    }
    return true;
}

bool prepareProcess()
{
    if (!installObjectHooks()) {
        std::fprintf(stderr, "Qt's object hooks are not available\n");
        return false;
    }
    if (qEnvironmentVariableIsEmpty("DISPLAY") && qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    return true;
}

bool makeKindFiles(int argc, char** argv, const Options& o, const Kind& kind, bool withReference)
{
    if (connectsImager(kind))
        return true;
    // The gzip and deflate cases return at once, so withReference has an effect only in the plain
    // case at the end.
    if (kind.action == Action::Open && QLatin1String(kind.file) == QLatin1String("fits-gzip"))
        return writeGzipFitsFile(argc, argv, o) == 0;
    if (kind.action == Action::Open && o.hdfStorage == QLatin1String("deflate"))
        return writeDeflatedHdfFile(argc, argv, o) == 0;
    // A child's status of 0 means success; when the first cube fails, the reference cube is not
    // attempted.
    return writeCubeFileInChild(argc, argv, o, false, cubeFile(o, false), 0) == 0
           && (!withReference || writeCubeFileInChild(argc, argv, o, true, cubeFile(o, true), 0) == 0);
}

void showDarks(KuiDataMgr* manager, int width, int height)
{
    for (int dark = 0; dark < 2; ++dark) {
        // The darks are flat, 100 in dark0 and 101 in dark1, so their pixels tell them apart. The
        // pixel count is multiplied as qsizetype to avoid an int overflow on large images.
        QSharedPointer<KcCubeT<quint16>> made(new KcCubeT<quint16>());
        made->appendImage(KcImageT<quint16>(QVector<quint16>(qsizetype(width) * height, quint16(100 + dark)),
                                            KcImageInfo(QSize(width, height), {})));
        made->setName(QStringLiteral("dark%1").arg(dark));
        manager->newCubeWindow(made);
    }
}

Program::Program(int& argc, char** argv, const Options& o, bool hiddenLevel, bool imager)
    : m_options(o)
{
    // Settings and log in a folder of the trial's own, as the GUI tests keep them.
    qputenv("XDG_CONFIG_HOME", m_home.path().toLocal8Bit());
    // Both folders are redirected before the application object exists, so that what it looks up
    // while starting is found under m_home and not in the user's own settings.
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toLocal8Bit());
    QSettings::setPath(QSettings::NativeFormat, QSettings::UserScope, m_home.path());

    // As runCorvane sets the program up.
    KSystemMemory::boundThreadsToAddressLimit();
    ignoreFileSizeSignal();
    m_app = std::make_unique<KuiCorvaneApplication>(argc, argv);
    QStringList options {QStringLiteral("corvane"), QStringLiteral("--logfile=") + m_home.filePath("corvane.log")};
    if (hiddenLevel)
        options << QStringLiteral("--runlevel=kyrno");
    if (imager) {
        options << QStringLiteral("--conffile=" CORVANE_DEVICES_DIR "/SimulatedImager.xml");
        KcCamFactory::setPluginFolder(QStringLiteral(CORVANE_CAMERA_PLUGIN_DIR));
    }
    parseCommandLine(options);
    KuiCorvaneApp::createInstance();
    window = KuiCorvaneApp::instance();
    window->init();
    KSystemMemory::keepReserve(KSystemMemory::kRescueReserveBytes);
    window->resize(1280, 800);
    window->show();
    manager = window->dataMgr();
    dispatcher = window->processorWorker();

    // The lambda reads m_options and referenceId at each question, not at construction, so a later
    // setMaskSize or a new referenceId applies to the next dialog.
    m_responder = std::make_unique<KuiScopedDialogResponder>([this](const KuiDialogs::Request& request) {
        KuiDialogs::Answer answer;
        answer.dialogResult = QDialog::Accepted;
        switch (request.kind) {
        case KuiDialogs::Kind::Warning:
        case KuiDialogs::Kind::Critical:
        case KuiDialogs::Kind::Information:
        case KuiDialogs::Kind::Question:
            boxes << request.title + " | " + request.text;
            // Discard is preferred to No, and No to Ok: a Save/Discard/Cancel box gets Discard, a
            // Yes/No box gets No.
            answer.button = request.buttons.testFlag(QMessageBox::Discard) ? QMessageBox::Discard
                            : request.buttons.testFlag(QMessageBox::No)    ? QMessageBox::No
                                                                           : QMessageBox::Ok;
            break;
        case KuiDialogs::Kind::Item:
            answer.item = request.items.value(request.current);
            // An output type beyond the list of names leaves the prompt's preset in place, as the
            // preset is passed as the fallback.
            if (m_options.outputType >= 0 && request.label == QLatin1String("Output Data Type:"))
                answer.item = KuiPixelTypeChoice::names().value(m_options.outputType, answer.item);
            break;
        case KuiDialogs::Kind::Dialog:
            // A message box made by its caller (a plain-text warning) is a box as the others are.
            if (auto* box = qobject_cast<QMessageBox*>(request.dialog)) {
                boxes << box->windowTitle() + " | " + box->text();
                break;
            }
            fillDialog(request.dialog, m_options, referenceId);
            break;
        default:
            break; // file dialogs: cancelled
        }
        return answer;
    });
}

// Defined here because the header only forward-declares the types the unique_ptrs hold. Members go
// in reverse order: the responder, then the application, then the temporary folder with the log.
Program::~Program() = default;

void Program::setMaskSize(int maskSize)
{
    m_options.maskSize = maskSize;
}

void Program::printLogTail(const char* kind) const
{
    // A log ending in a newline yields an empty last piece, so the 20 pieces printed are then 19
    // lines and a blank one. A missing log prints one blank line.
    const QList<QByteArray> lines = readAll(m_home.filePath("corvane.log")).split('\n');
    for (int i = std::max(0, int(lines.size()) - 20); i < lines.size(); ++i)
        std::fprintf(stderr, "%s log: %s\n", kind, lines.at(i).constData());
}

QString outcomeOf(bool ended, bool resultShown, const QStringList& boxes)
{
    if (!ended)
        return QStringLiteral("timeout");
    // All boxes are searched for a refusal before the other phrases are tried, so a refusal wins
    // wherever it stands in the list.
    for (const QString& text : boxes) {
        // The start check's refusal names the work, its margin and what is available.
        if (text.contains(QLatin1String("kept free beside it")) || text.contains(QLatin1String("could ever be given"))
            || text.contains(QLatin1String("cannot help")))
            return QStringLiteral("refused");
    }
    // The first matching box decides. Within one box the window phrase is tested before "memory",
    // since a text holding both would otherwise be reported as "failed".
    for (const QString& text : boxes) {
        // The result made, but no memory left for its window: kept, named in a box.
        if (text.contains(QLatin1String("could not be shown")))
            return QStringLiteral("window-refused");
        if (text.contains(QLatin1String("memory"), Qt::CaseInsensitive))
            return QStringLiteral("failed");
    }
    // Reached only when no box matched, so a result shown together with a box about memory still
    // counts as "failed".
    if (resultShown)
        return QStringLiteral("completed");
    return QStringLiteral("error");
}

QString boxesField(const QStringList& boxes)
{
    QString text = boxes.join(QStringLiteral(" // "));
    // The caller wraps the field in double quotes: the boxes `a "b"` and `c` become `a 'b' // c`.
    text.replace('\n', ' ').replace('"', '\'');
    return text;
}

void setupFailed(const char* kind, const QString& what, const QStringList& boxes)
{
    std::printf("trial kind=%s outcome=setup-failed what=\"%s\" boxes=\"%s\"\n", kind, qPrintable(what),
                qPrintable(boxesField(boxes)));
    // _exit does not flush stdio and runs no destructors or exit handlers, so without this flush a
    // line buffered for a pipe would be lost.
    std::fflush(nullptr);
    ::_exit(3);
}

} // namespace trials
