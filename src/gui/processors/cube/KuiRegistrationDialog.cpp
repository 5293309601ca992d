/*
 * Builds the registration dialog and reads it back as a parameter struct. The translation comes
 * from one of two exclusive radio buttons, and the smoothing controls are nested under detection:
 * the frame follows the detection button, and the size field follows the check box inside the
 * frame. init() only refreshes the output type; parameters() gathers the whole state.
 */
#include "KuiRegistrationDialog.h"

#include "gui/processors/KuiPixelTypeChoice.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QRegularExpressionValidator>
#include <QVBoxLayout>

#include <climits>

namespace {
// Returns the widget with its own type, so it can be created, named and assigned to its member in
// one expression without a cast.
template <typename W>
W* registrationNamed(W* widget, const char* name)
{
    widget->setObjectName(QLatin1String(name));
    return widget;
}
}

KuiRegistrationDialog::KuiRegistrationDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("RegistrationDialog"));
    setWindowTitle(QStringLiteral("Registration Parameters"));
    setWindowIcon(QIcon(QStringLiteral(":/logoBall_Ico")));
    setAutoFillBackground(true);

    lblInvite = registrationNamed(new QLabel(QStringLiteral("All images in the cube will be geometricaly aligned with the "
                                                "current one."),
                                 this),
                      "lblInvite");

    gbScaling = registrationNamed(new QGroupBox(QStringLiteral("Scaling"), this), "gbScaling");
    cbScaling = registrationNamed(new QCheckBox(QStringLiteral("Enable scaling correction from cube parameters"), gbScaling),
                      "cbScaling");
    auto* scalingLayout = new QVBoxLayout(gbScaling);
    scalingLayout->addWidget(cbScaling);

    gbTranslation = registrationNamed(new QGroupBox(QStringLiteral("Translation"), this), "gbTranslation");
    rbTranslationFromFile = registrationNamed(new QRadioButton(QStringLiteral("Translation from cube parameters"), gbTranslation),
                                  "rbTranslationFromFile");
    rbAutoTranslation = registrationNamed(new QRadioButton(QStringLiteral("Autodetect translation"), gbTranslation),
                              "rbAutoTranslation");
    // Checked before the toggled connection below exists, so the frame is not told; it need not
    // be, as a new frame starts enabled.
    rbAutoTranslation->setChecked(true);
    framePseudoNorm = registrationNamed(new QFrame(gbTranslation), "framePseudoNorm");
    framePseudoNorm->setFrameShape(QFrame::StyledPanel);
    cbGaussianSoft = registrationNamed(new QCheckBox(QStringLiteral("Use gaussian filtered images for background computing"),
                                         framePseudoNorm),
                           "cbGaussianSoft");
    lblSoftSize = registrationNamed(new QLabel(QStringLiteral("Size of gaussian filter:"), framePseudoNorm), "lblSoftSize");
    // Matches cbGaussianSoft starting unchecked, since toggled fires only on a change; the size
    // field is disabled below for the same reason.
    lblSoftSize->setEnabled(false);
    leSoftSize = registrationNamed(new QLineEdit(QStringLiteral("51"), framePseudoNorm), "leSoftSize");
    // Digits only, few enough to fit an int.
    leSoftSize->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]{0,9}")),
                                                             leSoftSize));
    leSoftSize->setEnabled(false);
    auto* sizeRow = new QHBoxLayout;
    sizeRow->addWidget(lblSoftSize);
    sizeRow->addWidget(leSoftSize);
    auto* frameLayout = new QVBoxLayout(framePseudoNorm);
    frameLayout->addWidget(cbGaussianSoft);
    frameLayout->addLayout(sizeRow);
    auto* translationLayout = new QVBoxLayout(gbTranslation);
    translationLayout->addWidget(rbTranslationFromFile);
    translationLayout->addWidget(rbAutoTranslation);
    translationLayout->addWidget(framePseudoNorm);
    // Qt combines enabled states from parent to child: disabling the frame disables the size field
    // even with the box ticked, and enabling it again restores the field's own state. The two
    // switches therefore need no knowledge of each other.
    connect(rbAutoTranslation, &QRadioButton::toggled, framePseudoNorm, &QFrame::setEnabled);
    connect(cbGaussianSoft, &QCheckBox::toggled, lblSoftSize, &QLabel::setEnabled);
    connect(cbGaussianSoft, &QCheckBox::toggled, leSoftSize, &QLineEdit::setEnabled);

    lB_OutputType = registrationNamed(new QLabel(QStringLiteral("Output Type:"), this), "lB_OutputType");
    cB_OutputType = registrationNamed(new QComboBox(this), "cB_OutputType");
    KuiPixelTypeChoice::fill(cB_OutputType, 0);
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(lB_OutputType);
    typeRow->addWidget(cB_OutputType);

    buttonBox = registrationNamed(new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this), "buttonBox");
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(lblInvite);
    layout->addWidget(gbScaling);
    layout->addWidget(gbTranslation);
    layout->addLayout(typeRow);
    layout->addWidget(buttonBox);

    QWidget* order[] = {cbScaling, rbTranslationFromFile, rbAutoTranslation, cbGaussianSoft,
                        leSoftSize, cB_OutputType,        buttonBox};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void KuiRegistrationDialog::init(int cubeType)
{
    KuiPixelTypeChoice::fill(cB_OutputType, cubeType);
}

// "51" gives 51. Empty text, letters or a number too large for uint make toUInt report failure,
// which gives 0.
int KuiRegistrationDialog::softSizeOf(const QString& text)
{
    bool ok = false;
    const uint value = text.toUInt(&ok, 10);
    // A value that fits uint but not int, such as 3000000000, also gives 0 instead of turning
    // negative in the cast. Typed input cannot get that far, as the validator stops at nine
    // digits.
    return ok && value <= uint(INT_MAX) ? int(value) : 0;
}

KuiRegistrationDialog::t_registrationParameters KuiRegistrationDialog::parameters() const
{
    t_registrationParameters p;
    p.autoTranslation = rbAutoTranslation->isChecked();
    p.scaling = cbScaling->isChecked();
    // The check box alone decides, so a size can be returned together with the translation from
    // the cube's parameters; KuiProcCubeRegistrationAuto then leaves it out.
    p.softSize = cbGaussianSoft->isChecked() ? softSizeOf(leSoftSize->text()) : 0;
    p.outputType = KuiPixelTypeChoice::chosenCode(cB_OutputType);
    return p;
}
