/*
 * Loads XML descriptions of devices into a DOM tree, turns their elements into configuration
 * structures, and writes fields and calibrations back. Bytes pass a streaming check, a DOM build
 * and a check of the root's children before they replace the document in use. Look-ups by "Id"
 * search the children of the current node, which a successful parse sets to the root. The
 * component readers rest on static field readers that work on whatever node they are given: -4
 * means a missing field, -5 a field that does not convert, -3 a component that cannot be found or
 * used. Writers change the tree in memory; save() puts it on disk.
 */
#include "KcDataConverter.h"

#include "KAppOptions.h"
#include "KLog.h"
#include "KRegularFile.h"
#include "KSafeWrite.h"
#include "KcAbstractFilter.h"
#include "KcGratingDescription.h"
#include "KcLightbayFilterConfig.h"
#include "system/KcComponentId.h"
#include "system/KcOpEntryBool.h"
#include "system/KcOpEntryChoice.h"
#include "system/KcOpEntryDbl.h"
#include "system/KcOpEntryInt.h"
#include "system/KcOperation.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>
#include <QMutex>
#include <QMutexLocker>
#include <QXmlStreamReader>

#include <cmath>
#include <utility>

#include <algorithm>
#include <vector>
#include <locale>
#include <sstream>

namespace {

const QString descriptionTag = QStringLiteral("Description");
const QString componentTag = QStringLiteral("Component");
const QString systemTag = QStringLiteral("System");
const QString idAttribute = QStringLiteral("Id");
const QString typeAttribute = QStringLiteral("Type");
// Optional, unlike "Id" and "Type", which the envelope check demands: componentList() passes an
// empty kind on when it is absent.
const QString kindAttribute = QStringLiteral("Kind");
// Fourteen digits without separators. readDateTime() compares the length of a text with the length
// of this pattern, which works because each letter here stands for one digit.
const QString dateTimeFormat = QStringLiteral("yyyyMMddhhmmss");

// The index-th child of parent whose node name is tag; null when none.
QDomNode nthField(const QString& tag, const QDomNode& parent, int index)
{
    if (index < 0)
        return QDomNode();
    // Counts matching children, not all children: among a, b, a, the tag "a" with index 1 gives
    // the third child.
    int count = 0;
    for (QDomNode child = parent.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.nodeName() == tag) {
            if (count == index)
                return child;
            ++count;
        }
    }
    return QDomNode();
}

// True for a name that can be written as an element tag.
bool isElementName(const QString& name)
{
    if (name.isEmpty())
        return false;
    for (int i = 0; i < name.size(); ++i) {
        const QChar c = name.at(i);
        const bool letter = c.isLetter() || c == QLatin1Char('_') || c == QLatin1Char(':');
        // The first character must be a letter, "_" or ":"; digits, "-" and "." may follow it. So
        // "x-2" passes, while "2x" fails at its first character.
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
        // Tested before the surrogate check below, which would otherwise drop both halves of a
        // valid pair. The extra ++i steps over the low half that was just copied.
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

// Gives the value of the first child alone. A null node, an empty element, or one whose first
// child is an element gives a null string, and text after the first child is not seen.
QString nodeText(const QDomNode& node)
{
    return node.firstChild().nodeValue();
}

// Information-tree reading with a bound on the nesting, for trees built in memory (a parsed
// document is already bounded).
void readInfoTreeAt(const QDomNode& node, const QString& prefix, QMap<QString, QVariant>* map, int depth)
{
    if (node.isComment())
        return;
    // Keys are paths: with an empty prefix, a "Gain" inside a "Lens" gets the key "Lens/Gain".
    const QString key = prefix + node.nodeName();
    // The starting node has depth 0. A branch that goes too deep is logged and left out, while
    // what was read before it stays in the map.
    if (depth > KcDataConverter::maxDepth) {
        KLOG_FAILURE(QStringLiteral("Information tree nested too deeply: %1").arg(key));
        return;
    }
    const QDomElement element = node.toElement();
    const QString type = element.attribute(typeAttribute);
    // The typed cases end the descent, so they come before the generic one: such an element gives
    // one value under its own key and its children get no keys.
    if (type == QLatin1String("Polynomial")) {
        QList<QVariant> coefficients;
        for (double value : KcDataConverter::readDoubleList(node, QStringLiteral("coef")))
            coefficients.append(value);
        map->insert(key, coefficients);
        return;
    }
    if (type == QLatin1String("Double")) {
        // Text that is no number becomes 0 here, without a log line; the same holds for "Int"
        // below.
        map->insert(key, element.text().toDouble());
        return;
    }
    if (type == QLatin1String("Int")) {
        map->insert(key, element.text().toInt());
        return;
    }
    if (type == QLatin1String("String")) {
        map->insert(key, element.text());
        return;
    }
    if (!node.hasChildNodes()) {
        // An empty untyped element still gets its key, with an invalid value, so that a reader of
        // the map can tell it from an element that is absent.
        map->insert(key, QVariant());
        return;
    }
    // Text becomes a string under the element's own key and child elements get longer keys.
    // Siblings with the same name share one key, so the last of them replaces the earlier ones.
    for (QDomNode child = node.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isElement())
            readInfoTreeAt(child, key + QLatin1Char('/'), map, depth + 1);
        else if (child.isText())
            map->insert(key, child.nodeValue());
    }
}

// Outcome of the streaming check that runs before the document is built.
enum class PreCheck { Ok, Refused, BeforeRoot };

// Checks well-formedness, refuses document type declarations (so no entity is declared,
// let alone expanded) and nesting deeper than the bound, and notes whether anything
// (declaration, comment, processing instruction) precedes the root element.
PreCheck preCheck(const QByteArray& data)
{
    QXmlStreamReader reader(data);
    // The DOM build in parseDocument() runs without namespace processing too. If this pass had it
    // on, a prefix without a declaration would be refused here although the build accepts it.
    reader.setNamespaceProcessing(false);
    int depth = 0;
    bool rootSeen = false;
    bool beforeRoot = false;
    while (!reader.atEnd()) {
        switch (reader.readNext()) {
        case QXmlStreamReader::StartDocument:
            // This token comes even when the text has no XML declaration; a version that is not
            // empty is the sign that one was written.
            beforeRoot = beforeRoot || !reader.documentVersion().isEmpty();
            break;
        case QXmlStreamReader::DTD:
            KLOG_FAILURE(QStringLiteral("Failure to load data: document type declarations are not accepted(L:%1 C:%2")
                             .arg(reader.lineNumber())
                             .arg(reader.columnNumber()));
            return PreCheck::Refused;
        // Predefined entities such as the one for "&", and character references, arrive as plain
        // characters and not as this token, so they stay usable in descriptions.
        case QXmlStreamReader::EntityReference:
            KLOG_FAILURE(QStringLiteral("Failure to load data: entity references are not accepted(L:%1 C:%2")
                             .arg(reader.lineNumber())
                             .arg(reader.columnNumber()));
            return PreCheck::Refused;
        case QXmlStreamReader::StartElement:
            rootSeen = true;
            // depth counts the open elements, the root being 1, so a chain of exactly maxDepth
            // elements passes and the next level is refused. This keeps recursive work on a parsed
            // tree within a known bound.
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
            // Comments and processing instructions inside or after the root do not count, since
            // they leave the root as the document's first child.
            beforeRoot = beforeRoot || !rootSeen;
            break;
        default:
            break;
        }
    }
    // atEnd() also becomes true on an error, so the loop ends the same way for broken text as for
    // a complete document; this test tells the two apart.
    if (reader.hasError()) {
        KLOG_FAILURE(QStringLiteral("Failure to load data: %1(L:%2 C:%3")
                         .arg(reader.errorString())
                         .arg(reader.lineNumber())
                         .arg(reader.columnNumber()));
        return PreCheck::Refused;
    }
    // Something before the root is no refusal at this level: parseDocument() hands the fact to its
    // caller, and parse() is the one that rejects it.
    return beforeRoot ? PreCheck::BeforeRoot : PreCheck::Ok;
}

bool hasIdentity(const QDomNode& node)
{
    // A text or comment converts to a null element, which has no attributes and therefore fails.
    // The attributes need only exist: an empty "Id" passes here and is skipped later by
    // componentList().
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
        // Comments get no exemption at this level, unlike directly under the root: a comment's
        // node name is "#comment", which is not the component tag. A system inside a system is
        // refused by the same test.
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

// Logs the text and copies it to the caller when error is given. *error is not touched on success,
// so a caller should look at the returned code first.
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
    // A missing field leaves *out as it was. Callers rely on this to preset a default and then
    // ignore the result, as readLightbayDevice() does with ManualGrating.
    if (result != 0)
        return result;
    // An element that is present but empty reaches the conversion with an empty text and fails it,
    // so it gives -5 and not -4.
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
        // Comparing QDomNode objects compares the identity of the nodes, not their contents, so
        // two elements that look alike do not share an entry.
        QDomNode parent;
        // first and last are the cheap sign of change: a child appended, or removed at either end,
        // makes one of them differ from the node's present children.
        QDomNode first;
        QDomNode last;
        QHash<QString, QDomNode> children;
    };
    // Nodes with fewer children are walked: their index would cost more than it saves.
    static constexpr int minChildren = 16;
    // Bounds the memory held: indexing a ninth node drops the one whose last use lies furthest
    // back.
    static constexpr int maxEntries = 8;

    // Copies of a converter share one index, so looking up, reordering and clearing the entries
    // all take this lock.
    QMutex mutex;
    std::vector<Entry> entries;
};

