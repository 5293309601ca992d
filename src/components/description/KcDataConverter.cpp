// The description reader's document: checking, parsing, opening and saving a description,
// finding its components, and the field readers and writers the other parts build on.
#include "KcDataConverter.h"

#include "util/KAppOptions.h"
#include "util/KLog.h"
#include "util/KRegularFile.h"
#include "util/KSafeWrite.h"
#include "KcDataConverterXml.h"
#include "operation/KcComponentId.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QXmlStreamReader>

#include <utility>

#include <algorithm>
#include <atomic>
#include <vector>

using KcDataConverterXml::componentTag;
using KcDataConverterXml::dateTimeFormat;
using KcDataConverterXml::descriptionTag;
using KcDataConverterXml::idAttribute;
using KcDataConverterXml::kindAttribute;
using KcDataConverterXml::nthField;
using KcDataConverterXml::systemTag;
using KcDataConverterXml::typeAttribute;

namespace {

// True for a name that can be written as an element tag.
bool isElementName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool letter = c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char(':');
        if (i == 0 ? !letter : !(letter || c.isDigit() || c == QLatin1Char('-') || c == QLatin1Char('.')))
            return false;
    }
    return true;
}

// The text without the characters that XML 1.0 cannot carry (control characters other than
// tab, line feed and carriage return; unpaired surrogates; U+FFFE and U+FFFF): written as
// they are, they would make the whole file unreadable.
QString xmlSafeText(const QString& text)
{
    QString safe;
    safe.reserve(text.size());
    for (int i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        const ushort u = c.unicode();
        if (c.isHighSurrogate() && i + 1 < text.size() && text.at(i + 1).isLowSurrogate()) {
            safe += c;
            safe += text.at(++i);
            continue;
        }
        if (c.isSurrogate() || u == 0xFFFE || u == 0xFFFF)
            continue;
        if (u < 0x20 && u != 0x09 && u != 0x0A && u != 0x0D)
            continue;
        safe += c;
    }
    return safe;
}

// Information-tree reading with a bound on the nesting, for trees built in memory (a parsed
// document is already bounded).
void readInfoTreeAt(const QDomNode& node, const QString& prefix, QMap<QString, QVariant>* map, int depth)
{
    if (node.isComment())
        return;
    const QString key = prefix + node.nodeName();
    if (depth > KcDataConverter::maxDepth) {
        KLOG_FAILURE(QStringLiteral("Information tree nested too deeply: %1").arg(key));
        return;
    }
    const QDomElement element = node.toElement();
    const QString type = element.attribute(typeAttribute);
    if (type == QLatin1String("Polynomial")) {
        QList<QVariant> coefficients;
        for (double value : KcDataConverter::readDoubleList(node, QStringLiteral("coef")))
            coefficients.append(value);
        map->insert(key, coefficients);
        return;
    }
    // A value, typed or not, is the element's whole text as every field reads it.
    if (type == QLatin1String("Double")) {
        map->insert(key, KcDataConverter::fieldText(node).toDouble());
        return;
    }
    if (type == QLatin1String("Int")) {
        map->insert(key, KcDataConverter::fieldText(node).toInt());
        return;
    }
    if (type == QLatin1String("String")) {
        map->insert(key, KcDataConverter::fieldText(node));
        return;
    }
    if (!node.hasChildNodes()) {
        map->insert(key, QVariant());
        return;
    }
    bool hasText = false;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            readInfoTreeAt(child, key + QLatin1Char('/'), map, depth + 1);
        else
            hasText = hasText || child.isText() || child.isCDATASection();
    }
    if (hasText)
        map->insert(key, KcDataConverter::fieldText(node));
}

// Outcome of the streaming check that runs before the document is built.
enum class PreCheck { Ok, Refused, BeforeRoot };

