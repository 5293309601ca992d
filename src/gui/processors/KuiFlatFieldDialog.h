#ifndef KUIFLATFIELDDIALOG_H
#define KUIFLATFIELDDIALOG_H

#include "data/KDataTypes.h"
#include "data/KcFlatFieldData.h"
#include "util/KError.h"

#include <QDialog>
#include <QPointer>

class QCheckBox;
class QDialogButtonBox;
class QSpinBox;
class KuiMdiChildCube;
class KuiProcFlatField;

// "Bad Pixel Map Parameters": the last step of creating a flat field. Lets the user choose
// the bad-pixel thresholds, recomputes the classification on each change, previews it on the
// cube's window, and applies the flat field to the camera or gives up. Ends once, with
// sigExecFinished; the receiver may delete the dialog during that emission.
class KuiFlatFieldDialog : public QDialog
{
    Q_OBJECT
public:
    KuiFlatFieldDialog(double gainThreshold, double noiseThreshold, double offsetThreshold, KcCubeCPtr cube,
                       KuiProcFlatField* controller, QWidget* parent = nullptr);
    ~KuiFlatFieldDialog() override;

    // Builds the widgets and starts the first computation: 0, or -1 when no window shows the
    // cube (then nothing is computed and only Cancel is offered).
    KError init();

    // Escape counts as Cancel, so the dialog always ends through sigExecFinished.
    void reject() override;

    // For tests.
    QSpinBox* gainBox() const { return m_gain; }
    QSpinBox* noiseBox() const { return m_noise; }
    QSpinBox* offsetBox() const { return m_offset; }
    QCheckBox* showGainBox() const { return m_showGain; }
    QCheckBox* showNoiseBox() const { return m_showNoise; }
    QCheckBox* showOffsetBox() const { return m_showOffset; }
    QCheckBox* showBadPixelBox() const { return m_showBadPixel; }
    QCheckBox* applyBadPixelBox() const { return m_applyBadPixel; }
    QCheckBox* applyFlatFieldBox() const { return m_applyFlatField; }
    QDialogButtonBox* buttonBox() const { return m_buttons; }
    const KcFlatFieldData* flatFieldData() const { return m_data; }

    static const char* maskName() { return "KuiProcFlatField.BadPixel"; }

signals:
    void sigExecFinished(t_ExecState state, QString message);

private slots:
    void slotApplyFlatField();
    void slotFlatFieldComputed(KError error, KcFlatFieldData* data);
    void slotPreviewChanged();
    void slotMDIClosed();
    void slotCancel();
    void slotThresholdChanged();
    void slotThresholdVisibilityChanged();
    void slotShowBadPixelEnabled();

private:
    void buildWidgets();
    void clearOverlays();
    void finish(t_ExecState state, const QString& message);

    KcFlatFieldData* m_data = nullptr;
    QPointer<KuiMdiChildCube> m_window;
    KuiProcFlatField* m_controller;
    KcCubeCPtr m_cube;
    int m_initialGain;
    int m_initialNoise;
    int m_initialOffset;
    bool m_finished = false;

    QSpinBox* m_gain = nullptr;
    QSpinBox* m_noise = nullptr;
    QSpinBox* m_offset = nullptr;
    QCheckBox* m_showGain = nullptr;
    QCheckBox* m_showNoise = nullptr;
    QCheckBox* m_showOffset = nullptr;
    QCheckBox* m_showBadPixel = nullptr;
    QCheckBox* m_applyBadPixel = nullptr;
    QCheckBox* m_applyFlatField = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
};

#endif // KUIFLATFIELDDIALOG_H
