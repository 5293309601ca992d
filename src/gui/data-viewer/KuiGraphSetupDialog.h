#ifndef KUIGRAPHSETUPDIALOG_H
#define KUIGRAPHSETUPDIALOG_H

#include <QButtonGroup>
#include <QDialog>
#include <QFont>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

QT_BEGIN_NAMESPACE
namespace Ui {
// The form of the graph setup dialog: plot title, axis titles and the automatic or fixed
// minimum, maximum and step of each axis, laid out at fixed places.
class GraphSetupDialog
{
public:
    QGroupBox* groupBox_4;
    QLabel* label_28;
    QLineEdit* lE_GraphTitle;
    QLabel* label_27;
    QLineEdit* lE_GraphTitleFont;
    QPushButton* pB_GraphTitleFont;
    QGroupBox* groupBox_8;
    QLabel* label_34;
    QLineEdit* lE_AxisTitleFont;
    QPushButton* pB_AxisTitleFont;
    QGroupBox* groupBox_5;
    QLabel* label_20;
    QLineEdit* lE_XAxisTitle;
    QLabel* label_19;
    QRadioButton* rB_XMinAuto;
    QRadioButton* rB_XMinFix;
    QLineEdit* le_XAxisMinimum;
    QLabel* label_21;
    QRadioButton* rB_XMaxAuto;
    QRadioButton* rB_XMaxFix;
    QLineEdit* le_XAxisMaximum;
    QLabel* label_22;
    QRadioButton* rB_XStepAuto;
    QRadioButton* rB_XStepFix;
    QLineEdit* le_XAxisStep;
    QGroupBox* groupBox_7;
    QLabel* label_30;
    QLineEdit* lE_YAxisTitle;
    QLabel* label_29;
    QRadioButton* rB_YMinAuto;
    QRadioButton* rB_YMinFix;
    QLineEdit* le_YAxisMinimum;
    QLabel* label_31;
    QRadioButton* rB_YMaxAuto;
    QRadioButton* rB_YMaxFix;
    QLineEdit* le_YAxisMaximum;
    QLabel* label_32;
    QRadioButton* rB_YStepAuto;
    QRadioButton* rB_YStepFix;
    QLineEdit* le_YAxisStep;
    QFrame* line;
    QPushButton* pB_Close;
    QButtonGroup* bG_XAxisMinimum;
    QButtonGroup* bG_XAxisMaximum;
    QButtonGroup* bG_XAxisStep;
    QButtonGroup* bG_YAxisMinimum;
    QButtonGroup* bG_YAxisMaximum;
    QButtonGroup* bG_YAxisStep;

    void setupUi(QDialog* dialog);
};
} // namespace Ui
QT_END_NAMESPACE

// Edits the presentation of a graph window's plot: its title, its axis titles and for each
// axis whether minimum, maximum and step are automatic or fixed. Holds no graph: the window
// fills it, and every edit reaches the window at once through the signals.
class KuiGraphSetupDialog : public QDialog, public Ui::GraphSetupDialog
{
    Q_OBJECT
public:
    explicit KuiGraphSetupDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setGraphTitle(const QString& title);
    void setXAxisTitle(const QString& title);
    void setYAxisTitle(const QString& title);
    void setGraphTitleFont(const QFont& font);
    void setAxisTitleFont(const QFont& font);
    void setXAxisRule(bool minFixed, double min, bool maxFixed, double max, bool stepFixed, double step);
    void setYAxisRule(bool minFixed, double min, bool maxFixed, double max, bool stepFixed, double step);

signals:
    void sigGraphTitleChanged(QString title);
    void sigXAxisTitleChanged(QString title);
    void sigYAxisTitleChanged(QString title);
    void sigXAxisRuleChanged(bool minFixed, double min, bool maxFixed, double max, bool stepFixed, double step);
    void sigYAxisRuleChanged(bool minFixed, double min, bool maxFixed, double max, bool stepFixed, double step);

public slots:
    void slotXScaleChanged();
    void slotYScaleChanged();
    void slotXScaleValidate();
    void slotYScaleValidate();
    void slotGraphTitleFont();
    void slotAxisTitleFont();

private:
    // The "Fixed" and "Auto" buttons and the value fields of minimum, maximum and step.
    struct AxisFields {
        QRadioButton* fixed[3];
        QRadioButton* automatic[3];
        QLineEdit* values[3];
    };
    AxisFields axisFields(bool yAxis) const;
    void showRule(bool yAxis, const bool fixed[3], const double values[3]);

    QFont graphTitleFont;
    QFont axisTitleFont;
};

#endif // KUIGRAPHSETUPDIALOG_H
