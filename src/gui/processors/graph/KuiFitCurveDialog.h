#ifndef KUIFITCURVEDIALOG_H
#define KUIFITCURVEDIALOG_H

#include "data/KDataTypes.h"

#include <QDialog>

class KuiGraphContainer;
class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QLabel;
class QLineEdit;
class QRadioButton;

namespace Ui {

// The widgets of the curve-fit parameters, by object name.
class FitCurveDialog
{
public:
    QLabel* lblInvite_2 = nullptr;
    QComboBox* cbCurve = nullptr;
    QLabel* lblInvite = nullptr;
    QComboBox* cbFunction = nullptr;
    QLabel* lblInvite_3 = nullptr;
    QRadioButton* rbFullRange = nullptr;
    QRadioButton* rbRestricted = nullptr;
    QFrame* frameRestricted = nullptr;
    QLabel* label = nullptr;
    QLabel* label_2 = nullptr;
    QLineEdit* leStart = nullptr;
    QLineEdit* leStop = nullptr;
    QCheckBox* cbOutputFullRange = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

} // namespace Ui

// The range of a fit read from the dialog.
struct t_FitRange {
    double start;
    double stop;
    bool outputOnFullRange;
};

// Curve-fit parameters: which curve of a graph, the fitted function and the x range.
// The range bounds accept only numbers; a bound left empty or unfinished reads as 0.
class KuiFitCurveDialog : public QDialog, public Ui::FitCurveDialog
{
    Q_OBJECT

public:
    explicit KuiFitCurveDialog(QWidget* parent = nullptr);

    // One item per curve, "name (info)" with the curve's icon and its index as data; the
    // curve holding the current spectrum is made current, else the first.
    void setCurves(const KuiGraphContainer* graph, const KcSpectrumCPtr& current);
    // The X-axis bounds proposed as restricted range.
    void setRange(double lower, double upper);

    // Index of the chosen curve; -1 when the list is empty.
    int curveIndex() const;
    // Every finite x for the full range, else the typed bounds.
    t_FitRange range() const;
};

// Fits y = height * exp(-((x - position) / w)^2) + offset to the points of source with
// start <= x <= stop and fills result with the fitted curve at those x (or at every x of
// the source when outputOnFullRange), the source's name and metadata and a "Gaussian Fit"
// history entry. Returns 0, or the fit's failure code with result left empty.
int fitGaussianCurve(const KcSpectrumCPtr& source, const KcSpectrumPtr& result, double start, double stop,
                     bool outputOnFullRange);

#endif // KUIFITCURVEDIALOG_H
