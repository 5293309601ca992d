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
const QString seqReaderVariableTag = QStringLiteral("Variable");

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
    if (!scanTags(m_data.constData() + m_fed, piece)) {
        end(false);
        return false;
    }
    m_reader->addData(m_data.mid(m_fed, piece));
    m_fed += piece;
    return true;
}

KuiSeqFileReader::~KuiSeqFileReader() = default;

bool KuiSeqFileReader::scanTags(const char* bytes, int size)
{
    for (int i = 0; i < size; ++i) {
        const char c = bytes[i];
        if (c == '\n')
            ++m_scanLine;
        switch (m_scan) {
        case Scan::Text:
            if (c == '<')
                m_scan = Scan::Open;
            break;
        case Scan::Open:
            m_tagBytes = 2;
            m_scan = c == '!' ? Scan::Bang : c == '?' ? Scan::Instruction : c == '>' ? Scan::Text : Scan::Tag;
            break;
        case Scan::Bang:
            m_scan = c == '-' ? Scan::Comment : c == '[' ? Scan::CData : c == '>' ? Scan::Text : Scan::Tag;
            break;
        case Scan::Tag:
            if (c == '>')
                m_scan = Scan::Text;
            else if (c == '"' || c == '\'')
                m_scan = c == '"' ? Scan::DoubleQuoted : Scan::SingleQuoted;
            break;
        case Scan::DoubleQuoted:
        case Scan::SingleQuoted:
            if (c == (m_scan == Scan::DoubleQuoted ? '"' : '\''))
                m_scan = Scan::Tag;
            break;
        case Scan::Comment:
            if (c == '>' && m_scanPrevious[0] == '-' && m_scanPrevious[1] == '-')
                m_scan = Scan::Text;
            break;
        case Scan::CData:
            if (c == '>' && m_scanPrevious[0] == ']' && m_scanPrevious[1] == ']')
                m_scan = Scan::Text;
            break;
        case Scan::Instruction:
            if (c == '>' && m_scanPrevious[1] == '?')
                m_scan = Scan::Text;
            break;
        }
        m_scanPrevious[0] = m_scanPrevious[1];
        m_scanPrevious[1] = c;
        const bool inTag = m_scan == Scan::Tag || m_scan == Scan::DoubleQuoted || m_scan == Scan::SingleQuoted;
        if (inTag && ++m_tagBytes > KuiSeqFile::maxTagBytes) {
            refuse(QStringLiteral("a tag at line %1 is longer than %2 bytes, a tag of a sequence is at most %2 bytes")
                       .arg(m_scanLine)
                       .arg(KuiSeqFile::maxTagBytes));
            return false;
        }
    }
    return true;
}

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

bool KuiSeqFileReader::withinBounds(bool part)
{
    const QXmlStreamReader::TokenType token = m_reader->tokenType();
    // A text next to text is one text of the part; the reader may hand it out in pieces.
    if (token == QXmlStreamReader::Characters && !m_reader->isCDATA()) {
        if (!m_reader->isWhitespace() || m_textRun > 0)
            m_textRun += m_reader->text().size();
    } else if (token == QXmlStreamReader::Characters || token == QXmlStreamReader::Comment) {
        m_textRun = m_reader->text().size();
    } else if (token == QXmlStreamReader::ProcessingInstruction) {
        m_textRun = m_reader->processingInstructionData().size();
    } else {
        m_textRun = 0;
    }
    if (m_textRun > KuiSeqFile::maxTextLength) {
        refuse(QStringLiteral("a text at line %1 holds more than %2 characters, a text of a sequence holds at most %2 "
                              "characters")
                   .arg(m_reader->lineNumber())
                   .arg(KuiSeqFile::maxTextLength));
        return false;
    }
    if (!part)
        return true;
    if (m_partDepth > 0) {
        if (++m_parts <= m_partLimit)
            return true;
        if (m_partIsNode) {
            refuse(QStringLiteral("the node of index %1 (line %2) holds more than %3 parts (elements, texts and "
                                  "comments), a node holds at most %3")
                       .arg(m_index)
                       .arg(m_partLine)
                       .arg(m_partLimit));
        } else {
            refuse(QStringLiteral("the variable of index %1 (line %2) holds more than %3 parts (elements, texts and "
                                  "comments), a variable holds at most %3")
                       .arg(m_variableIndex)
                       .arg(m_partLine)
                       .arg(m_partLimit));
        }
        return false;
    }
    if (++m_otherParts <= KuiSeqFile::maxOtherParts)
        return true;
    refuse(QStringLiteral("it holds more than %1 parts (elements, texts and comments) outside its nodes and "
                          "variables (line %2), a sequence holds at most %1 there")
               .arg(KuiSeqFile::maxOtherParts)
               .arg(m_reader->lineNumber()));
    return false;
}

void KuiSeqFileReader::refuse(const QString& reason)
{
    m_refusal = reason;
    KLOG_FAILURE(QStringLiteral("Failure to load data: %1(L:%2 C:%3")
                     .arg(reason)
                     .arg(m_reader->lineNumber())
                     .arg(m_reader->columnNumber()));
}

