/*
 * Keeps a text entry copy in step with an editable combo, and lets derived editors place a browse
 * button in the same grid.
 */
#include "KuiSeqEntryStringWidget.h"

#include <QGridLayout>
#include <QToolButton>

KuiSeqEntryStringWidget::KuiSeqEntryStringWidget(const KuiSeqEntryString& entry, QWidget* parent)
    : KuiSeqEntryWidget(parent), m_entry(entry)
{
    createTextCombo(m_entry, KVarType::Textual, true);
    connectCombo([this](const QString& text) { slotEntryChanged(text); });
    reportValidity(true);
}

KuiSeqEntryStringWidget::~KuiSeqEntryStringWidget() = default;

KuiSeqEntry::t_entryValidity KuiSeqEntryStringWidget::validate(QString* message) const
{
    return m_entry.validate(message);
}

void KuiSeqEntryStringWidget::slotEntryChanged(const QString& text)
{
    m_entry.setInputText(text);
    entryEdited();
}

// Needs the grid built in this class's constructor, so derived constructors may call it but
// nothing earlier can. The widget owns the button; the caller connects its click.
QAbstractButton* KuiSeqEntryStringWidget::createBrowseButton()
{
    auto* button = new QToolButton(this);
    button->setText(QStringLiteral("..."));
    gridLayout()->addWidget(button, 0, 1);
    return button;
}
