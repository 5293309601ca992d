#ifndef ACTIONDESCRIPTOR_H
#define ACTIONDESCRIPTOR_H

#include <QKeySequence>
#include <QString>

class QAction;
class QObject;

// A command's constant description: its text, tool tip, icon, shortcut and whether it has an
// "All" variant (applied to every data window while Shift is held).
struct ActionDescriptor {
    ActionDescriptor(const QString& text, const QString& toolTip, const QString& iconPath,
                     const QKeySequence& shortcut, bool alsoForAll);
    ActionDescriptor(const QString& text, const QString& toolTip, const QString& iconPath,
                     const QString& shortcut, bool alsoForAll);

    QString text;
    QString toolTip;
    QString iconPath;
    QKeySequence shortcut;
    bool alsoForAll;

    // The status-bar text: the tool tip, " [shortcut]" when there is a shortcut, and for the
    // "All" variant " All: [Shift]" or " All: [Shift+shortcut]". Empty without a tool tip.
    QString statusTip() const;
};

// Makes the action of a descriptor, owned by parent.
QAction* makeAction(ActionDescriptor descriptor, QObject* parent);

// The descriptors of the main window's commands and of the sequencer's node menu, made on
// first use (after the application object exists) and kept for the whole process.
namespace KuiActions {
const ActionDescriptor& openFile();
const ActionDescriptor& save();
const ActionDescriptor& saveAs();
const ActionDescriptor& newGraph();
const ActionDescriptor& closeFile();
const ActionDescriptor& closeAllFiles();
const ActionDescriptor& exit();
const ActionDescriptor& openSequence();
const ActionDescriptor& saveSequence();
const ActionDescriptor& systemConnect();
const ActionDescriptor& systemDisconnect();
const ActionDescriptor& arrangement();
const ActionDescriptor& tileGrid();
const ActionDescriptor& tileVertical();
const ActionDescriptor& tileHorizontal();
const ActionDescriptor& cascade();
const ActionDescriptor& zoomIn();
const ActionDescriptor& zoomOut();
const ActionDescriptor& zoomNormal();
const ActionDescriptor& zoomFit();
const ActionDescriptor& zoomUser();
const ActionDescriptor& gray();
const ActionDescriptor& jet();
const ActionDescriptor& centralAxis();
const ActionDescriptor& grid();
const ActionDescriptor& viewInfoSettings();
const ActionDescriptor& restoreDefaultWorkspace();
const ActionDescriptor& about();
const ActionDescriptor& healthReport();
const ActionDescriptor& colorMapButton();
const ActionDescriptor& manualScale();
const ActionDescriptor& autoScaleScope();
const ActionDescriptor& scaleOnImage();
const ActionDescriptor& scaleOnCube();
const ActionDescriptor& dataProcessings();
const ActionDescriptor& meanImage();
const ActionDescriptor& unaryOperators();
const ActionDescriptor& binaryOperators();
const ActionDescriptor& normalization();
const ActionDescriptor& rectification();
const ActionDescriptor& registrationAuto();
const ActionDescriptor& registrationFromCube();
const ActionDescriptor& changeUnits();
const ActionDescriptor& editMeta();
const ActionDescriptor& duplicate();
const ActionDescriptor& extractImage();
const ActionDescriptor& cropBinning();
const ActionDescriptor& rotate90();
const ActionDescriptor& rotate180();
const ActionDescriptor& rotate270();
const ActionDescriptor& flipH();
const ActionDescriptor& flipV();
const ActionDescriptor& fitCurve();
const ActionDescriptor& gaussianFilter();
const ActionDescriptor& pseudoNormFilter();
const ActionDescriptor& removeDark();
const ActionDescriptor& registration();
}

#endif // ACTIONDESCRIPTOR_H
