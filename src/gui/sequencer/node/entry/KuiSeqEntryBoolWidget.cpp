#include "KuiSeqEntryBoolWidget.h"

#include <QComboBox>

namespace {
// Rows before the variables: the true text, the false text and a separator.
constexpr int kuiSeqBoolWidgetFixedRows = 3;
}

KuiSeqEntryBoolWidget::KuiSeqEntryBoolWidget(const KuiSeqEntryBool& entry, QWidget* parent)
    : KuiSeqEntryWidget(parent), m_entry(entry)
{
    QComboBox* box = createCombo(false, true);
    box->addItem(m_entry.getTrueText());
    box->addItem(m_entry.getFalseText());
    box->insertSeparator(2);
    const QStringList variables = variableItems(m_entry, KVarType::Numeric);
    box->addItems(variables);
    // An input that is none of the items shows the true text; the copy keeps the input until
    // the user picks an item.
    const QString input = m_entry.getInputText();
    int current = 0;
    if (input == m_entry.getTrueText())
        current = 0;
    else if (input == m_entry.getFalseText())
        current = 1;
    else if (variables.contains(input))
        current = variables.indexOf(input) + kuiSeqBoolWidgetFixedRows;
    box->setCurrentIndex(current);
    connectCombo([this](const QString& text) { slotEntryChanged(text); });
    reportValidity(true);
}

KuiSeqEntryBoolWidget::~KuiSeqEntryBoolWidget() = default;

KuiSeqEntry::t_entryValidity KuiSeqEntryBoolWidget::validate(QString* message) const
{
    return m_entry.validate(message);
}

void KuiSeqEntryBoolWidget::slotEntryChanged(const QString& text)
{
    m_entry.setInputText(text);
    entryEdited();
}
