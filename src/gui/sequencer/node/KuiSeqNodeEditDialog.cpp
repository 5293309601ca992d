/*
 * Turns a list of labels and editors into a form, keeps a validity mark beside each editor, and
 * copies accepted values back into the node's entries. editProperties is the whole path: it
 * creates the editors, hands them to a dialog, attaches the node's checks, runs it and reads the
 * editors back after acceptance. While it runs, an editor's change signal reaches
 * slotEntryChanged, which asks rowValidity for the verdict, redraws that row's mark and rescans
 * the rows to set OK. The row index ties m_rows, the two label lists and m_valueChecks together,
 * so they must keep the same order.
 */
#include "KuiSeqNodeEditDialog.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/node/entry/KuiSeqEntryWidget.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpacerItem>
#include <QTextDocument>
#include <QVBoxLayout>

#include <memory>


KuiSeqNodeEditDialog::KuiSeqNodeEditDialog(const QList<t_row>& rows, QWidget* parent)
    : QDialog(parent), m_rows(rows)
{
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setMinimumWidth(340);

    auto* content = new QWidget(this);
    auto* grid = new QGridLayout(content);
    grid->setContentsMargins(0, 0, 0, 0);
    // Made before the loop because slotEntryChanged, called there for each row, already sets the
    // state of OK.
    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);
    for (int row = 0; row < m_rows.size(); ++row) {
        auto* name = new QLabel(m_rows.at(row).first, content);
        name->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Preferred);
        name->setMaximumHeight(20);
        // Property names and units may come from a sequence file.
        name->setTextFormat(Qt::PlainText);
        auto* validity = new QLabel(content);
        validity->setFixedSize(16, 20);
        validity->setTextFormat(Qt::PlainText);
        grid->addWidget(name, row, 0);
        grid->addWidget(m_rows.at(row).second, row, 1);
        grid->addWidget(validity, row, 2);
        // The labels join their lists before slotEntryChanged runs, since it finds the mark by row
        // index and returns early without one.
        m_nameLabels << name;
        m_validityLabels << validity;
        // The row is captured by value; it stays right because m_rows is not changed after
        // construction.
        connect(m_rows.at(row).second, &KuiSeqEntryWidget::sigEntryChanged, this,
                [this, row]() { slotEntryChanged(row); });
        // Marks the initial value, so a bad one blocks OK before the user types. The scan behind
        // it covers the whole of m_rows, including editors not yet placed in the grid.
        slotEntryChanged(row);
    }
    grid->addItem(new QSpacerItem(0, 0, QSizePolicy::Minimum, QSizePolicy::Minimum), m_rows.size(), 1);

    auto* line = new QFrame(this);
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(content);
    layout->addWidget(line);
    layout->addWidget(m_buttons, 0, Qt::AlignRight);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    if (!m_rows.isEmpty())
        focusInput(m_rows.first().second);
}

void KuiSeqNodeEditDialog::focusInput(QWidget* editor)
{
    // The buttons were made before the rows, so the keyboard would go to OK: what the user
    // types would go nowhere and Return would take the value shown. The first field of the
    // editor (in a compound editor, its first part) takes it instead, with its text selected,
    // so that typing replaces the value and Return accepts the typed one.
    for (QWidget* input : editor->findChildren<QWidget*>()) {
        // A bit test, so StrongFocus and WheelFocus, which include TabFocus, pass as well, while
        // ClickFocus and NoFocus are skipped.
        if (!(input->focusPolicy() & Qt::TabFocus) || !input->isEnabled())
            continue;
        input->setFocus(Qt::TabFocusReason);
        auto* combo = qobject_cast<QComboBox*>(input);
        // An editable combo box keeps its text in an inner line edit; a fixed one returns null
        // here and gets the focus without a selection.
        if (QLineEdit* line = combo != nullptr ? combo->lineEdit() : qobject_cast<QLineEdit*>(input))
            line->selectAll();
        return;
    }
}

KuiSeqNodeEditDialog::~KuiSeqNodeEditDialog() = default;

QString KuiSeqNodeEditDialog::rowLabel(const QString& name, const QString& unit)
{
    // Name "Delay" with unit "s" gives "Delay (s):"; with an empty unit it gives "Delay:".
    return unit.isEmpty() ? name + QLatin1Char(':') : name + QStringLiteral(" (") + unit + QStringLiteral("):");
}

KuiSeqEntryWidget* KuiSeqNodeEditDialog::editor(int row) const
{
    // Null for a row out of range, which the other methods use as their test for a missing row.
    return row >= 0 && row < m_rows.size() ? m_rows.at(row).second : nullptr;
}

QLabel* KuiSeqNodeEditDialog::nameLabel(int row) const
{
    return m_nameLabels.value(row, nullptr);
}

QLabel* KuiSeqNodeEditDialog::validityLabel(int row) const
{
    return m_validityLabels.value(row, nullptr);
}

QPushButton* KuiSeqNodeEditDialog::okButton() const
{
    return m_buttons->button(QDialogButtonBox::Ok);
}

