#ifndef KUIEXPRESSIONEDITDIALOG_H
#define KUIEXPRESSIONEDITDIALOG_H

#include <QDialog>

class IKuiSequencer;
class QComboBox;
class QDialogButtonBox;
class QLineEdit;
class QTextEdit;

// Picks the variable that a Variable Edition node assigns and the expression it assigns;
// OK is enabled only while the expression is valid for the variable.
class KuiExpressionEditDialog : public QDialog
{
    Q_OBJECT
public:
    KuiExpressionEditDialog(const IKuiSequencer* sequencer, const QString& variableName, const QString& expression,
                            QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~KuiExpressionEditDialog() override;

    // The chosen variable, the expression and (when valid is not null) whether they validate.
    void getResult(QString& variableName, QString& expression, bool* valid) const;

    QComboBox* variableCombo() const { return m_variables; }
    QLineEdit* expressionEdit() const { return m_expression; }
    QTextEdit* messageDisplay() const { return m_message; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }

public slots:
    void slotValidateExpression();

private:
    const IKuiSequencer* m_sequencer = nullptr;
    QComboBox* m_variables = nullptr;
    QLineEdit* m_expression = nullptr;
    QTextEdit* m_message = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

#endif // KUIEXPRESSIONEDITDIALOG_H