KError KcDataConverter::open(const KcComponentId& id, QString* error)
{
    // Both are set before the file is opened: componentList() puts them into the ids it builds,
    // and save() writes to this path.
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

// Works in two passes, the streaming check first, so that a refused text never gets a tree built
// for it. The outputs are written only on success and either may be null.
KError KcDataConverter::parseDocument(const QByteArray& data, QDomDocument* document, bool* beforeRoot)
{
    if (data.isEmpty()) {
        KLOG_FAILURE(QStringLiteral("Empty data array"));
        return -2;
    }
    // open() reads up to maxFileSize + 1 bytes, so a larger file arrives here exactly one byte too
    // long and is refused; data handed directly to parse() meets the same bound.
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
    // The bytes are decoded as UTF-8 before the build, so an encoding named in the text has no
    // influence on the tree.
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
    // The first child is the root only when nothing stands before it. With a comment ahead of the
    // root, this node would be that comment, hence the beforeRoot test beside the name test.
    const QDomNode root = document.firstChild();
    if (beforeRoot || root.nodeName() != descriptionTag || !root.isElement()) {
        KLOG_FAILURE(QStringLiteral("Invalid root tag"));
        return -2;
    }
    if (!envelopeIsValid(root))
        return -2;

    // The data has already passed this same build above, so the result of the second setContent()
    // is not looked at.
    if (m_document.isNull())
        m_document = document; // copies made before any document was read start their own
    else
        m_document.setContent(data, false); // keeps sharing the document with the copies
    if (m_index) {
        // Every node of the old tree is gone (the copies share the index too).
        QMutexLocker lock(&m_index->mutex);
        m_index->entries.clear();
    }
    // The current node still points into the tree that was just replaced; without this, look-ups
    // would go on searching the old one.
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
    // The order matters: the bytes are written in full, then prepared, then committed. A failure
    // at one step stops the chain, so commit() is not reached with an incomplete file.
    if (!target.write(bytes.constData(), bytes.size()) || target.prepare() != 0 || target.commit() != 0) {
        reportFailure(QStringLiteral("Cannot write configuration file: ") + m_path, error);
        return -8;
    }
    return 0;
}

// Finds the first direct child of the current node with this "Id", or a null node; deeper
// descendants are not searched. Nodes with few children are walked, others go through the shared
// index, which is checked against the live tree before its answer is used.
QDomNode KcDataConverter::findNodeById(const QString& id) const
{
    const auto walk = [this, &id]() {
        for (QDomNode child = m_currentNode.firstChild(); !child.isNull(); child = child.nextSibling()) {
            if (child.toElement().attribute(idAttribute) == id)
                return child;
        }
        return QDomNode();
    };
    int children = 0;
    // Counting stops at minChildren, so deciding between walk and index costs at most 16 steps
    // however many children there are.
    for (QDomNode child = m_currentNode.firstChild(); !child.isNull() && children < IdIndex::minChildren;
         child = child.nextSibling())
        ++children;
    if (children < IdIndex::minChildren)
        return walk();

    if (!m_index)
        m_index = std::make_shared<IdIndex>();
    // Held until the method returns, so the walk, the rebuild and the reordering below all happen
    // under it.
    QMutexLocker lock(&m_index->mutex);
    std::vector<IdIndex::Entry>& entries = m_index->entries;
    auto entry = std::find_if(entries.begin(), entries.end(),
                              [this](const IdIndex::Entry& e) { return e.parent == m_currentNode; });
    const auto current = [this](const IdIndex::Entry& e) {
        return e.first == m_currentNode.firstChild() && e.last == m_currentNode.lastChild();
    };
    if (entry != entries.end() && current(*entry)) {
        const auto indexed = entry->children.constFind(id);
        // The end test must come first, because an iterator at the end must not be dereferenced.
        // The parent test catches a child moved elsewhere or removed, the "Id" test one that was
        // renamed.
        const bool stillThere = indexed != entry->children.constEnd() && indexed->parentNode() == m_currentNode
                                && indexed->toElement().attribute(idAttribute) == id;
        // Two answers can be trusted: a child found and still in place, or an "Id" missing from
        // both the index and the walk. In the other cases the index is stale and control falls
        // through to a rebuild.
        if (stillThere || (indexed == entry->children.constEnd() && walk().isNull())) {
            // Moves the entry to the front and shifts the ones before it back by one: with A, B, C
            // and a hit on C the order becomes C, A, B.
            std::rotate(entries.begin(), entry, entry + 1);
            return stillThere ? *indexed : QDomNode();
        }
    }
    // The stale entry goes before the fresh one is inserted, so that a node has no more than one
    // entry and the search above cannot meet the old one.
    if (entry != entries.end())
        entries.erase(entry);
    IdIndex::Entry fresh;
    fresh.parent = m_currentNode;
    fresh.first = m_currentNode.firstChild();
    fresh.last = m_currentNode.lastChild();
    for (QDomNode child = fresh.first; !child.isNull(); child = child.nextSibling()) {
        const QString childId = child.toElement().attribute(idAttribute);
        // The first child with an "Id" wins, just as in the walk; letting later ones replace it
        // would make the answer depend on the number of children.
        if (!fresh.children.contains(childId))
            fresh.children.insert(childId, child);
    }
    // Must be read before fresh is moved into the list below. An "Id" that is absent gives a null
    // node.
    const QDomNode found = fresh.children.value(id);
    entries.insert(entries.begin(), std::move(fresh));
    if (entries.size() > size_t(IdIndex::maxEntries))
        entries.pop_back();
    return found;
}

// After a successful parse this is the root element, since parse() accepts nothing in front of it.
// Without a document it is a null node, and look-ups then find nothing.
void KcDataConverter::resetCurrentNode()
{
    m_currentNode = m_document.firstChild();
}

// Lists the direct children of the current node, systems as well as components; the components
// inside a system are not listed from the root.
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
    // The result is not needed: when the open fails, this new converter has no document, so its
    // list of components is empty and so is the returned one.
    converter.open(KcComponentId(filePath, QString(), QString(), ComponentNone, QString()), nullptr);
    QList<KcComponentId> systems;
    for (const KcComponentId& id : converter.componentList()) {
        // The converter was opened with an empty system name, so each entry's own name serves as
        // both its system name and its component name.
        systems.append(KcComponentId(id.configurationLocation(), id.componentName(), id.componentName(),
                                     static_cast<t_ComponentType>(id.type()), id.kind()));
    }
    return systems;
}

