#include "KuiSeqFileReader.h"

#include "KuiSeqFile.h"
#include "util/KLog.h"
#include "description/KcDataConverter.h"

#include <QList>
#include <QRegularExpression>
#include <QTextCodec>

#include <atomic>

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

std::atomic<quint64> seqReaderCharacters{0};

// Why the reader would not decode the bytes as UTF-8 (the encoding named), empty when it would.
QString seqReaderDeclaredFault(const QString& encoding)
{
    if (encoding.isEmpty())
        return QString();
    constexpr int utf8Mib = 106; // UTF-8's number in the IANA list of character sets
    const QTextCodec* codec = QTextCodec::codecForName(encoding.toLatin1());
    if (codec != nullptr && codec->mibEnum() == utf8Mib)
        return QString();
    return QStringLiteral("its XML declaration names the encoding \"%1\"").arg(encoding);
}

// Why the bytes are not UTF-8 as the reader takes them, empty when they are: the reader reads
// UTF-16 or UTF-32 where the text begins with their byte order mark or with the NUL bytes of a
// "<" in them, and the encoding an XML declaration names.
QString seqReaderEncodingFault(const QByteArray& data)
{
    const auto begins = [&data](const char* bytes, int size) { return data.startsWith(QByteArray(bytes, size)); };
    if (begins("\xff\xfe\x00\x00", 4) || begins("\x00\x00\xfe\xff", 4))
        return QStringLiteral("it begins with a UTF-32 byte order mark");
    if (begins("\xff\xfe", 2) || begins("\xfe\xff", 2))
        return QStringLiteral("it begins with a UTF-16 byte order mark");
    if (data.left(4).contains('\0'))
        return QStringLiteral("it begins with NUL bytes, as a text in UTF-16 or UTF-32 does");
    // The declaration is looked for where a tag would end; the reader's own account of it, when
    // it comes, is checked too.
    static const QRegularExpression declaration(
        QStringLiteral("^(?:\u00ef\u00bb\u00bf)?<\\?xml\\s[^>]*?\\bencoding\\s*=\\s*(?:\"([^\"]*)\"|'([^']*)')"));
    const int head = int(qMin<qint64>(data.size(), KuiSeqFile::maxTagBytes));
    const QRegularExpressionMatch match = declaration.match(QString::fromLatin1(data.constData(), head));
    return match.hasMatch() ? seqReaderDeclaredFault(match.captured(1) + match.captured(2)) : QString();
}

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
    const QString encoding = seqReaderEncodingFault(data);
    if (!encoding.isEmpty()) {
        refuseEncoding(encoding);
        end(false);
        return;
    }
    // The reader decodes the bytes itself, a piece at a time: given the whole file at once, it
    // decodes all of it into one text first.
    m_data = data;
    m_reader = std::make_unique<QXmlStreamReader>();
    m_reader->setNamespaceProcessing(false);
    feed();
}

quint64 KuiSeqFileReader::readerCharacters()
{
    return seqReaderCharacters.load(std::memory_order_relaxed);
}

void KuiSeqFileReader::countRead(QXmlStreamReader::TokenType token, bool unfinished)
{
    // The reader's offset is that of the characters it has taken from its buffer: where the
    // token it handed out ends, or, when it met the end of the data given so far, the end of
    // that data, with the token it had begun put back. It reads a comment, an instruction, a
    // CDATA section or a document type declaration again from its start when it is given more
    // (a text, whitespace or a tag, its names and values, it keeps and goes on with), so that
    // what it had read of one is counted again once the token turns out to be one of those.
    const qint64 offset = m_reader->characterOffset();
    if (unfinished) {
        m_unfinishedRead += offset - m_readerOffset;
        return;
    }
    const bool readAgain = token == QXmlStreamReader::Comment || token == QXmlStreamReader::ProcessingInstruction
                           || token == QXmlStreamReader::DTD
                           || (token == QXmlStreamReader::Characters && m_reader->isCDATA());
    m_readerCharacters += quint64(offset - m_readerOffset) + (readAgain ? quint64(m_unfinishedRead) : 0);
    m_unfinishedRead = 0;
    m_readerOffset = offset;
}

