/*
 * Lays out the curve-fit dialog and computes the fit itself. A caller fills the dialog with
 * setCurves and setRange, then reads the choice back through curveIndex and range. Those values
 * feed fitGaussianCurve, a free function that touches no widget: it selects the points within the
 * bounds, lets KcFitCurve find the four parameters and evaluates the curve into the result.
 */
#include "gui/processors/graph/KuiFitCurveDialog.h"

#include "data/KcSpectrum.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "util/number/KcFitCurve.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QDialogButtonBox>
#include <QDoubleValidator>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVBoxLayout>

#include <cmath>
#include <limits>

namespace {

// The context is fixed to "FitCurveDialog", so translations are looked up under that name; without
// one, Qt returns the source text.
QString text(const char* source)
{
    return QCoreApplication::translate("FitCurveDialog", source);
}

// Hands back the same pointer with its own type, so a widget can be created, named and stored in
// one expression.
template <typename W>
W* named(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}

// Used for the history entry only, so 0.004 reads "0.00" there while the curve is computed from
// the unrounded value.
QString twoDecimals(double value)
{
    return QString::number(value, 'f', 2);
}

} // namespace

// Must run before any other use of the widgets, whose pointers are null until then. The dialog or
// the frame is the parent of each widget and deletes it.
void Ui::FitCurveDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("FitCurveDialog"));
    dialog->setAutoFillBackground(true);
    dialog->setWindowTitle(text("Fit Curve Parameters"));
    dialog->setWindowIcon(QIcon(QStringLiteral(":/logoBall_Ico")));

    lblInvite_2 = named(new QLabel(text("Select Curve:"), dialog), "lblInvite_2");
    cbCurve = named(new QComboBox(dialog), "cbCurve");
    lblInvite = named(new QLabel(text("Select Function:"), dialog), "lblInvite");
    cbFunction = named(new QComboBox(dialog), "cbFunction");
    cbFunction->addItem(text("Gaussian"));
    lblInvite_3 = named(new QLabel(text("Range:"), dialog), "lblInvite_3");
    rbFullRange = named(new QRadioButton(text("Full Range"), dialog), "rbFullRange");
    // Checked before the toggled connections exist, so no signal sets the dependent widgets; the
    // frame and the check box are therefore disabled by hand below to match.
    rbFullRange->setChecked(true);
    rbRestricted = named(new QRadioButton(text("Restricted:"), dialog), "rbRestricted");
    frameRestricted = named(new QFrame(dialog), "frameRestricted");
    frameRestricted->setFrameShape(QFrame::NoFrame);
    frameRestricted->setEnabled(false);
    label = named(new QLabel(text("Start"), frameRestricted), "label");
    label_2 = named(new QLabel(text("Stop"), frameRestricted), "label_2");
    leStart = named(new QLineEdit(frameRestricted), "leStart");
    leStop = named(new QLineEdit(frameRestricted), "leStop");
    cbOutputFullRange = named(new QCheckBox(text("Output on full range"), dialog), "cbOutputFullRange");
    cbOutputFullRange->setEnabled(false);
    buttonBox = named(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog), "buttonBox");

    auto* frameLayout = new QGridLayout(frameRestricted);
    frameLayout->addWidget(label, 0, 0);
    frameLayout->addWidget(leStart, 0, 1);
    frameLayout->addWidget(label_2, 1, 0);
    frameLayout->addWidget(leStop, 1, 1);
    auto* layout = new QVBoxLayout(dialog);
    for (QWidget* widget : {static_cast<QWidget*>(lblInvite_2), static_cast<QWidget*>(cbCurve),
                            static_cast<QWidget*>(lblInvite), static_cast<QWidget*>(cbFunction),
                            static_cast<QWidget*>(lblInvite_3), static_cast<QWidget*>(rbFullRange),
                            static_cast<QWidget*>(rbRestricted), static_cast<QWidget*>(frameRestricted),
                            static_cast<QWidget*>(cbOutputFullRange), static_cast<QWidget*>(buttonBox)})
        layout->addWidget(widget);

    QWidget::setTabOrder(cbCurve, cbFunction);
    QWidget::setTabOrder(cbFunction, rbFullRange);
    QWidget::setTabOrder(rbFullRange, rbRestricted);
    QWidget::setTabOrder(rbRestricted, leStart);
    QWidget::setTabOrder(leStart, leStop);
    QWidget::setTabOrder(leStop, cbOutputFullRange);
    QWidget::setTabOrder(cbOutputFullRange, buttonBox);

    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    // toggled carries the new state, so choosing the restricted range enables the bounds and the
    // output option, and going back to the full range disables them again.
    QObject::connect(rbRestricted, &QRadioButton::toggled, frameRestricted, &QWidget::setEnabled);
    QObject::connect(rbRestricted, &QRadioButton::toggled, cbOutputFullRange, &QWidget::setEnabled);
}

