/*
 * Lets the user adjust the two calibration targets of the spectrograph's current grating by hand,
 * then compute a new calibration from them or go back to the factory one. The spectrograph owns
 * the targets: fields are filled from it, and an edit reads the targets again, changes one value
 * and writes them back at once. Target 0 feeds the offset row and target 1 the gain row. Pixel
 * positions need a spectrometer that uses this spectrograph; without one, the wavelength fields
 * still work. The form is built on construction, but it is filled and reacts to edits only after
 * init succeeds.
 */
#include "KuiManualCalibrateSpectrograph.h"

#include "KuiManualCalibrateDialog.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/system/KuiSystemMgr.h"
#include "system/camera/KcProxyCamera.h"
#include "system/spectroscopy/KcProxySpectrograph.h"
#include "system/spectroscopy/KcProxySpectrometer.h"
#include "util/KLog.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QScopedValueRollback>
#include <QSignalBlocker>
#include <QSpacerItem>
#include <QVBoxLayout>

#include <cmath>

namespace {

const QString title = QStringLiteral("Manual Calibration");
// More decimals than an instrument value carries only shows rounding noise.
constexpr int maxDecimals = 6;

// The decimals needed to show value without rounding it, at most maxDecimals.
int decimalsOf(double value)
{
    // NaN or infinity would fail every comparison below and come out with the full count of
    // decimals, so it is answered with 0 first.
    if (!std::isfinite(value))
        return 0;
    // Tries 0 to 5 decimals and keeps the first count whose rounded value matches within a
    // tolerance relative to the value's size. For 546.07, 0 decimals gives 546 and 1 gives 546.1,
    // both too far off; 2 gives 546.07, so the answer is 2. A value such as 0.1234567 matches none
    // and gets maxDecimals.
    for (int decimals = 0; decimals < maxDecimals; ++decimals) {
        const double scale = std::pow(10.0, decimals);
        if (std::fabs(std::round(value * scale) / scale - value) <= 1e-9 * std::max(1.0, std::fabs(value)))
            return decimals;
    }
    return maxDecimals;
}

// The field starts with Qt's default range and decimals; loadCalibration sets the real ranges,
// which must happen before a value is shown because a spin box clamps what it is given.
QDoubleSpinBox* numberField(QWidget* parent, const char* name, bool enabled)
{
    auto* field = new QDoubleSpinBox(parent);
    field->setObjectName(QLatin1String(name));
    field->setMinimumWidth(100);
    field->setEnabled(enabled);
    return field;
}

QLabel* headerLabel(QWidget* parent, const char* name, const QString& text)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignCenter);
    return label;
}

} // namespace

