/*
 * Stores values as text in child elements and reads them back by tag and position. Numbers are
 * written through writeString(), and readInt() builds on readString(), passing its error on.
 * Readers return 0 on success and leave the caller's variable unchanged on failure.
 */
#include "KuiSeqXml.h"

#include "util/KLog.h"

#include <QDomDocument>

void KuiSeqXml::writeString(const QString& tag, const QString& text, QDomNode& parent)
{
    QDomDocument document = parent.ownerDocument();
    QDomElement element = document.createElement(tag);
    element.appendChild(document.createTextNode(text));
    parent.appendChild(element);
}

void KuiSeqXml::writeInt(const QString& tag, int value, QDomNode& parent)
{
    writeString(tag, QString::number(value), parent);
}

// Sixteen significant digits write 0.1 as "0.1"; seventeen would give 0.10000000000000001.
void KuiSeqXml::writeDouble(const QString& tag, double value, QDomNode& parent)
{
    // QString::number always writes the C locale.
    writeString(tag, QString::number(value, 'g', 16), parent);
}

QDomElement KuiSeqXml::childElement(const QString& tag, const QDomNode& node, int index)
{
    if (index < 0)
        return QDomElement();
    // Only direct children with this tag count: among a, b, a, index 1 of "a" is the third child.
    for (QDomElement child = node.firstChildElement(tag); !child.isNull(); child = child.nextSiblingElement(tag)) {
        if (index == 0)
            return child;
        --index;
    }
    return QDomElement();
}

KError KuiSeqXml::readString(const QString& tag, const QDomNode& node, QString& text, int index)
{
    const QDomElement child = childElement(tag, node, index);
    if (child.isNull())
        return -4;
    text = child.text();
    return 0;
}

KError KuiSeqXml::readInt(const QString& tag, const QDomNode& node, int& value, int index)
{
    QString text;
    const KError result = readString(tag, node, text, index);
    if (result != 0)
        return result;
    bool ok = false;
    // Base 10 is fixed, so "010" reads as 10, while "0x10", "1.5" and an empty element give -5.
    const int number = text.toInt(&ok, 10);
    if (!ok) {
        KLOG_FAILURE("The field: " + tag + " is present but not an integer number");
        return -5;
    }
    value = number;
    return 0;
}
