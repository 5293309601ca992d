#ifndef FAKESEQUENCER_H
#define FAKESEQUENCER_H

#include "gui/sequencer/IKuiSequencer.h"

#include <QDomDocument>
#include <QMap>
#include <QTextStream>

// A sequence editor as entries and expressions see it: a variable list and window counts the
// test sets.
class FakeSequencer : public IKuiSequencer
{
public:
    QList<KuiSeqVar> vars;
    QMap<t_ObjectType, int> counts;

    QList<KuiSeqVar> variables() const override { return vars; }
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

#endif // FAKESEQUENCER_H
