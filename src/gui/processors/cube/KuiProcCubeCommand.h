#ifndef KUIPROCCUBECOMMAND_H
#define KUIPROCCUBECOMMAND_H

#include "gui/processors/KuiProcessor.h"

class KuiMdiChildCube;

// The first steps shared by the commands that work on the cube of a cube window.
class KuiProcCubeCommand : public KuiProcessor
{
    Q_OBJECT
public:
    using KuiProcessor::KuiProcessor;

protected:
    // Remembers the node, finds the window to work on (the one set, else the active one) and
    // takes its cube, then locks the window for the length of the command. When the window is
    // missing or not a cube window, holds no cube, or (refuseEmpty) a cube without planes, the
    // command ends with -1 and null is returned.
    KuiMdiChildCube* takeSourceCube(KuiSeqNode* node, KcCubeCPtr& cube, bool refuseEmpty = false);
    // takeSourceCube, then the output pixel type: the cube's own, unless the standard prompt
    // titled title is shown (always when askForNode, else only without a node) and another
    // type chosen. A cancelled prompt ends the command with -1000. False when it has ended.
    bool takeSourceAndOutputType(KuiSeqNode* node, const QString& title, bool askForNode, KcCubeCPtr& cube,
                                 int& outputType);
};

#endif // KUIPROCCUBECOMMAND_H
