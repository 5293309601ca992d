#ifndef KCLIGHTBAYPROTOCOL_H
#define KCLIGHTBAYPROTOCOL_H

#include <QString>

#include <string>
#include <vector>

class KcLightbayTransport;
class KdFtdiBackend;

// The Lightbay command set: motor setup and state, bridge, phase detection, homing,
// positions and trajectories in motor units, triggers, general-purpose lines, pulse
// counters and the serial number. Results: 0 success, -1 communication failure,
// -2 time-out, -3 refused, -4 unknown status, -5 bridge disabled, -6 homing failed,
// -7 phase detection failed, -8 position limit, -9 invalid motor index.
class KcLightbayProtocol
{
public:
    // A unit never reports more motors than this; a larger count is not taken.
    static constexpr int maxMotorCount = 256;

    explicit KcLightbayProtocol(KdFtdiBackend* backend = nullptr);
    ~KcLightbayProtocol();
    KcLightbayProtocol(const KcLightbayProtocol&) = delete;
    KcLightbayProtocol& operator=(const KcLightbayProtocol&) = delete;

    int open(const QString& serial);
    int close();
    int readMotorSetup();

    int clearMotor(int m);
    int getMotorState(int m, int* flags);
    int enableBridge(int m, bool on);
    int detectPhase(int m);
    int homeMotor(int m);
    int initializeMotor(int m);
    int getMotorStatus(int m, bool* arrived);
    int getMotorPosition(int m, double* value);
    int setMotorPosition(int m, double value);
    int getTrajectory(int m, double* value);
    int setTrajectoryPoint(int m, double value, double seconds);
    int getMotorTrigger(int m, bool* on);
    int setMotorTrigger(int m, bool on);
    int getGpio(int line, bool* set);
    int setGpio(int line, bool set);
    int getPulseCount(int counter, int* count);
    int setPulseCount(int counter, int count);
    int getPulseCountRange(int counter, int* first, int* second);
    int getSerialNumber(QString* serial);

    int motorCount() const { return m_motorCount; }
    int timeScale() const { return m_timeScale; }

    // Motor units to steps (halves upward) and back; -1 for a zero scale term or a
    // value whose step count does not fit an int.
    int valueToSteps(int m, double value, int* steps) const;
    int stepsToValue(int m, int steps, double* value) const;

private:
    bool validMotor(int m) const { return m >= 0 && m < m_motorCount; }
    int read(const std::string& command, std::string* payload);
    int readInt(const std::string& command, int* value, int base = 10);
    // A bounded read of a step count ("mpos", "mtraj") converted to motor units.
    int readMotorValue(const std::string& word, int m, double* value);

    KcLightbayTransport* m_transport;
    int m_timeScale = 100;
    int m_motorCount = 0;
    std::vector<int> m_numerators;
    std::vector<int> m_denominators;
};

#endif // KCLIGHTBAYPROTOCOL_H
