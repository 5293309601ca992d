#include "KuiSeqEntryStringWidget.h"

#include <QComboBox>
#include <QGridLayout>
#include <QToolButton>

KuiSeqEntryStringWidget::KuiSeqEntryStringWidget(const KuiSeqEntryString& entry, QWidget* parent)
    : KuiSeqEntryWidget(parent), m_entry(entry)
{
    QComboBox* box = createCombo(true, true);
    box->addItems(variableItems(m_entry, KVarType::Textual));
    box->setEditText(m_entry.getInputText());
    connect(box, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            [this, box](int index) { slotEntryChanged(box->itemText(index)); });
    connect(box, &QComboBox::editTextChanged, this, &KuiSeqEntryStringWidget::slotEntryChanged);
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

QAbstractButton* KuiSeqEntryStringWidget::createBrowseButton()
{
    auto* button = new QToolButton(this);
    button->setText(QStringLiteral("..."));
    gridLayout()->addWidget(button, 0, 1);
    return button;
}
