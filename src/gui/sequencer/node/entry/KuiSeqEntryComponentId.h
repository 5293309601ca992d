#ifndef KUISEQENTRYCOMPONENTID_H
#define KUISEQENTRYCOMPONENTID_H

#include "KuiSeqEntryInt.h"
#include "KuiSeqEntryString.h"

class KcComponentId;

// The five parts of a component id (description file, system, component, type code, kind),
// each a simple entry, so a part may refer to a variable. Read from sequence files for the
// system nodes; it has no editor.
class KuiSeqEntryComponentId : public KuiSeqEntry
{
public:
    // Five empty parts.
    explicit KuiSeqEntryComponentId(IKuiSequencer* sequencer);
    // The parts of an id, as literals.
    KuiSeqEntryComponentId(IKuiSequencer* sequencer, const KcComponentId& id);
    KuiSeqEntryComponentId(const KuiSeqEntryComponentId&) = default;
    KuiSeqEntryComponentId& operator=(const KuiSeqEntryComponentId&) = default;
    ~KuiSeqEntryComponentId() override;

    KuiSeqEntry* clone() const override;
    KcOpEntry* createOpEntry() const override;
    int unserialize(const QDomNode& entry) override;
    void serialize(QDomNode& parent) const override;
    QString getInputText() const override;
    // A QVariant holding the KcComponentId of the parts' values.
    QVariant getValue() const override;
    t_entryValidity validate(QString* message) const override;
    void renameVariable(const QString& oldName, const QString& newName, int* nodeState) override;
    void checkVariables(int* nodeState) const override;
    KuiSeqEntryWidget* createWidget(QWidget* parent) const override;
    void readWidget(const KuiSeqEntryWidget* widget) override;

    KcComponentId getComponentId() const;

private:
    KuiSeqEntryString m_configurationLocation;
    KuiSeqEntryString m_systemName;
    KuiSeqEntryString m_componentName;
    KuiSeqEntryInt m_componentType;
    KuiSeqEntryString m_kind;
};

#endif // KUISEQENTRYCOMPONENTID_H
