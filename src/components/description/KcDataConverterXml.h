#ifndef KCDATACONVERTERXML_H
#define KCDATACONVERTERXML_H

// The description's tags and the element helpers that the parts of the description reader
// (KcDataConverter*.cpp) share; internal to them.

#include "util/KError.h"
#include "util/KLog.h"
#include "KcDataConverter.h"

#include <QDomElement>
#include <QDomNode>
#include <QDomNodeList>
#include <QList>
#include <QString>
#include <QVector>

namespace KcDataConverterXml {

const QString descriptionTag = QStringLiteral("Description");
const QString componentTag = QStringLiteral("Component");
const QString systemTag = QStringLiteral("System");
const QString idAttribute = QStringLiteral("Id");
const QString typeAttribute = QStringLiteral("Type");
const QString kindAttribute = QStringLiteral("Kind");
const QString dateTimeFormat = QStringLiteral("yyyyMMddhhmmss");

// The index-th child of parent whose node name is tag; null when none.
inline QDomNode nthField(const QString& tag, const QDomNode& parent, int index)
{
    if (index < 0)
        return QDomNode();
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

inline KError missingField(const QString& name)
{
    KLOG_FAILURE(QStringLiteral("<%1> field is missing from configuration").arg(name));
    return -4;
}

// The single descendant of element named tag; null when there is none or several.
inline QDomElement singleDescendant(const QDomElement& element, const QString& tag)
{
    const QDomNodeList found = element.elementsByTagName(tag);
    return found.size() == 1 ? found.at(0).toElement() : QDomElement();
}

inline KError readList(const QString& tag, const QDomNode& parent, QVector<double>* out)
{
    QList<double> values;
    const KError result = KcDataConverter::readCoefficients(tag, parent, &values);
    if (result == 0)
        *out = values.toVector();
    return result;
}

} // namespace KcDataConverterXml

#endif // KCDATACONVERTERXML_H
