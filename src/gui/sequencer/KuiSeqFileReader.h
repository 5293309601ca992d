#ifndef KUISEQFILEREADER_H
#define KUISEQFILEREADER_H

#include <QDomDocument>
#include <QDomElement>
#include <QString>
#include <QXmlStreamReader>

#include <memory>

// Reads the text of a sequence file in one pass, never holding a document of the whole file
// (a file of tens of thousands of nodes made a document of millions of parts, hundreds of
// megabytes, built in seconds).
//
// The pass checks the text with the description files' bounds (at most
// KuiSeqFile::maxFileSize bytes, well-formed, no document type declaration or entity
// reference, elements at most KcDataConverter::maxDepth deep) and keeps what the sequence file
// reads besides its nodes: the first "Version" and "Variables" children of the root, under a
// root of their own. The "Node" children of the first "Nodes" are handed out one at a time as
// the pass reaches them, each as the element of a small document that holds it until the next
// one is read.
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
    // A root holding the first "Version" and "Variables" of the file's root, as far as the pass
    // has read them.
    QDomElement head() const { return m_head.documentElement(); }
    bool hasVersion() const { return m_versionTaken; }
    bool hasVariables() const { return m_variablesTaken; }
    // The root has a "Nodes", with that many "Node" children so far.
    bool hasNodes() const { return m_nodesTaken; }
    // The share of the text read so far, from 0 to 1.
    double fractionRead() const { return m_data.isEmpty() ? 1.0 : double(m_fed) / double(m_data.size()); }
    int nodeCount() const { return m_nodeCount; }

    KuiSeqFileReader(const KuiSeqFileReader&) = delete;
    KuiSeqFileReader& operator=(const KuiSeqFileReader&) = delete;

private:
    // The reading bounds at the token the reader stands on: false (logged) when refused.
    bool allowed(int depth) const;
    void end(bool readable);
    // Hands the reader the next piece of the bytes; false when all were given.
    bool feed();

    static constexpr int feedBytes = 64 * 1024;
    QByteArray m_data;
    int m_fed = 0;
    std::unique_ptr<QXmlStreamReader> m_reader;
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
};

#endif // KUISEQFILEREADER_H