QStringList KcDataConverter::descriptionFiles(const QString& devicesFolder)
{
    const QString confFile = confFileOption();
    // A configured file replaces the search in the folder altogether; its path is returned as
    // given, without a look at whether it exists.
    if (!confFile.isEmpty())
        return {confFile};
    QStringList files;
    // Sorting by name gives the same order at each call, and a folder that does not exist gives an
    // empty list.
    const QFileInfoList entries =
        QDir(devicesFolder).entryInfoList({QStringLiteral("*.xml")}, QDir::Files | QDir::Readable, QDir::Name);
    for (const QFileInfo& entry : entries)
        files.append(entry.absoluteFilePath());
    return files;
}

// ---- Field layer ------------------------------------------------------------------------

KError KcDataConverter::readString(const QString& tag, const QDomNode& parent, QString* out, int index)
{
    // index picks among siblings with the same tag. The text is returned untrimmed, and a field
    // that is present but empty counts as success with an empty text.
    const QDomNode field = nthField(tag, parent, index);
    if (field.isNull())
        return -4;
    if (out)
        *out = nodeText(field);
    return 0;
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
    // Returned before *out is touched, so that the caller's preset survives a missing flag; a flag
    // that is no number goes on and sets it to false.
    if (result == -4)
        return result;
    // Only 1 is true. A 2 gives false with result 0, while the word "true" gives false with -5,
    // because the field is read as an integer.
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
    // The length is checked first, then each character must be an ASCII digit. Fourteen digits can
    // still name no real moment, such as a month 13; the validity test further down catches those.
    bool digitsOnly = text.size() == dateTimeFormat.size();
    for (int i = 0; digitsOnly && i < text.size(); ++i)
        digitsOnly = text.at(i) >= QLatin1Char('0') && text.at(i) <= QLatin1Char('9');
    if (digitsOnly)
        value = QDateTime::fromString(text, dateTimeFormat);
    // Also written on failure: with -5 the caller's value becomes an invalid date and does not
    // keep what it held before.
    if (out)
        *out = value;
    if (!value.isValid()) {
        KLOG_FAILURE(QStringLiteral("The field: ") + tag + QStringLiteral(" is present but not a date and time"));
        return -5;
    }
    return 0;
}

// The node is passed by value, but a QDomNode is a handle, so the change reaches the document it
// belongs to. Without append the first field named tag is reused; with append a new one is added
// even if others exist.
KError KcDataConverter::writeString(const QString& tag, const QString& value, QDomNode parent, bool append)
{
    // A document has no owner document, so when the parent is the document itself it must be
    // converted instead.
    QDomDocument document = parent.isDocument() ? parent.toDocument() : parent.ownerDocument();
    if (parent.isNull() || document.isNull() || !isElementName(tag)) {
        KLOG_FAILURE(QStringLiteral("Cannot write the field: ") + tag);
        return -1;
    }
    // Only characters that XML cannot represent are dropped here; "<" and "&" stay in the text,
    // and the DOM escapes them when it is written out.
    const QString text = xmlSafeText(value);
    QDomNode field = append ? QDomNode() : nthField(tag, parent, 0);
    if (field.isNull()) {
        field = parent.appendChild(document.createElement(tag));
        if (field.isNull()) {
            KLOG_FAILURE(QStringLiteral("Cannot write the field: ") + tag);
            return -1;
        }
    }
    // Changes the first text child and leaves the field's other children, comments for example,
    // where they are. A field without text gets a new text node after the loop.
    for (QDomNode child = field.firstChild(); !child.isNull(); child = child.nextSibling()) {
        if (child.isText()) {
            child.setNodeValue(text);
            return 0;
        }
    }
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

// Written as 1 or 0, the form readBool() expects; a word would be read back as a broken field.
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
    // One pass is not enough, since a replacement does not see the dashes it leaves side by side:
    // "---" becomes "- --" and only the second pass gives "- - -".
    while (safe.contains(QLatin1String("--")))
        safe.replace(QLatin1String("--"), QLatin1String("- -"));
    if (safe.endsWith(QLatin1Char('-')))
        safe += QLatin1Char(' ');
    node.appendChild(document.createComment(safe));
}

