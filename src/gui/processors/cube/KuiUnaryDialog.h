#ifndef KUIUNARYDIALOG_H
#define KUIUNARYDIALOG_H

#include <QDialog>

class QComboBox;
class QDialogButtonBox;
class QLabel;

// The parameters of the unary operators: one per-pixel function and the output pixel type
// (preset to float whatever the source's type).
class KuiUnaryDialog : public QDialog
{
    Q_OBJECT
public:
    explicit KuiUnaryDialog(QWidget* parent = nullptr);

    // The operator entries in the order shown; the unary processor's code of an entry is its
    // position plus one (its code 0, plain duplication, is a command of its own).
    static QStringList operatorNames();
    // The processor code of an entry position; 1 (opposite) when no entry is chosen.
    static int operatorCode(int position);

    int operatorCode() const;
    int outputType() const;

    QComboBox* cbOperator = nullptr;
    QComboBox* cB_OutputType = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

private:
    QLabel* lblOperator = nullptr;
    QLabel* lB_OutputType = nullptr;
};

#endif // KUIUNARYDIALOG_H