// Checks well-formedness, refuses document type declarations (so no entity is declared,
// let alone expanded) and nesting deeper than the bound, and notes whether anything
// (declaration, comment, processing instruction) precedes the root element.
PreCheck preCheck(const QByteArray& data)
{
    QXmlStreamReader reader(data);
    reader.setNamespaceProcessing(false);
    int depth = 0;
    bool rootSeen = false;
    bool beforeRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            beforeRoot = beforeRoot || !reader.documentVersion().isEmpty();
            break;
        case QXmlStreamReader::DTD:
            KLOG_FAILURE(QStringLiteral("Failure to load data: document type declarations are not accepted(L:%1 C:%2")
                             .arg(reader.lineNumber())
                             .arg(reader.columnNumber()));
            return PreCheck::Refused;
        case QXmlStreamReader::EntityReference:
            KLOG_FAILURE(QStringLiteral("Failure to load data: entity references are not accepted(L:%1 C:%2")
                             .arg(reader.lineNumber())
                             .arg(reader.columnNumber()));
            return PreCheck::Refused;
        case QXmlStreamReader::StartElement:
            rootSeen = true;
            if (++depth > KcDataConverter::maxDepth) {
                KLOG_FAILURE(QStringLiteral("Failure to load data: elements nested deeper than %1 levels(L:%2 C:%3")
                                 .arg(KcDataConverter::maxDepth)
                                 .arg(reader.lineNumber())
                                 .arg(reader.columnNumber()));
                return PreCheck::Refused;
            }
            break;
        case QXmlStreamReader::EndElement:
            --depth;
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            beforeRoot = beforeRoot || !rootSeen;
            break;
        default:
            break;
        }
    }
    if (reader.hasError()) {
        KLOG_FAILURE(QStringLiteral("Failure to load data: %1(L:%2 C:%3")
                         .arg(reader.errorString())
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber()));
        return PreCheck::Refused;
    }
    return beforeRoot ? PreCheck::BeforeRoot : PreCheck::Ok;
}

bool hasIdentity(const QDomNode& node)
{
    const QDomElement element = node.toElement();
    return element.hasAttribute(typeAttribute) && element.hasAttribute(idAttribute);
}

// The envelope: root children are "Component" or "System" elements (comments allowed)
// with "Type" and "Id"; a "System" holds only such "Component" elements.
bool envelopeIsValid(const QDomNode& root)
{
    for (QDomNode child = root.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isComment())
            continue;
        const QString name = child.nodeName();
        if (name != componentTag && name != systemTag) {
            KLOG_FAILURE(QStringLiteral("A System tag is corrupted (%1)").arg(name));
            return false;
        }
        if (!hasIdentity(child)) {
            KLOG_FAILURE(QStringLiteral("An attribute is missing"));
            return false;
        }
        if (name != systemTag)
            continue;
        for (QDomNode part = child.firstChild(); !part.isNull(); part = part.nextSibling()) {
            if (part.nodeName() != componentTag) {
                KLOG_FAILURE(QStringLiteral("A System tag is corrupted"));
                return false;
            }
            if (!hasIdentity(part)) {
                KLOG_FAILURE(QStringLiteral("An attribute is missing"));
                return false;
            }
        }
    }
    return true;
}

void reportFailure(const QString& text, QString* error)
{
    KLOG_FAILURE(text);
    if (error)
        *error = text;
}

// The line of a flag field's failure, fixed whatever the layout of this file, so that log
// readers that match it keep working.
constexpr int converterBoolFailureLine = 1077;

// A field converted to a number (C locale whatever the user's): -4 when missing; -5 after
// logging when the text is no such number, out then 0. The failure is logged at fixedLine
// when one is given.
template <typename T, typename Convert>
KError readNumber(const QString& tag, const QDomNode& parent, T* out, int index, const char* kind, Convert convert,
                  int fixedLine = 0)
{
    QString text;
    const KError result = KcDataConverter::readString(tag, parent, &text, index);
    if (result != 0)
        return result;
    bool ok = false;
    const T value = convert(text, &ok);
    if (out)
        *out = ok ? value : T(0);
    if (!ok) {
        const QString message = QStringLiteral("The field: %1 is present but not %2").arg(tag, QLatin1String(kind));
        if (fixedLine > 0)
            KLog::logFailure(1, message, fixedLine, __FILE__);
        else
            KLOG_FAILURE(message);
        return -5;
    }
    return 0;
}

} // namespace

