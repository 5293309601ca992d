#include "KuiSeqFileReader.h"

#include "KuiSeqFile.h"
#include "util/KLog.h"
#include "description/KcDataConverter.h"

#include <QList>

namespace {
const QString seqReaderVersionTag = QStringLiteral("Version");
const QString seqReaderVariablesTag = QStringLiteral("Variables");
const QString seqReaderNodesTag = QStringLiteral("Nodes");
const QString seqReaderNodeTag = QStringLiteral("Node");

// A text of the reader's own: a reference that covers the reader's whole buffer would otherwise
// share it, and each part kept would hold the buffer's allocation and make the reader allocate
// a new one at its next token.
QString seqReaderCopy(const QStringRef& text)
{
    return QString(text.unicode(), text.size());
}

// Builds under a parent, from the tokens of a reader, what the DOM parser builds from them,
// from a start element to its end.
class SeqReaderCapture
{
public:
    // Starts with the start element the reader stands on, under parent or, for a null parent,
    // as the document's element. The document is made by its first element: it stays the
    // caller's.
    void begin(QDomDocument* document, QDomNode parent, const QXmlStreamReader& reader)
    {
        m_document = document;
        m_open = {parent};
        add(reader);
    }

    // Until the first element has ended.
    bool isActive() const { return m_open.size() > 1; }

    // Adds the token the reader stands on.
    void add(const QXmlStreamReader& reader)
    {
        QDomNode& parent = m_open.last();
        switch (reader.tokenType()) {
        case QXmlStreamReader::StartElement: {
            QDomElement element = m_document->createElement(seqReaderCopy(reader.qualifiedName()));
            if (parent.isNull())
                m_document->appendChild(element);
            else
                parent.appendChild(element);
            m_open.append(element);
            break;
        }
        case QXmlStreamReader::EndElement:
            m_open.removeLast();
            break;
        case QXmlStreamReader::Characters:
            if (reader.isCDATA()) {
                parent.appendChild(m_document->createCDATASection(seqReaderCopy(reader.text())));
            } else if (!reader.isWhitespace()) {
                QDomNode last = parent.lastChild();
                if (last.nodeType() == QDomNode::TextNode)
                    last.toText().appendData(seqReaderCopy(reader.text()));
                else
                    parent.appendChild(m_document->createTextNode(seqReaderCopy(reader.text())));
            }
            break;
        case QXmlStreamReader::Comment:
            parent.appendChild(m_document->createComment(seqReaderCopy(reader.text())));
            break;
        case QXmlStreamReader::ProcessingInstruction:
            parent.appendChild(m_document->createProcessingInstruction(seqReaderCopy(reader.processingInstructionTarget()),
                                                                      seqReaderCopy(reader.processingInstructionData())));
            break;
        default:
            break;
        }
    }

private:
    QDomDocument* m_document = nullptr;
    QList<QDomNode> m_open;
};

// The name a child is found by: an element's name, a processing instruction's target.
QStringRef seqReaderName(const QXmlStreamReader& reader)
{
    return reader.tokenType() == QXmlStreamReader::ProcessingInstruction ? reader.processingInstructionTarget()
                                                                          : reader.qualifiedName();
}
} // namespace

KuiSeqFileReader::KuiSeqFileReader(const QByteArray& data)
{
    m_headRoot = m_head.createElement(QStringLiteral("Sequence"));
    m_head.appendChild(m_headRoot);
    if (data.isEmpty()) {
        end(false);
        return;
    }
    if (data.size() > KuiSeqFile::maxFileSize) {
        KLOG_FAILURE(QStringLiteral("Failure to load data: more than %1 bytes").arg(KuiSeqFile::maxFileSize));
        end(false);
        return;
    }
    // The reader decodes the bytes itself (UTF-8 unless they say otherwise), a piece at a time:
    // given the whole file at once, it decodes all of it into one text first.
    m_data = data;
    m_reader = std::make_unique<QXmlStreamReader>();
    m_reader->setNamespaceProcessing(false);
    feed();
}

bool KuiSeqFileReader::feed()
{
    if (m_fed >= m_data.size())
        return false;
    const int piece = qMin(feedBytes, m_data.size() - m_fed);
    m_reader->addData(m_data.mid(m_fed, piece));
    m_fed += piece;
    return true;
}

KuiSeqFileReader::~KuiSeqFileReader() = default;

void KuiSeqFileReader::end(bool readable)
{
    m_ended = true;
    m_readable = readable && m_rootSeen && !m_beforeRoot;
}

