#include "KdPluginLibrary.h"

#include <dlfcn.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <mutex>
#include <vector>

namespace {

std::mutex folderMutex;
std::string folderOverride;

std::string executableFolder()
{
    std::vector<char> buffer(4096);
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0 || static_cast<std::size_t>(length) >= buffer.size())
        return std::string();
    const std::string path(buffer.data(), static_cast<std::size_t>(length));
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

bool plainFileName(const std::string& name)
{
    return !name.empty() && name != "." && name != ".." && name.find('/') == std::string::npos;
}

// The real path of path (links and ".." resolved); empty when it does not exist.
std::string realPath(const std::string& path)
{
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (!resolved)
        return std::string();
    const std::string result(resolved);
    std::free(resolved);
    return result;
}

// Whether nobody but owner belongs to group gid: its member list names the owner alone (or
// nobody), and no other user has it as primary group, while the owner does belong to it.
// The user and group databases are walked under one lock (their walking calls share state).
bool groupHoldsOwnerOnly(gid_t gid, uid_t owner)
{
    static std::mutex databaseMutex;
    std::lock_guard<std::mutex> lock(databaseMutex);
    std::vector<char> buffer(16384);
    passwd ownerEntry{};
    passwd* ownerFound = nullptr;
    if (::getpwuid_r(owner, &ownerEntry, buffer.data(), buffer.size(), &ownerFound) != 0 || !ownerFound)
        return false;
    const std::string ownerName = ownerEntry.pw_name;
    bool ownerIn = ownerEntry.pw_gid == gid;
    std::vector<char> groupBuffer(65536);
    group groupEntry{};
    group* groupFound = nullptr;
    if (::getgrgid_r(gid, &groupEntry, groupBuffer.data(), groupBuffer.size(), &groupFound) != 0 || !groupFound)
        return false;
    for (char** member = groupEntry.gr_mem; member && *member; ++member) {
        if (ownerName != *member)
            return false;
        ownerIn = true;
    }
    if (!ownerIn)
        return false;
    ::setpwent();
    passwd entry{};
    passwd* found = nullptr;
    bool alone = true;
    while (alone && ::getpwent_r(&entry, buffer.data(), buffer.size(), &found) == 0 && found)
        alone = entry.pw_gid != gid || entry.pw_uid == owner;
    ::endpwent();
    return alone;
}

// Why the entry at path (looked at itself) may not be trusted: empty when it may. what names
// it in the reason ("plug-in file", "plug-in folder", "folder /a above the plug-in folder");
// stickyAllowed: a folder writable by others with the sticky bit is taken.
std::string distrust(const std::string& path, const std::string& what, bool stickyAllowed)
{
    struct stat info;
    if (::lstat(path.c_str(), &info) != 0)
        return what + " missing";
    if (info.st_uid != 0 && info.st_uid != ::geteuid())
        return what + " owned by another user";
    const bool sticky = stickyAllowed && S_ISDIR(info.st_mode) && (info.st_mode & S_ISVTX) != 0;
    if ((info.st_mode & S_IWOTH) != 0 && !sticky)
        return what + " writable by others";
    if ((info.st_mode & S_IWGRP) != 0 && !sticky && !groupHoldsOwnerOnly(info.st_gid, info.st_uid))
        return what + " writable by its group";
    return std::string();
}

// Every folder above folder (a real path), up to "/", checked as distrust does.
std::string distrustAbove(const std::string& folder)
{
    std::string above = folder;
    while (above.size() > 1) {
        const std::size_t slash = above.rfind('/');
        above = slash == 0 ? std::string("/") : above.substr(0, slash);
        const std::string reason = distrust(above, "folder " + above + " above the plug-in folder", true);
        if (!reason.empty())
            return reason;
    }
    return std::string();
}

} // namespace

bool KdPluginLibrary::checkPath(const std::string& folder, const std::string& fileName, std::string* loadPath,
                                std::string* reason)
{
    const auto refuse = [reason](const std::string& text) {
        if (reason)
            *reason = text;
        return false;
    };
    if (!plainFileName(fileName))
        return refuse("not a plain file name");
    struct stat info;
    const std::string realFolder = folder.empty() ? std::string() : realPath(folder);
    if (realFolder.empty() || ::lstat(realFolder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode))
        return refuse("no plug-in folder");
    std::string why = distrust(realFolder, "plug-in folder", false);
    if (!why.empty())
        return refuse(why);
    // The file as named in the folder, and the file a link there leads to.
    const std::string named = realFolder + "/" + fileName;
    const std::string file = realPath(named);
    if (file.empty() || ::lstat(file.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return refuse("no plug-in file");
    why = distrust(file, "plug-in file", false);
    if (why.empty())
        why = distrustAbove(realFolder);
    const std::string fileFolder = file.substr(0, file.rfind('/'));
    if (why.empty() && fileFolder != realFolder) {
        why = distrust(fileFolder.empty() ? std::string("/") : fileFolder, "plug-in file's folder", false);
        if (why.empty())
            why = distrustAbove(fileFolder);
    }
    if (!why.empty())
        return refuse(why);
    if (loadPath)
        *loadPath = file;
    if (reason)
        reason->clear();
    return true;
}

KdPluginLibrary::KdPluginLibrary(const std::string& fileName) : m_fileName(fileName)
{
}

KdPluginLibrary::~KdPluginLibrary() = default;

std::string KdPluginLibrary::folder()
{
    {
        std::lock_guard<std::mutex> lock(folderMutex);
        if (!folderOverride.empty())
            return folderOverride;
    }
    const std::string exe = executableFolder();
    return exe.empty() ? std::string() : exe + "/plugins";
}

void KdPluginLibrary::setFolder(const std::string& folder)
{
    std::lock_guard<std::mutex> lock(folderMutex);
    folderOverride = folder;
}

bool KdPluginLibrary::load()
{
    if (m_handle)
        return true;
    if (!plainFileName(m_fileName)) {
        m_error = "not a plain file name";
        return false;
    }
    std::string path;
    if (!checkPath(folder(), m_fileName, &path, &m_error))
        return false;
    // A path with a slash: the dynamic loader does not search for it.
    m_handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* text = dlerror();
        m_error = text ? text : "cannot load";
        return false;
    }
    m_error.clear();
    return true;
}

void* KdPluginLibrary::resolve(const std::string& entryName)
{
    if (!isLoaded() && !load())
        return nullptr;
    return dlsym(m_handle, entryName.c_str());
}