// Every widget gets the dialog as its parent, so Qt deletes the widgets together with the dialog;
// the form only holds pointers to them.
void Ui::KuiManualCalibrateSpectrograph::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("KuiManualCalibrateSpectrograph"));
    dialog->setWindowTitle(title);
    dialog->resize(523, 150);
    auto* layout = new QVBoxLayout(dialog);

    lblGrating = new QLabel(QStringLiteral("Grating Description"), dialog);
    lblGrating->setObjectName(QStringLiteral("lblGrating"));
    QFont bold = lblGrating->font();
    bold.setWeight(75);
    lblGrating->setFont(bold);
    lblGrating->setMinimumHeight(22);
    lblGrating->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    // The grating and exit-port names come from the description file.
    lblGrating->setTextFormat(Qt::PlainText);
    layout->addWidget(lblGrating);

    auto* grid = new QGridLayout;
    lblKnown = headerLabel(dialog, "lblKnown", QStringLiteral("Known"));
    lblPosition = headerLabel(dialog, "lblPosition", QStringLiteral("Position (pixels)"));
    lblDisplayed = headerLabel(dialog, "lblDisplayed", QStringLiteral("Displayed (at center)"));
    lblApply = new QLabel(QStringLiteral("Apply to Device"), dialog);
    lblApply->setObjectName(QStringLiteral("lblApply"));
    grid->addWidget(lblKnown, 0, 1);
    grid->addWidget(lblPosition, 0, 2);
    grid->addWidget(lblDisplayed, 0, 3);
    grid->addWidget(lblApply, 0, 4);

    // One target row: its label, the known wavelength, the pixel, the displayed wavelength and
    // the link.
    auto addRow = [grid](int row, QLabel* text, QDoubleSpinBox* known, QDoubleSpinBox* pixel,
                                 QDoubleSpinBox* displayed, QCheckBox* link) {
        // The order of this list must match the header columns: the row's text goes in column 0,
        // under no header, and the link box in column 4, under "Apply to Device".
        int column = 0;
        for (QWidget* widget : std::initializer_list<QWidget*>{text, known, pixel, displayed, link})
            grid->addWidget(widget, row, column++);
    };
    label = new QLabel(QStringLiteral("Wavelength Offset:"), dialog);
    label->setObjectName(QStringLiteral("label"));
    spOffsetTarget = numberField(dialog, "spOffsetTarget", false);
    spOffsetPosition = numberField(dialog, "spOffsetPosition", false);
    spOffsetCurrent = numberField(dialog, "spOffsetCurrent", true);
    cbLinkOffset = new QCheckBox(dialog);
    cbLinkOffset->setObjectName(QStringLiteral("cbLinkOffset"));
    addRow(1, label, spOffsetTarget, spOffsetPosition, spOffsetCurrent, cbLinkOffset);

    label_2 = new QLabel(QStringLiteral("Wavelength GAdjust:"), dialog);
    label_2->setObjectName(QStringLiteral("label_2"));
    spGainTarget = numberField(dialog, "spGainTarget", true);
    spGainPosition = numberField(dialog, "spGainPosition", false);
    spGainCurrent = numberField(dialog, "spGainCurrent", true);
    cbLinkGain = new QCheckBox(dialog);
    cbLinkGain->setObjectName(QStringLiteral("cbLinkGain"));
    addRow(2, label_2, spGainTarget, spGainPosition, spGainCurrent, cbLinkGain);
    layout->addLayout(grid);

    layout->addItem(new QSpacerItem(20, 40, QSizePolicy::Minimum, QSizePolicy::Expanding));

    auto* buttons = new QHBoxLayout;
    buttons->addItem(new QSpacerItem(40, 20, QSizePolicy::Expanding, QSizePolicy::Minimum));
    btnFactory = new QPushButton(QStringLiteral("Factory Calibration"), dialog);
    btnFactory->setObjectName(QStringLiteral("btnFactory"));
    btnCalibrate = new QPushButton(QStringLiteral("Calibrate"), dialog);
    btnCalibrate->setObjectName(QStringLiteral("btnCalibrate"));
    btnClose = new QPushButton(QStringLiteral("Close"), dialog);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    for (QPushButton* button : {btnFactory, btnCalibrate, btnClose}) {
        // Push buttons in a QDialog are auto-default, so Return typed in a spin box could press
        // one of them. With this off, finishing a number that way starts no calibration or reset.
        button->setAutoDefault(false);
        buttons->addWidget(button);
    }
    layout->addLayout(buttons);
    QObject::connect(btnClose, &QPushButton::clicked, dialog, &QDialog::accept);

    // Each call places its second widget right after its first, so the calls must follow the chain
    // from the first field to the last button.
    QWidget::setTabOrder(spOffsetTarget, spOffsetPosition);
    QWidget::setTabOrder(spOffsetPosition, spOffsetCurrent);
    QWidget::setTabOrder(spOffsetCurrent, cbLinkOffset);
    QWidget::setTabOrder(cbLinkOffset, spGainTarget);
    QWidget::setTabOrder(spGainTarget, spGainPosition);
    QWidget::setTabOrder(spGainPosition, spGainCurrent);
    QWidget::setTabOrder(spGainCurrent, cbLinkGain);
    QWidget::setTabOrder(cbLinkGain, btnFactory);
    QWidget::setTabOrder(btnFactory, btnCalibrate);
    QWidget::setTabOrder(btnCalibrate, btnClose);
}

