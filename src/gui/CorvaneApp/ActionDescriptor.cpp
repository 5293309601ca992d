/*
 * Holds one fixed description for each user command (text, tool tip, icon path, shortcut and a
 * flag) and turns such a description into a QAction. The list at the end defines one function per
 * command; each returns a reference to its own static object, which is built at the first call and
 * shared by all later ones. makeAction copies a description and fills a new action from it, taking
 * the status-bar text from statusTip.
 */
#include "ActionDescriptor.h"

#include <QAction>
#include <QIcon>

// Parameters and members share their names: in text(text) the outer name is the member and the
// inner one the parameter. Keep the parameters const references or values, since an assignment in
// the body would reach the parameter and not the member.
ActionDescriptor::ActionDescriptor(const QString& text, const QString& toolTip, const QString& iconPath,
                                   const QKeySequence& shortcut, bool alsoForAll)
    : text(text)
    , toolTip(toolTip)
    , iconPath(iconPath)
    , shortcut(shortcut)
    , alsoForAll(alsoForAll)
{
}

// Takes the shortcut as text, such as "Ctrl+W", and parses it into a key sequence; empty text
// gives an empty sequence, meaning no shortcut. Entries that pass none as the shortcut come
// through here too, because a QString matches this overload exactly while the other one would need
// a conversion.
ActionDescriptor::ActionDescriptor(const QString& text, const QString& toolTip, const QString& iconPath,
                                   const QString& shortcut, bool alsoForAll)
    : ActionDescriptor(text, toolTip, iconPath, QKeySequence(shortcut), alsoForAll)
{
}

// Builds the tool tip, then the keys in brackets, then the hint for the Shift variant. With the
// tip "Zoom Fit", the shortcut Ctrl+/ and alsoForAll set, it gives "Zoom Fit [Ctrl+/] All:
// [Shift+Ctrl+/]" where keys are spelled that way. With the tip "Gray colormap" and no shortcut it
// gives "Gray colormap All: [Shift]".
QString ActionDescriptor::statusTip() const
{
    // Without a tool tip there is no status text at all, even if a shortcut is set, as for the
    // about entry with its Ctrl+F2.
    if (toolTip.isEmpty())
        return QString();
    QString tip = toolTip;
    // NativeText spells the keys as the platform shows them, for instance with symbols on macOS,
    // so this text is for display and must not be stored or compared.
    const QString keys = shortcut.toString(QKeySequence::NativeText);
    if (!keys.isEmpty())
        tip += " [" + keys + "]";
    // This only words the hint. No Shift combination is registered as a shortcut here or in
    // makeAction, so whoever handles the action has to look at the Shift key itself.
    if (alsoForAll)
        tip += keys.isEmpty() ? QStringLiteral(" All: [Shift]") : " All: [Shift+" + keys + "]";
    return tip;
}

// The descriptor comes by value, so a caller can copy a shared description, change a field and
// pass it on without affecting other users. Each call makes a new action. The parent deletes it
// along with its other children; with a null parent the caller owns it.
QAction* makeAction(ActionDescriptor descriptor, QObject* parent)
{
    auto* action = new QAction(descriptor.text, parent);
    // The paths in the list start with ":/", so Qt reads them from the resources built into the
    // program.
    if (!descriptor.iconPath.isEmpty())
        action->setIcon(QIcon(descriptor.iconPath));
    if (!descriptor.shortcut.isEmpty())
        action->setShortcut(descriptor.shortcut);
    // With no tool tip set, QAction shows one derived from its text, so the exit entry still gets
    // "Exit"; its status tip stays empty.
    if (!descriptor.toolTip.isEmpty()) {
        action->setToolTip(descriptor.toolTip);
        // The keys and the Shift hint go into the status tip only; the tool tip set above stays
        // the plain text.
        action->setStatusTip(descriptor.statusTip());
    }
    return action;
}

