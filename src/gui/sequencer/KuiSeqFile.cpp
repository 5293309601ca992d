#include "KuiSeqFile.h"

#include "node/KuiSeqNode.h"
#include "util/KLog.h"
#include "util/KSafeWrite.h"
#include "util/KcDataConverter.h"

#include <QDomDocument>
#include <QFile>
#include <QFileInfo>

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

void seqFileReport(const QString& text, QString* error)
{
    KLOG_FAILURE(text);
    if (error != nullptr)
        *error = text;
}
}

KError KuiSeqFile::serialize(const QList<KuiSeqVar>& variables, const QList<KuiSeqNode*>& nodes, QByteArray& out)
{
    QDomDocument document;
    QDomElement root = document.createElement(seqFileRootTag);
    document.appendChild(root);
    KcDataConverter::writeInt(seqFileVersionTag, formatVersion, root, true);
    writeVariables(root, variables);
    writeNodes(root, nodes);
    out = document.toByteArray(1);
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
                               QList<KuiSeqNode*>& nodes)
{
    variables.clear();
    qDeleteAll(nodes);
    nodes.clear();
    QDomDocument document;
    // Input beyond the reading bounds (or not XML) leaves an empty document: no "Variables".
    if (!data.isEmpty())
        KcDataConverter::parseDocument(data, &document);
    const QDomElement root = document.firstChild().toElement();
    const QDomNodeList children = root.childNodes();

    const QDomNode versionNode = seqFileFind(children, seqFileVersionTag);
    if (!versionNode.isNull()) {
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
    }
    KError result = readVariables(children, variables);
    if (result == 0) {
        result = readNodes(sequencer, children, nodes);
        if (result != 0)
            variables.clear();
    }
    return result;
}

KError KuiSeqFile::readVariables(const QDomNodeList& rootChildren, QList<KuiSeqVar>& variables)
{
    const QDomNode list = seqFileFind(rootChildren, seqFileVariablesTag);
    if (list.isNull()) {
        KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: Variables Root Node Not Found"));
        return -2;
    }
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
    return 0;
}

KError KuiSeqFile::readNodes(IKuiSequencer* sequencer, const QDomNodeList& rootChildren, QList<KuiSeqNode*>& nodes)
{
    const QDomNode list = seqFileFind(rootChildren, seqFileNodesTag);
    if (list.isNull()) {
        KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: Nodes Root Node Not Found"));
        return -3;
    }
    auto fail = [&nodes]() {
        qDeleteAll(nodes);
        nodes.clear();
        return -4;
    };
    QList<KuiSeqNode*> open;
    const QDomNodeList children = list.childNodes();
    for (int j = 0; j < children.size(); ++j) {
        if (children.at(j).nodeName() != seqFileNodeTag)
            continue;
        KuiSeqNode* node = KuiSeqNode::createFromXml(sequencer, children.at(j).toElement());
        if (node == nullptr) {
            KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: Node (index %1) corrupted").arg(j));
            return fail();
        }
        nodes.append(node);
        if (node->getType() == KNodeType::For) {
            open.append(node);
        } else if (node->getType() == KNodeType::ForEnd) {
            if (open.isEmpty()) {
                KLOG_FAILURE(
                    QStringLiteral("Sequence Unserialization Failure: 'End For' node without 'For' node (index %1)")
                        .arg(j));
                return fail();
            }
            KuiSeqNode* opener = open.takeLast();
            opener->setLinkedNode(node);
            node->setLinkedNode(opener);
        }
    }
    if (!open.isEmpty()) {
        KLOG_FAILURE(QStringLiteral("Sequence Unserialization Failure: 'For' node without 'End For' node (index %1)")
                         .arg(nodes.indexOf(open.first())));
        return fail();
    }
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
    QFile file(path);
    if (path.isEmpty() || QFileInfo(path).isDir() || !file.open(QIODevice::ReadOnly)) {
        seqFileReport(QStringLiteral("Cannot open sequence file: ") + path, error);
        return -1;
    }
    // One byte past the bound tells a file that is too large without reading all of it.
    data = file.read(KcDataConverter::maxFileSize + 1);
    if (data.size() > KcDataConverter::maxFileSize) {
        data.clear();
        seqFileReport(QStringLiteral("Cannot open sequence file: larger than %1 bytes: %2")
                          .arg(KcDataConverter::maxFileSize)
                          .arg(path),
                      error);
        return -1;
    }
    return 0;
}
