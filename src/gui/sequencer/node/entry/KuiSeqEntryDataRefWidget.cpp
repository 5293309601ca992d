/*
 * Combines a choice editor and an index editor into one editor for a data reference. A change in
 * either child runs slotEntryChanged, which copies both inputs into the private entry and passes
 * the signal on.
 */
#include "KuiSeqEntryDataRefWidget.h"

#include "KuiSeqEntryChoiceWidget.h"
#include "KuiSeqEntryIntWidget.h"

#include <QHBoxLayout>

KuiSeqEntryDataRefWidget::KuiSeqEntryDataRefWidget(const KuiSeqEntryDataRef& entry, QWidget* parent)
    : KuiSeqEntryWidget(parent), m_entry(entry)
{
    // Both editors must exist before slotEntryChanged runs, as it reads them unconditionally. The
    // parent widget owns them.
    m_choiceEditor = new KuiSeqEntryChoiceWidget(m_entry.getChoiceEntry(), this);
    m_indexEditor = new KuiSeqEntryIntWidget(m_entry.getIndexEntry(), this);
    // As wide as its longest choice ("First Graph") in the font at hand, no wider.
    m_choiceEditor->setSizePolicy(QSizePolicy::Fixed, m_choiceEditor->sizePolicy().verticalPolicy());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_choiceEditor);
    layout->addWidget(m_indexEditor);
    connect(m_choiceEditor, &KuiSeqEntryWidget::sigEntryChanged, this, &KuiSeqEntryDataRefWidget::slotEntryChanged);
    connect(m_indexEditor, &KuiSeqEntryWidget::sigEntryChanged, this, &KuiSeqEntryDataRefWidget::slotEntryChanged);
    storeValidity();
    // Called once by hand to set the index editor's initial enabled state.
    slotEntryChanged();
}

KuiSeqEntryDataRefWidget::~KuiSeqEntryDataRefWidget() = default;

KuiSeqEntry::t_entryValidity KuiSeqEntryDataRefWidget::validate(QString* message) const
{
    return m_entry.validate(message);
}

void KuiSeqEntryDataRefWidget::slotEntryChanged()
{
    m_entry.setChoiceEntry(m_choiceEditor->getEntry());
    m_entry.setIndexInput(m_indexEditor->getEntry().getInputText());
    // Emitted after the copy is updated, so a listener calling getEntry gets the new input.
    emit sigEntryChanged();
    m_indexEditor->setEnabled(m_entry.needsIndex());
    reportValidity(false);
}