KuiFitCurveDialog::KuiFitCurveDialog(QWidget* parent)
    : QDialog(parent)
{
    setupUi(this);
    // Only numbers may be typed as bounds, in the C notation QString::toDouble reads.
    for (QLineEdit* edit : {leStart, leStop}) {
        // The edit is the validator's parent and deletes it; setValidator alone takes no
        // ownership.
        auto* validator = new QDoubleValidator(edit);
        validator->setLocale(QLocale::c());
        validator->setNotation(QDoubleValidator::ScientificNotation);
        edit->setValidator(validator);
    }
}

// Clearing comes first, so a null graph leaves an empty list and curveIndex then gives -1.
void KuiFitCurveDialog::setCurves(const KuiGraphContainer* graph, const KcSpectrumCPtr& current)
{
    cbCurve->clear();
    if (!graph)
        return;
    for (int i = 0; i < graph->count(); ++i) {
        const KuiGraphData* curve = graph->at(i);
        // The first item added to an empty combo box becomes current by itself, which gives the
        // fallback when no curve matches.
        cbCurve->addItem(curve->icon(), QStringLiteral("%1 (%2)").arg(curve->name(), curve->info()), i);
        // If several curves hold the current spectrum, the last one ends up selected, as the loop
        // does not stop at a match.
        if (current && curve->spectrum() == current)
            cbCurve->setCurrentIndex(i);
    }
}

// Six significant digits are kept, so 1234.5678 is proposed as 1234.57 and a bound can lie
// slightly off the axis limit.
void KuiFitCurveDialog::setRange(double lower, double upper)
{
    leStart->setText(QString::number(lower, 'g', 6));
    leStop->setText(QString::number(upper, 'g', 6));
}

int KuiFitCurveDialog::curveIndex() const
{
    // The count is tested because the missing data of an empty list would convert to 0, the index
    // of the first curve.
    return cbCurve->count() > 0 ? cbCurve->currentData().toInt() : -1;
}

t_FitRange KuiFitCurveDialog::range() const
{
    // lowest() is the most negative double, whereas min() would be the smallest positive one and
    // drop every x at or below zero. The check box is not consulted here.
    if (rbFullRange->isChecked())
        return {std::numeric_limits<double>::lowest(), std::numeric_limits<double>::max(), true};
    return {leStart->text().toDouble(), leStop->text().toDouble(), cbOutputFullRange->isChecked()};
}

// Both bounds are inclusive. They are not reordered: with start above stop no point passes and the
// fit receives empty lists. A null source or result gives -1.
int fitGaussianCurve(const KcSpectrumCPtr& source, const KcSpectrumPtr& result, double start, double stop,
                     bool outputOnFullRange)
{
    if (!source || !result)
        return -1;
    const QVector<QPointF> points = source->getPoints();
    QVector<double> xs;
    QVector<double> ys;
    for (const QPointF& point : points) {
        // A NaN x fails both comparisons and so never reaches the fit.
        if (start <= point.x() && point.x() <= stop) {
            xs << point.x();
            ys << point.y();
        }
    }
    double position = 0;
    double fwhm = 0;
    double height = 0;
    double offset = 0;
    // Any nonzero code leaves before result is written to.
    if (const int failure = KcFitCurve::fitGaussian(xs, ys, &position, &fwhm, &height, &offset))
        return failure;

    // 0.36067376 = 1 / (4 ln 2) turns the FWHM back into the squared width.
    const double widthSquared = fwhm * fwhm * 0.36067376;
    QVector<QPointF> fitted;
    auto addAt = [&](double x) {
        fitted << QPointF(x, height * std::exp(-(x - position) * (x - position) / widthSquared) + offset);
    };
    // On the full range the curve is also evaluated at x values that took no part in the fit.
    // Either way the points keep the source's order.
    if (outputOnFullRange) {
        for (const QPointF& point : points)
            addAt(point.x());
    } else {
        for (double x : xs)
            addAt(x);
    }
    result->setPoints(fitted);
    result->setInfoMap(source->getInfoMap());
    result->setName(source->getName());
    result->addProcessing(QStringLiteral("Gaussian Fit"), {{QStringLiteral("Source"), source->getName()},
                                                           {QStringLiteral("Position"), twoDecimals(position)},
                                                           {QStringLiteral("FWHM"), twoDecimals(fwhm)},
                                                           {QStringLiteral("Height"), twoDecimals(height)},
                                                           {QStringLiteral("Offset"), twoDecimals(offset)}});
    return 0;
}