KuiManualCalibrateSpectrograph::KuiManualCalibrateSpectrograph(QSharedPointer<KcProxySpectrograph> spectrograph,
                                                               QWidget* parent)
    : QDialog(parent), m_form(new Ui::KuiManualCalibrateSpectrograph), m_spectrograph(spectrograph)
{
    m_form->setupUi(this);
}

KuiManualCalibrateSpectrograph::~KuiManualCalibrateSpectrograph()
{
    // Frees only the struct of pointers. The widgets are children of the dialog and go later, in
    // the base class destructor.
    delete m_form;
}

// Returns 0 when the form is filled and connected, and -1 after a message when it is not. Call it
// once: a second successful call would connect every signal again, and each edit would then be
// handled twice.
int KuiManualCalibrateSpectrograph::init()
{
    if (!m_spectrograph) {
        loadFailed(QStringLiteral("No spectrograph."));
        return -1;
    }
    // Looks for the spectrometer built on this spectrograph by comparing component ids. If several
    // match, the last one is kept; if none does, m_spectrometer stays as it was and the pixel
    // fields stay disabled.
    const KcComponentId id = m_spectrograph->componentId();
    for (const KcComponentId& candidate : KuiSystemMgr::instance()->getProxies<KcProxySpectrometer>(id)) {
        QSharedPointer<KcProxySpectrometer> spectrometer;
        KuiSystemMgr::instance()->getProxy<KcProxySpectrometer>(candidate.componentName(), &spectrometer, nullptr);
        if (spectrometer && spectrometer->spectrograph() && spectrometer->spectrograph()->componentId() == id)
            m_spectrometer = spectrometer;
    }
    // Fill first, connect after: the slots use m_spectrograph without checking it, so they are
    // attached only once it is known to exist and to have answered.
    if (loadCalibration() != 0)
        return -1;
    connect(m_form->spOffsetCurrent, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &KuiManualCalibrateSpectrograph::slotOffsetCurrentChanged);
    connect(m_form->spGainTarget, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &KuiManualCalibrateSpectrograph::slotGainTargetChanged);
    connect(m_form->spGainPosition, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &KuiManualCalibrateSpectrograph::slotGainPositionChanged);
    connect(m_form->spGainCurrent, QOverload<double>::of(&QDoubleSpinBox::valueChanged), this,
            &KuiManualCalibrateSpectrograph::slotGainCurrentChanged);
    connect(m_form->cbLinkOffset, &QCheckBox::toggled, this, &KuiManualCalibrateSpectrograph::slotLinkOffsetChanged);
    connect(m_form->cbLinkGain, &QCheckBox::toggled, this, &KuiManualCalibrateSpectrograph::slotLinkGainChanged);
    connect(m_form->btnCalibrate, &QPushButton::clicked, this, &KuiManualCalibrateSpectrograph::slotCalibrate);
    connect(m_form->btnFactory, &QPushButton::clicked, this, &KuiManualCalibrateSpectrograph::slotFactoryCalibration);
    return 0;
}

// Logs the text and shows it to the user. Despite the name it also reports failed writes and
// calibrations, so callers only have to return afterwards.
void KuiManualCalibrateSpectrograph::loadFailed(const QString& text)
{
    KLOG_FAILURE(text);
    KuiDialogs::critical(nullptr, title, text, QMessageBox::Close);
}

// Shows a value from the instrument without triggering the slot that would write it back. Decimals
// are raised before the value is set, because a spin box rounds to its current decimals: with 2
// decimals, 546.0735 would become 546.07, so the field first goes to 4. Decimals are never lowered
// here.
void KuiManualCalibrateSpectrograph::showValue(QDoubleSpinBox* field, double value)
{
    const QSignalBlocker blocker(field);
    field->setDecimals(std::max(field->decimals(), decimalsOf(value)));
    field->setValue(value);
}

