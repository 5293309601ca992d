#ifndef KUIMANUALCALIBRATEDIALOG_H
#define KUIMANUALCALIBRATEDIALOG_H

#include <QDialog>
#include <QSharedPointer>
#include <QString>

class IKcProxyFilter;
class QComboBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QTableWidget;

QT_BEGIN_NAMESPACE
namespace Ui {
// The form of the manual filter calibration: the filter chosen, its calibration information
// (date, ranges, band width) and its references (true wavelength, and the wavelengths that
// the current and the factory calibrations give at the reference's position).
class ManualCalibrationDialog
{
public:
    QFrame* frame;
    QLabel* lblGrating;
    QComboBox* cbGratingList;
    QGroupBox* groupBox;
    QTableWidget* tabCalibInfo;
    QGroupBox* groupBox_2;
    QTableWidget* tabRef;
    QPushButton* btnAdd;
    QPushButton* btnRemove;
    QPushButton* btnCalibrate;
    QPushButton* btnClose;

    void setupUi(QDialog* dialog);
};
} // namespace Ui
QT_END_NAMESPACE

// Calibrates one tunable filter by hand: the user drives the filter where a known line is
// seen, types its true wavelength, collects up to two such references, and has the filter
// compute and apply a new calibration (which the filter writes back to the description).
//
// The references belong to the filter (a list it shares by pointer): they outlive the dialog
// and show again when it is reopened. The dialog keeps only the proxy; every message goes
// through KuiDialogs. A calibration that could be applied but not written to the description
// is said so.
class KuiManualCalibrateDialog : public QDialog
{
    Q_OBJECT
public:
    KuiManualCalibrateDialog(QSharedPointer<IKcProxyFilter> proxy, QWidget* parent,
                             Qt::WindowFlags flags = Qt::WindowFlags());
    ~KuiManualCalibrateDialog() override;
    KuiManualCalibrateDialog(const KuiManualCalibrateDialog&) = delete;
    KuiManualCalibrateDialog& operator=(const KuiManualCalibrateDialog&) = delete;

    // Builds the form (once), connects it and selects filterName among the tunable filters.
    void init(const QString& filterName);

    // Tells the user that a calibration is in use but could not be written to the system
    // description (a calibration dialog's write-back answered -8).
    static void reportUnsavedCalibration(const QString& title);

    // The form, for tests; null before init.
    Ui::ManualCalibrationDialog* form() const { return m_form; }

public slots:
    void slotGratingChanged(int index);
    void slotAddRef();
    void slotRemoveRef();
    void slotCalibrate();

private:
    void fillGratingList(const QString& name);
    void updateReferenceTable();
    // The filter selected; empty (after the message) when none is.
    QString selectedFilter(bool report);

    Ui::ManualCalibrationDialog* m_form = nullptr;
    QSharedPointer<IKcProxyFilter> m_proxy;
};

#endif // KUIMANUALCALIBRATEDIALOG_H