QString KcDataConverter::doubleText(double value)
{
    // Sixteen significant digits keep 0.1 as "0.1", where seventeen would give
    // "0.10000000000000001". The price is that some doubles come back with a different last bit.
    return QString::number(value, 'g', 16);
}

QString KcDataConverter::dateTimeText(const QDateTime& value)
{
    // The C locale guarantees the plain digits that readDateTime() insists on. An invalid date
    // gives an empty text, which writeCalibration() uses to clear an old date.
    return QLocale::c().toString(value, dateTimeFormat);
}

// Looks at direct children alone and keeps their document order, unlike singleDescendant(), which
// searches at any depth.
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
        values.append(nodeText(child).toDouble()); // 0 when no number
    }
    // The second accepted form: without any child called name, the node's own text is taken as a
    // single value. writeCoefficients() writes lists of one that way, so "2.5" directly inside the
    // element reads as a list holding 2.5.
    if (!found && node.hasChildNodes()) {
        bool ok = false;
        const double value = nodeText(node).toDouble(&ok);
        if (ok)
            values.append(value);
    }
    return values;
}

// A field that is present but holds no value gives an empty list and 0; only an absent field gives
// -4.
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
    // Starts below the element itself, so its tag is not part of the keys. The map is not cleared:
    // entries from before stay unless a key is read again.
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
        readInfoTree(child, QString(), map);
    return 0;
}

// Creates the entry that matches the "Type" attribute and hands it to the caller. For a comment or
// an unknown type *out is left as it was, so the caller must set it to null beforehand.
void KcDataConverter::readValue(const QDomNode& node, KcOpEntry** out)
{
    if (node.isComment() || !out)
        return;
    const QString type = node.toElement().attribute(typeAttribute);
    const QString text = node.firstChild().nodeValue();
    // Any nonzero number counts as enabled here, whereas readBool() takes 1 alone as true.
    if (type == QLatin1String("Boolean"))
        *out = new KcOpEntryBool(QStringLiteral("Enabled"), QStringLiteral("Disabled"), text.toInt() != 0);
    else if (type == QLatin1String("Int"))
        *out = new KcOpEntryInt(text.toInt());
    else if (type == QLatin1String("Double"))
        *out = new KcOpEntryDbl(text.toDouble());
    else if (type == QLatin1String("Choice"))
        *out = new KcOpEntryChoice(QStringList(), text.toInt());
    else
        KLOG_FAILURE(QStringLiteral("Cannot read value (type = %1)").arg(type));
}

void KcDataConverter::readOverride(const QDomNode& node, QList<KcOperation>* list)
{
    if (node.isComment() || !list)
        return;
    const QString name = node.toElement().attribute(QStringLiteral("Tag"));
    bool readOnly = false;
    bool hidden = false;
    // Both flags are optional and their results are dropped: a missing one keeps the false set
    // above, and a broken one is logged and also gives false.
    readBool(QStringLiteral("ReadOnly"), node, &readOnly);
    readBool(QStringLiteral("Hidden"), node, &hidden);
    KcOpEntry* value = nullptr;
    // An override without a value, or with one of unknown type, is still added, with a null entry:
    // it may serve just to hide an operation or make it read-only.
    const QDomNode valueNode = nthField(QStringLiteral("Value"), node, 0);
    if (!valueNode.isNull())
        readValue(valueNode, &value);
    KcOperation operation(name, value);
    operation.setReadOnly(readOnly);
    operation.setHidden(hidden);
    list->append(operation);
}

KError KcDataConverter::readOverrides(const QString& tag, const QDomNode& parent, QList<KcOperation>* list, int index)
{
    const QDomNode element = nthField(tag, parent, index);
    if (element.isNull())
        return -4;
    // Adds to the list without clearing it, in document order.
    for (QDomNode child = element.firstChild(); !child.isNull(); child = child.nextSibling())
        readOverride(child, list);
    return 0;
}

KError KcDataConverter::readDefaultOverrides(const QString& id, QList<KcOperation>* list) const
{
    const QDomNode element = findNodeById(id);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("Id ") + id + QStringLiteral(" not found"));
        return -3;
    }
    // Separates two cases for the caller: -3 when the component is unknown, -4 when it exists but
    // has no default overrides.
    return readOverrides(QStringLiteral("DefaultOverride"), element, list, 0);
}

KError KcDataConverter::readContextInfo(const QString& id, QMap<QString, QVariant>* map) const
{
    const QDomNode element = findNodeById(id);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("Id ") + id + QStringLiteral(" not found"));
        return -3;
    }
    // Gives -4 when the component is there without a "Context", which differs from the -3 of an
    // unknown component.
    return readInfoMap(QStringLiteral("Context"), element, map, 0);
}

KError KcDataConverter::readDeviceProperties(const QString& id, QHash<QString, QString>* properties) const
{
    const QDomNode element = findNodeById(id);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("Configuration for device %1 isn't found.").arg(id));
        return -3;
    }
    const QList<QDomNode> devices = childElements(element, QStringLiteral("Device"));
    // A component without a device is no failure: the result is 0 and nothing is added. With
    // several devices, the first one alone is read.
    if (devices.isEmpty() || !properties)
        return 0;
    for (QDomNode child = devices.first().firstChild(); !child.isNull(); child = child.nextSibling()) {
        const QDomElement property = child.toElement();
        if (!property.isNull() && property.tagName() == QLatin1String("property"))
            properties->insert(property.attribute(QStringLiteral("name")), property.text());
    }
    return 0;
}

KError KcDataConverter::readCamera(const QString& name, KcCameraConfig* config,
                                   const std::function<int(const QString&)>& vendorIdOf) const
{
    const QDomNode element = findNodeById(name);
    if (element.isNull() || !config) {
        KLOG_FAILURE(QStringLiteral("Camera ") + name + QStringLiteral(" not found"));
        return -3;
    }
    config->name = name;
    const auto unableToRetrieve = []() {
        KLOG_FAILURE(QStringLiteral("Unable to retrieve field"));
        return -3;
    };
    QString vendor;
    if (readString(QStringLiteral("Sn"), element, &config->serialNumber) != 0
        || readString(QStringLiteral("Mfg"), element, &vendor) != 0)
        return unableToRetrieve();
    // Without a function to translate the vendor's name, the vendor id is 0.
    config->vendorId = vendorIdOf ? vendorIdOf(vendor) : 0;
    // Here a missing field and a text that is no number both end the reading with -3. Fields read
    // before the failure stay in config, so a caller must not use it after an error.
    if (readBool(QStringLiteral("Flip"), element, &config->verticalFlip) != 0
        || readInt(QStringLiteral("Rotation"), element, &config->rotation) != 0
        || readInt(QStringLiteral("GradientOrientation"), element, &config->gradientOrientation) != 0)
        return unableToRetrieve();
    readInfoMap(QStringLiteral("Context"), element, &config->contextInfo, 0); // optional
    return 0;
}

