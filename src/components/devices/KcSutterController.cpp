/*
 * Controls two shutters through an FTDI port and presents them as illuminations. Commands go
 * through sendCommand, which also reads the two bytes that follow each one, so the next reply
 * starts clean. Open state, mode and level are cached per shutter and the getters answer from that
 * cache, without asking the device. open tries baud rates until detect succeeds, and detect resets
 * the cache and finds which shutters are present. The illumination classes hold the controller by
 * shared pointer and give -3 without it; the second one takes its source switch and intensity from
 * a Lightbay unit instead.
 */
#include "KcSutterController.h"

#include "KcLightbay.h"
#include "drivers/KcFtdiPort.h"
#include "drivers/KdClock.h"

namespace {
constexpr unsigned char cmdDetect = 0xEE;
constexpr unsigned char cmdStatus = 0xFD;
constexpr unsigned char cmdMode0 = 0xDD;
constexpr unsigned char cmdMode1 = 0xDC;
constexpr unsigned char cmdMode2 = 0xDE;
constexpr unsigned char cmdRelease = 0xEF;
// The lower limit also matters to sendCommand, which leaves out a parameter byte of zero.
constexpr int lowestLevel = 1;
constexpr int highestLevel = 144;
constexpr std::size_t shortestStatus = 15;
} // namespace

KcSutterController::KcSutterController(KdFtdiBackend* backend)
    : m_port(new KcFtdiPort(backend))
{
}

KcSutterController::~KcSutterController()
{
    // close sends a release command, which needs an open port, so it is skipped when nothing was
    // opened.
    if (m_port->isOpen())
        close();
    delete m_port;
}

// Turns the index 1 or 2 into an array position; any other index gives null, which callers use as
// their validity test.
KcSutterController::Shutter* KcSutterController::shutter(int index)
{
    return (index == 1 || index == 2) ? &m_shutters[index - 1] : nullptr;
}

// Returns the read count only; the two bytes themselves are not examined.
int KcSutterController::readAck()
{
    char ack[2];
    return m_port->read(ack, 2);
}

int KcSutterController::open(const std::string& serialNumber)
{
    m_port->openBySerialNumber(serialNumber);
    if (m_port->isClosed())
        return -1;
    m_port->setDataCharacteristics(8, 0, 0);
    m_port->setFlowControl(0, 0, 0);
    m_port->setChars(13, 1, 0, 0);
    m_port->setTimeouts(1000, 1000);
    int result = -1;
    // The first rate at which detect succeeds stays set on the port. If none does, the caller gets
    // the result of the last attempt, at 9600.
    for (unsigned baud : {115200u, 19200u, 9600u}) {
        m_port->setBaudRate(baud);
        result = detect();
        if (result == 0)
            return 0;
    }
    close();
    return result;
}

int KcSutterController::detect()
{
    // Back to closed, mode 1, level 144 and not present, so a failed detection leaves no shutter
    // that setShutter would accept.
    for (Shutter& s : m_shutters)
        s = Shutter();
    std::string reply;
    int result = sendCommand(cmdDetect, 0, 0, nullptr);
    if (result != 0)
        return result;
    result = sendCommand(cmdStatus, 0, 0, &reply);
    if (result != 0)
        return result;
    // Tested before the search for shutter names, so a truncated reply is reported as -5 and not
    // as a controller without shutters.
    if (reply.size() < shortestStatus)
        return -5;
    m_shutters[0].present = reply.find("SA-IQ") != std::string::npos;
    m_shutters[1].present = reply.find("SB-IQ") != std::string::npos;
    // Brings each shutter found to the state the reset cache already describes: closed and in mode
    // 1. The presence flags must be set first, since setShutter refuses an absent shutter.
    for (int index = 1; index <= 2; ++index) {
        if (!m_shutters[index - 1].present)
            continue;
        setShutter(index, false);
        kdSleepMs(commandPauseMs);
        sendCommand(cmdMode1, static_cast<unsigned char>(index), 0, nullptr);
    }
    return 0;
}

// Sends one to three bytes, because a zero parameter is left out rather than sent. Shutter 2 at
// level 144 goes out as DE 02 90, while a release is the single byte EF.
int KcSutterController::sendCommand(unsigned char command, unsigned char second, unsigned char third,
                                    std::string* reply)
{
    std::string bytes(1, static_cast<char>(command));
    if (second != 0)
        bytes.push_back(static_cast<char>(second));
    if (third != 0)
        bytes.push_back(static_cast<char>(third));
    const int written = m_port->write(bytes);
    int result = written < 0 ? -1 : (written == 0 ? -2 : 0);
    // The reply is read only after a successful write, and before the two trailing bytes, which
    // follow it in the stream.
    if (result == 0 && reply) {
        const int read = m_port->readUntil(*reply, '\r');
        result = read < 0 ? -1 : (read == 0 ? -2 : 0);
    }
    // The two bytes that follow every command are drained whatever happened.
    readAck();
    return result;
}