void KuiSeqFileReader::publishRead()
{
    // A token left unfinished at the end was read once.
    if (m_reader) {
        const qint64 offset = m_reader->characterOffset();
        m_readerCharacters += quint64(offset - m_readerOffset);
        m_readerOffset = offset;
        m_unfinishedRead = 0;
    }
    seqReaderCharacters.fetch_add(m_readerCharacters, std::memory_order_relaxed);
    m_readerCharacters = 0;
}

bool KuiSeqFileReader::feed()
{
    if (m_fed >= m_data.size())
        return false;
    // The reader reads a tag, a comment, an instruction or a CDATA section that it has begun
    // again from its start each time it is given more of it (a comment of 32 MiB given 64 KiB
    // at a time took 35 s): a piece ends where such a token ends, which is at most the bound of
    // a tag or a text beyond the piece.
    int end = scan(qMin(m_data.size(), m_fed + feedBytes), false);
    if (end >= 0 && m_scan != Scan::Text && m_scan != Scan::Reference)
        end = scan(m_data.size(), true);
    if (end < 0) {
        this->end(false);
        return false;
    }
    m_reader->addData(m_data.mid(m_fed, end - m_fed));
    m_fed = end;
    return true;
}

KuiSeqFileReader::~KuiSeqFileReader()
{
    if (!m_ended)
        publishRead();
}

int KuiSeqFileReader::scanCharacters(unsigned char byte)
{
    // A continuation byte that was due adds nothing to the character of its sequence; a
    // sequence of four bytes makes two; any other byte one (a byte the decoder cannot place
    // makes a replacement character). A line end "\r\n" is one.
    if (byte >= 0x80 && byte < 0xc0 && m_utf8Due > 0) {
        --m_utf8Due;
        return 0;
    }
    m_utf8Due = byte >= 0xf0 && byte < 0xf5 ? 3 : byte >= 0xe0 && byte < 0xf0 ? 2 : byte >= 0xc2 && byte < 0xe0 ? 1 : 0;
    if (byte == '\n' && m_scanPrevious[1] == '\r')
        return 0;
    return m_utf8Due == 3 ? 2 : 1;
}

void KuiSeqFileReader::refuseLongText(qint64 line)
{
    refuse(QStringLiteral("a text at line %1 holds more than %2 characters, a text of a sequence holds at most %2 "
                          "characters")
               .arg(line)
               .arg(KuiSeqFile::maxTextLength));
}

