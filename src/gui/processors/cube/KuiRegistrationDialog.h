#ifndef KUIREGISTRATIONDIALOG_H
#define KUIREGISTRATIONDIALOG_H

#include <QDialog>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QRadioButton;

// The parameters of the registration that aligns every plane with the one shown: the
// translation detected from the contents or taken from the cube's parameters, the scaling
// correction, the Gaussian smoothing of the detection and the output pixel type.
class KuiRegistrationDialog : public QDialog
{
    Q_OBJECT
public:
    struct t_registrationParameters {
        bool autoTranslation = true;
        bool scaling = false;
        int softSize = 0; // below 2: no smoothing
        int outputType = 0;
    };

    explicit KuiRegistrationDialog(QWidget* parent = nullptr);

    // Presets the output type to the cube's own.
    void init(int cubeType);
    t_registrationParameters parameters() const;

    // The Gaussian size a text gives: an unsigned decimal number, else 0.
    static int softSizeOf(const QString& text);

    QLabel* lblInvite = nullptr;
    QGroupBox* gbScaling = nullptr;
    QCheckBox* cbScaling = nullptr;
    QGroupBox* gbTranslation = nullptr;
    QRadioButton* rbTranslationFromFile = nullptr;
    QRadioButton* rbAutoTranslation = nullptr;
    QFrame* framePseudoNorm = nullptr;
    QCheckBox* cbGaussianSoft = nullptr;
    QLabel* lblSoftSize = nullptr;
    QLineEdit* leSoftSize = nullptr;
    QLabel* lB_OutputType = nullptr;
    QComboBox* cB_OutputType = nullptr;
    QDialogButtonBox* buttonBox = nullptr;
};

#endif // KUIREGISTRATIONDIALOG_H
