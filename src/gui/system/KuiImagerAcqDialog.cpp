/*
 * Builds a form for a cube name and a start, stop and step in nanometres, and keeps the entries in
 * its widgets, which the getters read directly. The values can therefore be read after the dialog
 * has closed, for as long as the object lives. A cancelled dialog still returns what was typed, so
 * the caller has to check the dialog's result first. Whether start, stop and step fit together is
 * left to the caller.
 */
#include "KuiImagerAcqDialog.h"

#include <QDialogButtonBox>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QVBoxLayout>

namespace {

QDoubleSpinBox* imagerAcqDialogSpin(double value, double minimum, QWidget* parent)
{
    auto* spin = new QDoubleSpinBox(parent);
    // The range comes before the value because a spin box clamps to its limits: with Qt's default
    // maximum of 99.99, a start of 500 would become 99.99.
    spin->setRange(minimum, 100000.0);
    spin->setDecimals(3);
    spin->setSuffix(QStringLiteral(" nm"));
    spin->setValue(value);
    return spin;
}

} // namespace

KuiImagerAcqDialog::KuiImagerAcqDialog(const QString& title, const QString& imagerName, QWidget* parent)
    : QDialog(parent)
{
    setWindowTitle(title);
    auto* layout = new QVBoxLayout(this);
    // The imager's name comes from a description file: shown as plain text.
    auto* label = new QLabel(imagerName, this);
    label->setTextFormat(Qt::PlainText);
    layout->addWidget(label);
    auto* form = new QFormLayout;
    m_name = new QLineEdit(this);
    m_start = imagerAcqDialogSpin(500.0, 0.0, this);
    m_stop = imagerAcqDialogSpin(800.0, 0.0, this);
    // A step that is not positive would never reach the stop.
    m_step = imagerAcqDialogSpin(10.0, 0.001, this);
    form->addRow(QStringLiteral("Cube Name"), m_name);
    form->addRow(QStringLiteral("Start"), m_start);
    form->addRow(QStringLiteral("Stop"), m_stop);
    form->addRow(QStringLiteral("Step"), m_step);
    layout->addLayout(form);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);
}

QString KuiImagerAcqDialog::cubeName() const
{
    return m_name->text();
}

double KuiImagerAcqDialog::start() const
{
    return m_start->value();
}

double KuiImagerAcqDialog::stop() const
{
    return m_stop->value();
}

double KuiImagerAcqDialog::step() const
{
    return m_step->value();
}

// Values outside a box's limits are clamped, not refused: a step of 0 or -10 becomes 0.001, so
// pass the step as a magnitude.
void KuiImagerAcqDialog::setRange(double start, double stop, double step)
{
    m_start->setValue(start);
    m_stop->setValue(stop);
    m_step->setValue(step);
}