int KuiSeqFileReader::scan(int end, bool toTokenEnd)
{
    // The characters of a text, or the content of a comment, an instruction or a CDATA section,
    // are counted as the reader counts them: a text (where a reference makes at least one) is
    // refused past the bound of a text, before the reader is given it; so is a comment, an
    // instruction (its target and its data) or a CDATA section, whose end mark is counted until
    // it is seen to be one.
    const char* bytes = m_data.constData();
    for (int i = m_scanned; i < end; ++i) {
        const char c = bytes[i];
        const unsigned char byte = static_cast<unsigned char>(c);
        if (c == '\n')
            ++m_scanLine;
        int endMark = -1; // a token ends here, after an end mark of that many bytes
        switch (m_scan) {
        case Scan::Text:
        case Scan::Reference:
            if (c == '<') {
                m_scan = Scan::Open;
                m_tokenStart = i;
                m_tokenLine = m_scanLine;
                m_tagBytes = 1;
                m_scanRun = 0;
                m_contentBytes = 0;
                m_utf8Due = 0;
                break;
            }
            if (m_scan == Scan::Reference) {
                // A reference makes one character whatever its length ("&#0...065;" padded with
                // zeros to megabytes, which the reader takes in whole): its bytes are bounded
                // as those of a tag.
                if (++m_tagBytes > KuiSeqFile::maxTagBytes) {
                    refuse(QStringLiteral("a reference at line %1 is longer than %2 bytes, a reference of a "
                                          "sequence is at most %2 bytes")
                               .arg(m_scanLine)
                               .arg(KuiSeqFile::maxTagBytes));
                    return -1;
                }
                if (c == ';')
                    m_scan = Scan::Text;
                break;
            }
            if (c == '&') {
                m_scan = Scan::Reference;
                m_tagBytes = 1;
                m_utf8Due = 0;
                ++m_scanRun;
            } else {
                m_scanRun += scanCharacters(byte);
            }
            if (m_scanRun > KuiSeqFile::maxTextLength) {
                refuseLongText(m_tokenLine);
                return -1;
            }
            break;
        case Scan::Open:
            m_scan = c == '!' ? Scan::Bang : c == '?' ? Scan::InstructionTarget : Scan::Tag;
            endMark = c == '>' ? 0 : -1;
            break;
        case Scan::Bang:
            if (c == 'D') {
                // A document type declaration, refused as the reader refuses it, before the
                // reader takes it in whole (one of 32 MiB took seconds and ten times its size).
                refuseDocumentType();
                return -1;
            }
            m_scan = c == '-' ? Scan::CommentOpen : c == '[' ? Scan::CDataOpen : Scan::Tag;
            endMark = c == '>' ? 0 : -1;
            break;
        case Scan::CommentOpen:
            m_scan = c == '-' ? Scan::Comment : Scan::Tag;
            endMark = c == '>' ? 0 : -1;
            break;
        case Scan::CDataOpen:
            if (c != "CDATA["[m_contentBytes]) {
                m_scan = Scan::Tag;
                endMark = c == '>' ? 0 : -1;
            } else if (++m_contentBytes == 6) {
                m_scan = Scan::CData;
            }
            break;
        case Scan::Comment:
        case Scan::CData: {
            const char mark = m_scan == Scan::Comment ? '-' : ']';
            if (c == '>' && m_contentBytes >= 2 && m_scanPrevious[0] == mark && m_scanPrevious[1] == mark) {
                endMark = 2;
                break;
            }
            ++m_contentBytes;
            m_scanRun += scanCharacters(byte);
            break;
        }
        case Scan::Tag:
            if (c == '>')
                endMark = 0;
            else if (c == '"' || c == '\'')
                m_scan = c == '"' ? Scan::DoubleQuoted : Scan::SingleQuoted;
            break;
        case Scan::DoubleQuoted:
        case Scan::SingleQuoted:
            if (c == (m_scan == Scan::DoubleQuoted ? '"' : '\''))
                m_scan = Scan::Tag;
            break;
        case Scan::InstructionTarget:
        case Scan::InstructionSpace:
        case Scan::Instruction:
            // The blanks between the target and the data are neither.
            if (c == '>' && m_contentBytes >= 1 && m_scanPrevious[1] == '?') {
                endMark = 1;
            } else if (m_scan != Scan::Instruction && (c == ' ' || c == '\t' || c == '\r' || c == '\n')) {
                m_scan = Scan::InstructionSpace;
            } else {
                if (m_scan == Scan::InstructionSpace)
                    m_scan = Scan::Instruction;
                ++m_contentBytes;
                m_scanRun += scanCharacters(byte);
            }
            break;
        }
        m_scanPrevious[0] = m_scanPrevious[1];
        m_scanPrevious[1] = c;
        if (m_scan == Scan::Text || m_scan == Scan::Reference)
            continue;
        // Until the end mark is seen, the last bytes may be the start of one.
        if (m_scanRun - (endMark >= 0 ? endMark : 2) > KuiSeqFile::maxTextLength) {
            refuseLongText(m_tokenLine);
            return -1;
        }
        const bool inTag = m_scan == Scan::Tag || m_scan == Scan::DoubleQuoted || m_scan == Scan::SingleQuoted;
        if (inTag && ++m_tagBytes > KuiSeqFile::maxTagBytes) {
            refuse(QStringLiteral("a tag at line %1 is longer than %2 bytes, a tag of a sequence is at most %2 bytes")
                       .arg(m_tokenLine)
                       .arg(KuiSeqFile::maxTagBytes));
            return -1;
        }
        if (endMark < 0)
            continue;
        // The token ends: a text begins.
        m_scan = Scan::Text;
        m_scanRun = 0;
        m_utf8Due = 0;
        m_tokenLine = m_scanLine;
        if (toTokenEnd) {
            m_scanned = i + 1;
            return m_scanned;
        }
    }
    m_scanned = end;
    return end;
}