// The index of the children of a few nodes by their "Id" (the first child of each "Id"; a
// child without one, a comment or a text, counts as an empty "Id"), the node used last first.
// The document can be changed through any copy, and by the field writers that work on its
// nodes directly, without the converter knowing. So an index serves only while its node's
// first and last children are those it was built from; a child it finds must still be that
// node's child with that "Id"; and an "Id" it does not hold is looked for by a walk (a system's
// components are all there: only a look-up that finds nothing pays it). A node whose children
// changed otherwise is indexed again. The one change not seen is a child given in place the
// "Id" of a later child (that later one is still found): the program never renames components.
struct KcDataConverter::IdIndex
{
    struct Entry
    {
        QDomNode parent;
        QDomNode first;
        QDomNode last;
        QHash<QString, QDomNode> children;
    };
    // Nodes with fewer children are walked: their index would cost more than it saves.
    static constexpr int minChildren = 16;
    static constexpr int maxEntries = 8;

    QMutex mutex;
    std::vector<Entry> entries;
    // Every child a look-up stepped onto, whichever way it went (a walk, the count that tells
    // a node of many children, an index built or checked), for childrenVisited().
    std::atomic<qint64> childrenVisited{0};
    // The look-ups an index answered, for indexedLookUps().
    std::atomic<qint64> indexedLookUps{0};
};

KError KcDataConverter::open(const KcComponentId& id, QString* error)
{
    m_path = id.configurationLocation();
    m_systemName = id.systemName();

    // A FIFO or a device named as a description (or behind a link in the folder of
    // descriptions) is refused without being opened: its open would wait for ever.
    QFile file(m_path);
    QString reason;
    if (!openRegularFile(file, &reason)) {
        reportFailure(withRegularFileReason(QStringLiteral("Cannot open configuration file: ") + m_path, reason), error);
        return -1;
    }
    // One byte past the bound tells a file that is too large without reading all of it.
    const QByteArray data = file.read(maxFileSize + 1);
    file.close();
    return parse(data);
}

KError KcDataConverter::parseDocument(const QByteArray& data, QDomDocument* document, bool* beforeRoot)
{
    if (data.isEmpty()) {
        KLOG_FAILURE(QStringLiteral("Empty data array"));
        return -2;
    }
    if (data.size() > maxFileSize) {
        KLOG_FAILURE(QStringLiteral("Failure to load data: more than %1 bytes").arg(maxFileSize));
        return -2;
    }
    const PreCheck check = preCheck(data);
    if (check == PreCheck::Refused)
        return -2;
    QDomDocument parsed;
    QString message;
    int line = 0;
    int column = 0;
    if (!parsed.setContent(QString::fromUtf8(data), false, &message, &line, &column)) {
        KLOG_FAILURE(QStringLiteral("Failure to load data: %1(L:%2 C:%3").arg(message).arg(line).arg(column));
        return -2;
    }
    if (beforeRoot)
        *beforeRoot = check == PreCheck::BeforeRoot;
    if (document)
        *document = parsed;
    return 0;
}

KError KcDataConverter::parse(const QByteArray& data)
{
    // Parsed into a document of its own: a failure leaves the shared document, and the
    // current node that points into it, as they were.
    QDomDocument document;
    bool beforeRoot = false;
    if (parseDocument(data, &document, &beforeRoot) != 0)
        return -2;
    const QDomNode root = document.firstChild();
    if (beforeRoot || root.nodeName() != descriptionTag || !root.isElement()) {
        KLOG_FAILURE(QStringLiteral("Invalid root tag"));
        return -2;
    }
    if (!envelopeIsValid(root))
        return -2;

    if (m_document.isNull())
        m_document = document; // copies made before any document was read start their own
    else
        m_document.setContent(data, false); // keeps sharing the document with the copies
    if (m_index) {
        // Every node of the old tree is gone (the copies share the index too).
        QMutexLocker lock(&m_index->mutex);
        m_index->entries.clear();
    }
    resetCurrentNode();
    return 0;
}

