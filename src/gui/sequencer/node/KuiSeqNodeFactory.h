#ifndef KUISEQNODEFACTORY_H
#define KUISEQNODEFACTORY_H

#include "system/proxy/KNodeType.h"

#include <QDomElement>
#include <QString>

#include <functional>

class IKuiSequencer;
class KcOperation;
class KuiSeqNode;
class QWidget;

// Edits a node in place of the node edit dialog; true when the user accepted.
using KuiSeqNodeEditHandler = std::function<bool(KuiSeqNode*, QWidget*)>;

// The table of node kinds: for every t_NodeType its type string in sequence files, whether it
// works with a system component, and the constructor of its class. A kind whose class this
// program does not build yet has no constructor: creating it is refused with a logged message,
// and a sequence file naming it cannot be read. Adding a kind is one line in the table.
class KuiSeqNodeFactory
{
public:
    static KuiSeqNode* createNode(IKuiSequencer* sequencer, t_NodeType type);
    static KuiSeqNode* createSystemNode(IKuiSequencer* sequencer, t_NodeType type, const QString& componentName);
    static KuiSeqNode* createSystemSetupNode(IKuiSequencer* sequencer, const QString& componentName,
                                             const KcOperation& operation);
    static KuiSeqNode* createFromXml(IKuiSequencer* sequencer, const QDomElement& element);

    static QString typeToString(t_NodeType type);
    static t_NodeType stringToType(const QString& text, bool* ok = nullptr);
    // True for the kinds that work with one component of a connected system.
    static bool isSystemBound(t_NodeType type);
    // True when this program builds the kind.
    static bool isAvailable(t_NodeType type);

    // An editor used in place of the node edit dialog (tests); empty: the dialog.
    static void setEditHandler(KuiSeqNodeEditHandler handler);
    static KuiSeqNodeEditHandler editHandler();
};

#endif // KUISEQNODEFACTORY_H