void KuiSeqFileReader::end(bool readable)
{
    if (!m_ended)
        publishRead();
    m_ended = true;
    m_readable = readable && m_rootSeen && !m_beforeRoot;
}

void KuiSeqFileReader::refuseDocumentType() const
{
    KLOG_FAILURE(QStringLiteral("Failure to load data: document type declarations are not accepted(L:%1 C:%2")
                     .arg(m_reader->lineNumber())
                     .arg(m_reader->columnNumber()));
}

bool KuiSeqFileReader::allowed(int depth) const
{
    switch (m_reader->tokenType()) {
    case QXmlStreamReader::DTD:
        refuseDocumentType();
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
    qint64 text = 0;
    if (token == QXmlStreamReader::Characters && !m_reader->isCDATA()) {
        if (!m_reader->isWhitespace() || m_textRun > 0) {
            text = m_reader->text().size();
            m_textRun += text;
        }
    } else if (token == QXmlStreamReader::Characters || token == QXmlStreamReader::Comment) {
        text = m_textRun = m_reader->text().size();
    } else if (token == QXmlStreamReader::ProcessingInstruction) {
        text = m_reader->processingInstructionTarget().size() + m_reader->processingInstructionData().size();
        m_textRun = text;
    } else {
        m_textRun = 0;
    }
    if (m_textRun > KuiSeqFile::maxTextLength) {
        refuseLongText(m_reader->lineNumber());
        return false;
    }
    // The texts of a node or a variable together: each within the bound of a text, a node of
    // a thousand of them built a text of gigabytes.
    const qint64 textLimit = m_partIsNode ? KuiSeqFile::maxNodeTextLength : KuiSeqFile::maxTextLength;
    if (m_partDepth > 0 && (m_partText += text) > textLimit) {
        refuse(QStringLiteral("the %1 of index %2 (line %3) holds more than %4 characters of text, a %1 holds at "
                              "most %4")
                   .arg(m_partIsNode ? QStringLiteral("node") : QStringLiteral("variable"))
                   .arg(m_partIsNode ? m_index : m_variableIndex)
                   .arg(m_partLine)
                   .arg(textLimit));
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

void KuiSeqFileReader::refuseEncoding(const QString& reason)
{
    KLOG_FAILURE(QStringLiteral("Failure to load data: the file is not in UTF-8, the encoding of sequence files: %1")
                     .arg(reason));
}

bool KuiSeqFileReader::takeVariable(const QDomElement& element, int index)
{
    if (m_variableFailure >= 0)
        return true;
    KuiSeqVar variable;
    if (KuiSeqVar::unserialize(element, variable) != 0) {
        m_variableFailure = index;
        return true;
    }
    if (variable.getName().size() > KuiSeqFile::maxVariableNameLength) {
        refuse(QStringLiteral("the variable of index %1 (line %2) has a name of more than %3 characters, a variable's "
                              "name holds at most %3")
                   .arg(index)
                   .arg(m_partLine)
                   .arg(KuiSeqFile::maxVariableNameLength));
        return false;
    }
    // Past the bound of the texts together the file is refused; the total is still counted, to
    // be told, but no more texts are kept.
    m_variableText += variable.getText().size();
    if (m_variableText <= KuiSeqVar::maxTotalTextLength)
        m_variables.append(variable);
    return true;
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
        const bool premature =
            token == QXmlStreamReader::Invalid && m_reader->error() == QXmlStreamReader::PrematureEndOfDocumentError;
        countRead(token, premature);
        if (premature && feed())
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
                const bool taken = takeVariable(variable, m_variableIndex);
                m_variableDocument.removeChild(variable);
                if (!taken) {
                    end(false);
                    return false;
                }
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
            const QString encoding = seqReaderDeclaredFault(m_reader->documentEncoding().toString());
            if (!encoding.isEmpty()) {
                refuseEncoding(encoding);
                end(false);
                return false;
            }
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
            m_partText = 0;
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
            if (++m_variableCount > KuiSeqFile::maxVariableCount) {
                refuse(QStringLiteral("it holds more than %1 variables (line %2), a sequence holds at most %1")
                           .arg(KuiSeqFile::maxVariableCount)
                           .arg(m_reader->lineNumber()));
                end(false);
                return false;
            }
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