KError KcDataConverter::save(QString* error)
{
    const QDomNode root = m_document.firstChild();
    if (root.isNull() || root.nodeName() != descriptionTag) {
        // Writing an empty document would wipe the description that failed to load.
        reportFailure(QStringLiteral("No description to write to configuration file: ") + m_path, error);
        return -8;
    }
    if (m_path.isEmpty()) {
        reportFailure(QStringLiteral("Cannot open configuration file: "), error);
        return -8;
    }
    const QByteArray bytes = m_document.toByteArray(2); // UTF-8

    KTempFileTarget target(m_path);
    if (!target.isValid()) {
        reportFailure(QStringLiteral("Cannot open configuration file: ") + m_path, error);
        return -8;
    }
    if (!target.write(bytes.constData(), bytes.size()) || target.prepare() != 0 || target.commit() != 0) {
        reportFailure(QStringLiteral("Cannot write configuration file: ") + m_path, error);
        return -8;
    }
    return 0;
}

QDomNode KcDataConverter::findNodeById(const QString& id) const
{
    if (!m_index)
        m_index = std::make_shared<IdIndex>();
    // The children stepped onto are added to the count however the look-up ends.
    struct Tally
    {
        std::atomic<qint64>& total;
        qint64 visited = 0;
        ~Tally() { total += visited; }
    } tally{m_index->childrenVisited};
    const auto walk = [this, &id, &tally]() {
        for (QDomNode child = m_currentNode.firstChild(); !child.isNull(); child = child.nextSibling()) {
            ++tally.visited;
            if (child.toElement().attribute(idAttribute) == id)
                return child;
        }
        return QDomNode();
    };

    QMutexLocker lock(&m_index->mutex);
    std::vector<IdIndex::Entry>& entries = m_index->entries;
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [this](const IdIndex::Entry& e) { return e.parent == m_currentNode; });
    const auto current = [this](const IdIndex::Entry& e) {
        return e.first == m_currentNode.firstChild() && e.last == m_currentNode.lastChild();
    };
    if (entry != entries.end() && current(*entry)) {
        const auto indexed = entry->children.constFind(id);
        if (indexed != entry->children.constEnd())
            ++tally.visited; // its parent and "Id" are read again
        const bool stillThere = indexed != entry->children.constEnd() && indexed->parentNode() == m_currentNode
                                && indexed->toElement().attribute(idAttribute) == id;
        if (stillThere || (indexed == entry->children.constEnd() && walk().isNull())) {
            if (stillThere)
                m_index->indexedLookUps.fetch_add(1, std::memory_order_relaxed);
            std::rotate(entries.begin(), entry, entry + 1);
            return stillThere ? *indexed : QDomNode();
        }
    }
    // Not served by an index: a node of few children is walked, one of many indexed anew.
    int children = 0;
    for (QDomNode child = m_currentNode.firstChild(); !child.isNull() && children < IdIndex::minChildren;
         child = child.nextSibling())
        ++children;
    tally.visited += children;
    if (children < IdIndex::minChildren)
        return walk();
    if (entry != entries.end())
        entries.erase(entry);
    IdIndex::Entry fresh;
    fresh.parent = m_currentNode;
    fresh.first = m_currentNode.firstChild();
    fresh.last = m_currentNode.lastChild();
    for (QDomNode child = fresh.first; !child.isNull(); child = child.nextSibling()) {
        ++tally.visited;
        const QString childId = child.toElement().attribute(idAttribute);
        if (!fresh.children.contains(childId))
            fresh.children.insert(childId, child);
    }
    const QDomNode found = fresh.children.value(id);
    m_index->indexedLookUps.fetch_add(1, std::memory_order_relaxed);
    entries.insert(entries.begin(), std::move(fresh));
    if (entries.size() > size_t(IdIndex::maxEntries))
        entries.pop_back();
    return found;
}

qint64 KcDataConverter::childrenVisited() const
{
    return m_index ? m_index->childrenVisited.load() : 0;
}

qint64 KcDataConverter::indexedLookUps() const
{
    return m_index ? m_index->indexedLookUps.load(std::memory_order_relaxed) : 0;
}

void KcDataConverter::resetCurrentNode()
{
    m_currentNode = m_document.firstChild();
}

