/*
 * Puts the variable list, its model, its delegate and two buttons together and turns what the user
 * does into requests. An edit in the view reaches the model, whose signals are passed on only
 * while m_editable is true; the buttons' slots test the same flag. The widget itself only reads
 * the editor's list, and shows a change once refresh or refreshValue is called.
 */
#include "KuiSeqVarWidget.h"

#include "KuiSeqVarAddDialog.h"
#include "KuiSeqVarDelegate.h"
#include "KuiSeqVarModel.h"
#include "KuiSeqVarView.h"
#include "gui/CorvaneApp/KuiDialogs.h"

#include <QGridLayout>
#include <QHeaderView>
#include <QSettings>
#include <QSpacerItem>
#include <QToolButton>

namespace {
QToolButton* kuiSeqVarWidgetButton(QWidget* parent, const char* icon)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(QLatin1String(icon)));
    button->setIconSize(QSize(20, 20));
    return button;
}
}

KuiSeqVarWidget::KuiSeqVarWidget(QList<KuiSeqVar>* variables, QWidget* parent)
    : QWidget(parent), m_variables(variables)
{
    m_view = new KuiSeqVarView(this);
    m_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_model = new KuiSeqVarModel(variables, this);
    // While the sequence runs, no change by hand gets through, whatever the way it came
    // (an editor or a dialog that was open when the run started).
    connect(m_model, &KuiSeqVarModel::sigRenameVariable, this, [this](const QString& oldName, const QString& newName) {
        if (m_editable)
            emit sigRenameVariable(oldName, newName);
    });
    connect(m_model, &KuiSeqVarModel::sigChangeVariableValue, this, [this](const KuiSeqVar& variable) {
        if (m_editable)
            emit sigChangeVariableValue(variable);
    });
    m_delegate = new KuiSeqVarDelegate(this);
    m_addButton = kuiSeqVarWidgetButton(this, ":/seqAdd_Ico");
    m_removeButton = kuiSeqVarWidgetButton(this, ":/seqRemove_Ico");
    connect(m_addButton, &QToolButton::clicked, this, &KuiSeqVarWidget::slotAddVariable);
    connect(m_removeButton, &QToolButton::clicked, this, &KuiSeqVarWidget::slotRemoveVariable);

    auto* grid = new QGridLayout(this);
    grid->setContentsMargins(1, 1, 1, 1);
    grid->addWidget(m_view, 0, 0, 1, 3);
    grid->addWidget(m_addButton, 1, 0);
    grid->addWidget(m_removeButton, 1, 1);
    grid->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum), 1, 2);

    m_view->setModel(m_model);
    m_view->setItemDelegate(m_delegate);
}

KuiSeqVarWidget::~KuiSeqVarWidget()
{
    // The view must not outlive its model and delegate in a half-destroyed state.
    m_view->setItemDelegate(nullptr);
    delete m_delegate;
    m_view->setModel(nullptr);
    delete m_model;
    // Deleting a child by hand also takes it off this widget's list of children, so the base
    // destructor does not delete it a second time.
    delete m_view;
}

void KuiSeqVarWidget::slotAddVariable()
{
    // The slot is public and can be called without the button, so the button's disabled state
    // alone would not hold it back.
    if (!m_editable)
        return;
    QStringList names;
    if (m_variables != nullptr)
        for (const KuiSeqVar& variable : *m_variables)
            names << variable.getName();
    KuiSeqVarAddDialog dialog(names, QString(), true, this, Qt::WindowTitleHint | Qt::WindowSystemMenuHint);
    // The flag is tested again because a run may have started while the dialog was open.
    if (KuiDialogs::exec(&dialog) == QDialog::Accepted && m_editable)
        emit sigAddVariable(dialog.getVariable());
}

void KuiSeqVarWidget::slotRemoveVariable()
{
    if (!m_editable)
        return;
    const int rows = m_model->rowCount();
    // An invalid current index has row -1, so with no current row nothing is removed.
    const int row = m_view->currentIndex().row();
    if (rows == 0 || row < 0 || row >= rows)
        return;
    // The row counts in the sorted view, not in the editor's list, so the name is asked of the
    // model and sent instead of a position.
    emit sigRemoveVariable(m_model->getVariableName(row));
}

void KuiSeqVarWidget::refresh()
{
    m_model->refresh();
}

void KuiSeqVarWidget::refreshValue(int position)
{
    m_model->refreshValue(position);
}

void KuiSeqVarWidget::setEditable(bool editable)
{
    // Set before the view closes its open editors, so that a change signalled on the way is
    // already held back.
    m_editable = editable;
    m_addButton->setEnabled(editable);
    m_removeButton->setEnabled(editable);
    m_delegate->setEditable(editable);
    m_view->setEditable(editable);
}

void KuiSeqVarWidget::saveState(QSettings& settings) const
{
    // Each beginGroup needs its endGroup, or the caller's later keys would land inside these
    // groups.
    settings.beginGroup(QStringLiteral("SeqVariables"));
    settings.beginGroup(QStringLiteral("Header"));
    settings.setValue(QStringLiteral("State"), m_view->header()->saveState());
    settings.endGroup();
    settings.endGroup();
}

void KuiSeqVarWidget::restoreState(QSettings& settings)
{
    settings.beginGroup(QStringLiteral("SeqVariables"));
    settings.beginGroup(QStringLiteral("Header"));
    // Without a saved state the header keeps the layout it was built with.
    if (settings.contains(QStringLiteral("State")))
        m_view->header()->restoreState(settings.value(QStringLiteral("State")).toByteArray());
    settings.endGroup();
    settings.endGroup();
}
