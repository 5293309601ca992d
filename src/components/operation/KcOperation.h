#ifndef KCOPERATION_H
#define KCOPERATION_H

#include <QMetaType>
#include <QString>
#include <QStringList>
#include <QVariant>

#include <memory>

class KcOpEntry;

// A named, typed value that a proxy can execute and report: the name is the key the proxy
// recognises (exactly, case-sensitively), the entry its value. Every copy owns its own
// entry, so a copy can be handed to another thread while the original stays with its owner.
class KcOperation
{
public:
    // Empty name and the integer 0.
    KcOperation();
    // Takes ownership of the entry, which may be null.
    KcOperation(const QString& name, KcOpEntry* entry);
    KcOperation(const QString& name, bool value);
    KcOperation(const QString& name, const QString& trueText, const QString& falseText, bool value);
    KcOperation(const QString& name, const QStringList& choices, int index);
    KcOperation(const QString& name, double value);
    KcOperation(const QString& name, int value);
    KcOperation(const KcOperation& other);
    KcOperation& operator=(const KcOperation& other);
    ~KcOperation();

    QString name() const { return m_name; }
    // Help text; always the name (the explorer appends the value range to it).
    QString toolTip() const { return m_toolTip; }
    QString unit() const { return m_unit; }
    void setUnit(const QString& unit) { m_unit = unit; }

    bool isHidden() const { return m_hidden; }
    void setHidden(bool hidden) { m_hidden = hidden; }
    bool isReadOnly() const { return m_readOnly; }
    void setReadOnly(bool readOnly) { m_readOnly = readOnly; }

    // The entry itself (null when there is none); the operation keeps ownership.
    KcOpEntry* entry() const { return m_entry.get(); }
    // The entry's value; invalid without an entry.
    QVariant value() const;

private:
    QString m_name;
    QString m_toolTip;
    QString m_unit;
    bool m_hidden = false;
    bool m_readOnly = false;
    std::unique_ptr<KcOpEntry> m_entry;
};

Q_DECLARE_METATYPE(KcOperation)

#endif // KCOPERATION_H