// Rereads everything from the spectrograph and refills the form; used by init and again after a
// calibration or factory reset. It returns -1 after a message at the first failed read, leaving
// the fields not yet reached as they were. The rollback object restores m_loading on each of these
// exits.
int KuiManualCalibrateSpectrograph::loadCalibration()
{
    // Refreshing shows the spectrograph's values: nothing is written back and nothing moves.
    const QScopedValueRollback<bool> loading(m_loading, true);
    Ui::KuiManualCalibrateSpectrograph& f = *m_form;
    QString grating;
    if (m_spectrograph->getCurrentGrating(grating) != 0) {
        loadFailed(QStringLiteral("Cannot get current grating from spectrograph."));
        return -1;
    }
    QVariant diverter;
    if (m_spectrograph->getValue(QStringLiteral("Diverter"), diverter) != 0) {
        loadFailed(QStringLiteral("Cannot get current camera from spectrograph."));
        return -1;
    }
    f.lblGrating->setText(QStringLiteral("Grating '%1' on %2").arg(grating, diverter.toString()));
    QList<t_CalibrationTarget> targets;
    // Both rows index the list directly, so any count other than two is refused here.
    if (m_spectrograph->getCalibrationTargets(grating, targets) != 0 || targets.size() != 2) {
        loadFailed(QStringLiteral("Cannot get calibration targets from spectrograph."));
        return -1;
    }
    QPair<double, double> range;
    int decimals = 2;
    if (m_spectrograph->getDoubleRange(QStringLiteral("Wavelength"), range, decimals) != 0) {
        loadFailed(QStringLiteral("Cannot get wavelengths range from spectrograph."));
        return -1;
    }
    for (QDoubleSpinBox* field : {f.spOffsetCurrent, f.spGainTarget, f.spGainCurrent}) {
        // Narrowing the range can clamp the old value and emit valueChanged, so signals are
        // blocked here as well. Setting the decimals again also undoes any widening that showValue
        // did for an earlier value.
        const QSignalBlocker blocker(field);
        field->setDecimals(qBound(0, decimals, maxDecimals));
        field->setRange(range.first, range.second);
    }
    // A target stores a grating angle, not the wavelength on display. The displayed wavelength is
    // worked out from that angle, so the same target can read differently once the calibration has
    // changed.
    double first = -1.0;
    double second = -1.0;
    if (m_spectrograph->angleToWavelength(grating, targets[0].angle, first) != 0
        || m_spectrograph->angleToWavelength(grating, targets[1].angle, second) != 0) {
        loadFailed(QStringLiteral("Cannot get target angle from spectrograph."));
        return -1;
    }
    showValue(f.spOffsetCurrent, first);
    showValue(f.spGainTarget, targets[1].wavelength);
    showValue(f.spGainCurrent, second);
    // With no spectrometer there is no camera to convert positions for, and the load counts as
    // complete.
    if (!m_spectrometer)
        return 0;

    f.spGainPosition->setEnabled(true);
    const QSharedPointer<KcProxyCamera> camera = m_spectrometer->currentCameraProxy();
    QSize size(1, 1);
    if (!camera || camera->getSensorSize(size) != 0) {
        loadFailed(QStringLiteral("Cannot get detector size from camera."));
        return -1;
    }
    double pitch = 1.0;
    if (camera->getPixelSize(pitch) != 0) {
        loadFailed(QStringLiteral("Cannot get pixel size from camera."));
        return -1;
    }
    // Distance from the middle of the sensor to the centre of an outermost pixel, hence width
    // minus one. With 5 pixels of pitch 10 it is 4 * 10 / 2 = 20, so positions run from -20 to 20.
    const double half = (size.width() - 1) * pitch / 2.0;
    double lowest = 0.0;
    double highest = 0.0;
    double offsetPixel = 0.0;
    double gainPixel = 0.0;
    if (m_spectrometer->positionToPixel(-half, lowest) != 0 || m_spectrometer->positionToPixel(half, highest) != 0
        || m_spectrometer->positionToPixel(targets[0].position, offsetPixel) != 0
        || m_spectrometer->positionToPixel(targets[1].position, gainPixel) != 0) {
        loadFailed(QStringLiteral("Cannot get pixel information from camera."));
        return -1;
    }
    for (QDoubleSpinBox* field : {f.spOffsetPosition, f.spGainPosition}) {
        const QSignalBlocker blocker(field);
        // The pixel number may fall as the position rises, so the two ends are sorted before they
        // become the range.
        field->setRange(std::min(lowest, highest), std::max(lowest, highest));
    }
    showValue(f.spOffsetPosition, offsetPixel);
    showValue(f.spGainPosition, gainPixel);
    return 0;
}