QList<KcComponentId> KcDataConverter::componentList() const
{
    QList<KcComponentId> components;
    for (QDomNode child = m_currentNode.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isComment())
            continue;
        const QDomElement element = child.toElement();
        const QString name = element.attribute(idAttribute);
        if (name.isEmpty())
            continue;
        const int type = componentTypeCode(element.attribute(typeAttribute));
        components.append(KcComponentId(m_path, m_systemName, name, static_cast<t_ComponentType>(type),
                                        element.attribute(kindAttribute)));
    }
    return components;
}

QList<KcComponentId> KcDataConverter::listSystems(const QString& filePath)
{
    KcDataConverter converter;
    converter.open(KcComponentId(filePath, QString(), QString(), ComponentNone, QString()), nullptr);
    QList<KcComponentId> systems;
    for (const KcComponentId& id : converter.componentList()) {
        systems.append(KcComponentId(id.configurationLocation(), id.componentName(), id.componentName(),
                                     static_cast<t_ComponentType>(id.type()), id.kind()));
    }
    return systems;
}

QStringList KcDataConverter::descriptionFiles(const QString& devicesFolder)
{
    const QString confFile = confFileOption();
    if (!confFile.isEmpty())
        return {confFile};
    QStringList files;
    const QFileInfoList entries =
        QDir(devicesFolder).entryInfoList({QStringLiteral("*.xml")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& entry : entries)
        files.append(entry.absoluteFilePath());
    return files;
}

// ---- Field layer ------------------------------------------------------------------------

KError KcDataConverter::readString(const QString& tag, const QDomNode& parent, QString* out, int index)
{
    const QDomNode field = nthField(tag, parent, index);
    if (field.isNull())
        return -4;
    if (out)
        *out = fieldText(field);
    return 0;
}

QString KcDataConverter::fieldText(const QDomNode& element)
{
    QString text;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isText() || child.isCDATASection())
            text += child.nodeValue();
    }
    return text;
}

KError KcDataConverter::readDouble(const QString& tag, const QDomNode& parent, double* out, int index)
{
    return readNumber(tag, parent, out, index, "a floating point number",
                      [](const QString& text, bool* ok) { return text.toDouble(ok); });
}

KError KcDataConverter::readInt(const QString& tag, const QDomNode& parent, int* out, int index)
{
    // Out of the int range is no number either.
    return readNumber(tag, parent, out, index, "an integer number",
                      [](const QString& text, bool* ok) { return text.toInt(ok, 10); });
}

KError KcDataConverter::readBool(const QString& tag, const QDomNode& parent, bool* out, int index)
{
    int value = 0;
    const auto toInt = [](const QString& text, bool* ok) { return text.toInt(ok, 10); };
    const KError result = readNumber(tag, parent, &value, index, "an integer number", toInt, converterBoolFailureLine);
    if (result == -4)
        return result;
    if (out)
        *out = value == 1;
    return result;
}

KError KcDataConverter::readDateTime(const QString& tag, const QDomNode& parent, QDateTime* out, int index)
{
    QString text;
    const KError result = readString(tag, parent, &text, index);
    if (result != 0)
        return result;
    QDateTime value;
    bool digitsOnly = text.size() == dateTimeFormat.size();
    for (int i = 0; digitsOnly && i < text.size(); ++i)
        digitsOnly = text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
    if (digitsOnly)
        value = QDateTime::fromString(text, dateTimeFormat);
    if (out)
        *out = value;
    if (!value.isValid()) {
        KLOG_FAILURE(QStringLiteral("The field: ") + tag + QStringLiteral(" is present but not a date and time"));
        return -5;
    }
    return 0;
}

