#ifndef KUIMANUALCALIBRATESPECTROGRAPH_H
#define KUIMANUALCALIBRATESPECTROGRAPH_H

#include "devices/IKcSpectrograph.h"

#include <QCheckBox>
#include <QDialog>
#include <QDoubleSpinBox>
#include <QLabel>
#include <QList>
#include <QPushButton>
#include <QSharedPointer>

class KcProxySpectrograph;
class KcProxySpectrometer;

QT_BEGIN_NAMESPACE
namespace Ui {
// The form of the manual spectrograph calibration: the grating in use, then one row for the
// offset target and one for the gain target (known wavelength, detector pixel, wavelength
// displayed at the centre, whether the spectrograph follows that row), then the buttons.
class KuiManualCalibrateSpectrograph
{
public:
    QLabel* lblGrating;
    QLabel* lblKnown;
    QLabel* lblPosition;
    QLabel* lblDisplayed;
    QLabel* lblApply;
    QLabel* label;
    QDoubleSpinBox* spOffsetTarget;
    QDoubleSpinBox* spOffsetPosition;
    QDoubleSpinBox* spOffsetCurrent;
    QCheckBox* cbLinkOffset;
    QLabel* label_2;
    QDoubleSpinBox* spGainTarget;
    QDoubleSpinBox* spGainPosition;
    QDoubleSpinBox* spGainCurrent;
    QCheckBox* cbLinkGain;
    QPushButton* btnFactory;
    QPushButton* btnCalibrate;
    QPushButton* btnClose;

    void setupUi(QDialog* dialog);
};
} // namespace Ui
QT_END_NAMESPACE

// Calibrates a spectrograph grating by hand from two targets: the zero order seen at the
// detector centre (offset) and a known line seen at a chosen pixel (gain). Every edit is
// written to the spectrograph at once; the dialog keeps no calibration of its own. Messages
// go through KuiDialogs.
//
// Refreshing the form from the spectrograph (at opening and after a calibration) writes
// nothing back and never moves the spectrograph: only the user's edits do. The number fields
// show as many decimals as the values they hold need (at least those of the wavelength range).
class KuiManualCalibrateSpectrograph : public QDialog
{
    Q_OBJECT
public:
    KuiManualCalibrateSpectrograph(QSharedPointer<KcProxySpectrograph> spectrograph, QWidget* parent);
    ~KuiManualCalibrateSpectrograph() override;
    KuiManualCalibrateSpectrograph(const KuiManualCalibrateSpectrograph&) = delete;
    KuiManualCalibrateSpectrograph& operator=(const KuiManualCalibrateSpectrograph&) = delete;

    // Finds the spectrometer over this spectrograph, loads the form and connects the fields;
    // 0 when the dialog may be shown, -1 otherwise (the message was shown).
    int init();
    // Fills the form from the spectrograph; 0, or -1 (the message was shown).
    int loadCalibration();

    // The form, for the main window's layout and for tests.
    Ui::KuiManualCalibrateSpectrograph* form() const { return m_form; }
    // The spectrometer found by init; null when none uses this spectrograph.
    QSharedPointer<KcProxySpectrometer> spectrometer() const { return m_spectrometer; }

public slots:
    void slotOffsetCurrentChanged(double wavelength);
    void slotGainTargetChanged(double wavelength);
    void slotGainPositionChanged(double pixel);
    void slotGainCurrentChanged(double wavelength);
    void slotLinkOffsetChanged(bool checked);
    void slotLinkGainChanged(bool checked);
    void slotSyncOffset();
    void slotSyncGain();
    void slotCalibrate();
    void slotFactoryCalibration();

private:
    // The current grating and its two targets; false after the message.
    bool readTargets(QString& grating, QList<t_CalibrationTarget>& targets);
    // Stores the angle of wavelength as target index's angle; moves when link is checked.
    void storeDisplayedWavelength(int index, double wavelength, bool move);
    // Checks row index's link only: the other row's is unchecked; then moves to its wavelength.
    void driveFrom(int index);
    // Sets the field to the spectrograph's current wavelength.
    void syncField(QDoubleSpinBox* field);
    bool writeTargets(const QString& grating, const QList<t_CalibrationTarget>& targets);
    void loadFailed(const QString& text);
    // Sets a field's value without its slot running, widening its decimals to hold the value.
    void showValue(QDoubleSpinBox* field, double value);

    Ui::KuiManualCalibrateSpectrograph* m_form;
    QSharedPointer<KcProxySpectrograph> m_spectrograph;
    QSharedPointer<KcProxySpectrometer> m_spectrometer;
    // Set while the form is refreshed: the fields' slots then write nothing.
    bool m_loading = false;
};

#endif // KUIMANUALCALIBRATESPECTROGRAPH_H