int KcSutterController::setShutter(int index, bool open)
{
    Shutter* s = shutter(index);
    if (!s || !s->present)
        return -1;
    kdSleepMs(commandPauseMs);
    // Each shutter has its own pair of codes, so no index byte is sent: AA opens and AC closes
    // shutter 1, BA and BC do the same for shutter 2.
    const unsigned char code = index == 1 ? (open ? 0xAA : 0xAC) : (open ? 0xBA : 0xBC);
    const int result = sendCommand(code, 0, 0, nullptr);
    if (result == 0)
        s->open = open;
    return result;
}

// Mode 2 needs a level, so the cached one is sent again: with level 72 on shutter 1 the bytes are
// DE 01 48. Unlike setShutter, this does not require the shutter to be present.
int KcSutterController::setShutterMode(int index, int mode)
{
    Shutter* s = shutter(index);
    if (!s)
        return -4;
    kdSleepMs(commandPauseMs);
    const unsigned char i = static_cast<unsigned char>(index);
    int result;
    if (mode == 0)
        result = sendCommand(cmdMode0, i, 0, nullptr);
    else if (mode == 1)
        result = sendCommand(cmdMode1, i, 0, nullptr);
    else if (mode == 2 && s->level >= lowestLevel && s->level <= highestLevel)
        result = sendCommand(cmdMode2, i, static_cast<unsigned char>(s->level), nullptr);
    else
        return -4;
    if (result == 0)
        s->mode = mode;
    return result;
}

int KcSutterController::setNdLevel(int index, int level)
{
    Shutter* s = shutter(index);
    // Checked before the cast to a byte, so an accepted level fits in one and is never the zero
    // that sendCommand would drop.
    if (!s || level < lowestLevel || level > highestLevel)
        return -4;
    kdSleepMs(commandPauseMs);
    kdSleepMs(commandPauseMs);
    const int result = sendCommand(cmdMode2, static_cast<unsigned char>(index), static_cast<unsigned char>(level),
                                   nullptr);
    // The command that sets a level also selects mode 2, so both are cached together. The level
    // outlives a change to mode 0 or 1 and is used when mode 2 is selected again.
    if (result == 0) {
        s->level = level;
        s->mode = 2;
    }
    return result;
}

// An invalid index gives 0, which lies outside the valid levels 1 to 144.
int KcSutterController::getNdLevel(int index)
{
    Shutter* s = shutter(index);
    return s ? s->level : 0;
}

// -1 marks an invalid index, as 0 is a real mode.
int KcSutterController::getShutterMode(int index)
{
    Shutter* s = shutter(index);
    return s ? s->mode : -1;
}

bool KcSutterController::isShutterOpen(int index)
{
    Shutter* s = shutter(index);
    return s && s->open;
}

bool KcSutterController::isShutterPresent(int index)
{
    Shutter* s = shutter(index);
    return s && s->present;
}

int KcSutterController::getSerialNumber(std::string& serial)
{
    return m_port->getSerialNumber(&serial) == 0 ? 0 : -1;
}

int KcSutterController::close()
{
    // The release has to go out while the port is still open; its result is ignored and the port
    // is closed regardless. The cached shutter states stay until the next detect.
    sendCommand(cmdRelease, 0, 0, nullptr);
    m_port->close();
    return 0;
}

// ---------------------------------------------------------------------------
KcIlluminationSutterND::KcIlluminationSutterND(const QString& name, bool hasDichroicPosition,
                                               double dichroicPosition, bool monochromatic, double wavelength,
                                               bool shaked, bool hasFilterWheelPosition, int filterWheelPosition,
                                               QSharedPointer<KcSutterController> controller, int shutter)
    : KcIlluminationBase(makeIlluminationMode(name, hasDichroicPosition, dichroicPosition, monochromatic,
                                              wavelength, shaked, hasFilterWheelPosition, filterWheelPosition)),
      m_controller(std::move(controller)), m_shutter(shutter)
{
}

KcIlluminationSutterND::~KcIlluminationSutterND() = default;

int KcIlluminationSutterND::hasShutter(bool& has)
{
    has = true;
    return 0;
}

int KcIlluminationSutterND::getShutter(bool& open)
{
    if (!m_controller)
        return -3;
    // The cached state, which follows commands sent through the controller; a shutter index other
    // than 1 or 2 reads as closed.
    open = m_controller->isShutterOpen(m_shutter);
    return 0;
}

// The wait flag is unused: the call blocks for the controller's pause and the read of the trailing
// bytes either way.
int KcIlluminationSutterND::setShutter(bool open, bool)
{
    return m_controller ? deviceResult(m_controller->setShutter(m_shutter, open)) : -3;
}

