#ifndef KUIIMAGERACQDIALOG_H
#define KUIIMAGERACQDIALOG_H

#include <QDialog>

class QDoubleSpinBox;
class QLineEdit;

// The parameters of a hyperspectral acquisition started from an imager's menu: the cube's
// name and the wavelength range (start, stop, step in nm; the step is a positive magnitude,
// the plan goes from start towards stop). The exposure time is the camera's own.
class KuiImagerAcqDialog : public QDialog
{
    Q_OBJECT
public:
    KuiImagerAcqDialog(const QString& title, const QString& imagerName, QWidget* parent = nullptr);

    QString cubeName() const;
    double start() const;
    double stop() const;
    double step() const;
    void setRange(double start, double stop, double step);

    // For the dialog seam's responders.
    QLineEdit* nameEdit() const { return m_name; }
    QDoubleSpinBox* startEdit() const { return m_start; }
    QDoubleSpinBox* stopEdit() const { return m_stop; }
    QDoubleSpinBox* stepEdit() const { return m_step; }

private:
    QLineEdit* m_name = nullptr;
    QDoubleSpinBox* m_start = nullptr;
    QDoubleSpinBox* m_stop = nullptr;
    QDoubleSpinBox* m_step = nullptr;
};

#endif // KUIIMAGERACQDIALOG_H
