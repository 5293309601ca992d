#ifndef FAKESEQUENCER_H
#define FAKESEQUENCER_H

#include "gui/sequencer/IKuiSequencer.h"
#include "gui/sequencer/node/entry/KuiSeqEntry.h"

#include <QDomDocument>
#include <QMap>
#include <QTextStream>

#include <memory>

// A sequence editor as entries and expressions see it: a variable list and window counts the
// test sets.
class FakeSequencer : public IKuiSequencer
{
public:
    QList<KuiSeqVar> vars;
    QMap<t_ObjectType, int> counts;

    const QList<KuiSeqVar>& variables() const override { return vars; }
    using IKuiSequencer::setAbortRequested;
    int dataWindowCount(t_ObjectType type) const override { return counts.value(type, 0); }
};

// The document element of an XML fragment; a null element for text that is not well-formed
// (the parser would keep the part it read before the fault).
inline QDomElement parseFragment(const QString& xml)
{
    QDomDocument document;
    if (!document.setContent(xml))
        return QDomElement();
    return document.documentElement();
}

// The text of a node as the sequence file writes it, without indentation.
inline QString compactXml(const QDomNode& node)
{
    QString text;
    QTextStream stream(&text);
    node.save(stream, -1);
    return text;
}

// An entry written into a "Property" element, as its text.
inline QString writeEntryXml(const KuiSeqEntry& entry)
{
    QDomDocument document;
    QDomElement property = document.createElement("Property");
    document.appendChild(property);
    entry.serialize(property);
    return compactXml(property.firstChildElement("Entry"));
}

// An entry read back through the factory, as the node reader does; null when it fails.
inline std::unique_ptr<KuiSeqEntry> readEntryXml(IKuiSequencer* sequencer, const QString& xml)
{
    const QDomElement element = parseFragment(xml);
    std::unique_ptr<KuiSeqEntry> entry(KuiSeqEntry::createEntry(sequencer, element));
    if (entry && entry->unserialize(element) != 0)
        entry.reset();
    return entry;
}

#endif // FAKESEQUENCER_H
