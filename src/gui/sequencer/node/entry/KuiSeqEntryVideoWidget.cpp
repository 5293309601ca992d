/*
 * Sets a count editor and a unit editor side by side and refreshes its own entry copy from both
 * whenever either one changes. The children's change signals end in slotEntryChanged(), which
 * passes the change on as this widget's own.
 */
#include "KuiSeqEntryVideoWidget.h"

#include "KuiSeqEntryChoiceWidget.h"
#include "KuiSeqEntryNumWidget.h"

#include <QHBoxLayout>

KuiSeqEntryVideoWidget::KuiSeqEntryVideoWidget(const KuiSeqEntryVideo& entry, QWidget* parent)
    : KuiSeqEntryWidget(parent), m_entry(entry)
{
    m_countEditor = new KuiSeqEntryNumWidget(m_entry.getCountEntry(), this);
    m_unitEditor = new KuiSeqEntryChoiceWidget(m_entry.getTypeEntry(), this);
    // As wide as its longest unit in the font at hand, no wider.
    m_unitEditor->setSizePolicy(QSizePolicy::Fixed, m_unitEditor->sizePolicy().verticalPolicy());
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_countEditor);
    layout->addWidget(m_unitEditor);
    connect(m_countEditor, &KuiSeqEntryWidget::sigEntryChanged, this, &KuiSeqEntryVideoWidget::slotEntryChanged);
    connect(m_unitEditor, &KuiSeqEntryWidget::sigEntryChanged, this, &KuiSeqEntryVideoWidget::slotEntryChanged);
    // Records the starting validity quietly, so the call below signals validity only if refreshing
    // the copy alters it.
    storeValidity();
    slotEntryChanged();
}

KuiSeqEntryVideoWidget::~KuiSeqEntryVideoWidget() = default;

KuiSeqEntry::t_entryValidity KuiSeqEntryVideoWidget::validate(QString* message) const
{
    return m_entry.validate(message);
}

void KuiSeqEntryVideoWidget::slotEntryChanged()
{
    // Both parts are read whichever child sent the signal, and the copy must be complete before
    // entryEdited() validates it.
    m_entry.setTypeEntry(m_unitEditor->getEntry());
    m_entry.setCountInput(m_countEditor->getEntry().getInputText());
    entryEdited();
}
