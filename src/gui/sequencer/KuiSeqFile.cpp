#include "KuiSeqFile.h"

#include "KuiSeqFileReader.h"
#include "node/KuiSeqNode.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"
#include "util/KSafeWrite.h"
#include "description/KcDataConverter.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

#include <limits>

namespace {
const QString seqFileRootTag = QStringLiteral("Sequence");
const QString seqFileVersionTag = QStringLiteral("Version");
const QString seqFileVariablesTag = QStringLiteral("Variables");
const QString seqFileVariableTag = QStringLiteral("Variable");
const QString seqFileNodesTag = QStringLiteral("Nodes");
const QString seqFileNodeTag = QStringLiteral("Node");

// The first node of the list with that name, or a null node.
QDomNode seqFileFind(const QDomNodeList& children, const QString& name)
{
    for (int i = 0; i < children.size(); ++i) {
        if (children.at(i).nodeName() == name)
            return children.at(i);
    }
    return QDomNode();
}

// How many times the text holds the tag opened ("<Node" then a blank, "/" or ">"): at least as
// many as the elements of that name, found without reading the XML.
int seqFileTagCount(const QByteArray& data, const char* open)
{
    const int length = int(qstrlen(open));
    int count = 0;
    for (int at = data.indexOf(open); at >= 0; at = data.indexOf(open, at + length)) {
        const char next = at + length < data.size() ? data.at(at + length) : '\0';
        count += next == '>' || next == '/' || next == ' ' || next == '\t' || next == '\r' || next == '\n' ? 1 : 0;
    }
    return count;
}

void seqFileReport(const QString& text, QString* error)
{
    KLOG_FAILURE(text);
    if (error != nullptr)
        *error = text;
}
}

KError KuiSeqFile::serialize(const QList<KuiSeqVar>& variables, const QList<KuiSeqNode*>& nodes, QByteArray& out)
{
    return serialize(variables, nodes, out, {});
}

KError KuiSeqFile::serialize(const QList<KuiSeqVar>& variables, const QList<KuiSeqNode*>& nodes, QByteArray& out,
                             const std::function<void(double fraction)>& progress)
{
    // Every node is written as the document of the whole sequence would write it: under a root
    // and a "Nodes" of its own, cut out of that text. Its indentation, and every other byte, are
    // then those of the whole document.
    // Often: a node of the largest kind takes a fraction of a millisecond, and events go through
    // at each step once the dialog shows.
    constexpr int progressEvery = 32;
    QDomDocument document;
    QDomElement root = document.createElement(seqFileRootTag);
    document.appendChild(root);
    KcDataConverter::writeInt(seqFileVersionTag, formatVersion, root, true);
    writeVariables(root, variables);
    QDomElement list = document.createElement(seqFileNodesTag);
    root.appendChild(list);
    out = document.toByteArray(1);
    if (nodes.isEmpty())
        return 0;
    const QByteArray rootOpening = "<" + seqFileRootTag.toUtf8() + ">\n";
    const QByteArray rootClosing = "</" + seqFileRootTag.toUtf8() + ">\n";
    const QByteArray emptyList = " <" + seqFileNodesTag.toUtf8() + "/>\n";
    const QByteArray opening = " <" + seqFileNodesTag.toUtf8() + ">\n";
    const QByteArray closing = " </" + seqFileNodesTag.toUtf8() + ">\n" + rootClosing;
    out.chop(emptyList.size() + rootClosing.size());
    out += opening;
    // The text of a node is that of the document holding only that node, less what comes
    // before and after it there.
    QDomDocument single;
    QDomElement singleRoot = single.createElement(seqFileRootTag);
    single.appendChild(singleRoot);
    QDomElement singleList = single.createElement(seqFileNodesTag);
    singleRoot.appendChild(singleList);
    const int before = rootOpening.size() + opening.size();
    for (int i = 0; i < nodes.size(); ++i) {
        QDomElement element = single.createElement(seqFileNodeTag);
        singleList.appendChild(element);
        KcDataConverter::addComment(QStringLiteral("Node Index: %1 ").arg(i), element);
        nodes.at(i)->serialize(element);
        const QByteArray text = single.toByteArray(1);
        singleList.removeChild(element);
        const int length = text.size() - before - closing.size();
        if (i == 0) {
            // Room for nodes like the first, so that the text is seldom moved as it grows (a move
            // of a hundred megabytes holds the window).
            out.reserve(int(qMin<qint64>(std::numeric_limits<int>::max() / 2,
                                         out.size() + qint64(length) * nodes.size() * 5 / 4 + closing.size())));
        }
        out.append(text.constData() + before, length);
        if (progress && (i + 1) % progressEvery == 0)
            progress(double(i + 1) / double(nodes.size()));
    }
    out += closing;
    if (progress)
        progress(1.0);
    return 0;
}

