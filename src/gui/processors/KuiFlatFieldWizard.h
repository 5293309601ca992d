#ifndef KUIFLATFIELDWIZARD_H
#define KUIFLATFIELDWIZARD_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QPair>
#include <QPointer>
#include <QWizard>

class KuiProcFlatField;

// "Flat Field Wizard": the first half of creating a flat field for a camera. The user picks a
// method; the wizard drives the camera series that the method needs through the controller
// and yields one cube of raw frames:
//  - Intensity Variation: a dark series and a lit series at one exposure time, joined;
//  - Time Variation: one dark series whose exposure time steps from a first to a last value;
//  - existing data: the cube of the active data window.
// Runs modally (run); ends with the cube, or with sigExecFinished when cancelled or failed.
class KuiFlatFieldWizard : public QWizard
{
    Q_OBJECT
public:
    enum PageId {
        SelectionPage = 0,
        TimeSettingPage = 1,
        IntensitySettingPage = 3,
        IntensityLowPage = 4,
        IntensityHighPage = 5,
        FinishPage = 6,
        FinishFromDataPage = 7
    };

    KuiFlatFieldWizard(KuiProcFlatField* controller, QWidget* parent = nullptr);
    ~KuiFlatFieldWizard() override;

    // Builds the pages with the camera's exposure-time range and connects the buttons and the
    // controller. 0.
    KError createPages();
    // Runs the wizard modally: 0 with the cube, -1 when the user cancelled, -2 on failure.
    // The camera's settings are put back whatever the outcome.
    KError run(KcCubeCPtr& cube);

    int nextId() const override;
    // Entering the existing-data finish page checks the active cube first.
    void initializePage(int id) override;

    // The failure text of an acquisition result code; empty for 0.
    static QString failureMessage(KError code);
    // The two series of the Intensity Variation joined into one 16-bit cube (the low level's
    // name and metadata, its images first); null when they cannot be joined. A joined cube that
    // cannot fit in the memory available is refused before any plane is made: refusal (when
    // given) then receives why, naming both sizes and what to do.
    static KcCubeCPtr joinCubes(const KcCubeCPtr& low, const KcCubeCPtr& high, QString* refusal = nullptr);

    bool isBusy() const { return m_busy; }
    KcCubeCPtr heldCube() const { return m_cube; }

signals:
    void sigNewCube(KcCubeCPtr cube);
    void sigExecFinished(t_ExecState state, QString message);

public slots:
    void slotCancelPressed();
    void slotNextPressed();
    void slotBackPressed();
    void slotAcquisitionFinished(KError error, KcCubeCPtr cube);

private:
    void setErrorFields(KError code);
    // A series (or the chosen cube) that cannot give a flat field: the failure page says why.
    void setFailure(const QString& reason);
    // The acquired cube becomes the held one once it is known to give a flat field; then on to
    // the finish page, which reports either way.
    void finishSeries(const KcCubeCPtr& cube);
    // Waits (bounded) until the controller holds no acquisition.
    void waitForAcquisition();

    QPointer<KuiProcFlatField> m_controller; // not owned
    KcCubeCPtr m_cube;
    KcCubeCPtr m_lowCube; // the dark series while the lit one is taken or judged
    bool m_busy = false;
};

#endif // KUIFLATFIELDWIZARD_H