KError KcDataConverter::writeString(const QString& tag, const QString& value, QDomNode parent, bool append)
{
    QDomDocument document = parent.isDocument() ? parent.toDocument() : parent.ownerDocument();
    if (parent.isNull() || document.isNull() || !isElementName(tag)) {
        KLOG_FAILURE(QStringLiteral("Cannot write the field: ") + tag);
        return -1;
    }
    const QString text = xmlSafeText(value);
    QDomNode field = append ? QDomNode() : nthField(tag, parent, 0);
    if (field.isNull()) {
        field = parent.appendChild(document.createElement(tag));
        if (field.isNull()) {
            KLOG_FAILURE(QStringLiteral("Cannot write the field: ") + tag);
            return -1;
        }
    }
    // The value replaces the field's whole text, in the place of its first text (CDATA sections
    // are text too); comments stay.
    QDomNode placed;
    for (QDomNode child = field.firstChild(); !child.isNull();) {
        const QDomNode next = child.nextSibling();
        if (child.isText() || child.isCDATASection()) {
            if (placed.isNull())
                placed = field.insertBefore(document.createTextNode(text), child);
            field.removeChild(child);
        }
        child = next;
    }
    if (placed.isNull())
        field.appendChild(document.createTextNode(text));
    return 0;
}

KError KcDataConverter::writeDouble(const QString& tag, double value, QDomNode parent, bool append)
{
    return writeString(tag, doubleText(value), parent, append);
}

KError KcDataConverter::writeInt(const QString& tag, int value, QDomNode parent, bool append)
{
    return writeString(tag, QString::number(value), parent, append);
}

KError KcDataConverter::writeBool(const QString& tag, bool value, QDomNode parent, bool append)
{
    return writeInt(tag, value ? 1 : 0, parent, append);
}

KError KcDataConverter::writeDateTime(const QString& tag, const QDateTime& value, QDomNode parent, bool append)
{
    if (!value.isValid()) {
        // An empty text would be read back as a broken field.
        KLOG_FAILURE(QStringLiteral("Cannot write the field: ") + tag + QStringLiteral(" (no valid date and time)"));
        return -1;
    }
    return writeString(tag, dateTimeText(value), parent, append);
}

void KcDataConverter::addComment(const QString& text, QDomNode node)
{
    QDomDocument document = node.isDocument() ? node.toDocument() : node.ownerDocument();
    if (node.isNull() || document.isNull())
        return;
    // "--" inside a comment, or "-" at its end, would make the file unreadable.
    QString safe = xmlSafeText(text);
    while (safe.contains(QLatin1String("--")))
        safe.replace(QLatin1String("--"), QLatin1String("- -"));
    if (safe.endsWith(QLatin1Char('-')))
        safe += QLatin1Char(' ');
    node.appendChild(document.createComment(safe));
}

QString KcDataConverter::doubleText(double value)
{
    return QString::number(value, 'g', 16);
}

QString KcDataConverter::dateTimeText(const QDateTime& value)
{
    return QLocale::c().toString(value, dateTimeFormat);
}

QList<QDomNode> KcDataConverter::childElements(const QDomNode& node, const QString& name)
{
    QList<QDomNode> children;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (!child.isComment() && child.nodeName() == name)
            children.append(child);
    }
    return children;
}

QList<double> KcDataConverter::readDoubleList(const QDomNode& node, const QString& name)
{
    QList<double> values;
    bool found = false;
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.nodeName() != name)
            continue;
        found = true;
        values.append(fieldText(child).toDouble()); // 0 when no number
    }
    if (!found && node.hasChildNodes()) {
        bool ok = false;
        const double value = fieldText(node).toDouble(&ok);
        if (ok)
            values.append(value);
    }
    return values;
}

KError KcDataConverter::readCoefficients(const QString& tag, const QDomNode& parent, QList<double>* out, int index)
{
    const QDomNode field = nthField(tag, parent, index);
    if (field.isNull())
        return -4;
    if (out)
        *out = readDoubleList(field, QStringLiteral("coef"));
    return 0;
}

void KcDataConverter::readInfoTree(const QDomNode& node, const QString& prefix, QMap<QString, QVariant>* map)
{
    if (map)
        readInfoTreeAt(node, prefix, map, 0);
}

KError KcDataConverter::readInfoMap(const QString& tag, const QDomNode& parent, QMap<QString, QVariant>* map,
                                    int index)
{
    const QDomNode element = nthField(tag, parent, index);
    if (element.isNull())
        return -4;
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
        readInfoTree(child, QString(), map);
    return 0;
}