void KuiSeqFileReader::takeVariable(const QDomElement& element, int index)
{
    if (m_variableFailure >= 0)
        return;
    KuiSeqVar variable;
    if (KuiSeqVar::unserialize(element, variable) != 0) {
        m_variableFailure = index;
        return;
    }
    // Past the bound of the texts together the file is refused; the total is still counted, to
    // be told, but no more texts are kept.
    m_variableText += variable.getText().size();
    if (m_variableText <= KuiSeqVar::maxTotalTextLength)
        m_variables.append(variable);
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
    // Builds the Version, a Variable or a Node; none is open when this returns.
    SeqReaderCapture capture;
    enum class Captured { Head, Variable, Node } captured = Captured::Head;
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
        const bool isElement = token == QXmlStreamReader::StartElement;
        const bool isInstruction = token == QXmlStreamReader::ProcessingInstruction;
        // What a document would hold: whitespace-only text is none.
        const bool part = isElement || isInstruction || token == QXmlStreamReader::Comment
                          || (token == QXmlStreamReader::Characters
                              && (m_reader->isCDATA() || !m_reader->isWhitespace()));
        if (m_partDepth > 0) {
            // Inside a Node or a Variable: counted against its bound, built when captured.
            if (!withinBounds(part)) {
                end(false);
                return false;
            }
            if (capture.isActive())
                capture.add(*m_reader);
            if (token != QXmlStreamReader::EndElement)
                continue;
            const bool closes = m_depth == m_partDepth;
            --m_depth;
            if (!closes)
                continue;
            m_partDepth = 0;
            const Captured ended = captured;
            captured = Captured::Head;
            if (ended == Captured::Variable) {
                const QDomElement variable = m_variableDocument.documentElement();
                takeVariable(variable, m_variableIndex);
                m_variableDocument.removeChild(variable);
            } else if (ended == Captured::Node) {
                *element = m_nodeDocument.documentElement();
                *index = m_index;
                return true;
            }
            continue;
        }
        if (capture.isActive()) {
            // The Version.
            if (!withinBounds(part)) {
                end(false);
                return false;
            }
            capture.add(*m_reader);
            if (token == QXmlStreamReader::EndElement)
                --m_depth;
            continue;
        }
        if (token == QXmlStreamReader::StartDocument) {
            m_beforeRoot = m_beforeRoot || !m_reader->documentVersion().isEmpty();
            continue;
        }
        if (token == QXmlStreamReader::EndElement) {
            if ((m_inNodes || m_inVariables) && m_depth == 2)
                m_inNodes = m_inVariables = false;
            --m_depth;
            continue;
        }
        // A Node of the nodes or a Variable of the variables starts the part it bounds.
        const int level = isElement ? m_depth - 1 : m_depth;
        const bool named = (isElement || isInstruction) && level == 2
                           && ((m_inNodes && seqReaderName(*m_reader) == seqReaderNodeTag)
                               || (m_inVariables && seqReaderName(*m_reader) == seqReaderVariableTag));
        if (named && isElement) {
            m_partDepth = m_depth;
            m_parts = 0;
            m_partIsNode = m_inNodes;
            m_partLimit = m_partIsNode ? KuiSeqFile::maxNodeParts : KuiSeqFile::maxVariableParts;
            m_partLine = int(m_reader->lineNumber());
        }
        if (!withinBounds(part)) {
            end(false);
            return false;
        }
        if (isElement && m_depth == 1) {
            m_rootSeen = true;
            continue;
        }
        if (isInstruction || token == QXmlStreamReader::Comment)
            m_beforeRoot = m_beforeRoot || !m_rootSeen;
        // A child of the root is found by its name, the first of that name only.
        if (level == 1 && (isElement || isInstruction)) {
            const QStringRef name = seqReaderName(*m_reader);
            if (name == seqReaderVersionTag && !m_versionTaken) {
                m_versionTaken = true;
                capture.begin(&m_head, m_headRoot, *m_reader);
                captured = Captured::Head;
            } else if (name == seqReaderVariablesTag && !m_variablesTaken) {
                m_variablesTaken = true;
                m_inVariables = isElement; // a processing instruction of that name holds no variable
            } else if (name == seqReaderNodesTag && !m_nodesTaken) {
                m_nodesTaken = true;
                m_inNodes = isElement; // a processing instruction of that name holds no node
            }
            continue;
        }
        if (!(m_inNodes || m_inVariables) || level != 2 || !part)
            continue;
        // A child of "Nodes" or "Variables", counted as a document holds it: text next to text
        // is the same child.
        const bool text = token == QXmlStreamReader::Characters && !m_reader->isCDATA();
        if (m_inVariables) {
            if (!text || !m_variableLastWasText)
                ++m_variableIndex;
            m_variableLastWasText = text;
            if (!named)
                continue;
            if (isInstruction) {
                // Named "Variable" but no element: read as a variable without its parts.
                takeVariable(QDomElement(), m_variableIndex);
                continue;
            }
            capture.begin(&m_variableDocument, QDomNode(), *m_reader);
            captured = Captured::Variable;
            continue;
        }
        if (!text || !m_lastWasText)
            ++m_index;
        m_lastWasText = text;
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
        captured = Captured::Node;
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
