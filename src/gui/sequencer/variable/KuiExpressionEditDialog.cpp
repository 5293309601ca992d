/*
 * Lets the user pair a sequence variable with an expression and checks the pair on each edit. The
 * constructor fills the list from the sequencer, builds the widgets, connects them and then
 * validates once; after that slotValidateExpression turns the two inputs into either an error text
 * or an enabled OK button. getResult reads the same inputs back. The sequencer is kept as a plain
 * pointer and passed on at each check, so it must outlive the dialog.
 */
#include "KuiExpressionEditDialog.h"

#include "KuiVariableExpression.h"
#include "gui/sequencer/IKuiSequencer.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

KuiExpressionEditDialog::KuiExpressionEditDialog(const IKuiSequencer* sequencer, const QString& variableName,
                                                 const QString& expression, QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_sequencer(sequencer)
{
    setMinimumWidth(400);
    setFixedHeight(82);
    m_variables = new QComboBox(this);
    const QList<KuiSeqVar> variables = sequencer != nullptr ? sequencer->variables() : QList<KuiSeqVar>();
    for (const KuiSeqVar& variable : variables)
        m_variables->addItem(variable.getName());
    // The match is exact and case-sensitive: a name that is not in the list leaves the combo box
    // on its first item, so the dialog then opens on another variable.
    const int current = m_variables->findText(variableName, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (current >= 0)
        m_variables->setCurrentIndex(current);
    m_expression = new QLineEdit(expression, this);
    m_message = new QTextEdit(this);
    m_message->setReadOnly(true);
    m_message->setFixedHeight(34);
    m_message->setFrameShadow(QFrame::Plain);
    m_message->setFrameShape(QFrame::NoFrame);
    m_message->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_message->setUndoRedoEnabled(false);
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_message->viewport()->setAutoFillBackground(false);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* editRow = new QHBoxLayout();
    editRow->setSpacing(0);
    editRow->addWidget(m_expression);
    auto* firstRow = new QHBoxLayout();
    firstRow->addWidget(m_variables);
    firstRow->addWidget(new QLabel(QStringLiteral(":="), this));
    firstRow->addLayout(editRow);
    auto* secondRow = new QHBoxLayout();
    secondRow->addWidget(m_message);
    secondRow->addWidget(m_buttons);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(firstRow);
    layout->addLayout(secondRow);

    // Connected after the widgets exist, because the slot uses the message and the buttons.
    // textEdited fires for typing but not for setText, so the call below checks the opening
    // expression.
    connect(m_variables, &QComboBox::currentTextChanged, this, &KuiExpressionEditDialog::slotValidateExpression);
    connect(m_expression, &QLineEdit::textEdited, this, &KuiExpressionEditDialog::slotValidateExpression);
    slotValidateExpression();
    m_expression->setFocus();
    m_expression->selectAll();
}

KuiExpressionEditDialog::~KuiExpressionEditDialog() = default;

void KuiExpressionEditDialog::slotValidateExpression()
{
    QString error;
    const bool valid =
        validateVariableExpression(m_sequencer, m_variables->currentText(), m_expression->text(), &error);
    if (valid)
        m_message->clear();
    else
        m_message->setHtml(expressionErrorMarkup(error));
    m_buttons->button(QDialogButtonBox::Ok)->setEnabled(valid);
}

void KuiExpressionEditDialog::getResult(QString& variableName, QString& expression, bool* valid) const
{
    variableName = m_variables->currentText();
    expression = m_expression->text();
    // Validates afresh instead of reading the OK button, so the flag also fits an expression put
    // in with setText, which does not run the slot.
    if (valid != nullptr)
        *valid = validateVariableExpression(m_sequencer, variableName, expression);
}
