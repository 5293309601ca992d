#include "KcLightbay.h"

#include "KcLightbayProtocol.h"

int toLightbayResult(int protocolResult)
{
    if (protocolResult == 0)
        return 0;
    if (protocolResult >= -9 && protocolResult <= -1)
        return protocolResult - 1;
    return -2;
}

KcLightbay::KcLightbay(KdFtdiBackend* backend)
    : QObject(nullptr), m_protocol(new KcLightbayProtocol(backend))
{
}

KcLightbay::~KcLightbay()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_protocol->close();
    delete m_protocol;
    m_protocol = nullptr;
}

QString KcLightbay::errorString(int code)
{
    switch (code) {
    case 0: return QStringLiteral("successful operation");
    case -1: return QStringLiteral("invalid grating index");
    case -2: return QStringLiteral("filter communication failure");
    case -3: return QStringLiteral("filter communication timeout");
    case -4: return QStringLiteral("filter invalid command");
    case -5: return QStringLiteral("filter unknown command");
    case -6: return QStringLiteral("filter motor bridge disabled");
    case -7: return QStringLiteral("filter motor homing failed");
    case -8: return QStringLiteral("filter motor phase detect failed");
    case -9: return QStringLiteral("filter motor limited in position");
    case -10: return QStringLiteral("filter invalid motor index");
    default: return QStringLiteral("unknown error code");
    }
}

#define KC_LIGHTBAY_CALL(expr)                          \
    do {                                                \
        std::lock_guard<std::mutex> lock(m_mutex);      \
        return toLightbayResult(m_protocol->expr);      \
    } while (false)

int KcLightbay::open(const QString& serial) { KC_LIGHTBAY_CALL(open(serial)); }
int KcLightbay::initializeMotor(int motor) { KC_LIGHTBAY_CALL(initializeMotor(motor)); }
int KcLightbay::clearMotor(int motor) { KC_LIGHTBAY_CALL(clearMotor(motor)); }
int KcLightbay::getMotorStatus(int motor, bool* arrived) { KC_LIGHTBAY_CALL(getMotorStatus(motor, arrived)); }
int KcLightbay::getMotorPosition(int motor, double* value) { KC_LIGHTBAY_CALL(getMotorPosition(motor, value)); }
int KcLightbay::setMotorPosition(int motor, double value) { KC_LIGHTBAY_CALL(setMotorPosition(motor, value)); }
int KcLightbay::getTrajectory(int motor, double* value) { KC_LIGHTBAY_CALL(getTrajectory(motor, value)); }
int KcLightbay::setTrajectoryPoint(int motor, double value, double seconds)
{
    KC_LIGHTBAY_CALL(setTrajectoryPoint(motor, value, seconds));
}
int KcLightbay::getMotorTrigger(int motor, bool* on) { KC_LIGHTBAY_CALL(getMotorTrigger(motor, on)); }
int KcLightbay::setMotorTrigger(int motor, bool on) { KC_LIGHTBAY_CALL(setMotorTrigger(motor, on)); }
int KcLightbay::getGpio(int line, bool* set) { KC_LIGHTBAY_CALL(getGpio(line, set)); }
int KcLightbay::setGpio(int line, bool set) { KC_LIGHTBAY_CALL(setGpio(line, set)); }
int KcLightbay::getPulseCount(int counter, int* count) { KC_LIGHTBAY_CALL(getPulseCount(counter, count)); }
int KcLightbay::setPulseCount(int counter, int count) { KC_LIGHTBAY_CALL(setPulseCount(counter, count)); }
int KcLightbay::getPulseCountRange(int counter, int* first, int* second)
{
    KC_LIGHTBAY_CALL(getPulseCountRange(counter, first, second));
}
int KcLightbay::getSerialNumber(QString* serial) { KC_LIGHTBAY_CALL(getSerialNumber(serial)); }
