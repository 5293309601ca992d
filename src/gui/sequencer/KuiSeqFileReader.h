#ifndef KUISEQFILEREADER_H
#define KUISEQFILEREADER_H

#include "gui/sequencer/variable/KuiSeqVar.h"

#include <QDomDocument>
#include <QDomElement>
#include <QList>
#include <QString>
#include <QXmlStreamReader>

#include <memory>

// Reads the text of a sequence file in one pass, never holding a document of the whole file
// (a file of tens of thousands of nodes made a document of millions of parts, hundreds of
// megabytes, built in seconds).
//
// The pass checks the text with the description files' bounds (at most
// KuiSeqFile::maxFileSize bytes, well-formed, no document type declaration or entity
// reference, elements at most KcDataConverter::maxDepth deep) and with the bounds of what this
// program writes into a sequence (KuiSeqFile::maxNodeParts parts in a node,
// KuiSeqFile::maxVariableParts in a variable, KuiSeqFile::maxOtherParts elsewhere, texts of at
// most KuiSeqFile::maxTextLength characters, tags and character references of at most
// KuiSeqFile::maxTagBytes bytes): a file that passes one is refused at the token
// that passes it, with the reason, before its parts are built. A byte bound alone let a file of
// tags without text ("<a/>x" repeated) make a part of every five bytes, tens of times the
// file's size in memory.
//
// The text must be UTF-8, as this program writes it: a file that says or shows another encoding
// (a byte order mark of UTF-16 or UTF-32, the NUL bytes those begin with, an XML declaration of
// another encoding) is not read, for the bounds on its bytes would not hold on what the reader
// decodes.
//
// It keeps the first "Version" child of the root, under a root of its own, and reads the
// "Variable" children of the first "Variables" one at a time as the pass reaches them. The
// "Node" children of the first "Nodes" are handed out one at a time as the pass reaches them,
// each as the element of a small document that holds it until the next one is read.
//
// Parts are built as the DOM parser builds them: whitespace-only text left out, adjacent text in
// one node, CDATA sections, comments and processing instructions kept, and a child found by its
// node name (a processing instruction's target counts as its name). Attributes, which no part of
// a sequence file has or reads, are left out.
class KuiSeqFileReader
{
public:
    explicit KuiSeqFileReader(const QByteArray& data);
    ~KuiSeqFileReader();

    // Reads on to the next "Node" child of the first "Nodes": true with that element and its
    // position among all the children of "Nodes" (comments and text count, as in a document);
    // false once the text has been read to its end (or refused).
    bool nextNode(QDomElement* element, int* index);
    // Reads on to the end of the text, handing out no more nodes.
    void finish();

    // What was read so far; final once nextNode returned false (or after finish).
    // The text is XML within the bounds, and its first node is the root element. A refusal is
    // logged, as the description reader logs it.
    bool isReadable() const { return m_ended && m_readable; }
    // An XML declaration, a comment or a processing instruction comes before the root element:
    // the text is then not readable, as the description reader does not read it either.
    bool beginsBeforeRoot() const { return m_beforeRoot; }
    // A root holding the first "Version" of the file's root, as far as the pass has read it.
    QDomElement head() const { return m_head.documentElement(); }
    bool hasVersion() const { return m_versionTaken; }
    // The root has a "Variables" (read whole once the first node is handed out).
    bool hasVariables() const { return m_variablesTaken; }
    // The variables read, in their order, up to the first that cannot be read or passes the
    // bound of the texts together.
    const QList<KuiSeqVar>& variables() const { return m_variables; }
    // The position among the children of "Variables" of the first variable that cannot be read
    // (logged when met), -1 when none.
    int variableFailure() const { return m_variableFailure; }
    // The characters the texts of all variables read hold together.
    qint64 variableTextLength() const { return m_variableText; }
    // Why the text was refused for passing one of the bounds of what a sequence holds (the
    // part and where it is, the bound), empty when it was not.
    QString refusal() const { return m_refusal; }
    // The root has a "Nodes", with that many "Node" children so far.
    bool hasNodes() const { return m_nodesTaken; }
    // The share of the text read so far, from 0 to 1.
    double fractionRead() const { return m_data.isEmpty() ? 1.0 : double(m_fed) / double(m_data.size()); }
    int nodeCount() const { return m_nodeCount; }

    // The characters the XML readers of this program have read so far, counted where they are
    // read, as the XML reader tells its place: each character of a file once, and those of a
    // comment, an instruction, a CDATA section or a document type declaration it had begun
    // again each time it met the end of the data given so far inside it (it then reads the
    // token again from its start). A pass that hands the reader each such token whole reads
    // each character once. Counted as each reader ends.
    static quint64 readerCharacters();