KError KcDataConverter::readStaticFilterWheelConfig(const QString& name, KcStaticFilterWheelConfig* config) const
{
    const QDomNode element = findNodeById(name);
    if (element.isNull() || !config) {
        KLOG_FAILURE(QStringLiteral("Filter Wheel ") + name + QStringLiteral(" not found"));
        return -3;
    }
    config->name = name;
    return readStaticFilters(element, config);
}

KError KcDataConverter::readStaticFilters(const QDomNode& component, KcStaticFilterWheelConfig* config)
{
    if (!config)
        return -3;
    // Two passes, so the list holds the narrow filters first and the broadband ones after them,
    // whatever their order in the document.
    for (const bool broadband : {false, true}) {
        const QString tag = broadband ? QStringLiteral("BroadBandStaticFilter") : QStringLiteral("StaticFilter");
        for (const QDomNode& node : childElements(component, tag)) {
            // Every number is optional: a missing one reads as 0, one that is no number is
            // logged by the field reader and reads as 0.
            KcStaticFilterConfig filter;
            filter.broadband = broadband;
            readString(QStringLiteral("FilterName"), node, &filter.name);
            readInt(QStringLiteral("Slot"), node, &filter.slot);
            if (broadband) {
                // Markers for a filter without band width and wavelength. They are finite, so they
                // pass the check below, and the two fields are not looked for in the document.
                filter.fwhm = -1.0;
                filter.wavelength = -1.0;
            } else {
                readDouble(QStringLiteral("FWHM"), node, &filter.fwhm);
                readDouble(QStringLiteral("Wavelength"), node, &filter.wavelength);
            }
            // The wheel addresses a position by one byte, and sorts and matches filters by
            // their wavelengths: anything else is a corrupt element, not a filter.
            if (filter.slot < 0 || filter.slot > maxStaticFilterSlot || !std::isfinite(filter.fwhm)
                || !std::isfinite(filter.wavelength)) {
                // One corrupt filter ends the whole reading; those accepted before it are already
                // in config->filters.
                KLOG_FAILURE(QStringLiteral("Static filter %1 has an invalid slot, band width or wavelength")
                                 .arg(filter.name));
                return -3;
            }
            // Optional: the result is dropped, and a filter without a registration is still added.
            readRegistration(node.toElement(), &filter.registration);
            config->filters.append(filter);
        }
    }
    return 0;
}

KError KcDataConverter::readShutterArray(const QString& name, KcShutterArrayConfig* config) const
{
    if (!config)
        return -3;
    config->name = name;
    const QDomNode element = findNodeById(name);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("Shutter Arrray ") + name + QStringLiteral(" not found"));
        return -3;
    }
    const auto unableToRetrieve = []() {
        KLOG_FAILURE(QStringLiteral("Unable to retrieve field"));
        return -3;
    };
    const QList<QDomNode> devices = childElements(element, QStringLiteral("Device"));
    // Exactly one device is required, since the serial number below must belong to a single unit;
    // none and several are refused alike.
    if (devices.size() != 1) {
        KLOG_FAILURE(QStringLiteral("Shutter Array ") + name + QStringLiteral(" device not found"));
        return -3;
    }
    if (readString(QStringLiteral("Sn"), devices.first(), &config->serialNumber) != 0)
        return unableToRetrieve();
    config->isExclusive = false;
    readBool(QStringLiteral("IsExclusive"), element, &config->isExclusive); // optional
    const QList<QDomNode> shakers = childElements(element, QStringLiteral("Shaker"));
    if (shakers.size() != 1)
        return unableToRetrieve();
    // The shaker uses the same kind of fields as a shutter but takes only its line from the
    // document; its label and its starting state are fixed here.
    config->shaker.info = QStringLiteral("Shaker");
    config->shaker.shaked = false;
    config->shaker.open = false;
    // A line is an output of the unit: a negative one is no line.
    if (readInt(QStringLiteral("Gpio"), shakers.first(), &config->shaker.gpio) != 0 || config->shaker.gpio < 0)
        return unableToRetrieve();
    for (const QDomNode& node : childElements(element, QStringLiteral("Shutter"))) {
        KcShutterConfig shutter;
        if (readString(QStringLiteral("Info"), node, &shutter.info) != 0)
            return unableToRetrieve();
        // The document gives a shutter one label, which serves as its name as well as its
        // description.
        shutter.name = shutter.info;
        // Unlike IsExclusive, both fields are required for each shutter, and one incomplete
        // shutter makes the whole array unusable.
        if (readInt(QStringLiteral("Gpio"), node, &shutter.gpio) != 0 || shutter.gpio < 0
            || readBool(QStringLiteral("Shaked"), node, &shutter.shaked) != 0)
            return unableToRetrieve();
        shutter.open = false;
        config->shutters.append(shutter);
    }
    return 0;
}

KError KcDataConverter::readFilterTurret(const QString& name, KcFilterTurretConfig* config) const
{
    const QDomNode element = findNodeById(name);
    if (element.isNull() || !config) {
        KLOG_FAILURE(QStringLiteral("FilterTurret ") + name + QStringLiteral(" not found"));
        return -3;
    }
    if (readString(QStringLiteral("Info"), element, &config->info) != 0) {
        KLOG_FAILURE(QStringLiteral("Unable to retrieve field"));
        return -3;
    }
    // Emptied first, so that reading again into the same config does not double the slots. Their
    // order in the document becomes their order in the list.
    config->slotNames.clear();
    for (const QDomNode& slot : childElements(element, QStringLiteral("Slot")))
        config->slotNames.append(nodeText(slot));
    // readBool() leaves its output alone when the field is missing, so the false has to be set
    // here for a config that was used before.
    if (readBool(QStringLiteral("HasShutter"), element, &config->hasShutter) != 0)
        config->hasShutter = false;
    return 0;
}

KError KcDataConverter::readOsa(const QString& name, QString* serialNumber) const
{
    const QDomNode element = findNodeById(name);
    if (element.isNull()) {
        KLOG_FAILURE(QStringLiteral("OSA [") + name + QStringLiteral("] not found"));
        return -3;
    }
    if (readString(QStringLiteral("Sn"), element, serialNumber) != 0) {
        KLOG_FAILURE(QStringLiteral("Unable to retrieve field [Sn] from Osa"));
        return -3;
    }
    return 0;
}

// ---- A filter's registration, calibration and motorised-lens elements -------------------