// Made on first use, once the application object exists: the standard keys (Open, Save,
// ZoomIn, ZoomOut) depend on the platform and are looked up then.
#define DESCRIPTOR(name, ...)                                                                                          \
    const ActionDescriptor& name()                                                                                     \
    {                                                                                                                  \
        static const ActionDescriptor descriptor(__VA_ARGS__);                                                         \
        return descriptor;                                                                                             \
    }

namespace KuiActions {
namespace {
// Fills any unused QString place in the list: tool tip, icon path or shortcut. It is an ordinary
// namespace-scope object, which is one more reason to call the functions below only once the
// program has started, and not from another source file's static initialisers, whose order
// relative to this one is not fixed.
const QString none;
}
// clang-format off
DESCRIPTOR(openFile, "Open File...", "Open one or more files", ":/open_Ico", QKeySequence(QKeySequence::Open), false)
DESCRIPTOR(save, "Save", "Save file", ":/save_Ico", QKeySequence(QKeySequence::Save), false)
DESCRIPTOR(saveAs, "Save As...", "Save file as...", none, QKeySequence(Qt::CTRL | Qt::ALT | Qt::Key_S), false)
DESCRIPTOR(newGraph, "New Graphic", "Create a new graphic display", none, none, false)
DESCRIPTOR(closeFile, "Close File", "Close file from Corvane", ":/close_Ico", QStringLiteral("Ctrl+W"), false)
DESCRIPTOR(closeAllFiles, "Close All Files", "Close all files from Corvane", ":/close_Ico", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_W), false)
DESCRIPTOR(exit, "Exit", none, ":/exit_Ico", none, false)
DESCRIPTOR(openSequence, "Open Sequence...", "Load a sequence file into the sequencer", ":/open_Ico", none, false)
DESCRIPTOR(saveSequence, "Save Sequence...", "Save the current sequence", ":/save_Ico", none, false)
DESCRIPTOR(systemConnect, "Connect...", "Open a connection to a new system", ":/sysConnect_Ico", QStringLiteral("F8"), false)
DESCRIPTOR(systemDisconnect, "Disconnect", "Close the connection with the current system", ":/sysDisconnect_Ico", QStringLiteral("F9"), false)
DESCRIPTOR(arrangement, "View(s) arrangement", "View(s) arrangement", none, none, false)
DESCRIPTOR(tileGrid, "Tile Grid", "Tile in a grid all opened view(s)", ":/tileGridWindows_Ico", none, false)
DESCRIPTOR(tileVertical, "Tile Vertical", "Tile vertically all opened view(s)", ":/tileVerWindows_Ico", none, false)
DESCRIPTOR(tileHorizontal, "Tile Horizontal", "Tile horizontally all opened view(s)", ":/tileHorWindows_Ico", none, false)
DESCRIPTOR(cascade, "Cascade", "Cascade all opened view(s)", ":/cascadeWindows_Ico", none, false)
DESCRIPTOR(zoomIn, "Zoom In", "Zoom In", ":/zoomIn_Ico", QKeySequence(QKeySequence::ZoomIn), true)
DESCRIPTOR(zoomOut, "Zoom Out", "Zoom Out", ":/zoomOut_Ico", QKeySequence(QKeySequence::ZoomOut), true)
DESCRIPTOR(zoomNormal, "Zoom 1x", "Zoom 1x", ":/zoomOriginal_Ico", QStringLiteral("Ctrl+*"), true)
DESCRIPTOR(zoomFit, "Zoom Fit", "Zoom Fit", ":/zoomWindowFit_Ico", QStringLiteral("Ctrl+/"), true)
DESCRIPTOR(zoomUser, "User Defined Zoom", "User defined Zoom", ":/zoomUser_Ico", none, true)
DESCRIPTOR(gray, "Gray", "Gray colormap", ":/greyColormap_Ico", none, true)
DESCRIPTOR(jet, "Jet", "Jet colormap", ":/jetColormap_Ico", none, true)
DESCRIPTOR(centralAxis, "Central Axis", "Show/Hide axis", ":/axisOff_Ico", none, true)
DESCRIPTOR(grid, "Grid", "Show/Hide grid", ":/gridOff_Ico", none, true)
DESCRIPTOR(viewInfoSettings, "@View Info Settings", "Set what is displayed in the view info part", none, none, false)
DESCRIPTOR(restoreDefaultWorkspace, "Restore Default Workspace", none, none, none, false)
DESCRIPTOR(about, "About Corvane...", none, none, QStringLiteral("Ctrl+F2"), false)
DESCRIPTOR(healthReport, "Generate Health Report...", none, none, none, false)
DESCRIPTOR(colorMapButton, "", "Toggle colormap", ":/greyColormap_Ico", none, true)
DESCRIPTOR(manualScale, "Manual Scale", "Toggle auto/manual scale", ":/scaleManual_Ico", none, true)
DESCRIPTOR(autoScaleScope, "Auto Scale Scope", "Toggle Cube/Image auto scale", ":/image_Ico", none, true)
DESCRIPTOR(scaleOnImage, "Scale based on Image", "Compute auto scale bounds based on the current displayed image", ":/image_Ico", none, true)
DESCRIPTOR(scaleOnCube, "Scale based on Cube", "Compute auto scale bounds based on all images in the cube", ":/cube_Ico", none, true)
DESCRIPTOR(dataProcessings, "Data Processings", "Data Processings library", ":/processings_Ico", none, false)
DESCRIPTOR(meanImage, "Mean Image", "Synthetize the mean image of the cube", none, none, false)
DESCRIPTOR(unaryOperators, "Unary Operators", "Operators such as opposite, inverse, square or absolute", none, none, false)
DESCRIPTOR(binaryOperators, "Binary Operators", "Operators such as add, subtract, multiply or divide", none, none, false)
DESCRIPTOR(normalization, "Normalization", "Perform a full normalization", none, none, false)
DESCRIPTOR(rectification, "Wavelength Rectification", "Rectify the cube", none, none, false)
DESCRIPTOR(registrationAuto, "Auto Detection", "Auto detect translation form contents", none, none, false)
DESCRIPTOR(registrationFromCube, "From Cube Parameters", "Registration from pre-characterized registration parameters", none, none, false)
DESCRIPTOR(changeUnits, "Change Units", "Change default units", none, none, false)
DESCRIPTOR(editMeta, "@Edit Meta Info", "Edit Meta Information", none, none, false)
DESCRIPTOR(duplicate, "Duplicate", "Duplicate the data with user-defined data type", none, none, false)
DESCRIPTOR(extractImage, "Extract Current Image", "Extract current image from the cube", none, none, false)
DESCRIPTOR(cropBinning, "Crop and Binning", "Apply crop and binning", none, none, false)
DESCRIPTOR(rotate90, QString::fromUtf8("Rotate 90\u00b0 clockwise"), "Rotate the data 90 degrees to the right", none, none, false)
DESCRIPTOR(rotate180, QString::fromUtf8("Rotate 180\u00b0"), "Turn the data upside-down", none, none, false)
DESCRIPTOR(rotate270, QString::fromUtf8("Rotate 90\u00b0 counter-clockwise"), "Rotate the data 90 degrees to the left", none, none, false)
DESCRIPTOR(flipH, "Flip Horizontally", "Flip data horizontally", none, none, false)
DESCRIPTOR(flipV, "Flip Vertically", "Flip data Vertically", none, none, false)
DESCRIPTOR(fitCurve, "Fit Curve", "Fit a function to a curve", none, none, false)
DESCRIPTOR(gaussianFilter, "Gaussian Filter", "Apply a Gaussian filter on the image(s)", none, none, false)
DESCRIPTOR(pseudoNormFilter, "Pseudo-Normalization Filter", "To do...", none, none, false)
DESCRIPTOR(removeDark, "Remove Dark", "Remove a Dark from the cube", none, none, false)
DESCRIPTOR(registration, "Registration", "Register the cube from pre-characterized parameters", none, none, false)
// clang-format on
}

#undef DESCRIPTOR