void KuiSeqNodeEditDialog::showValidityMark(QLabel* mark, int validity, const QString& message)
{
    // The tool tip goes with the mark, so the reason for an earlier refusal does not outlive it.
    if (validity == 0) {
        mark->clear();
        mark->setToolTip(QString());
        return;
    }
    const bool invalidText = validity == 1;
    mark->setFont(QFont(QStringLiteral("Arial Rounded MT Bold"), invalidText ? 11 : 13, 75));
    mark->setText(invalidText ? QStringLiteral("X") : QStringLiteral("?"));
    mark->setStyleSheet(invalidText ? QStringLiteral("color: rgb(255, 0, 0);")
                                    : QStringLiteral("color: rgb(0, 85, 255);"));
    // A message may quote an expression or a name from a file: shown as typed, never as
    // markup.
    mark->setToolTip(Qt::convertFromPlainText(message, Qt::WhiteSpaceNormal));
}

void KuiSeqNodeEditDialog::setValueCheck(int row, const KuiSeqEntry* entry, const t_valueCheck& check)
{
    // An empty std::function tests false, so editProperties can pass the check of every row
    // without looking whether there is one.
    if (editor(row) == nullptr || entry == nullptr || !check)
        return;
    // A second check for the same row replaces the first. The entry is kept as a plain pointer and
    // must outlive the dialog's use of it.
    m_valueChecks.insert(row, qMakePair(entry, check));
    slotEntryChanged(row);
}

int KuiSeqNodeEditDialog::rowValidity(int row, QString* message) const
{
    const KuiSeqEntryWidget* edited = editor(row);
    if (edited == nullptr)
        return KuiSeqEntry::Valid;
    const int validity = edited->validate(message);
    const auto check = m_valueChecks.constFind(row);
    // The node's check sees just the values the editor accepts. An undefined variable therefore
    // keeps its own code and does not turn into a refusal that blocks OK.
    if (validity != KuiSeqEntry::Valid || check == m_valueChecks.constEnd())
        return validity;
    // The editor works on its own copy: the value is read back into another one, so the
    // node's entry stays as it was until the dialog is accepted.
    const std::unique_ptr<KuiSeqEntry> copy(check.value().first->clone());
    copy->readWidget(edited);
    const QString why = check.value().second(*copy);
    if (why.isEmpty())
        return validity;
    if (message != nullptr)
        *message = why;
    // Sharing the code of an invalid text is what makes the scan in slotEntryChanged block OK for
    // a refused value too.
    return KuiSeqEntry::InvalidText;
}

void KuiSeqNodeEditDialog::slotEntryChanged(int row)
{
    QLabel* mark = validityLabel(row);
    if (mark == nullptr || editor(row) == nullptr)
        return;
    QString message;
    // The message is passed by reference, so the text rowValidity writes is seen whatever order
    // the arguments are evaluated in.
    showValidityMark(mark, rowValidity(row, &message), message);
    // One corrected row must not release OK for the others: if row 1 becomes valid while row 0 is
    // still invalid, the scan stops at row 0 and OK stays disabled.
    bool blocked = false;
    for (int each = 0; each < m_rows.size(); ++each)
        if (rowValidity(each, nullptr) == KuiSeqEntry::InvalidText) {
            blocked = true;
            break;
        }
    okButton()->setEnabled(!blocked);
}

KuiSeqNodeEditDialog::t_editOutcome KuiSeqNodeEditDialog::editProperties(const QList<t_propertyRow>& properties,
                                                                         const QString& title, QWidget* parent,
                                                                         bool* valid)
{
    // The three lists grow together, so one index serves them all. It is not the index in
    // properties: with the second of three hidden, rows 0 and 1 stand for properties 0 and 2.
    QList<t_row> rows;
    QList<KuiSeqEntry*> edited;
    QList<t_valueCheck> checks;
    for (const t_propertyRow& property : properties) {
        if (property.entry == nullptr || !property.visible)
            continue;
        // A kind without an editor (a component id) has no row.
        KuiSeqEntryWidget* widget = property.entry->createWidget(nullptr);
        if (widget == nullptr)
            continue;
        rows << t_row(rowLabel(property.name, property.unit), widget);
        edited << property.entry;
        checks << property.check;
    }
    if (rows.isEmpty())
        return NothingToEdit;
    // The grid in the constructor gives the parentless editors a parent, so they die with this
    // local dialog. It must stay alive until they have been read back below.
    KuiSeqNodeEditDialog dialog(rows, parent);
    dialog.setWindowTitle(title);
    for (int row = 0; row < checks.size(); ++row)
        dialog.setValueCheck(row, edited.at(row), checks.at(row));
    // Leaving here on a cancel, before any readWidget, is what keeps the node's entries unchanged.
    if (KuiDialogs::exec(&dialog) != QDialog::Accepted)
        return EditRejected;
    bool allValid = true;
    for (int row = 0; row < edited.size(); ++row) {
        // The loop goes on after an entry that does not validate, so the accepted values are all
        // stored and allValid sums them up.
        edited.at(row)->readWidget(rows.at(row).second);
        if (edited.at(row)->validate(nullptr) != 0)
            allValid = false;
    }
    if (valid != nullptr)
        *valid = allValid;
    return EditAccepted;
}
