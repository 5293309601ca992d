/*
 * Builds named operations around one entry object and gives each copy an entry of its own. The
 * typed constructors choose the entry class from the argument types, and value() reads through the
 * entry without knowing which class it is.
 */
#include "KcOperation.h"

#include "KcOpEntryBool.h"
#include "KcOpEntryChoice.h"
#include "KcOpEntryDbl.h"
#include "KcOpEntryInt.h"

KcOperation::KcOperation() : m_entry(new KcOpEntryInt(0))
{
}

// The entry must come from new and belong to no other owner, since this operation deletes it.
KcOperation::KcOperation(const QString& name, KcOpEntry* entry) : m_name(name), m_toolTip(name), m_entry(entry)
{
}

KcOperation::KcOperation(const QString& name, bool value)
    : m_name(name), m_toolTip(name), m_entry(new KcOpEntryBool(value))
{
}

KcOperation::KcOperation(const QString& name, const QString& trueText, const QString& falseText, bool value)
    : m_name(name), m_toolTip(name), m_entry(new KcOpEntryBool(trueText, falseText, value))
{
}

KcOperation::KcOperation(const QString& name, const QStringList& choices, int index)
    : m_name(name), m_toolTip(name), m_entry(new KcOpEntryChoice(choices, index))
{
}

KcOperation::KcOperation(const QString& name, double value)
    : m_name(name), m_toolTip(name), m_entry(new KcOpEntryDbl(value))
{
}

// A literal 5 selects this overload, while 5.0 selects the double one; that fixes the entry's
// type.
KcOperation::KcOperation(const QString& name, int value)
    : m_name(name), m_toolTip(name), m_entry(new KcOpEntryInt(value))
{
}

// clone() is virtual, so the copy keeps the concrete entry class although only a base pointer is
// known here.
KcOperation::KcOperation(const KcOperation& other)
    : m_name(other.m_name), m_toolTip(other.m_toolTip), m_unit(other.m_unit), m_hidden(other.m_hidden),
      m_readOnly(other.m_readOnly), m_entry(other.m_entry ? other.m_entry->clone() : nullptr)
{
}

KcOperation& KcOperation::operator=(const KcOperation& other)
{
    if (this == &other)
        return *this;
    // Clone first: the entry held before goes only once its replacement exists.
    m_entry.reset(other.m_entry ? other.m_entry->clone() : nullptr);
    // Copied after the clone, so if cloning throws, this operation is still unchanged.
    m_name = other.m_name;
    m_toolTip = other.m_toolTip;
    m_unit = other.m_unit;
    m_hidden = other.m_hidden;
    m_readOnly = other.m_readOnly;
    return *this;
}

// Defined here, where KcOpEntry is a complete type; the header only forward-declares it, and
// unique_ptr needs the full type to delete it.
KcOperation::~KcOperation() = default;

QVariant KcOperation::value() const
{
    return m_entry ? m_entry->toVariant() : QVariant();
}
