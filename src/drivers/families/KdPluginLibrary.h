#ifndef KDPLUGINLIBRARY_H
#define KDPLUGINLIBRARY_H

#include "KdExport.h"

#include <string>

// A plug-in library in the program's own plug-in folder ("plugins" next to the
// executable), loaded by a plain file name: never through the library search path,
// never from a folder or file that another user may write (checkPath). Once loaded, it
// stays loaded.
class KdPluginLibrary
{
public:
    // Whether the plug-in fileName of folder may be loaded: code loaded into the program runs
    // as the user, so nobody else may have been able to put it there or change it. The file
    // and every folder from it up to "/" (the real ones, links resolved; each looked at itself,
    // not through a link) must belong to root or to this user and must not be writable by
    // another user: not by others, and not by its group unless that group holds the owner
    // alone (a user's own group, as a umask of 002 leaves files). Above the plug-in folder a
    // folder writable by others is taken when it has the sticky bit (as /tmp): in it nobody
    // may rename or remove what another owns. true with the path to load in *loadPath (the
    // file checked); false with the reason in *reason ("no plug-in folder", "no plug-in file",
    // "plug-in folder writable by others", "plug-in file writable by its group", "plug-in
    // file owned by another user", "folder /a above the plug-in folder writable by others" ...).
    // Both plug-in loaders (cameras, power meters) use it.
    KD_EXPORT static bool checkPath(const std::string& folder, const std::string& fileName, std::string* loadPath,
                                    std::string* reason);

    explicit KdPluginLibrary(const std::string& fileName);
    ~KdPluginLibrary();
    KdPluginLibrary(const KdPluginLibrary&) = delete;
    KdPluginLibrary& operator=(const KdPluginLibrary&) = delete;

    bool isLoaded() const { return m_handle != nullptr; }
    bool load();
    // Loads first when needed; null when not loaded or the entry is absent.
    void* resolve(const std::string& entryName);
    // Why the last load failed (empty after a success).
    const std::string& errorText() const { return m_error; }

    // The plug-in folder: "plugins" next to the executable unless one was set.
    static std::string folder();
    // Another plug-in folder (empty: back to the default). For the tests.
    static void setFolder(const std::string& folder);

private:
    void* m_handle = nullptr;
    std::string m_fileName;
    std::string m_error;
};

#endif // KDPLUGINLIBRARY_H
