/*
 * Runs a loop of thresholds, computation and preview until the flat field is applied or given up.
 * init builds the widgets, finds the cube's window and starts the first computation; the dialog is
 * disabled until the controller's signal brings the result. slotFlatFieldComputed takes ownership
 * of that result, and slotPreviewChanged rebuilds the window's overlays from it and the check
 * boxes. A successful Apply, Cancel, Escape, a closed window and a failed computation all end in
 * finish, which m_finished lets act only once.
 */
#include "KuiFlatFieldDialog.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiChildCube.h"
#include "gui/processors/KuiFlatFieldMaskStrategy.h"
#include "gui/processors/KuiProcFlatField.h"
#include "processor/KcFlatFieldPreviewStrategy.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>

#include <cmath>
#include <limits>

namespace {

// A threshold truncated toward zero, kept within int.
int kuiFlatFieldDialogThreshold(double value)
{
    // NaN is the one value unequal to itself and becomes 0. The range is tested before the cast
    // because converting a double outside int is undefined: 5.9 gives 5, -5.9 gives -5, and 1e12
    // gives the largest int.
    if (!(value == value))
        return 0;
    const double t = std::trunc(value);
    if (t >= double(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (t <= double(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return int(t);
}

// The maximum stays at Qt's default of 99, so a start value of 0 shows as 1 and 150 as 99. The
// text colour passed in matches the one the criterion has in the mask.
QSpinBox* kuiFlatFieldDialogSpinBox(int value, const QColor& color)
{
    auto* box = new QSpinBox;
    box->setMinimum(1);
    box->setValue(value);
    QPalette palette = box->palette();
    palette.setBrush(QPalette::All, QPalette::Text, QBrush(color, Qt::SolidPattern));
    box->setPalette(palette);
    return box;
}

const char kuiFlatFieldDialogComputeFailure[] =
    "An unexpected error happend while the computation of the flatfield, the creation of the flatfield cannot "
    "continue.";

} // namespace

KuiFlatFieldDialog::KuiFlatFieldDialog(double gainThreshold, double noiseThreshold, double offsetThreshold,
                                       KcCubeCPtr cube, KuiProcFlatField* controller, QWidget* parent)
    : QDialog(parent,
              Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::CustomizeWindowHint),
      m_controller(controller), m_cube(std::move(cube)),
      m_initialGain(kuiFlatFieldDialogThreshold(gainThreshold)),
      m_initialNoise(kuiFlatFieldDialogThreshold(noiseThreshold)),
      m_initialOffset(kuiFlatFieldDialogThreshold(offsetThreshold))
{
}

KuiFlatFieldDialog::~KuiFlatFieldDialog() { delete m_data; }

void KuiFlatFieldDialog::buildWidgets()
{
    setWindowTitle(QStringLiteral("Bad Pixel Map Parameters"));
    auto* threshold = new QGroupBox(QStringLiteral("Threshold"));
    auto* thresholdLayout = new QGridLayout(threshold);
    m_gain = kuiFlatFieldDialogSpinBox(m_initialGain, Qt::red);
    m_noise = kuiFlatFieldDialogSpinBox(m_initialNoise, Qt::green);
    m_offset = kuiFlatFieldDialogSpinBox(m_initialOffset, Qt::blue);
    thresholdLayout->addWidget(new QLabel(QStringLiteral("Gain :")), 0, 0);
    thresholdLayout->addWidget(m_gain, 0, 1);
    thresholdLayout->addWidget(new QLabel(QStringLiteral("Noise :")), 1, 0);
    thresholdLayout->addWidget(m_noise, 1, 1);
    thresholdLayout->addWidget(new QLabel(QStringLiteral("Offset :")), 2, 0);
    thresholdLayout->addWidget(m_offset, 2, 1);

    auto* show = new QGroupBox(QStringLiteral("Show"));
    auto* showLayout = new QGridLayout(show);
    m_showGain = new QCheckBox;
    m_showNoise = new QCheckBox;
    m_showOffset = new QCheckBox;
    // The boxes have no text: each takes the row of its threshold in the group beside it, gain 0,
    // noise 1, offset 2.
    int row = 0;
    for (QCheckBox* box : {m_showGain, m_showNoise, m_showOffset}) {
        box->setChecked(true);
        showLayout->addWidget(box, row++, 0);
    }

    auto* preview = new QGroupBox(QStringLiteral("Preview"));
    auto* previewLayout = new QVBoxLayout(preview);
    m_showBadPixel = new QCheckBox(QStringLiteral("Show bad pixel map"));
    m_applyBadPixel = new QCheckBox(QStringLiteral("Apply bad pixel map"));
    m_applyFlatField = new QCheckBox(QStringLiteral("Apply flat-field map"));
    previewLayout->addWidget(m_showBadPixel);
    previewLayout->addWidget(m_applyBadPixel);
    previewLayout->addWidget(m_applyFlatField);
    // No signal is connected yet, so the three Show boxes get their initial disabled state by a
    // direct call.
    slotShowBadPixelEnabled();

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Apply | QDialogButtonBox::Cancel);

    auto* layout = new QGridLayout(this);
    layout->addWidget(threshold, 0, 0);
    layout->addWidget(show, 0, 1);
    layout->addWidget(preview, 1, 0, 1, 2);
    layout->addWidget(m_buttons, 2, 0, 1, 2);
}

KError KuiFlatFieldDialog::init()
{
    if (m_gain)
        return -1; // built once
    buildWidgets();
    connect(m_buttons->button(QDialogButtonBox::Apply), &QAbstractButton::released, this,
            &KuiFlatFieldDialog::slotApplyFlatField);
    connect(m_buttons->button(QDialogButtonBox::Cancel), &QAbstractButton::released, this,
            &KuiFlatFieldDialog::slotCancel);
    for (QSpinBox* box : {m_gain, m_noise, m_offset})
        connect(box, qOverload<int>(&QSpinBox::valueChanged), this, &KuiFlatFieldDialog::slotThresholdChanged);
    for (QCheckBox* box : {m_showGain, m_showNoise, m_showOffset})
        connect(box, &QCheckBox::stateChanged, this, &KuiFlatFieldDialog::slotThresholdVisibilityChanged);
    for (QCheckBox* box : {m_applyBadPixel, m_showBadPixel, m_applyFlatField})
        connect(box, &QCheckBox::stateChanged, this, &KuiFlatFieldDialog::slotPreviewChanged);
    connect(m_showBadPixel, &QCheckBox::stateChanged, this, &KuiFlatFieldDialog::slotShowBadPixelEnabled);

    m_window = m_controller ? m_controller->findCubeWindow(m_cube) : nullptr;
    if (!m_window || !m_cube) {
        // Nothing to compute nor to preview: only Cancel stays offered.
        m_window = nullptr;
        for (QWidget* w : std::initializer_list<QWidget*>{m_gain, m_noise, m_offset, m_showBadPixel,
                                                          m_applyBadPixel, m_applyFlatField,
                                                          m_buttons->button(QDialogButtonBox::Apply)})
            w->setEnabled(false);
        return -1;
    }
    // Both connections must stand before the first computation starts, or an early result or a
    // closing window would go unnoticed.
    connect(m_window.data(), &QObject::destroyed, this, &KuiFlatFieldDialog::slotMDIClosed);
    connect(m_controller, &KuiProcFlatField::sigFlatFieldComputed, this,
            &KuiFlatFieldDialog::slotFlatFieldComputed);
    // The start values were set before the spin boxes were connected, so the first computation has
    // to be started by hand.
    slotThresholdChanged();
    return 0;
}

void KuiFlatFieldDialog::slotThresholdChanged()
{
    if (!m_controller || m_finished)
        return;
    m_controller->computeBadPixelMap(m_cube, m_gain->value(), m_noise->value(), m_offset->value());
    // Locks the whole dialog while the controller computes, so Apply cannot send a result that is
    // about to be replaced; slotFlatFieldComputed unlocks it.
    setEnabled(false);
}

// Owns data from here on: each path either stores it in m_data or deletes it.
void KuiFlatFieldDialog::slotFlatFieldComputed(KError error, KcFlatFieldData* data)
{
    // A result can still arrive after the end, for example when the window was closed during the
    // computation.
    if (m_finished) {
        delete data;
        return;
    }
    setEnabled(true);
    if (error == 0 && data) {
        // Overlays made from the old result come off before that result is deleted.
        if (m_window) {
            m_window->clearPreviewStrategy();
            m_window->removeMaskStrategy(KuiIMaskStrategy::BadPixelMask);
        }
        delete m_data;
        m_data = data;
        slotPreviewChanged();
        return;
    }
    // Also reached for error 0 with null data, which counts as a failure; deleting null does
    // nothing.
    delete data;
    // The overlays the window shows now are left on it.
    m_window = nullptr;
    // Error 3 ends the run as aborted, without a message to the user.
    if (error == 3) {
        finish(KExecState::Aborted, QString());
        return;
    }
    const QString text = KuiDialogs::withCause(QString::fromLatin1(kuiFlatFieldDialogComputeFailure),
                                               m_controller ? m_controller->failureReason() : QString());
    // The message is shown first because the dialog may be deleted during finish.
    KuiDialogs::critical(this, QStringLiteral("FlatField"), text);
    finish(KExecState::Error, text);
}

// Removes both overlays and builds them anew from m_data and the check boxes, so it can run after
// any change. Before the first result there is nothing to draw, and the window stays without them.
void KuiFlatFieldDialog::slotPreviewChanged()
{
    if (!m_window)
        return;
    m_window->clearPreviewStrategy();
    m_window->removeMaskStrategy(KuiIMaskStrategy::BadPixelMask);
    if (!m_data)
        return;
    if (m_showBadPixel->isChecked()) {
        m_window->addMaskStrategy(QString::fromLatin1(maskName()),
                                  new KuiFlatFieldMaskStrategy(*m_data, m_showGain->isChecked(),
                                                               m_showNoise->isChecked(), m_showOffset->isChecked()));
    }
    // One strategy serves both boxes and gets each state as a flag; with neither ticked, none is
    // set.
    if (m_applyBadPixel->isChecked() || m_applyFlatField->isChecked()) {
        m_window->setPreviewStrategy(
            new KcFlatFieldPreviewStrategy(*m_data, m_applyBadPixel->isChecked(), m_applyFlatField->isChecked()));
    }
}

void KuiFlatFieldDialog::slotShowBadPixelEnabled()
{
    const bool on = m_showBadPixel->isChecked();
    for (QCheckBox* box : {m_showGain, m_showNoise, m_showOffset})
        box->setEnabled(on);
}

void KuiFlatFieldDialog::slotThresholdVisibilityChanged()
{
    // While the mask is hidden, the choice of criteria changes nothing on the window, so no
    // rebuild is needed.
    if (m_showBadPixel->isChecked())
        slotPreviewChanged();
}

// Only success ends the run. After -2 or another failure the dialog stays open with its result, so
// Apply can be pressed again. Without a controller or a result nothing is sent, and the error
// message carries no cause.
void KuiFlatFieldDialog::slotApplyFlatField()
{
    if (m_finished)
        return;
    const KError applied = m_controller && m_data ? m_controller->applyFlatField(m_data) : -1;
    if (applied == 0) {
        finish(KExecState::Done, QString());
        return;
    }
    if (applied == -2) {
        KuiDialogs::warning(this, QStringLiteral("Apply FlatField Error"),
                            QStringLiteral("The camera is in use by another run: the flat field was not applied. "
                                           "Apply it again once that run has ended."));
        return;
    }
    const QString cause = m_controller && m_data ? m_controller->failureReason() : QString();
    KuiDialogs::critical(
        this, QStringLiteral("Apply FlatField Error"),
        KuiDialogs::withCause(QStringLiteral("An unexpected error happend while communicating with camera."), cause));
}

void KuiFlatFieldDialog::slotCancel() { finish(KExecState::Aborted, QString()); }

void KuiFlatFieldDialog::reject()
{
    // Once ended, closing only hides the dialog.
    if (m_finished)
        QDialog::reject();
    else
        slotCancel();
}

void KuiFlatFieldDialog::slotMDIClosed()
{
    // Cleared first, so that finish does not try to remove overlays from a window being destroyed.
    m_window = nullptr;
    finish(KExecState::Aborted, QString());
}

void KuiFlatFieldDialog::clearOverlays()
{
    if (!m_window)
        return;
    // Takes off all masks of the window, not just the bad-pixel one that slotPreviewChanged
    // replaces.
    m_window->clearAllMaskStrategies();
    m_window->clearPreviewStrategy();
}

void KuiFlatFieldDialog::finish(t_ExecState state, const QString& message)
{
    if (m_finished)
        return;
    // Set before close(), since closing a visible QDialog calls reject(), which would otherwise go
    // through slotCancel back into finish and report the run as aborted.
    m_finished = true;
    clearOverlays();
    close();
    // The receiver may delete this dialog while the signal is emitted: nothing is touched after.
    emit sigExecFinished(state, message);
}