void KuiSeqFile::writeVariables(QDomElement parent, const QList<KuiSeqVar>& variables)
{
    QDomDocument document = parent.ownerDocument();
    QDomElement list = document.createElement(seqFileVariablesTag);
    parent.appendChild(list);
    for (const KuiSeqVar& variable : variables) {
        QDomElement element = document.createElement(seqFileVariableTag);
        list.appendChild(element);
        variable.serialize(element);
    }
}

void KuiSeqFile::writeNodes(QDomElement parent, const QList<KuiSeqNode*>& nodes)
{
    QDomDocument document = parent.ownerDocument();
    QDomElement list = document.createElement(seqFileNodesTag);
    parent.appendChild(list);
    for (int i = 0; i < nodes.size(); ++i) {
        QDomElement element = document.createElement(seqFileNodeTag);
        list.appendChild(element);
        KcDataConverter::addComment(QStringLiteral("Node Index: %1 ").arg(i), element);
        nodes.at(i)->serialize(element);
    }
}

KError KuiSeqFile::unserialize(IKuiSequencer* sequencer, const QByteArray& data, QList<KuiSeqVar>& variables,
                               QList<KuiSeqNode*>& nodes, const Progress& progress, QString* refusal)
{
    variables.clear();
    qDeleteAll(nodes);
    nodes.clear();
    // One pass over the text without a document of the whole file: the nodes are made as the
    // reader reaches them. The version and the variables are checked before the first node
    // when they come first, as this program writes them; a failure found later drops the nodes
    // made. The failures rank as the file's parts do: the text, the version, the variables,
    // then the nodes.
    if (seqFileTagCount(data, "<Node") > maxNodeCount) {
        // Perhaps too many nodes: counted first, so that a file refused for them (or for its
        // text) makes none.
        KuiSeqFileReader counter(data);
        counter.finish();
        if (!counter.refusal().isEmpty()) {
            if (refusal != nullptr)
                *refusal = counter.refusal();
            return tooLargePart;
        }
        if (!counter.isReadable())
            return unreadable(counter);
        if (counter.hasNodes() && counter.nodeCount() > maxNodeCount) {
            const KError head = readHead(counter, variables);
            if (head != 0)
                return head;
            variables.clear();
            KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: %1 nodes, a sequence holds at most %2")
                             .arg(counter.nodeCount())
                             .arg(maxNodeCount));
            return -7;
        }
    }
    KuiSeqFileReader reader(data);
    SeqFileHead head;
    int unclosed = -1;
    const KError nodesResult = readNodes(sequencer, reader, nodes, &head, &variables, &unclosed, progress);
    KError result = 0;
    if (!reader.refusal().isEmpty()) {
        // A part beyond what a sequence holds: refused, with which and where.
        if (refusal != nullptr)
            *refusal = reader.refusal();
        result = tooLargePart;
    } else if (!reader.isReadable()) {
        // Input beyond the reading bounds (or not XML) has no root: no "Variables".
        result = unreadable(reader);
    } else if (head.checked) {
        result = head.result;
        if (result == 0 && !head.versionChecked)
            result = readVersion(reader.head());
    } else {
        result = readHead(reader, variables);
    }
    if (result == 0 && !reader.hasNodes()) {
        KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: Nodes Root Node Not Found"));
        result = -3;
    }
    if (result == 0)
        result = nodesResult;
    if (result == 0 && unclosed >= 0) {
        KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: 'For' node without 'End For' node (index %1)")
                         .arg(unclosed));
        result = -4;
    }
    if (result != 0) {
        variables.clear();
        qDeleteAll(nodes);
        nodes.clear();
    }
    return result;
}

