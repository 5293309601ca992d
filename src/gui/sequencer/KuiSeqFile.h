#ifndef KUISEQFILE_H
#define KUISEQFILE_H

#include "gui/sequencer/variable/KuiSeqVar.h"
#include "util/KError.h"

#include <functional>

#include <QByteArray>
#include <QDomElement>
#include <QDomNodeList>
#include <QList>
#include <QString>

class IKuiSequencer;
class KuiSeqFileReader;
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
    // Most nodes a sequence file may hold. A file of more is refused before any node is made:
    // far beyond any sequence a lab writes, it would only hold the window while it is read and
    // drawn.
    static constexpr int maxNodeCount = 100000;
    // Most bytes a node of any kind takes in the file as this program writes it, with room for
    // the names, paths and texts a user types into its entries (the largest kind takes about
    // 4,875 bytes with its defaults).
    static constexpr qint64 maxNodeBytes = 6144;
    // Most bytes the variables take: their texts together, at three bytes a character.
    static constexpr qint64 maxVariableBytes = 3 * KuiSeqVar::maxTotalTextLength;
    // Most bytes of a sequence file: whatever sequence this program can write opens again, and
    // a file can still not make it allocate without limit.
    static constexpr qint64 maxFileSize = maxNodeCount * maxNodeBytes + maxVariableBytes;
    // readFile's code for a file larger than maxFileSize.
    static constexpr KError tooLargeFile = -8;
    // What one part of a file may hold, from what this program writes into it: a file that
    // passes one is refused where it does, before the parts are built (a file of tags without
    // text built a part for every few bytes, tens of times its size in memory). The elements,
    // texts, comments and instructions of one "Node" (the Arithmetic node writes the most, 233),
    // of one "Variable" (7), and of the rest of the file (5), with room for what a
    // user adds by hand; and the characters of one text, with room beside the longest a
    // variable holds for what a user types into an entry.
    static constexpr qint64 maxNodeParts = 2048;
    static constexpr qint64 maxVariableParts = 64;
    static constexpr qint64 maxOtherParts = 1024;
    static constexpr qint64 maxTextLength = 2 * qint64(KuiSeqVar::maxTextLength);
    // The characters of all the texts of one "Node": room for the longest text and as much again
    // (one node of thousands of texts, each within the bound, held the window for a minute). A
    // "Variable" holds at most maxTextLength together: its value and its name.
    static constexpr qint64 maxNodeTextLength = 2 * maxTextLength;
    // Most variables a sequence file may hold: as many as its nodes (millions of them took
    // gigabytes and a minute to open).
    static constexpr int maxVariableCount = maxNodeCount;
    // The longest name of a variable: the most the name field of the variable dialog takes.
    static constexpr int maxVariableNameLength = 32767;
    // The bytes of one tag, from its "<" to its ">": this program writes no attribute, and no
    // tag name of more than a few dozen characters.
    static constexpr qint64 maxTagBytes = 1024;
    // unserialize's code for a file that passes one of these bounds, or holds more variables or
    // a longer name than those above.
    static constexpr KError tooLargePart = -9;

    // The document of a sequence. Always 0. The text is made a node at a time, never as a
    // document of the whole sequence (60,000 nodes made a document of millions of parts);
    // progress, when given, gets the share of the nodes written (0 to 1) every few dozen
    // nodes, and may let events through as long as the variables and nodes stay as they are.
    static KError serialize(const QList<KuiSeqVar>& variables, const QList<KuiSeqNode*>& nodes, QByteArray& out,
                            const std::function<void(double fraction)>& progress);
    static KError serialize(const QList<KuiSeqVar>& variables, const QList<KuiSeqNode*>& nodes, QByteArray& out);
    // Reads a document into the two lists (emptied first; on failure both end empty and every
    // node read is deleted). The nodes belong to the caller. 0; -2 no "Variables" (also input
    // that is not XML within the reading bounds, text that is not UTF-8, or a root that is not
    // the first node); -5 a variable cannot be read, or the texts of all together pass
    // KuiSeqVar::maxTotalTextLength; -3 no "Nodes"; -4 a node cannot be read or the loops do
    // not pair; -6 a file of a later format; -7 more than maxNodeCount nodes; tooLargePart a
    // part beyond the bounds above, more than maxVariableCount variables or a name longer than
    // maxVariableNameLength (*refusal, when given, gets which and where, and the bound).
    // progress, when given, gets the share of the text read (0 to 1, never less than the last)
    // every few hundred nodes; it may let events through, and must then leave the sequencer as
    // it is.
    using Progress = std::function<void(double fraction)>;
    static KError unserialize(IKuiSequencer* sequencer, const QByteArray& data, QList<KuiSeqVar>& variables,
                              QList<KuiSeqNode*>& nodes, const Progress& progress = Progress(),
                              QString* refusal = nullptr);

    static void writeVariables(QDomElement parent, const QList<KuiSeqVar>& variables);
    static void writeNodes(QDomElement parent, const QList<KuiSeqNode*>& nodes);
    static KError readVariables(const QDomNodeList& rootChildren, QList<KuiSeqVar>& variables);

    // Writes the bytes to the file through the safe writer: the old file stays as it was
    // unless the whole new one was written. 0, or -1 (logged; *error gets the reason).
    static KError writeFile(const QString& path, const QByteArray& data, QString* error = nullptr);
    // Reads a file of at most maxFileSize bytes. 0, -1 unreadable or tooLargeFile (logged;
    // *error gets the reason, which for a file too large names its size and the bound).
    static KError readFile(const QString& path, QByteArray& data, QString* error = nullptr);

private:
    // What was read of the version and the variables before the first node.
    struct SeqFileHead {
        bool checked = false;
        bool versionChecked = false;
        KError result = 0;
    };

    // The version of the root's "Version" (none: 0): -6 when it is no version or a later one.
    static KError readVersion(const QDomElement& root);
    // The version, then the variables, as the reader has read them.
    static KError readHead(const KuiSeqFileReader& reader, QList<KuiSeqVar>& variables);
    // The variables the reader has read: 0, -2 none, -5 one cannot be read or too much text.
    static KError takeVariables(const KuiSeqFileReader& reader, QList<KuiSeqVar>& variables);
    static KError noVariables();
    // A text the reader could not read (-2): one that is a sequence but for what precedes its
    // root is told so, any other has no "Variables" to read.
    static KError unreadable(const KuiSeqFileReader& reader);
    static KError tooMuchVariableText(qint64 total, QList<KuiSeqVar>& variables);
    // Makes the nodes as the reader hands them out: 0, or -4 after logging a node that cannot
    // be read or an End For without its For (no node left then). *unclosed gets the position
    // of the first For left open, -1 for none. The version and the variables, when the reader
    // has passed them at the first node, are read there into *head and *variables.
    static KError readNodes(IKuiSequencer* sequencer, KuiSeqFileReader& reader, QList<KuiSeqNode*>& nodes,
                            SeqFileHead* head, QList<KuiSeqVar>* variables, int* unclosed,
                            const Progress& progress);
};

#endif // KUISEQFILE_H
