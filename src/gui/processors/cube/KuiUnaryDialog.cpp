/*
 * Lets the user pick a per-pixel function and an output type, and gives both back as codes. The
 * order of operatorNames() fills the list and also fixes the operator code, which is the list
 * position plus one.
 */
#include "KuiUnaryDialog.h"

#include "gui/processors/KuiPixelTypeChoice.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QIcon>
#include <QLabel>

KuiUnaryDialog::KuiUnaryDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("UnaryDialog"));
    setWindowTitle(QStringLiteral("Unary Arithmetic Parameters"));
    setWindowIcon(QIcon(QStringLiteral(":/logoBall_Ico")));
    setAutoFillBackground(true);

    lblOperator = new QLabel(QStringLiteral("Operator:"), this);
    lblOperator->setObjectName(QStringLiteral("lblOperator"));
    cbOperator = new QComboBox(this);
    cbOperator->setObjectName(QStringLiteral("cbOperator"));
    cbOperator->addItems(operatorNames());
    cbOperator->setCurrentIndex(0);
    lB_OutputType = new QLabel(QStringLiteral("Output Type:"), this);
    lB_OutputType->setObjectName(QStringLiteral("lB_OutputType"));
    cB_OutputType = new QComboBox(this);
    cB_OutputType->setObjectName(QStringLiteral("cB_OutputType"));
    // This dialog has no later step that sets the type from a cube, so the preset given here is
    // the one the user first sees.
    KuiPixelTypeChoice::fill(cB_OutputType, 2);
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QFormLayout(this);
    layout->addRow(lblOperator, cbOperator);
    layout->addRow(lB_OutputType, cB_OutputType);
    layout->addRow(buttonBox);
    setTabOrder(cbOperator, cB_OutputType);
    setTabOrder(cB_OutputType, buttonBox);
}

QStringList KuiUnaryDialog::operatorNames()
{
    // The order is significant: "Opposite" is code 1 and "Absolute" is code 7. A name inserted in
    // the middle would renumber those after it.
    return {QStringLiteral("Opposite"),   QStringLiteral("Inverse"),
            QStringLiteral("Square"),     QStringLiteral("Square root"),
            QStringLiteral("Logarithm (base 10)"), QStringLiteral("10^x"),
            QStringLiteral("Absolute")};
}

int KuiUnaryDialog::operatorCode(int position)
{
    // A combo box without a current entry reports -1, which gives code 1, the same as the first
    // entry. Position 6 gives 7, and position 7 falls back to 1.
    if (position < 0 || position >= operatorNames().size())
        return 1;
    return position + 1;
}

int KuiUnaryDialog::operatorCode() const
{
    return operatorCode(cbOperator->currentIndex());
}

int KuiUnaryDialog::outputType() const
{
    return KuiPixelTypeChoice::chosenCode(cB_OutputType);
}