KError KuiSeqFile::readVersion(const QDomElement& root)
{
    if (seqFileFind(root.childNodes(), seqFileVersionTag).isNull())
        return 0;
    int version = 0;
    if (KcDataConverter::readInt(seqFileVersionTag, root, &version) != 0 || version < 1) {
        KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: invalid file version"));
        return -6;
    }
    if (version > formatVersion) {
        KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: the file is of version %1, this program "
                                    "reads up to version %2")
                         .arg(version)
                         .arg(formatVersion));
        return -6;
    }
    return 0;
}

KError KuiSeqFile::readHead(const KuiSeqFileReader& reader, QList<KuiSeqVar>& variables)
{
    const KError version = readVersion(reader.head());
    return version != 0 ? version : takeVariables(reader, variables);
}

KError KuiSeqFile::noVariables()
{
    KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: Variables Root Node Not Found"));
    return -2;
}

KError KuiSeqFile::unreadable(const KuiSeqFileReader& reader)
{
    if (!reader.beginsBeforeRoot())
        return noVariables();
    KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: the file must begin with its root element, not "
                                "with an XML declaration, a comment or a processing instruction"));
    return -2;
}

KError KuiSeqFile::tooMuchVariableText(qint64 total, QList<KuiSeqVar>& variables)
{
    KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: the variables hold %1 characters of text, at "
                                "most %2 together")
                     .arg(total)
                     .arg(KuiSeqVar::maxTotalTextLength));
    variables.clear();
    return -5;
}

KError KuiSeqFile::takeVariables(const KuiSeqFileReader& reader, QList<KuiSeqVar>& variables)
{
    variables.clear();
    if (!reader.hasVariables())
        return noVariables();
    if (reader.variableFailure() >= 0) {
        KLOG_FAILURE(QStringLiteral("Cannot Unserialize Variable (index %1)").arg(reader.variableFailure()));
        return -5;
    }
    if (reader.variableTextLength() > KuiSeqVar::maxTotalTextLength)
        return tooMuchVariableText(reader.variableTextLength(), variables);
    variables = reader.variables();
    return 0;
}

KError KuiSeqFile::readVariables(const QDomNodeList& rootChildren, QList<KuiSeqVar>& variables)
{
    variables.clear();
    const QDomNode list = seqFileFind(rootChildren, seqFileVariablesTag);
    if (list.isNull())
        return noVariables();
    const QDomNodeList children = list.childNodes();
    for (int k = 0; k < children.size(); ++k) {
        if (children.at(k).nodeName() != seqFileVariableTag)
            continue;
        KuiSeqVar variable;
        if (KuiSeqVar::unserialize(children.at(k), variable) != 0) {
            KLOG_FAILURE(QStringLiteral("Cannot Unserialize Variable (index %1)").arg(k));
            variables.clear();
            return -5;
        }
        variables.append(variable);
    }
    const qint64 total = totalTextLength(variables);
    return total > KuiSeqVar::maxTotalTextLength ? tooMuchVariableText(total, variables) : 0;
}