bool KuiSeqFileReader::allowed(int depth) const
{
    switch (m_reader->tokenType()) {
    case QXmlStreamReader::DTD:
        KLOG_FAILURE(QStringLiteral("Failure to load data: document type declarations are not accepted(L:%1 C:%2")
                         .arg(m_reader->lineNumber())
                         .arg(m_reader->columnNumber()));
        return false;
    case QXmlStreamReader::EntityReference:
        KLOG_FAILURE(QStringLiteral("Failure to load data: entity references are not accepted(L:%1 C:%2")
                         .arg(m_reader->lineNumber())
                         .arg(m_reader->columnNumber()));
        return false;
    case QXmlStreamReader::StartElement:
        if (depth <= KcDataConverter::maxDepth)
            return true;
        KLOG_FAILURE(QStringLiteral("Failure to load data: elements nested deeper than %1 levels(L:%2 C:%3")
                         .arg(KcDataConverter::maxDepth)
                         .arg(m_reader->lineNumber())
                         .arg(m_reader->columnNumber()));
        return false;
    default:
        return true;
    }
}

void KuiSeqFileReader::finish()
{
    m_skipNodes = true;
    QDomElement element;
    int index = -1;
    while (nextNode(&element, &index)) {
    }
}

bool KuiSeqFileReader::nextNode(QDomElement* element, int* index)
{
    SeqReaderCapture capture;
    bool capturingNode = false;
    while (!m_ended && m_reader) {
        const QXmlStreamReader::TokenType token = m_reader->readNext();
        if (token == QXmlStreamReader::Invalid && m_reader->error() == QXmlStreamReader::PrematureEndOfDocumentError
            && feed())
            continue;
        if (m_reader->atEnd())
            break;
        if (token == QXmlStreamReader::StartElement)
            ++m_depth;
        if (!allowed(m_depth)) {
            end(false);
            return false;
        }
        if (capture.isActive()) {
            capture.add(*m_reader);
            if (token == QXmlStreamReader::EndElement) {
                --m_depth;
                if (capturingNode && !capture.isActive()) {
                    *element = m_nodeDocument.documentElement();
                    *index = m_index;
                    return true;
                }
            }
            continue;
        }
        if (token == QXmlStreamReader::StartDocument) {
            m_beforeRoot = m_beforeRoot || !m_reader->documentVersion().isEmpty();
            continue;
        }
        if (token == QXmlStreamReader::EndElement) {
            if (m_inNodes && m_depth == 2)
                m_inNodes = false;
            --m_depth;
            continue;
        }
        const bool isElement = token == QXmlStreamReader::StartElement;
        const bool isInstruction = token == QXmlStreamReader::ProcessingInstruction;
        if (isElement && m_depth == 1) {
            m_rootSeen = true;
            continue;
        }
        if (isInstruction || token == QXmlStreamReader::Comment)
            m_beforeRoot = m_beforeRoot || !m_rootSeen;
        // A child of the root is found by its name, the first of that name only.
        const int level = isElement ? m_depth - 1 : m_depth;
        if (level == 1 && (isElement || isInstruction)) {
            const QStringRef name = seqReaderName(*m_reader);
            if (name == seqReaderVersionTag && !m_versionTaken) {
                m_versionTaken = true;
                capture.begin(&m_head, m_headRoot, *m_reader);
            } else if (name == seqReaderVariablesTag && !m_variablesTaken) {
                m_variablesTaken = true;
                capture.begin(&m_head, m_headRoot, *m_reader);
            } else if (name == seqReaderNodesTag && !m_nodesTaken) {
                m_nodesTaken = true;
                m_inNodes = isElement; // a processing instruction of that name holds no node
            }
            continue;
        }
        if (!m_inNodes || level != 2)
            continue;
        // A child of "Nodes", counted as a document holds it: whitespace-only text is none, and
        // text next to text is the same child.
        const bool text = token == QXmlStreamReader::Characters && !m_reader->isCDATA();
        if (text && m_reader->isWhitespace())
            continue;
        if (isElement || isInstruction || token == QXmlStreamReader::Comment
            || token == QXmlStreamReader::Characters) {
            if (!text || !m_lastWasText)
                ++m_index;
            m_lastWasText = text;
        }
        const bool named = (isElement || isInstruction) && seqReaderName(*m_reader) == seqReaderNodeTag;
        if (!named)
            continue;
        ++m_nodeCount;
        if (m_skipNodes)
            continue;
        if (isInstruction) {
            // Named "Node" but no element: handed out as a null element, which no node reads.
            *element = QDomElement();
            *index = m_index;
            return true;
        }
        // One document serves every node: the element handed out before has been dropped.
        const QDomElement previous = m_nodeDocument.documentElement();
        if (!previous.isNull())
            m_nodeDocument.removeChild(previous);
        capture.begin(&m_nodeDocument, QDomNode(), *m_reader);
        capturingNode = true;
    }
    if (!m_ended) {
        if (m_reader->hasError())
            KLOG_FAILURE(QStringLiteral("Failure to load data: %1(L:%2 C:%3")
                             .arg(m_reader->errorString())
                             .arg(m_reader->lineNumber())
                             .arg(m_reader->columnNumber()));
        end(!m_reader->hasError());
    }
    return false;
}