// Fetches the current grating and its two targets afresh, so an edit is applied to what the
// spectrograph holds now rather than to a copy kept by the dialog. On false the user has already
// been told and the outputs must not be used.
bool KuiManualCalibrateSpectrograph::readTargets(QString& grating, QList<t_CalibrationTarget>& targets)
{
    if (m_spectrograph->getCurrentGrating(grating) != 0) {
        loadFailed(QStringLiteral("Cannot get current grating from spectrograph."));
        return false;
    }
    if (m_spectrograph->getCalibrationTargets(grating, targets) != 0 || targets.size() != 2) {
        loadFailed(QStringLiteral("Cannot get calibration targets from spectrograph."));
        return false;
    }
    return true;
}

bool KuiManualCalibrateSpectrograph::writeTargets(const QString& grating, const QList<t_CalibrationTarget>& targets)
{
    if (m_spectrograph->setCalibrationTargets(grating, targets) != 0) {
        loadFailed(QStringLiteral("Cannot set calibration targets to spectrograph."));
        return false;
    }
    return true;
}

// Turns a displayed wavelength into a grating angle and stores it in the target at index, 0 or 1;
// the target's known wavelength and position are kept. With move set, the spectrograph is also
// sent to that wavelength, but only after the targets were accepted.
void KuiManualCalibrateSpectrograph::storeDisplayedWavelength(int index, double wavelength, bool move)
{
    if (m_loading)
        return;
    QString grating;
    QList<t_CalibrationTarget> targets;
    if (!readTargets(grating, targets))
        return;
    double angle = 0.0;
    if (m_spectrograph->wavelengthToAngle(grating, wavelength, angle) != 0) {
        loadFailed(QStringLiteral("Cannot get target angle from wavelength."));
        return;
    }
    targets[index].angle = angle;
    if (writeTargets(grating, targets) && move)
        m_spectrograph->setWavelength(wavelength);
}

void KuiManualCalibrateSpectrograph::slotOffsetCurrentChanged(double wavelength)
{
    storeDisplayedWavelength(0, wavelength, m_form->cbLinkOffset->isChecked());
}

void KuiManualCalibrateSpectrograph::slotGainCurrentChanged(double wavelength)
{
    storeDisplayedWavelength(1, wavelength, m_form->cbLinkGain->isChecked());
}

// Changes only the known wavelength of the gain target. Nothing moves, whatever the state of the
// link box.
void KuiManualCalibrateSpectrograph::slotGainTargetChanged(double wavelength)
{
    if (m_loading)
        return;
    QString grating;
    QList<t_CalibrationTarget> targets;
    if (!readTargets(grating, targets))
        return;
    targets[1].wavelength = wavelength;
    writeTargets(grating, targets);
}

void KuiManualCalibrateSpectrograph::slotGainPositionChanged(double pixel)
{
    if (m_loading || !m_spectrometer)
        return;
    QString grating;
    QList<t_CalibrationTarget> targets;
    if (!readTargets(grating, targets))
        return;
    // The field shows a pixel while the target keeps a position, so the value is converted back
    // before storing. If the conversion fails, nothing is written.
    double position = targets[1].position;
    if (m_spectrometer->pixelToPosition(pixel, position) != 0) {
        loadFailed(QStringLiteral("Cannot get pixel informations from spectrometer."));
        return;
    }
    targets[1].position = position;
    writeTargets(grating, targets);
}

