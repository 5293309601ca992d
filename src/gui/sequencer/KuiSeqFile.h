#ifndef KUISEQFILE_H
#define KUISEQFILE_H

#include "gui/sequencer/variable/KuiSeqVar.h"
#include "util/KError.h"

#include <QByteArray>
#include <QDomElement>
#include <QDomNodeList>
#include <QList>
#include <QString>

class IKuiSequencer;
class KuiSeqNode;

// The sequence file (".seq"): an XML document, UTF-8, indented by one blank, with the root
// "Sequence" holding "Version", "Variables" (one "Variable" each) and "Nodes" (one "Node"
// each, opened by the comment "Node Index: <i> "). Every value is element text; For and End
// For pair by their order, as nested brackets.
//
// "Version" is the format's number: a file without it is of the first format; a file of a
// later format than this program knows is refused rather than half read.
//
// The sequence editor builds on these: it serialises its variables and the model's nodes, and
// reads a file into new lists, which it then puts in place (connecting the Variable Edition
// nodes' sigChangeVariableValue to its own variable update).
class KuiSeqFile
{
public:
    static constexpr int formatVersion = 1;

    // The document of a sequence. Always 0.
    static KError serialize(const QList<KuiSeqVar>& variables, const QList<KuiSeqNode*>& nodes, QByteArray& out);
    // Reads a document into the two lists (emptied first; on failure both end empty and every
    // node read is deleted). The nodes belong to the caller. 0; -2 no "Variables" (also input
    // that is not XML within the reading bounds, or a root that is not the first node); -5 a
    // variable cannot be read; -3 no "Nodes"; -4 a node cannot be read or the loops do not
    // pair; -6 a file of a later format.
    static KError unserialize(IKuiSequencer* sequencer, const QByteArray& data, QList<KuiSeqVar>& variables,
                              QList<KuiSeqNode*>& nodes);

    static void writeVariables(QDomElement parent, const QList<KuiSeqVar>& variables);
    static void writeNodes(QDomElement parent, const QList<KuiSeqNode*>& nodes);
    static KError readVariables(const QDomNodeList& rootChildren, QList<KuiSeqVar>& variables);
    static KError readNodes(IKuiSequencer* sequencer, const QDomNodeList& rootChildren, QList<KuiSeqNode*>& nodes);

    // Writes the bytes to the file through the safe writer: the old file stays as it was
    // unless the whole new one was written. 0, or -1 (logged; *error gets the reason).
    static KError writeFile(const QString& path, const QByteArray& data, QString* error = nullptr);
    // Reads a file of at most the reading bound. 0, or -1 (logged; *error gets the reason).
    static KError readFile(const QString& path, QByteArray& data, QString* error = nullptr);
};

#endif // KUISEQFILE_H
