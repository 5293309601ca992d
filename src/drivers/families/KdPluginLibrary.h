#ifndef KDPLUGINLIBRARY_H
#define KDPLUGINLIBRARY_H

#include <string>

// A plug-in library in the program's own plug-in folder ("plugins" next to the
// executable), loaded by a plain file name: never through the library search path,
// never from a folder or file that others may write. Once loaded, it stays loaded.
class KdPluginLibrary
{
public:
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