namespace {

const QString calibrationTag = QStringLiteral("Calibration");
const QString coefTag = QStringLiteral("coef");

// Logs and returns -4 in one go, so that a reader can end with "return missingField(...)".
// failedRetrieval() does the same with another wording.
KError missingField(const QString& name)
{
    KLOG_FAILURE(QStringLiteral("<%1> field is missing from configuration").arg(name));
    return -4;
}

KError failedRetrieval(const QString& name)
{
    KLOG_FAILURE(QStringLiteral("Failure to retrieve: ") + name + QStringLiteral(" field"));
    return -4;
}

// The single descendant of element named tag; null when there is none or several.
QDomElement singleDescendant(const QDomElement& element, const QString& tag)
{
    // The search covers all depths below element. Several matches count as none, because picking
    // one of them could silently read the wrong element.
    const QDomNodeList found = element.elementsByTagName(tag);
    return found.size() == 1 ? found.at(0).toElement() : QDomElement();
}

// The first "Calibration" descendant whose attribute has the value.
QDomElement calibrationElement(const QDomElement& element, const QString& attribute, const QString& value)
{
    const QDomNodeList found = element.elementsByTagName(calibrationTag);
    for (int i = 0; i < found.size(); ++i) {
        const QDomElement candidate = found.at(i).toElement();
        if (candidate.attribute(attribute) == value)
            return candidate;
    }
    return QDomElement();
}

KError readList(const QString& tag, const QDomNode& parent, QVector<double>* out)
{
    QList<double> values;
    const KError result = KcDataConverter::readCoefficients(tag, parent, &values);
    // *out changes only on success, so a missing list leaves the values the caller already has.
    if (result == 0)
        *out = values.toVector();
    return result;
}

} // namespace

KError KcDataConverter::readRegistration(const QDomElement& element, KcFilterRegistration* registration)
{
    const QDomElement node = singleDescendant(element, QStringLiteral("Registration"));
    if (node.isNull() || !registration)
        return -4;
    // Pairs each field name with its destination so that one loop reads all four. The loop stops
    // at the first missing field, with the earlier ones already filled in.
    const std::pair<QString, QVector<double>*> fields[] = {
        {QStringLiteral("ScaleHorizontal"), &registration->scaleHorizontal},
        {QStringLiteral("ScaleVertical"), &registration->scaleVertical},
        {QStringLiteral("TranslateHorizontal"), &registration->translateHorizontal},
        {QStringLiteral("TranslateVertical"), &registration->translateVertical}};
    for (const auto& field : fields) {
        if (readList(field.first, node, field.second) != 0)
            return missingField(field.first);
    }
    return 0;
}

KError KcDataConverter::readCalibration(const QDomElement& element, const QString& attribute, const QString& value,
                                        KcFilterCalibration* calibration)
{
    const QDomElement node = calibrationElement(element, attribute, value);
    if (node.isNull()) {
        KLOG_FAILURE(QStringLiteral("Missing Tag: ") + calibrationTag);
        return -4;
    }
    if (readString(QStringLiteral("User"), node, &calibration->user) != 0)
        return failedRetrieval(QStringLiteral("User"));
    QString dateTime;
    if (readString(QStringLiteral("DateTime"), node, &dateTime) != 0)
        return failedRetrieval(QStringLiteral("DateTime"));
    // A text that is no date gives an invalid date and the reading goes on, where readDateTime()
    // would fail with -5. This matters because writeCalibration() stores an empty text for a
    // calibration without a date.
    calibration->dateTime = QDateTime::fromString(dateTime, QStringLiteral("yyyyMMddhhmmss"));
    // The temperature is the one number here that may be missing: the failure is logged, but its
    // code is not returned, and the reading goes on.
    if (readDouble(QStringLiteral("Temperature"), node, &calibration->temperature) != 0)
        failedRetrieval(QStringLiteral("Temperature"));
    const std::pair<QString, double*> numbers[] = {{QStringLiteral("Offset"), &calibration->offset},
                                                   {QStringLiteral("Factor"), &calibration->factor},
                                                   {QStringLiteral("FocalLength"), &calibration->focalLength},
                                                   {QStringLiteral("FocalLengthCoef"), &calibration->focalLengthCoef}};
    for (const auto& field : numbers) {
        if (readDouble(field.first, node, field.second) != 0)
            return failedRetrieval(field.first);
    }
    // Both lists are optional: their results are dropped and an absent one leaves the vector as it
    // was.
    readList(QStringLiteral("Slope"), node, &calibration->slope);
    readList(QStringLiteral("Curve"), node, &calibration->curve);
    return 0;
}

KError KcDataConverter::readMotorizedLens(const QDomElement& element, KcGratingLens* lens)
{
    const QDomElement node = singleDescendant(element, QStringLiteral("MotorizedLens"));
    // Returns without a log line, since a grating may have no motorised lens; once the element
    // exists, its two fields are required and are logged when missing.
    if (node.isNull())
        return -4;
    if (readDouble(QStringLiteral("Offset"), node, &lens->offset) != 0)
        return missingField(QStringLiteral("Offset"));
    if (readList(QStringLiteral("LensCoef"), node, &lens->lensCoef) != 0)
        return missingField(QStringLiteral("LensCoef"));
    return 0;
}

KError KcDataConverter::writeCalibration(QDomElement element, const QString& attribute, const QString& value,
                                         const KcFilterCalibration& calibration)
{
    // Chosen by the same attribute and value as in readCalibration(), so that what is written here
    // is what the next reading finds. A calibration that does not exist is not created:
    // writeCurrentCalibration() does that first.
    QDomElement node = calibrationElement(element, attribute, value);
    if (node.isNull()) {
        KLOG_FAILURE(QStringLiteral("Missing Tag: ") + calibrationTag);
        return -4;
    }
    writeString(QStringLiteral("User"), calibration.user, node, false);
    // A calibration without a date must not keep the date of the one it replaces.
    writeString(QStringLiteral("DateTime"), dateTimeText(calibration.dateTime), node, false);
    writeDouble(QStringLiteral("Temperature"), calibration.temperature, node, false);
    writeDouble(QStringLiteral("Offset"), calibration.offset, node, false);
    writeDouble(QStringLiteral("Factor"), calibration.factor, node, false);
    writeDouble(QStringLiteral("FocalLength"), calibration.focalLength, node, false);
    writeDouble(QStringLiteral("FocalLengthCoef"), calibration.focalLengthCoef, node, false);
    writeCoefficients(QStringLiteral("Slope"), calibration.slope, node);
    writeCoefficients(QStringLiteral("Curve"), calibration.curve, node);
    return 0;
}