int KcIlluminationSutterND::hasSourceOnOff(bool& has)
{
    has = false;
    return 0;
}

// Matches hasSourceOnOff, which reports no switch: both source calls give -1 and the argument is
// left unchanged.
int KcIlluminationSutterND::getSourceOn(bool&)
{
    return -1;
}

int KcIlluminationSutterND::setSourceOn(bool, bool)
{
    return -1;
}

int KcIlluminationSutterND::hasSourceIntensity(bool& has)
{
    has = true;
    return 0;
}

int KcIlluminationSutterND::getSourceIntensityRange(int range[2])
{
    // The same limits setNdLevel checks against, so a value within this range is not refused as
    // out of range.
    range[0] = lowestLevel;
    range[1] = highestLevel;
    return 0;
}

int KcIlluminationSutterND::getSourceIntensity(int& intensity)
{
    if (!m_controller)
        return -3;
    intensity = m_controller->getNdLevel(m_shutter);
    return 0;
}

int KcIlluminationSutterND::setSourceIntensity(int intensity, bool)
{
    // Setting the intensity also puts the shutter into mode 2.
    return m_controller ? deviceResult(m_controller->setNdLevel(m_shutter, intensity)) : -3;
}

// ---------------------------------------------------------------------------
KcIlluminationSutterSoftDevice::KcIlluminationSutterSoftDevice(
    const QString& name, bool hasDichroicPosition, double dichroicPosition, bool monochromatic, double wavelength,
    bool shaked, QSharedPointer<KcSutterController> controller, int shutter, QSharedPointer<KcLightbay> unit,
    bool hasFilterWheelPosition, int filterWheelPosition, int intensityCounter, int sourceLine)
    : KcIlluminationBase(makeIlluminationMode(name, hasDichroicPosition, dichroicPosition, monochromatic,
                                              wavelength, shaked, hasFilterWheelPosition, filterWheelPosition)),
      m_controller(std::move(controller)), m_shutter(shutter), m_unit(std::move(unit)),
      m_intensityCounter(intensityCounter), m_sourceLine(sourceLine)
{
}

KcIlluminationSutterSoftDevice::~KcIlluminationSutterSoftDevice() = default;

int KcIlluminationSutterSoftDevice::hasShutter(bool& has)
{
    has = true;
    return 0;
}

int KcIlluminationSutterSoftDevice::getShutter(bool& open)
{
    if (!m_controller)
        return -3;
    open = m_controller->isShutterOpen(m_shutter);
    return 0;
}

int KcIlluminationSutterSoftDevice::setShutter(bool open, bool)
{
    return m_controller ? deviceResult(m_controller->setShutter(m_shutter, open)) : -3;
}

int KcIlluminationSutterSoftDevice::hasSourceOnOff(bool& has)
{
    has = true;
    return 0;
}

int KcIlluminationSutterSoftDevice::getSourceOn(bool& on)
{
    if (!m_unit)
        return -3;
    // Read into a local first, so that the caller's variable keeps its value when the unit reports
    // an error.
    bool value = false;
    const int result = m_unit->getGpio(m_sourceLine, &value);
    if (result == 0)
        on = value;
    return deviceResult(result);
}

int KcIlluminationSutterSoftDevice::setSourceOn(bool on, bool)
{
    return m_unit ? deviceResult(m_unit->setGpio(m_sourceLine, on)) : -3;
}

int KcIlluminationSutterSoftDevice::hasSourceIntensity(bool& has)
{
    has = true;
    return 0;
}

int KcIlluminationSutterSoftDevice::getSourceIntensityRange(int range[2])
{
    if (!m_unit)
        return -3;
    int first = 0, second = 0;
    // Any error of the unit becomes -3 here, without passing through deviceResult, and range is
    // then left unwritten.
    if (m_unit->getPulseCountRange(m_intensityCounter, &first, &second) != 0)
        return -3;
    orderRange(first, second, range);
    return 0;
}

int KcIlluminationSutterSoftDevice::getSourceIntensity(int& intensity)
{
    if (!m_unit)
        return -3;
    int value = 0;
    // Asked from the unit on each call, unlike the neutral-density class, which returns a cached
    // level.
    const int result = m_unit->getPulseCount(m_intensityCounter, &value);
    if (result == 0)
        intensity = value;
    return deviceResult(result);
}

int KcIlluminationSutterSoftDevice::setSourceIntensity(int intensity, bool)
{
    // The intensity is a pulse count on the unit, handed on without a range check here; the
    // shutter's own level and mode are not touched.
    return m_unit ? deviceResult(m_unit->setPulseCount(m_intensityCounter, intensity)) : -3;
}
