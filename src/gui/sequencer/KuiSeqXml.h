#ifndef KUISEQXML_H
#define KUISEQXML_H

#include "util/KError.h"

#include <QDomNode>
#include <QString>

// Field readers and writers of the sequence file: every field is a child element whose text
// is the value, numbers in the C locale, booleans "1"/"0". Kept small and local to the
// sequencer until the description-file converter offers the same helpers.
class KuiSeqXml
{
public:
    // Appends <tag>text</tag> as the last child of parent (also when the text is empty).
    static void writeString(const QString& tag, const QString& text, QDomNode& parent);
    static void writeInt(const QString& tag, int value, QDomNode& parent);
    // General notation with 16 significant digits: 0.5, 0.3333333333333333, 1e+21.
    static void writeDouble(const QString& tag, double value, QDomNode& parent);

    // The text of the index-th direct child element named tag; -4 when there is none.
    static KError readString(const QString& tag, const QDomNode& node, QString& text, int index = 0);
    // As readString, then a decimal integer; -5 (logged) when the text is not one.
    static KError readInt(const QString& tag, const QDomNode& node, int& value, int index = 0);

    // The index-th direct child element named tag, or a null element.
    static QDomElement childElement(const QString& tag, const QDomNode& node, int index = 0);
};

#endif // KUISEQXML_H
