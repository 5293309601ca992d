#ifndef KUISEQNODEVAREDIT_H
#define KUISEQNODEVAREDIT_H

#include "gui/sequencer/node/KuiSeqNode.h"
#include "gui/sequencer/variable/KuiSeqVar.h"

// Assigns one sequence variable the value of an expression when the sequence reaches it. It
// keeps the variable name and the expression itself (no properties) and hands the computed
// variable to its sequence editor through sigChangeVariableValue, connected directly, so the
// next node already sees the new value.
class KuiSeqNodeVarEdit : public KuiSeqNode
{
    Q_OBJECT
public:
    explicit KuiSeqNodeVarEdit(IKuiSequencer* sequencer);
    ~KuiSeqNodeVarEdit() override;

    KuiSeqNode* clone() const override;
    bool edit(QWidget* parent) override;
    int unserialize(const QDomNode& node) override;
    void renameVariable(const QString& oldName, const QString& newName) override;
    void updateValidity() override;
    void serialize(QDomNode node) const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    QString getVariableName() const { return m_variableName; }
    QString getExpression() const { return m_expression; }
    void setVariableName(const QString& name) { m_variableName = name; }
    void setExpression(const QString& expression) { m_expression = expression; }

public slots:
    void slotExecute(bool fromJump = false) override;

signals:
    void sigChangeVariableValue(KuiSeqVar variable);

protected:
    KuiSeqNodeVarEdit(const KuiSeqNodeVarEdit& other);

private:
    QString m_variableName;
    QString m_expression;
};

#endif // KUISEQNODEVAREDIT_H