void KcDataConverter::writeCoefficients(const QString& tag, const QVector<double>& values, QDomNode parent)
{
    QDomDocument document = parent.ownerDocument();
    if (parent.isNull() || document.isNull())
        return;
    QDomNode field = nthField(tag, parent, 0);
    if (field.isNull())
        field = parent.appendChild(document.createElement(tag));
    // Everything old goes first, texts included; otherwise writing two values over five would
    // leave three old ones in the list.
    while (field.hasChildNodes())
        field.removeChild(field.lastChild());
    // A list of one is stored as the element's own text with six significant digits, so 1.2345678
    // is written as 1.23457. readDoubleList() takes this form when it finds no child of the
    // expected name.
    if (values.size() == 1) {
        field.appendChild(document.createTextNode(QString::number(values.first(), 'g', 6)));
        return;
    }
    // An empty list leaves the element in place without children, which reads back as an empty
    // list and not as a missing field.
    for (double v : values) {
        QDomElement coef = document.createElement(coefTag);
        coef.appendChild(document.createTextNode(QString::number(v, 'g', 16)));
        field.appendChild(coef);
    }
}

KError KcDataConverter::writeCurrentCalibration(QDomNode grating, const KcFilterCalibration& calibration)
{
    QDomElement element = grating.toElement();
    // A grating described with its factory calibration only gets a current one: otherwise the
    // new calibration would be reported written and be lost at the next connection.
    if (!element.isNull() && calibrationElement(element, QStringLiteral("Type"), QStringLiteral("Current")).isNull()) {
        // Only the "Type" is needed at this point: writeCalibration() finds the new element by it
        // and creates each field as it writes.
        QDomElement current = element.ownerDocument().createElement(calibrationTag);
        current.setAttribute(QStringLiteral("Type"), QStringLiteral("Current"));
        element.appendChild(current);
    }
    // A grating that is no element has no calibration below it either, so it ends in the -4 of
    // writeCalibration().
    return writeCalibration(element, QStringLiteral("Type"), QStringLiteral("Current"), calibration);
}

KError KcDataConverter::writeGratingCalibrations(QDomNode component,
                                                 const QList<QPair<QString, KcFilterCalibration>>& calibrations)
{
    // All names are collected before anything is written, so a name used twice is refused while
    // the document is still unchanged. Writing by an ambiguous name could put a calibration on the
    // wrong grating.
    QHash<QString, QDomNode> byName;
    for (const QDomNode& grating : childElements(component, QStringLiteral("Grating"))) {
        const QDomElement info = singleDescendant(grating.toElement(), QStringLiteral("GeneralInfo"));
        QString name;
        // A grating without a readable name cannot be matched to a calibration and is passed over.
        if (info.isNull() || readString(QStringLiteral("GratingName"), info, &name) != 0)
            continue;
        if (byName.contains(name)) {
            KLOG_FAILURE(QStringLiteral("Grating name %1 is used twice: calibrations not written").arg(name));
            return -4;
        }
        byName.insert(name, grating);
    }
    for (const auto& entry : calibrations) {
        const auto found = byName.constFind(entry.first);
        // A calibration whose name matches no grating is skipped without a log line, and the
        // result can still be 0.
        if (found != byName.constEnd() && writeCurrentCalibration(found.value(), entry.second) != 0)
            return -4;
    }
    return 0;
}

// Changes the tree in memory alone; save() must follow for the calibrations to reach the file. It
// can be const because the nodes are handles to the document, and the converter's own members stay
// as they are.
KError KcDataConverter::saveFilterCalibration(const QString& filterComponent, const QString& proxyName,
                                             const QList<QPair<QString, KcFilterCalibration>>& calibrations) const
{
    const QDomNode component = findNodeById(filterComponent);
    if (component.isNull()) {
        KLOG_FAILURE(QStringLiteral("Filter ") + proxyName + QStringLiteral(" not found"));
        return -3;
    }
    if (childElements(component, QStringLiteral("Device")).size() != 1) {
        KLOG_FAILURE(QStringLiteral("Filter ") + proxyName + QStringLiteral(" device not found"));
        return -3;
    }
    return writeGratingCalibrations(component, calibrations);
}

// ---- A tunable filter's component ------------------------------------------------------

namespace {

// A required double or int field: any failure counts as missing.
template <class T>
KError readRequired(KError (*reader)(const QString&, const QDomNode&, T*, int), const QString& tag,
                    const QDomNode& parent, T* out)
{
    // A text that is no number (-5 from the reader) also comes out as -4, so callers have a single
    // failure to handle.
    return reader(tag, parent, out, 0) == 0 ? 0 : missingField(tag);
}

// "x:y", "x : y" or "x;y" as a point; false when it does not hold two numbers.
bool parsePoint(QString text, QPointF* point)
{
    // Spaces around the colon part it from the numbers: "1:2" becomes "1 : 2". A semicolon is not
    // padded, because the reading below takes whatever single character follows the first number
    // as the separator.
    text.replace(QLatin1Char(':'), QStringLiteral(" : "));
    std::istringstream in(text.toStdString());
    // Keeps the decimal point a point whatever the program's global locale, so "1.5:2" reads the
    // same everywhere.
    in.imbue(std::locale::classic());
    double x = 0.0, y = 0.0;
    char separator = 0;
    if (!(in >> x))
        return false;
    in >> std::ws;
    if (!in.get(separator) || !(in >> y))
        return false;
    *point = QPointF(x, y);
    return true;
}

} // namespace

KError KcDataConverter::readFilterConfig(const QString& name, KcLightbayFilterConfig* config,
                                         const GratingFactory& makeGrating) const
{
    const QDomNode component = findNodeById(name);
    if (component.isNull()) {
        KLOG_FAILURE(QStringLiteral("Filter ") + name + QStringLiteral(" not found"));
        return -3;
    }
    if (childElements(component, QStringLiteral("Device")).size() != 1) {
        KLOG_FAILURE(QStringLiteral("Filter ") + name + QStringLiteral(" device not found"));
        return -3;
    }
    config->name = name;
    return readLightbayDevice(component, config, makeGrating);
}

