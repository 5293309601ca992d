/*
 * Asks for a new sequence variable, or for a new name alone, in one dialog whose type and value
 * widgets are hidden for renaming. Typing in the name runs nameError, whose result fills the
 * message and decides whether OK is enabled; the value plays no part in that. Changing the type
 * swaps the value text between two saved strings, so each change must reach slotVarTypeChanged
 * exactly once. getVariable then builds the result from the widgets.
 */
#include "KuiSeqVarAddDialog.h"

#include "gui/CorvaneApp/KuiComboPopup.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>

#include <limits>

namespace {
const QString kuiSeqVarAddNumeric = QStringLiteral("Numeric");
const QString kuiSeqVarAddTextual = QStringLiteral("Textual");
}

KuiSeqVarAddDialog::KuiSeqVarAddDialog(const QStringList& existingNames, const QString& name, bool addMode,
                                       QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags), m_initialName(name), m_existingNames(existingNames)
{
    setMinimumWidth(410);
    setFixedHeight(90);
    resize(410, 90);
    setWindowTitle(addMode ? QStringLiteral("Variable Edition") : QStringLiteral("Variable Name Edition"));

    m_type = new QComboBox(this);
    // Textual is added first and so is the opening type, which fits a value field that has no
    // validator yet.
    m_type->addItem(QIcon(":/strVar_Ico"), kuiSeqVarAddTextual);
    m_type->addItem(QIcon(":/numVar_Ico"), kuiSeqVarAddNumeric);
    // The line edits share the rest of the row: the type list keeps its whole texts.
    m_type->setSizePolicy(QSizePolicy::Fixed, m_type->sizePolicy().verticalPolicy());
    KuiComboPopup::fitToItems(m_type);
    m_name = new QLineEdit(this);
    m_value = new QLineEdit(this);
    m_message = new QLabel(this);
    m_message->setMinimumHeight(31);
    // Rule messages may quote what was typed; never read as markup.
    m_message->setTextFormat(Qt::PlainText);
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    // The lower bound is minus the maximum, because numeric_limits<double>::min() is the smallest
    // positive normal double, not the most negative one.
    const double largest = std::numeric_limits<double>::max();
    m_validator = new QDoubleValidator(-largest, largest, 6, this);
    // Values are read in the C locale; the validator accepts what the reader reads.
    m_validator->setLocale(QLocale::c());

    auto* valueLabel = new QLabel(QStringLiteral("Value"), this);
    auto* grid = new QGridLayout(this);
    grid->addWidget(new QLabel(QStringLiteral("Name"), this), 0, 1);
    grid->addWidget(valueLabel, 0, 2);
    grid->addWidget(m_type, 1, 0);
    grid->addWidget(m_name, 1, 1);
    grid->addWidget(m_value, 1, 2);
    grid->addWidget(m_message, 2, 0, 1, 2);
    grid->addWidget(m_buttons, 2, 1, 1, 2);
    m_type->setVisible(addMode);
    m_value->setVisible(addMode);
    valueLabel->setVisible(addMode);

    // Connected after the items are added: the first addItem already changes the current index,
    // and the slot would then use m_value before it exists.
    connect(m_type, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &KuiSeqVarAddDialog::slotVarTypeChanged);
    connect(m_name, &QLineEdit::textEdited, this, &KuiSeqVarAddDialog::slotVarNameChanged);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    m_name->setText(name);
    // setText does not emit textEdited, so the opening name is checked by a direct call.
    slotVarNameChanged(name);
    if (!addMode)
        m_name->selectAll();
    // The dialog opens on the name, which is what the user types first (the type list comes
    // first in the row and would otherwise take the keys).
    m_name->setFocus();
}

KuiSeqVarAddDialog::~KuiSeqVarAddDialog() = default;

QPushButton* KuiSeqVarAddDialog::okButton() const
{
    return m_buttons->button(QDialogButtonBox::Ok);
}

void KuiSeqVarAddDialog::slotVarTypeChanged()
{
    // Each type keeps the last text typed for it.
    if (m_type->currentText() == kuiSeqVarAddNumeric) {
        // With "abc" typed as Textual, a change to Numeric saves "abc" and shows "0.0"; entering 5
        // and changing back saves "5" and shows "abc" again. A call without a real change of type
        // would overwrite the other type's saved text with this one's.
        m_savedText = m_value->text();
        m_value->setValidator(m_validator);
        m_value->setText(m_savedNumber);
    } else {
        m_savedNumber = m_value->text();
        m_value->setValidator(nullptr);
        m_value->setText(m_savedText);
    }
}

QString KuiSeqVarAddDialog::nameError(const QString& name, const QStringList& existingNames,
                                      const QString& initialName)
{
    static const QRegularExpression allowed(QStringLiteral("^[a-zA-Z0-9_-]*$"));
    // Tested first because the pattern also matches an empty name and at(0) below needs a
    // character. Further down, "a b" fails the pattern, while "2x" and "_x" pass it but fail the
    // letter test.
    if (name.isEmpty())
        return QStringLiteral("Variable name cannot be empty.");
    if (!allowed.match(name).hasMatch())
        return QStringLiteral("Only \"a-z\", \"0-9\", \"-\" and \"_\"\ncharacters are allowed for a variable name.");
    const QChar first = name.at(0);
    const bool letter = (first >= QLatin1Char('a') && first <= QLatin1Char('z'))
                        || (first >= QLatin1Char('A') && first <= QLatin1Char('Z'));
    if (!letter)
        return QStringLiteral("Variable name must start with a letter.");
    // The initial name is exempt, so renaming "Gain" to "gain" passes although the list holds
    // "Gain".
    if (existingNames.contains(name, Qt::CaseInsensitive) && name.compare(initialName, Qt::CaseInsensitive) != 0)
        return QStringLiteral("This variable name already exist.");
    return QString();
}

void KuiSeqVarAddDialog::slotVarNameChanged(const QString& newName)
{
    Q_UNUSED(newName)
    const QString error = nameError(m_name->text(), m_existingNames, m_initialName);
    m_message->setText(error);
    okButton()->setEnabled(error.isEmpty());
}

KuiSeqVar KuiSeqVarAddDialog::getVariable() const
{
    // When renaming, the hidden type stays Textual and the hidden value empty, so only the name of
    // the result carries meaning.
    if (m_type->currentText() == kuiSeqVarAddNumeric)
        return KuiSeqVar(m_name->text(), m_value->text().toDouble());
    return KuiSeqVar(m_name->text(), m_value->text());
}
