#ifndef KCFILTERSCAN_H
#define KCFILTERSCAN_H

#include "system/acquisition/KcSystemAcq.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class IKcProxyFilter;

// Steps a tunable filter through a list of wavelengths, staying a dwell time at each, and
// records nothing (the light it passes serves an experiment elsewhere). The whole loop runs in
// the start slot, in the acquisition's thread; every wait (the motor, the dwell) pauses on the
// instrument clock, tests the abort flag and is bounded. At the end the filter's filtering
// mode, wavelength and filtering flag are put back, whatever the outcome. The system is not
// marked in use.
class KcFilterScan : public KcSystemAcq
{
    Q_OBJECT
public:
    explicit KcFilterScan(QSharedPointer<IKcProxyFilter> filter);
    ~KcFilterScan() override;

    // The wavelengths (nm) in order and the dwell at each (ms). A list that is empty or holds
    // a value that is no number, or a dwell that is negative or no number, is refused at the
    // start.
    void setScanParameters(const QList<double>& wavelengths, double dwell);
    QList<double> wavelengths() const { return m_wavelengths; }
    double dwell() const { return m_dwell; }

    // Longest wait for the filter's motor, on the instrument clock, and the pause between
    // two questions.
    static constexpr int kFilterWaitMs = 10000;
    static constexpr int kFilterPollMs = 1;
    // Longest slice of the dwell, so that an abort ends it soon.
    static constexpr int kDwellSliceMs = 10;
    // Waits until the motor of the filter has stopped: 0, KErr::Aborted when the abort flag
    // of abortSource rose (none: the wait is not aborted), -9 at the time limit, or the
    // failing query's code.
    static int waitForFilter(IKcProxyFilter& filter, const KcProcessor* abortSource);
    // The check of a wavelength list: empty text when it can be scanned, else why not.
    static QString checkWavelengths(const QList<double>& wavelengths);
    // The execution state a looping kind ends with, from the processor's run state.
    static t_ExecState endState(const KcProcessor& processor);

    // The filter's state at the start of a scan, to put back at its end.
    struct SavedFilter
    {
        double angle = 0.0;
        double wavelength = 0.0;
        QString mode;
        bool filtering = false;
        bool saved = false; // read: the end puts it back
    };
    // The start shared by the scanning kinds: no filter or a refused list end the run; else
    // the filter's angle (or its real wavelength, byWavelength), filtering mode and flag are
    // kept, and filtering is switched on. Failures become the processor's error ("System not
    // defined." when the filter cannot be read or switched). True when the scan may begin.
    static bool beginScan(KcProcessor& run, IKcProxyFilter* filter, const QList<double>& wavelengths,
                          bool byWavelength, SavedFilter& state);
    // Moves the filter and waits for it; false after "Filter failure" (or an abort).
    static bool moveFilter(KcProcessor& run, IKcProxyFilter& filter, double wavelength);

public slots:
    void slotStart() override;

private:
    bool stillRunning() const { return isRunning() && !isAbortRequested(); }
    void sleepDwell();

    QSharedPointer<IKcProxyFilter> m_filter;
    QList<double> m_wavelengths;
    double m_dwell = 0.0;
};

#endif // KCFILTERSCAN_H
