/*
 * Carries out one assignment of a sequence: a variable name and an expression, kept as plain
 * strings, are evaluated when the run arrives, and the result goes out by signal before the node
 * reports its end. The dialog, the reading of a sequence and a rename all write the same two
 * strings and then rebuild the description from them. Whether the strings make a usable assignment
 * is kept apart from them, in the node state.
 */
#include "KuiSeqNodeVarEdit.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/sequencer/variable/KuiExpressionEditDialog.h"
#include "gui/sequencer/variable/KuiVariableExpression.h"
#include "util/KLog.h"
#include "description/KcDataConverter.h"

#include <QStringList>

namespace {
const QString seqVarEditVariableTag = QStringLiteral("AssignedVar");
const QString seqVarEditExpressionTag = QStringLiteral("Expression");

// A missing field is logged with these line numbers whatever the layout of this file, so that
// log readers that match them keep working.
constexpr int seqVarEditMissingVariableLine = 73;
constexpr int seqVarEditMissingExpressionLine = 78;

void seqVarEditLogMissing(const QString& message, int line)
{
    KLog::logFailure(1, message, line, __FILE__);
}
}

KuiSeqNodeVarEdit::KuiSeqNodeVarEdit(IKuiSequencer* sequencer) : KuiSeqNode(sequencer, KNodeType::VarEdit)
{
    setName(QStringLiteral("Variable Edition"));
    setIcon(QStringLiteral(":/opVarEdit_Ico"));
    // Qt needs the type registered by this name before a KuiSeqVar can be an argument of a queued
    // connection.
    qRegisterMetaType<KuiSeqVar>("KuiSeqVar");
}

KuiSeqNodeVarEdit::KuiSeqNodeVarEdit(const KuiSeqNodeVarEdit& other)
    : KuiSeqNode(other), m_variableName(other.m_variableName), m_expression(other.m_expression)
{
    readyAfterCopy();
}

KuiSeqNodeVarEdit::~KuiSeqNodeVarEdit() = default;

KuiSeqNode* KuiSeqNodeVarEdit::clone() const
{
    return new KuiSeqNodeVarEdit(*this);
}

bool KuiSeqNodeVarEdit::edit(QWidget* parent)
{
    KuiExpressionEditDialog dialog(getSequencer(), m_variableName, m_expression, parent);
    if (KuiDialogs::exec(&dialog) != QDialog::Accepted)
        return false;
    bool valid = false;
    dialog.getResult(m_variableName, m_expression, &valid);
    updateDescription();
    setState(valid ? KExecState::Ready : KExecState::Invalid);
    // False has two meanings for a caller: the dialog was cancelled and nothing changed, or it was
    // accepted and the node is now Invalid.
    return valid;
}

int KuiSeqNodeVarEdit::unserialize(const QDomNode& node)
{
    const QString missing = QStringLiteral("Sequencer node (%1): field '%2' in is missing or corrupted.");
    // Both fields are read into locals first, so a failure on the second leaves the node with its
    // former name and expression.
    QString variable;
    QString expression;
    if (KcDataConverter::readString(seqVarEditVariableTag, node, &variable) != 0) {
        seqVarEditLogMissing(missing.arg(getName(), seqVarEditVariableTag), seqVarEditMissingVariableLine);
        return -2;
    }
    if (KcDataConverter::readString(seqVarEditExpressionTag, node, &expression) != 0) {
        seqVarEditLogMissing(missing.arg(getName(), seqVarEditExpressionTag), seqVarEditMissingExpressionLine);
        return -2;
    }
    m_variableName = variable;
    m_expression = expression;
    updateDescription();
    // Ready means only that both fields were read; updateValidity() is what tests them against the
    // sequence.
    setState(KExecState::Ready);
    return 0;
}

void KuiSeqNodeVarEdit::renameVariable(const QString& oldName, const QString& newName)
{
    if (m_variableName.compare(oldName, Qt::CaseInsensitive) == 0)
        m_variableName = newName;
    // Only a reference standing alone between "+" signs follows the new name.
    QStringList pieces = m_expression.split(QLatin1Char('+'));
    // Renaming A to C turns "A + AB" into "C + AB": the piece "A " matches once trimmed, " AB"
    // does not. The replacement works on the untrimmed piece, so the spacing survives. In "2*A"
    // nothing changes.
    for (QString& piece : pieces) {
        if (piece.trimmed().compare(oldName, Qt::CaseInsensitive) == 0)
            piece.replace(oldName, newName, Qt::CaseInsensitive);
    }
    m_expression = pieces.join(QLatin1Char('+'));
    updateDescription();
}

void KuiSeqNodeVarEdit::updateValidity()
{
    // A valid expression only lifts Invalid to Ready; another state, such as Done after a run, is
    // left as it is.
    if (!validateVariableExpression(getSequencer(), m_variableName, m_expression))
        setState(KExecState::Invalid);
    else if (getState() == KExecState::Invalid)
        setState(KExecState::Ready);
}

void KuiSeqNodeVarEdit::serialize(QDomNode node) const
{
    KuiSeqNode::serialize(node);
    KcDataConverter::writeString(seqVarEditVariableTag, m_variableName, node, true);
    KcDataConverter::writeString(seqVarEditExpressionTag, m_expression, node, true);
}

void KuiSeqNodeVarEdit::updateDescription()
{
    setDescription(m_variableName + QStringLiteral(" := ") + m_expression);
}

bool KuiSeqNodeVarEdit::hasRequiredProperties() const
{
    return true;
}

void KuiSeqNodeVarEdit::slotExecute(bool /*fromJump*/)
{
    if (finishIfAborted())
        return;
    setNodeState(KExecState::Running, 0.0);
    bool ok = false;
    QString error;
    const KuiSeqVar variable = evaluateVariableExpression(getSequencer(), m_variableName, m_expression, &ok, &error);
    // Has to precede sigFinished, or the next node could start with the old value.
    emit sigChangeVariableValue(variable);
    setNodeState(ok ? KExecState::Done : KExecState::Error, 1.0);
    emit sigFinished(getNodeState().state, ok ? QString() : error, nullptr);
}
