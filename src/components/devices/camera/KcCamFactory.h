#ifndef KCCAMFACTORY_H
#define KCCAMFACTORY_H

#include <QString>

class KcCamera;
class QLibrary;

// Turns a camera vendor id into a camera object through that vendor's plug-in library.
// Plug-ins live in the program's own plug-in folder ("plugins" next to the executable), one
// file per vendor: corvane-camera-nuvu.so (1), -pco (2), -quarvo (3), -qimaging (4),
// -princeton (5), -bayspec (6), -andor (7), -sentech (8), -hamamatsu (9), -virtualcam (10),
// -andor-ikon (11). A library is loaded by its full path (no library search), refused when
// another user could have put it there or changed it (KdPluginLibrary::checkPath), and never
// unloaded. Its entry "createCamera" takes no
// argument and returns a new camera, or null. Used from the thread that builds the system.
class KcCamFactory
{
public:
    // A new camera, or null on any failure. A library that cannot be loaded is logged, and the
    // text (which names the reason) also goes to *failure when given (empty otherwise).
    static KcCamera* createCamera(int vendorId, QString* failure = nullptr);
    // The vendor's display name; empty for an id without one.
    static QString vendorName(int vendorId);
    // The id whose display name equals name exactly, else 0; *ok tells whether it is not 0.
    static int vendorId(const QString& name, bool* ok = nullptr);
    // Loads the library unless it is loaded already; false (logged, the text also in
    // *failure when given) when it cannot be.
    static bool loadLibrary(QLibrary* library, QString* failure = nullptr);

    // The plug-in file of a vendor (a plain file name), empty for an id without one.
    static QString libraryFileName(int vendorId);
    // The folder plug-ins are loaded from.
    static QString pluginFolder();
    // Another plug-in folder (empty: back to the program's own). For the tests.
    static void setPluginFolder(const QString& folder);
};

#endif // KCCAMFACTORY_H
