#ifndef KCSPECTROMETERACQ_H
#define KCSPECTROMETERACQ_H

#include "system/acquisition/KcAcqWatchdog.h"
#include "system/acquisition/KcSystemAcq.h"

#include <QSize>
#include <QString>
#include <QVector>

#include <memory>

class KcProxySpectrometer;

// One spectrum over a wavelength range wider than the spectrometer's camera sees at one
// grating position: for each centre wavelength the spectrometer lists, the spectrograph is
// set, one image is taken and reduced to its profile along x (in the camera's wavelength
// axis for that position), trimmed at the upper end and appended. The joined spectrum is
// published by sigNewSpectrum only when the run completes; the spectrograph goes back to
// its starting wavelength after every run that read it.
class KcSpectrometerAcq : public KcSystemAcq
{
    Q_OBJECT
public:
    explicit KcSpectrometerAcq(QSharedPointer<KcProxySpectrometer> spectrometer);
    ~KcSpectrometerAcq() override;

    void setSpectrumName(const QString& name);
    void setWavelengthRange(double lower, double upper);

    static constexpr int kWatchPeriodMs = 20;
    // Longest wait for a requested image beyond its exposure, on the instrument clock.
    static constexpr int kImageTimeoutMs = 10000;

signals:
    void sigNewSpectrum(KcSpectrumCPtr spectrum);

public slots:
    void slotStart() override;
    void slotImage(KError code, QVector<KCamData> frame, QSize size);

private:
    void nextStep();
    void finishRun();
    // What the run holds beside the camera's frames in flight: an image's reduction and the
    // spectrum of every listed position.
    qint64 reductionBytes() const;
    // Waits (bounded) until the camera is idle; false when the run has ended instead.
    bool waitForIdleCamera();
    void fillSpectrumMetadata();
    void watch();
    bool stateIsRunning() const { return execState() == KExecState::Running; }
    QString atWavelength(const QString& text) const;

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCSPECTROMETERACQ_H
