/*
 * Shows the choices in a combo box and edits a private copy of the entry, which the owner fetches
 * through getEntry.
 */
#include "KuiSeqEntryChoiceWidget.h"

#include <QComboBox>

KuiSeqEntryChoiceWidget::KuiSeqEntryChoiceWidget(const KuiSeqEntryChoice& entry, QWidget* parent)
    : KuiSeqEntryWidget(parent), m_entry(entry)
{
    QComboBox* box = createCombo(false, false);
    const QStringList choices = m_entry.getChoices();
    const QList<QIcon> icons = m_entry.getIcons();
    // Icons only when every choice has its own.
    const bool withIcons = icons.size() == choices.size();
    for (int i = 0; i < choices.size(); ++i)
        box->addItem(withIcons ? icons.at(i) : QIcon(), choices.at(i));
    // Set before the handler is connected, so that showing the stored choice does not count as an
    // edit.
    box->setCurrentIndex(m_entry.getCurrentIndex());
    connectCombo([this](const QString& text) { slotEntryChanged(text); });
    reportValidity(true);
}

KuiSeqEntryChoiceWidget::~KuiSeqEntryChoiceWidget() = default;

KuiSeqEntry::t_entryValidity KuiSeqEntryChoiceWidget::validate(QString* message) const
{
    return m_entry.validate(message);
}

void KuiSeqEntryChoiceWidget::slotEntryChanged(const QString& text)
{
    // The copy is updated before the edit is announced, because validate and getEntry both read
    // it.
    m_entry.setCurrentChoice(text);
    entryEdited();
}
