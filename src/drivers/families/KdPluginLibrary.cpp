#include "KdPluginLibrary.h"

#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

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

} // namespace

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
    const std::string dir = folder();
    struct stat info;
    if (dir.empty() || stat(dir.c_str(), &info) != 0 || !S_ISDIR(info.st_mode)) {
        m_error = "no plug-in folder";
        return false;
    }
    if (info.st_mode & S_IWOTH) {
        m_error = "plug-in folder writable by others";
        return false;
    }
    const std::string path = dir + "/" + m_fileName;
    if (stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        m_error = "no plug-in file";
        return false;
    }
    if (info.st_mode & S_IWOTH) {
        m_error = "plug-in file writable by others";
        return false;
    }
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
