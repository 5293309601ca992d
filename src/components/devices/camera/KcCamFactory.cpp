/*
 * Creates cameras from vendor plug-ins that are loaded on first use. A fixed vendor list fills two
 * process-wide maps, one of display names and one of library objects not yet loaded. createCamera
 * picks the library by id, has loadLibrary check and load its file from the plug-in folder, then
 * calls the entry it exports. Once loaded, a library is used as it is, so a later change of folder
 * affects only those still to be loaded.
 */
#include "KcCamFactory.h"

#include "KcCamera.h"

#include "KdPluginLibrary.h"
#include "util/KLog.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QLibrary>
#include <QMap>

namespace {

// Failures name the loader as a unit, whatever file it was built from.
constexpr const char* factoryUnit = "components/devices/camera/KcCamFactory";

// One row per plug-in. Ids must be unique, as a repeated one would replace the earlier map entry,
// and must not be 0, which vendorId returns for an unknown name.
struct Vendor
{
    int id;
    const char* name;
    const char* file;
};

const Vendor vendors[] = {
    {1, "Nuvu Cameras", "corvane-camera-nuvu.so"},
    {2, "PCO", "corvane-camera-pco.so"},
    {3, "Quarvo Lab.", "corvane-camera-quarvo.so"},
    {4, "QImaging", "corvane-camera-qimaging.so"},
    {5, "Princeton Instruments", "corvane-camera-princeton.so"},
    {6, "BaySpec", "corvane-camera-bayspec.so"},
    {7, "Andor", "corvane-camera-andor.so"},
    {8, "Sentech", "corvane-camera-sentech.so"},
    {9, "Hamamatsu", "corvane-camera-hamamatsu.so"},
    {10, "VirtualCam", "corvane-camera-virtualcam.so"},
    {11, "Andor Ikon", "corvane-camera-andor-ikon.so"},
};

// The two process-wide tables. The library objects are never destroyed, so a loaded library
// stays loaded for the life of the process.
struct Tables
{
    QMap<int, QString> names;
    QMap<int, QLibrary*> libraries;

    Tables()
    {
        for (const Vendor& vendor : vendors) {
            names.insert(vendor.id, QString::fromLatin1(vendor.name));
            QLibrary* library = new QLibrary(QString::fromLatin1(vendor.file));
            // Resolving all symbols at once makes a missing one fail the load instead of a later
            // call. Preventing the unload keeps the code of existing cameras in memory.
            library->setLoadHints(QLibrary::ResolveAllSymbolsHint | QLibrary::PreventUnloadHint);
            libraries.insert(vendor.id, library);
        }
    }
};

Tables& tables()
{
    // Allocated and never deleted, so the tables stay usable while other static objects are
    // destroyed at exit.
    static Tables* instance = new Tables;
    return *instance;
}

// Built during static initialisation, as the program starts.
const Tables& tablesAtStart = tables();

QString& folderOverride()
{
    static QString folder;
    return folder;
}

QString executableFolder()
{
    // applicationDirPath needs an application object. Before there is one, the link to the running
    // executable under /proc gives the folder.
    if (QCoreApplication::instance())
        return QCoreApplication::applicationDirPath();
    const QFileInfo exe(QStringLiteral("/proc/self/exe"));
    return exe.exists() ? QFileInfo(exe.symLinkTarget()).absolutePath() : QString();
}

} // namespace

QString KcCamFactory::libraryFileName(int vendorId)
{
    for (const Vendor& vendor : vendors) {
        if (vendor.id == vendorId)
            return QString::fromLatin1(vendor.file);
    }
    return QString();
}

QString KcCamFactory::pluginFolder()
{
    if (!folderOverride().isEmpty())
        return folderOverride();
    const QString folder = executableFolder();
    // An unknown folder stays empty, since appending to it would give "/plugins" at the file
    // system's root; loadLibrary refuses an empty folder.
    return folder.isEmpty() ? QString() : folder + QStringLiteral("/plugins");
}

void KcCamFactory::setPluginFolder(const QString& folder)
{
    folderOverride() = folder;
}

KcCamera* KcCamFactory::createCamera(int vendorId, QString* failure)
{
    (void)tablesAtStart;
    // Only loadLibrary fills the text afterwards. An unknown id, a library without the entry or an
    // entry that returns null gives null with the text empty.
    if (failure)
        failure->clear();
    QLibrary* library = tables().libraries.value(vendorId, nullptr);
    if (!library)
        return nullptr;
    if (!loadLibrary(library, failure))
        return nullptr;
    typedef KcCamera* (*CreateEntry)();
    // The name is looked up as written, so a plug-in must export the entry with C linkage.
    const CreateEntry entry = reinterpret_cast<CreateEntry>(library->resolve("createCamera"));
    if (!entry)
        return nullptr;
    return entry();
}

QString KcCamFactory::vendorName(int vendorId)
{
    return tables().names.value(vendorId);
}

int KcCamFactory::vendorId(const QString& name, bool* ok)
{
    int id = 0;
    const QMap<int, QString>& names = tables().names;
    // The map runs in ascending id order, so if two vendors shared a name the lower id would win.
    for (auto it = names.cbegin(); it != names.cend(); ++it) {
        if (it.value() == name) {
            id = it.key();
            break;
        }
    }
    if (ok)
        *ok = id != 0;
    return id;
}

bool KcCamFactory::loadLibrary(QLibrary* library, QString* failure)
{
    if (!library)
        return false;
    // A loaded library returns before its path is touched or checked again.
    if (library->isLoaded())
        return true;
    // Only the file name is ours to keep: the folder is the plug-in folder of this moment.
    const QString file = QFileInfo(library->fileName()).fileName();
    // Asked for on each attempt. After a failed load the library still holds the full path of that
    // attempt, of which only the file name is reused.
    const QString folder = pluginFolder();
    const QString path = folder + QLatin1Char('/') + file;
    // Common exit for refusals: logs the text, copies it for the caller and yields the false to
    // return.
    const auto refuse = [failure](const QString& text) {
        KLog::logFailure(1, text, __LINE__, factoryUnit);
        if (failure)
            *failure = text;
        return false;
    };
    // With "..", the path would name the parent of the plug-in folder instead of a file in it.
    if (folder.isEmpty() || file.isEmpty() || file == QLatin1String(".."))
        return refuse(QStringLiteral("Cannot load library %1: no plug-in folder").arg(file));
    // The check the power meter's plug-in passes too; what is loaded is the file checked.
    std::string loadPath;
    // Filled by checkPath for the refusal text. The path built above serves only that message; the
    // load uses loadPath.
    std::string reason;
    if (!KdPluginLibrary::checkPath(QFile::encodeName(folder).toStdString(), QFile::encodeName(file).toStdString(),
                                    &loadPath, &reason)) {
        return refuse(QStringLiteral("Cannot load library %1: %2").arg(path, QString::fromStdString(reason)));
    }
    // A path with a folder: the dynamic loader does not search for it.
    library->setFileName(QFile::decodeName(QByteArray::fromStdString(loadPath)));
    if (!library->load())
        return refuse(library->errorString());
    return true;
}
