/*
 * Treats a component id as five separate entries, each with its own input text. The constructor
 * taking an id splits it into those texts, and getComponentId puts an id together again from the
 * parts' values. Reading and writing give each part its own named wrapper element. There is no
 * editor and no operation entry, so createWidget and createOpEntry return null.
 */
#include "KuiSeqEntryComponentId.h"

#include "operation/KcComponentId.h"

KuiSeqEntryComponentId::KuiSeqEntryComponentId(IKuiSequencer* sequencer)
    : KuiSeqEntry(sequencer, ComponentIdEntry), m_configurationLocation(sequencer), m_systemName(sequencer),
      m_componentName(sequencer), m_componentType(sequencer), m_kind(sequencer)
{
}

// Delegates first, so that the parts are bound to the sequencer before their texts are set.
KuiSeqEntryComponentId::KuiSeqEntryComponentId(IKuiSequencer* sequencer, const KcComponentId& id)
    : KuiSeqEntryComponentId(sequencer)
{
    m_configurationLocation.setInputText(id.configurationLocation());
    m_systemName.setInputText(id.systemName());
    m_componentName.setInputText(id.componentName());
    // The type code travels as decimal text, since the integer part takes its input as text;
    // getComponentId casts the number back to the type.
    m_componentType.setInputText(QString::number(id.type()));
    m_kind.setInputText(id.kind());
}

KuiSeqEntryComponentId::~KuiSeqEntryComponentId() = default;

KuiSeqEntry* KuiSeqEntryComponentId::clone() const
{
    return new KuiSeqEntryComponentId(*this);
}

KcOpEntry* KuiSeqEntryComponentId::createOpEntry() const
{
    return nullptr;
}

int KuiSeqEntryComponentId::unserialize(const QDomNode& entry)
{
    // Reading stops at the first part that fails: the parts before it already hold the new input,
    // those after it keep the old. The wrapper names must match the ones in serialize.
    if (unserializeWrapped("ConfigurationLocationEntry", m_configurationLocation, entry) != 0
        || unserializeWrapped("SystemNameEntry", m_systemName, entry) != 0
        || unserializeWrapped("ComponentNameEntry", m_componentName, entry) != 0
        || unserializeWrapped("ComponentTypeEntry", m_componentType, entry) != 0
        || unserializeWrapped("ComponentKindEntry", m_kind, entry) != 0)
        return -1;
    return 0;
}

void KuiSeqEntryComponentId::serialize(QDomNode& parent) const
{
    QDomNode entry;
    createEntryElement(parent, entry);
    serializeWrapped("ConfigurationLocationEntry", m_configurationLocation, entry);
    serializeWrapped("SystemNameEntry", m_systemName, entry);
    serializeWrapped("ComponentNameEntry", m_componentName, entry);
    serializeWrapped("ComponentTypeEntry", m_componentType, entry);
    serializeWrapped("ComponentKindEntry", m_kind, entry);
}

// Five parts have no single input text; getValue carries the whole id instead.
QString KuiSeqEntryComponentId::getInputText() const
{
    return QString();
}

// The parts are evaluated at each call, so the result is a snapshot and not a view of the entry.
KcComponentId KuiSeqEntryComponentId::getComponentId() const
{
    return KcComponentId(m_configurationLocation.getValue().toString(), m_systemName.getValue().toString(),
                         m_componentName.getValue().toString(),
                         static_cast<t_ComponentType>(m_componentType.getValue().toInt()),
                         m_kind.getValue().toString());
}

QVariant KuiSeqEntryComponentId::getValue() const
{
    return QVariant::fromValue(getComponentId());
}

KuiSeqEntry::t_entryValidity KuiSeqEntryComponentId::validate(QString* /*message*/) const
{
    return Valid;
}

void KuiSeqEntryComponentId::renameVariable(const QString& /*oldName*/, const QString& /*newName*/,
                                            int* /*nodeState*/)
{
}

void KuiSeqEntryComponentId::checkVariables(int* /*nodeState*/) const
{
}

KuiSeqEntryWidget* KuiSeqEntryComponentId::createWidget(QWidget* /*parent*/) const
{
    return nullptr;
}

void KuiSeqEntryComponentId::readWidget(const KuiSeqEntryWidget* /*widget*/)
{
}