KError KuiSeqFile::readNodes(IKuiSequencer* sequencer, KuiSeqFileReader& reader, QList<KuiSeqNode*>& nodes,
                             SeqFileHead* head, QList<KuiSeqVar>* variables, int* unclosed,
                             const Progress& progress)
{
    // Every so many nodes, the share read so far: often enough for a bar that moves, rarely
    // enough to cost nothing beside the nodes.
    constexpr int progressEvery = 256;
    // Stops making nodes; the reader still reads the text to its end, which decides first.
    auto stop = [&nodes, &reader](KError code) {
        qDeleteAll(nodes);
        nodes.clear();
        reader.finish();
        return code;
    };
    QList<KuiSeqNode*> open;
    // Each "Node" comes in a document of its own, dropped once the node is made; j is its
    // position among the children of "Nodes".
    int j = -1;
    QDomElement element;
    while (reader.nextNode(&element, &j)) {
        if (!head->checked && reader.hasVariables()) {
            // What comes before the nodes is read before any node is made: a file that fails on
            // it makes none.
            head->checked = true;
            head->versionChecked = reader.hasVersion();
            head->result = readHead(reader, *variables);
            if (head->result != 0)
                return stop(0);
        }
        KuiSeqNode* node = KuiSeqNode::createFromXml(sequencer, element);
        element = QDomElement();
        if (node == nullptr) {
            KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: Node (index %1) corrupted").arg(j));
            return stop(-4);
        }
        nodes.append(node);
        if (progress && nodes.size() % progressEvery == 0)
            progress(reader.fractionRead());
        if (node->getType() == KNodeType::For) {
            open.append(node);
        } else if (node->getType() == KNodeType::ForEnd) {
            if (open.isEmpty()) {
                KLOG_FAILURE(
                    QStringLiteral("Sequence Unserialization Failure: 'End For' node without 'For' node (index %1)")
                        .arg(j));
                return stop(-4);
            }
            KuiSeqNode* opener = open.takeLast();
            opener->setLinkedNode(node);
            node->setLinkedNode(opener);
        }
    }
    *unclosed = open.isEmpty() ? -1 : nodes.indexOf(open.first());
    if (progress)
        progress(1.0);
    return 0;
}

KError KuiSeqFile::writeFile(const QString& path, const QByteArray& data, QString* error)
{
    if (path.isEmpty()) {
        seqFileReport(QStringLiteral("Cannot write sequence file: no file name"), error);
        return -1;
    }
    KTempFileTarget target(path);
    if (!target.isValid() || !target.write(data.constData(), data.size()) || target.prepare() != 0
        || target.commit() != 0) {
        seqFileReport(QStringLiteral("Cannot write sequence file: %1 (%2)").arg(path, target.errorString()), error);
        return -1;
    }
    return 0;
}

KError KuiSeqFile::readFile(const QString& path, QByteArray& data, QString* error)
{
    // A FIFO or a device named as a sequence is refused without being opened: its open would
    // wait for ever.
    QFile file(path);
    QString reason;
    if (!openRegularFile(file, &reason)) {
        seqFileReport(withRegularFileReason(QStringLiteral("Cannot open sequence file: ") + path, reason), error);
        return -1;
    }
    // A file too large is refused by its size, before anything is read; one that grows while it
    // is read stops being read one byte past the bound.
    const auto tooLarge = [&](qint64 size) {
        data.clear();
        seqFileReport(QStringLiteral("The sequence file %1 is too large to open: %2 bytes, a sequence file holds at "
                                     "most %3 bytes.")
                          .arg(path)
                          .arg(size)
                          .arg(maxFileSize),
                      error);
        return tooLargeFile;
    };
    const qint64 size = file.size();
    if (size > maxFileSize)
        return tooLarge(size);
    data.clear();
    data.reserve(int(size) + 1);
    while (data.size() <= maxFileSize) {
        const QByteArray piece = file.read(qMin<qint64>(4 << 20, maxFileSize + 1 - data.size()));
        if (piece.isEmpty())
            break;
        data += piece;
    }
    if (data.size() > maxFileSize)
        return tooLarge(qMax(file.size(), qint64(data.size())));
    return 0;
}
