#ifndef KCLIGHTBAY_H
#define KCLIGHTBAY_H

#include <QObject>
#include <QString>

#include <mutex>

class KcLightbayProtocol;
class KdFtdiBackend;

// One Lightbay controller unit of a loaded system: its motors, trajectories, triggers,
// general-purpose lines and pulse counters, under the unit's result codes (0, -1 to -10,
// each with a text). Components on the same unit share it; each operation is one
// complete exchange with the unit, taken under the unit's lock, so that two users
// never receive each other's replies.
class KcLightbay : public QObject
{
    Q_OBJECT
public:
    explicit KcLightbay(KdFtdiBackend* backend = nullptr);
    ~KcLightbay() override;

    static QString errorString(int code);

    int open(const QString& serial);

    int initializeMotor(int motor);
    int clearMotor(int motor);
    int getMotorStatus(int motor, bool* arrived);
    int getMotorPosition(int motor, double* value);
    int setMotorPosition(int motor, double value);
    int getTrajectory(int motor, double* value);
    int setTrajectoryPoint(int motor, double value, double seconds);
    int getMotorTrigger(int motor, bool* on);
    int setMotorTrigger(int motor, bool on);
    int getGpio(int line, bool* set);
    int setGpio(int line, bool set);
    int getPulseCount(int counter, int* count);
    int setPulseCount(int counter, int count);
    int getPulseCountRange(int counter, int* first, int* second);
    int getSerialNumber(QString* serial);

signals:
    void sigAutoCalibrateProgress(double progress);

private:
    std::mutex m_mutex;
    KcLightbayProtocol* m_protocol;
};

// Protocol result to unit code: 0 stays 0, -1 to -9 become -2 to -10, anything else -2.
int toLightbayResult(int protocolResult);

#endif // KCLIGHTBAY_H