    KuiSeqFileReader(const KuiSeqFileReader&) = delete;
    KuiSeqFileReader& operator=(const KuiSeqFileReader&) = delete;

private:
    // The reading bounds at the token the reader stands on: false (logged) when refused.
    bool allowed(int depth) const;
    void refuseDocumentType() const;
    // The bounds on parts and texts at the token the reader stands on, which is a part of the
    // file when part; false (logged, m_refusal set) when refused.
    bool withinBounds(bool part);
    void refuse(const QString& reason);
    // A file that is not UTF-8: logged, and the text is not read.
    void refuseEncoding(const QString& reason);
    // Reads the variable just captured, then drops it; false (refused) when its name is longer
    // than a name can be.
    bool takeVariable(const QDomElement& element, int index);
    void end(bool readable);
    // Counts what the XML reader read up to the token it just handed out, or, when unfinished,
    // up to the end of the data it met inside a token (read again, for a token it reads again).
    void countRead(QXmlStreamReader::TokenType token, bool unfinished);
    // Adds what this reader read to readerCharacters().
    void publishRead();
    // Hands the reader the next piece of the bytes, ending where a token ends; false when all
    // were given, or when the piece holds a token beyond its bound (refused).
    bool feed();
    // Follows the markup of the bytes from m_scanned before the reader sees them, up to end or,
    // when toTokenEnd, up to the end of the token it is in: the offset where it stopped, or -1
    // when a token passes its bound (refused). The reader takes in a whole tag before it tells
    // its parts, and compares every attribute with every other, so that one tag of millions of
    // attributes held the window for hours; it takes in a whole comment, instruction or CDATA
    // section, and a whole text, before it tells them.
    int scan(int end, bool toTokenEnd);
    // The characters the reader makes of a byte of UTF-8 in the token or text being scanned.
    int scanCharacters(unsigned char byte);
    void refuseLongText(qint64 line);

    static constexpr int feedBytes = 64 * 1024;
    QByteArray m_data;
    int m_fed = 0;
    std::unique_ptr<QXmlStreamReader> m_reader;
    // For readerCharacters(): the XML reader's offset where its last token ended, what it had
    // read of the token it has not finished since, and what it read that is not yet counted.
    qint64 m_readerOffset = 0;
    qint64 m_unfinishedRead = 0;
    quint64 m_readerCharacters = 0;
    bool m_ended = false;
    bool m_readable = false;
    QDomDocument m_head;
    // Holds the node handed out last.
    QDomDocument m_nodeDocument;
    QDomElement m_headRoot;
    int m_depth = 0;
    bool m_rootSeen = false;
    bool m_beforeRoot = false;
    bool m_versionTaken = false;
    bool m_variablesTaken = false;
    bool m_nodesTaken = false;
    bool m_inNodes = false;
    int m_nodeCount = 0;
    int m_index = -1;
    bool m_lastWasText = false;
    bool m_skipNodes = false;
    // The Node or Variable element the reader is in: its depth (0 outside), its parts so far and
    // their bound.
    int m_partDepth = 0;
    qint64 m_parts = 0;
    qint64 m_partLimit = 0;
    bool m_partIsNode = false;
    int m_partLine = 0;
    // Parts outside every Node and Variable element.
    qint64 m_otherParts = 0;
    // Characters of the text run the reader is in (text next to text is one text).
    qint64 m_textRun = 0;
    // Characters of the texts in the Node or Variable element the reader is in.
    qint64 m_partText = 0;
    int m_variableCount = 0;
    QString m_refusal;
    enum class Scan {
        Text,
        Reference,
        Open,
        Bang,
        CommentOpen,
        Comment,
        CDataOpen,
        CData,
        Tag,
        DoubleQuoted,
        SingleQuoted,
        InstructionTarget,
        InstructionSpace,
        Instruction
    };
    Scan m_scan = Scan::Text;
    // The bytes scanned so far (handed to the reader, or to be).
    int m_scanned = 0;
    // Where the token being scanned begins, and its line.
    int m_tokenStart = 0;
    int m_tokenLine = 1;
    // The bytes of the tag or reference being scanned; the characters of the text, comment, instruction or
    // CDATA section being scanned, with the bytes of its content and the continuation bytes of
    // UTF-8 still due.
    qint64 m_tagBytes = 0;
    qint64 m_scanRun = 0;
    qint64 m_contentBytes = 0;
    int m_utf8Due = 0;
    int m_scanLine = 1;
    char m_scanPrevious[2] = {0, 0};
    // Variables: the one read last, the children of "Variables" counted as a document holds them.
    QDomDocument m_variableDocument;
    bool m_inVariables = false;
    int m_variableIndex = -1;
    bool m_variableLastWasText = false;
    QList<KuiSeqVar> m_variables;
    int m_variableFailure = -1;
    qint64 m_variableText = 0;
};

#endif // KUISEQFILEREADER_H