// Unchecking needs no action: the spectrograph stays where it is, and later edits of the row are
// stored without moving it.
void KuiManualCalibrateSpectrograph::slotLinkOffsetChanged(bool checked)
{
    if (checked)
        driveFrom(0);
}

void KuiManualCalibrateSpectrograph::slotLinkGainChanged(bool checked)
{
    if (checked)
        driveFrom(1);
}

void KuiManualCalibrateSpectrograph::driveFrom(int index)
{
    // At most one row drives the spectrograph.
    QCheckBox* other = index == 0 ? m_form->cbLinkGain : m_form->cbLinkOffset;
    // Unchecking the other box runs its slot with false, which does nothing, so the two boxes
    // cannot call each other in a loop. Checking gain while offset is linked therefore clears
    // offset first, then stores and drives to the gain row's wavelength.
    if (other->isChecked())
        other->setChecked(false);
    const QDoubleSpinBox* displayed = index == 0 ? m_form->spOffsetCurrent : m_form->spGainCurrent;
    storeDisplayedWavelength(index, displayed->value(), true);
}

// Copies the spectrograph's current wavelength into a field. Unlike showValue it leaves signals
// on, so once init has connected the fields a changed value passes through the field's slot and is
// stored as the target's angle.
void KuiManualCalibrateSpectrograph::syncField(QDoubleSpinBox* field)
{
    double wavelength = 0.0;
    if (m_spectrograph->getCurrentWavelength(wavelength) != 0) {
        loadFailed(QStringLiteral("Cannot get current wavelength from spectrograph."));
        return;
    }
    field->setValue(wavelength);
}

void KuiManualCalibrateSpectrograph::slotSyncOffset()
{
    syncField(m_form->spOffsetCurrent);
}

void KuiManualCalibrateSpectrograph::slotSyncGain()
{
    syncField(m_form->spGainCurrent);
}

void KuiManualCalibrateSpectrograph::slotCalibrate()
{
    QString grating;
    QList<t_CalibrationTarget> targets;
    if (!readTargets(grating, targets))
        return;
    const int result = m_spectrograph->calibrate(grating, targets);
    if (result == -8) {
        // In use now, but the description file still holds the old calibration.
        KuiManualCalibrateDialog::reportUnsavedCalibration(title);
    } else if (result != 0) {
        loadFailed(QStringLiteral("Cannot compute the calibration."));
        return;
    }
    // Also reached when only the write to the description failed, since the new calibration is in
    // use by then and the displayed wavelengths have to follow it. Any other failure returns
    // earlier and leaves the fields alone.
    loadCalibration();
}

void KuiManualCalibrateSpectrograph::slotFactoryCalibration()
{
    QString grating;
    QList<t_CalibrationTarget> targets;
    // Only the grating name is needed below, but a spectrograph that cannot give two targets stops
    // here, before the user is asked anything.
    if (!readTargets(grating, targets))
        return;
    if (KuiDialogs::information(nullptr, title, QStringLiteral("Reset current calibration to the manufacturer default?"),
                                QMessageBox::Ok | QMessageBox::Cancel, QMessageBox::Cancel)
        != QMessageBox::Ok)
        return;
    // Reached only after an explicit Ok; any other answer leaves the calibration as it is. The
    // result is handled as in slotCalibrate, with -8 meaning the reset is in use but not saved.
    const int result = m_spectrograph->factoryCalibration(grating);
    if (result == -8) {
        KuiManualCalibrateDialog::reportUnsavedCalibration(title);
    } else if (result != 0) {
        loadFailed(QStringLiteral("Cannot reset the calibration to the factory default."));
        return;
    }
    loadCalibration();
}