KError KcDataConverter::readLightbayDevice(const QDomNode& component, KcLightbayFilterConfig* config,
                                           const GratingFactory& makeGrating)
{
    const QList<QDomNode> devices = childElements(component, QStringLiteral("Device"));
    // A component without a device gives a null node here, and the serial number below is then
    // reported as missing.
    const QDomNode device = devices.isEmpty() ? QDomNode() : devices.first();
    if (readString(QStringLiteral("Sn"), device, &config->serialNumber) != 0)
        return missingField(QStringLiteral("Sn"));
    if (readRequired(&KcDataConverter::readInt, QStringLiteral("FilterMotorId"), device, &config->filterMotorId) != 0)
        return -4;
    // These two stand unless the device has exactly one "BroadBand" element; two such elements
    // count as none. Once it is there, its position is required.
    config->broadBandPosition = 361.0;
    config->hasBroadBand = false;
    const QList<QDomNode> broadband = childElements(device, QStringLiteral("BroadBand"));
    if (broadband.size() == 1) {
        config->hasBroadBand = true;
        if (readRequired(&KcDataConverter::readDouble, QStringLiteral("Position"), broadband.first(),
                         &config->broadBandPosition) != 0)
            return -4;
    }
    // Stands for no harmonic filter; as with "BroadBand", exactly one element is needed to replace
    // it.
    config->harmonicFilterGpio = -1;
    const QList<QDomNode> harmonic = childElements(device, QStringLiteral("HarmonicFilter"));
    if (harmonic.size() == 1) {
        if (readRequired(&KcDataConverter::readInt, QStringLiteral("Gpio"), harmonic.first(),
                         &config->harmonicFilterGpio) != 0)
            return -4;
    }
    // The default for a description without the field. A field that is present but no number is
    // logged and turns this to false.
    config->manualGrating = true;
    readBool(QStringLiteral("ManualGrating"), component, &config->manualGrating);
    for (const QDomNode& node : childElements(component, QStringLiteral("Grating"))) {
        KcGratingElement element;
        // The result carries nothing: whether a grating with missing parts can be used is left to
        // makeGrating, which answers with null. Without a makeGrating function, the first grating
        // already ends the reading with -4.
        readGratingElement(node.toElement(), &element);
        const QSharedPointer<KcAbstractFilter> grating = makeGrating ? makeGrating(element) : nullptr;
        // A grating that cannot convert (a zero period, numbers that are not finite) is
        // refused here rather than turning every later move into a meaningless angle.
        if (!grating) {
            KLOG_FAILURE(QStringLiteral("Grating %1 is not usable").arg(element.description.generalInfo.gratingName));
            return -4;
        }
        config->gratings.append(grating);
    }
    return 0;
}

// Reads each part on its own and ignores the single results, so one missing part does not keep the
// others from being read. It returns 0 in all cases.
KError KcDataConverter::readGratingElement(const QDomElement& grating, KcGratingElement* element)
{
    KcGratingDescription& d = element->description;
    readGeneralInfo(grating, &d.generalInfo);
    readRegistration(grating, &d.registration);
    readRange(grating, &d.ranges);
    // The same reader serves both calibrations, told apart by "Type": "Mfg" for the factory's and
    // "Current" for the one that writeCurrentCalibration() replaces.
    readCalibration(grating, QStringLiteral("Type"), QStringLiteral("Mfg"), &d.factoryCalibration);
    readCalibration(grating, QStringLiteral("Type"), QStringLiteral("Current"), &d.currentCalibration);
    readRays(grating, &d.rays);
    readMotorizedLens(grating, &d.lens);
    QString mode;
    readString(QStringLiteral("Mode"), grating, &mode);
    // The comparison is exact, so a missing mode or a different spelling gives a transmission
    // grating. The mode then decides whether the coefficients or the period is read; the other one
    // is not touched.
    element->reflexion = mode == QLatin1String("Reflexion");
    d.filterType = element->reflexion ? FilterReflexion : FilterTransmission;
    if (element->reflexion)
        readList(QStringLiteral("ReflexCoefficients"), grating, &element->coefficients);
    else
        readDouble(QStringLiteral("Period"), grating, &element->period);
    return 0;
}

KError KcDataConverter::readGeneralInfo(const QDomElement& grating, KcGratingGeneralInfo* info)
{
    const QDomElement node = singleDescendant(grating, QStringLiteral("GeneralInfo"));
    if (node.isNull())
        return missingField(QStringLiteral("GeneralInfo"));
    if (readString(QStringLiteral("GratingName"), node, &info->gratingName) != 0)
        return missingField(QStringLiteral("GratingName"));
    if (readRequired(&KcDataConverter::readDouble, QStringLiteral("FWHM"), node, &info->fwhm) != 0
        || readRequired(&KcDataConverter::readDouble, QStringLiteral("StageOffset"), node, &info->stageOffset) != 0)
        return -4;
    QString side;
    if (readString(QStringLiteral("BeamSide"), node, &side) != 0)
        return missingField(QStringLiteral("BeamSide"));
    info->beamSide = beamSideFromString(side);
    if (readRequired(&KcDataConverter::readDouble, QStringLiteral("CalibStep"), node, &info->calibStep) != 0
        || readRequired(&KcDataConverter::readDouble, QStringLiteral("MinLinCorForCal"), node, &info->minLinCorForCal)
            != 0)
        return -4;
    // Optional, with false as its default; the required fields above end the reading at the first
    // one missing, with the earlier ones already stored.
    info->hasHarmonic = false;
    readBool(QStringLiteral("HasHarmonic"), node, &info->hasHarmonic);
    return 0;
}

KError KcDataConverter::readRays(const QDomElement& grating, KcGratingRays* rays)
{
    const QDomElement node = singleDescendant(grating, QStringLiteral("Rays"));
    if (node.isNull())
        return -4;
    rays->name = node.attribute(QStringLiteral("Name"));
    // Upper and lower case do not matter here, and whatever is not "Absorption", a missing
    // attribute included, counts as emission.
    rays->mode = node.attribute(QStringLiteral("Type")).compare(QLatin1String("Absorption"), Qt::CaseInsensitive) == 0
        ? RAY_ABSORPTION
        : RAY_EMISSION;
    for (const QDomNode& point : childElements(node, QStringLiteral("Point"))) {
        QPointF p;
        // A point that does not parse is left out without a log line, so the list can be shorter
        // than the number of "Point" elements.
        if (parsePoint(nodeText(point), &p))
            rays->points.append(p);
    }
    return 0;
}

KError KcDataConverter::readRange(const QDomElement& grating, KcGratingRanges* range)
{
    const QDomElement node = singleDescendant(grating, QStringLiteral("Range"));
    if (node.isNull()) {
        // The failure is logged like that of a missing field, but the result is -3, which sets a
        // missing element apart from a missing limit (-4).
        missingField(QStringLiteral("Range"));
        return -3;
    }
    double a = 0.0, b = 0.0;
    if (readRequired(&KcDataConverter::readDouble, QStringLiteral("RegLower"), node, &a) != 0
        || readRequired(&KcDataConverter::readDouble, QStringLiteral("RegUpper"), node, &b) != 0)
        return -4;
    // The limits may stand in either order: a RegLower of 700 with a RegUpper of 400 is stored as
    // 400 to 700, so lower never exceeds upper for finite numbers.
    range->regLower = std::min(a, b);
    range->regUpper = std::max(a, b);
    // a and b are used again for the second pair. If one of these limits is missing, the first
    // pair is already stored and the second keeps its old values.
    if (readRequired(&KcDataConverter::readDouble, QStringLiteral("ExtLower"), node, &a) != 0
        || readRequired(&KcDataConverter::readDouble, QStringLiteral("ExtUpper"), node, &b) != 0)
        return -4;
    range->extLower = std::min(a, b);
    range->extUpper = std::max(a, b);
    return 0;
}
