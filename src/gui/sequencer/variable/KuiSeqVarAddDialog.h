#ifndef KUISEQVARADDDIALOG_H
#define KUISEQVARADDDIALOG_H

#include "KuiSeqVar.h"

#include <QDialog>
#include <QStringList>

class QComboBox;
class QDialogButtonBox;
class QDoubleValidator;
class QLabel;
class QLineEdit;
class QPushButton;

// Creates a sequence variable (type, name, value) or, in rename mode, asks for a new name
// alone. OK stays disabled while the name breaks a naming rule: ASCII letters, digits, "_" and
// "-", beginning with a letter, unique in the sequence ignoring case.
class KuiSeqVarAddDialog : public QDialog
{
    Q_OBJECT
public:
    KuiSeqVarAddDialog(const QStringList& existingNames, const QString& name, bool addMode, QWidget* parent,
                       Qt::WindowFlags flags);
    ~KuiSeqVarAddDialog() override;

    // The variable described: Numeric with the value read as a number (0 when it is none),
    // or Textual with the value text.
    KuiSeqVar getVariable() const;

    QComboBox* typeCombo() const { return m_type; }
    QLineEdit* nameEdit() const { return m_name; }
    QLineEdit* valueEdit() const { return m_value; }
    QLabel* messageLabel() const { return m_message; }
    QPushButton* okButton() const;

    // The message of the first naming rule the name breaks, empty when it keeps them all.
    static QString nameError(const QString& name, const QStringList& existingNames, const QString& initialName);

public slots:
    void slotVarTypeChanged();
    void slotVarNameChanged(const QString& newName);

private:
    QComboBox* m_type = nullptr;
    QLineEdit* m_name = nullptr;
    QLineEdit* m_value = nullptr;
    QLabel* m_message = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    QDoubleValidator* m_validator = nullptr;
    QString m_savedText;
    QString m_savedNumber = QStringLiteral("0.0");
    QString m_initialName;
    QStringList m_existingNames;
};

#endif // KUISEQVARADDDIALOG_H
