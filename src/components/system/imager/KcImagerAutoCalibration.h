#ifndef KCIMAGERAUTOCALIBRATION_H
#define KCIMAGERAUTOCALIBRATION_H

#include "data/KDataTypes.h"
#include "processor/KcProcessor.h"
#include "operation/KcComponentId.h"

#include <QList>
#include <QMutex>
#include <QPointF>
#include <QSharedPointer>
#include <QString>

#include <atomic>
#include <functional>

class KcCube;
class KcImagerAcqStep;
class KcProxyImager;
class KcSystemLease;

// Calibrates one grating (physical filter) of an imager's tunable filter: acquires a
// calibration cube with a stepped acquisition over the grating's calibration wavelengths,
// has the filter compute a new calibration from it and applies it (which also rewrites the
// system description). A result the filter judges suspect is put to the user first.
//
// The object stays in the thread that created it (the GUI thread): the questions and the
// validation slot run there; only process() executes in the worker thread, which waits in short
// pauses for the acquisition (in its own thread) and for the answers. The acquisition's cube
// and end are taken directly in the acquisition's thread, so that the run never depends on
// the GUI thread to learn that the acquisition ended (its deletion waits for the run). The
// flags and the cube shared between the threads are atomics or under a mutex.
//
// The creator claims the system and hands the lease over (setLease): the calibration's own
// acquisition runs under it, and the system is given back when the run ends, before sigDone.
//
// Ends with sigDone(imager id, code): 0 applied; -1000 aborted (during the acquisition or the
// computation) or suspect result refused; -1 the acquisition failed or gave no cube; -2 the
// filter's calibration failed; any other value from the filter.
class KcImagerAutoCalibration : public KcProcessor
{
    Q_OBJECT
public:
    // What the user is told or asked: a warning (question false, the answer is ignored) or a
    // Yes/No question whose default is No (true for Yes). Without one, nothing is shown and a
    // suspect calibration is refused.
    using Prompter = std::function<bool(const QString& title, const QString& text, bool question)>;

    KcImagerAutoCalibration(QSharedPointer<KcProxyImager> imager, QString grating, QList<QPointF> points);
    ~KcImagerAutoCalibration() override;

    void setPrompter(Prompter prompter) { m_prompter = std::move(prompter); }
    // The claim of the imager's system the run holds until its end; set before the start.
    void setLease(QSharedPointer<KcSystemLease> lease);
    KcComponentId imagerId() const;
    QString grating() const { return m_grating; }
    QList<QPointF> points() const { return m_points; }
    // The wavelength step of the plan: |last - first| / (n - 1); 1 with fewer than two points.
    static double planStep(const QList<QPointF>& points);
    // What made the last run fail, in its own words: the acquisition's error, else the first
    // failure the run logged. Empty after a success or an abort, or when nothing was logged.
    QString failureCause() const;
    // Starts the run in the calibration's thread. When the system cannot start that thread
    // (its memory or threads exhausted), the run ends here instead, before this returns: the
    // system is given back and sigDone(-1) is emitted, the failure's cause naming the refused
    // thread. False then.
    bool startRun();

    // Longest wait for the cube once the acquisition reported success (real time).
    static constexpr int kCubeWaitMs = 5000;
    static constexpr int kPollMs = 20;

signals:
    void sigStart();
    void sigDone(const KcComponentId& id, KError code);
    void sigNewCube(KcCubeCPtr cube);
    void sigValidateCalibrationRequest();

public slots:
    void slotAcceptCalibration(bool accepted);
    void slotValidateCalibration();
    void slotAcquisitionDone(t_ExecState state, QString message);
    void slotNewCube(KcCubeCPtr cube);

protected:
    void process() override;
    void emitFailureDone(KError code) override;

private:
    KError calibrate(KcImagerAcqStep* acquisition, int& result);
    KcCubeCPtr takeCube();

    QSharedPointer<KcProxyImager> m_imager;
    QList<QPointF> m_points;
    QString m_grating;
    Prompter m_prompter;
    QSharedPointer<KcSystemLease> m_lease;

    std::atomic<bool> m_acquisitionDone{true};
    std::atomic<int> m_result{0};
    std::atomic<bool> m_accepted{true};
    std::atomic<bool> m_answered{false};
    mutable QMutex m_mutex; // the cube, the verdict's reason and the failure's cause
    KcCubeCPtr m_cube;
    QString m_reason;
    QString m_failure;
    std::atomic<bool> m_suspect{false};
};

#endif // KCIMAGERAUTOCALIBRATION_H
