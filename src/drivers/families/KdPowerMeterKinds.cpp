/*
 * Implements three power meters behind one interface: a Gentec on a serial port, a wrapper round a
 * plug-in's object, and a simulation. The Gentec is found by probing the ports in open, which then
 * reads model and serial number from its status, so getSensorInfo answers from stored texts. The
 * wrapper passes calls on and converts only the reading time. The simulation averages random draws
 * from a small generator whose state advances with each one.
 */
#include "KdPowerMeterKinds.h"

#include "KdPowerMeterPluginObject.h"
#include "KdSerialSearch.h"
#include "drivers/KcSerialPort.h"
#include "drivers/KdClock.h"
#include "drivers/KdRequest.h"
#include "drivers/KdWireFormat.h"

#include <climits>
#include <cmath>

// ---- Gentec ----

KdPowerMeterGentec::KdPowerMeterGentec() : m_port(new KcSerialPort)
{
}

// Defined here, where KcSerialPort is a complete type, as the unique_ptr must be able to delete
// it.
KdPowerMeterGentec::~KdPowerMeterGentec() = default;

// A partly written command counts as a failure: the written length must equal the whole text, star
// included.
int KdPowerMeterGentec::send(const std::string& word)
{
    const std::string text = "*" + word;
    return kdWriteRequest(*m_port, text) == static_cast<int>(text.size()) ? 0 : -2;
}

int KdPowerMeterGentec::query(const std::string& word, std::string* reply)
{
    if (send(word) != 0)
        return -2;
    std::string line;
    if (m_port->readUntil(line, '\n') <= 0)
        return -2;
    line.pop_back();
    *reply = line;
    return 0;
}

int KdPowerMeterGentec::open()
{
    // Each port is set up in full before the question, and the stored version text must contain
    // "Maestro" for the port to be taken. The callback uses query, which talks through m_port, the
    // same port object that is handed to the search.
    const int search = kdSearchSerialPorts(*m_port, [this](KcSerialPort& port) {
        port.setBaudRate(115200);
        port.setDataCharacteristics(8, 0, 0);
        port.setChars('\n', 0, 0);
        port.setFlowControl(0, 0, 0);
        port.setTimeouts(100, 100);
        port.purge();
        std::string version;
        if (query("VER", &version) != 0)
            return -2;
        return version.find("Maestro") != std::string::npos ? KdProbe::found : KdProbe::other;
    });
    if (search != 0)
        return -2;
    // The short timeouts of 100 served the search only; normal replies get 1000.
    m_port->setTimeouts(1000, 1000);
    return readStatus();
}

// Collects the status lines until one starts with ":1". A ":0" line carries a four-digit hex
// address and a four-digit hex value; others are skipped. The members are set only at the end
// line, so a failed read leaves the earlier texts.
int KdPowerMeterGentec::readStatus()
{
    if (send("STS") != 0)
        return -2;
    // Bytes no status word fills stay zero, so the texts end where the words end.
    unsigned char name[32] = {0};
    unsigned char serial[8] = {0};
    // The limit ends the loop with -2 when lines keep coming without an end line.
    for (int lines = 0; lines < maxStatusLines; ++lines) {
        std::string line;
        if (m_port->readUntil(line, '\n') <= 0)
            return -2;
        if (line.compare(0, 2, ":1") == 0) {
            std::size_t nameLength = 0;
            while (nameLength < sizeof name && name[nameLength] != 0)
                ++nameLength;
            std::size_t serialLength = 0;
            while (serialLength < sizeof serial && serial[serialLength] != 0)
                ++serialLength;
            m_model.assign(reinterpret_cast<const char*>(name), nameLength);
            m_serial.assign(reinterpret_cast<const char*>(serial), serialLength);
            return 0;
        }
        if (line.compare(0, 2, ":0") != 0)
            continue;
        int address = 0;
        int value = 0;
        // Address 0 lies in neither range below, so a line with an unreadable address changes
        // nothing.
        if (line.size() <= 2 || !kdParseInt(line.substr(2, 4), &address, 16))
            address = 0;
        if (line.size() <= 6 || !kdParseInt(line.substr(6, 4), &value, 16))
            value = 0;
        unsigned char* target = nullptr;
        int offset = 0;
        // Each address holds two characters: 26 to 41 fill the 32 bytes of name, 42 to 45 the 8
        // bytes of serial.
        if (address >= 26 && address <= 41) {
            target = name;
            offset = 2 * (address - 26);
        } else if (address >= 42 && address <= 45) {
            target = serial;
            offset = 2 * (address - 42);
        }
        if (target) {
            // The low byte comes first: ":0001A3130" has address 26 and value 0x3130, so name
            // starts with "01".
            target[offset] = static_cast<unsigned char>(value & 0xff);
            target[offset + 1] = static_cast<unsigned char>((value >> 8) & 0xff);
        }
    }
    return -2;
}

int KdPowerMeterGentec::close()
{
    if (m_port->isClosed())
        return 0;
    // The port's close gives nonzero on success, the reverse of the codes used here.
    return m_port->close() != 0 ? 0 : -2;
}

int KdPowerMeterGentec::getSensorInfo(std::string* model, std::string* serial)
{
    *model = m_model;
    *serial = m_serial;
    return 0;
}

int KdPowerMeterGentec::getReadingTime(int* value)
{
    *value = m_readingMs;
    return 0;
}

int KdPowerMeterGentec::setReadingTime(double seconds)
{
    // Negated so that a NaN is refused too; 3600 s gives 3600000 ms, which fits an int.
    if (!(seconds >= 0.0 && seconds <= 3600.0))
        return -2;
    m_readingMs = static_cast<int>(seconds * 1000.0 + 0.5);
    return 0;
}

int KdPowerMeterGentec::getPower(double* power)
{
    // Waits out the reading time before asking, so the call blocks that long.
    if (m_readingMs > 0)
        kdSleepMs(m_readingMs);
    std::string reply;
    if (query("CVU", &reply) != 0)
        return -2;
    double value = 0.0;
    if (!kdParseDouble(reply, &value))
        return -2;
    *power = value;
    return 0;
}

int KdPowerMeterGentec::setWavelength(double nm)
{
    // The limit is 99999.5 because the value is rounded to whole nm and must stay within five
    // digits: 650 is sent as "*PWC00650".
    if (!(nm >= 0.0 && nm < 99999.5))
        return -2;
    std::string digits = kdFormatFixed(nm, 0);
    if (digits.size() < 5)
        digits.insert(0, 5 - digits.size(), '0');
    return send("PWC" + digits);
}

int KdPowerMeterGentec::getWavelength(double* nm)
{
    std::string reply;
    if (query("GWL", &reply) != 0)
        return -2;
    static const std::string prefix = "PWC: ";
    double value = 0.0;
    if (reply.compare(0, prefix.size(), prefix) != 0 || !kdParseDouble(reply.substr(prefix.size()), &value))
        return -2;
    *nm = value;
    return 0;
}

// ---- plug-in ----

KdPowerMeterThorlabs::KdPowerMeterThorlabs(KdPowerMeterPluginObject* meter, const std::string& serialNumber)
    : m_meter(meter), m_serial(serialNumber)
{
}

KdPowerMeterThorlabs::~KdPowerMeterThorlabs() = default;

int KdPowerMeterThorlabs::close() { return m_meter->close(); }
int KdPowerMeterThorlabs::open() { return m_meter->open(m_serial); }
int KdPowerMeterThorlabs::getSensorInfo(std::string* model, std::string* serial)
{
    return m_meter->sensorInfo(model, serial);
}
int KdPowerMeterThorlabs::getReadingTime(int* value) { return m_meter->readingTime(value); }
int KdPowerMeterThorlabs::getPower(double* power) { return m_meter->power(power); }
int KdPowerMeterThorlabs::setWavelength(double nm) { return m_meter->setWavelength(nm); }
int KdPowerMeterThorlabs::getWavelength(double* nm) { return m_meter->wavelength(nm); }

int KdPowerMeterThorlabs::setReadingTime(double seconds)
{
    // For 0.1 s this gives (100 - 11.2) x 3 = 266.4, sent as 266; 0 s gives -33.6, raised to 3.
    const double count = (seconds * 1000.0 - 11.2) * 3.0;
    // Checked before the cast, since converting a NaN or a too large double to int is undefined.
    if (std::isnan(count) || count >= static_cast<double>(INT_MAX))
        return -1;
    return m_meter->setAveragingCount(count < 3.0 ? 3 : static_cast<int>(count));
}

// ---- simulated ----

int KdPowerMeterVirtual::getSensorInfo(std::string* model, std::string* serial)
{
    *model = "Virtual Sensor";
    *serial = "Dummy";
    return 0;
}

int KdPowerMeterVirtual::getReadingTime(int* value)
{
    *value = m_samples;
    return 0;
}

int KdPowerMeterVirtual::setReadingTime(double seconds)
{
    // Up to an hour of one-second samples.
    if (!(seconds > -1.0 && seconds < 3601.0))
        return -1;
    // 3.7 becomes 3 samples; anything between -1 and 1 becomes 0, which getPower treats as one
    // sample.
    m_samples = static_cast<int>(seconds);
    return 0;
}

int KdPowerMeterVirtual::setWavelength(double nm)
{
    m_wavelength = nm;
    return 0;
}

int KdPowerMeterVirtual::getWavelength(double* nm)
{
    *nm = m_wavelength;
    return 0;
}

int KdPowerMeterVirtual::nextRandom()
{
    // The C library's classic generator, so the draws keep the 0..32767 range.
    m_state = m_state * 1103515245u + 12345u;
    // Unsigned arithmetic wraps at 32 bits, and the upper bits are used. From state 1 the first
    // number is 16838.
    return static_cast<int>((m_state / 65536u) % 32768u);
}

double KdPowerMeterVirtual::draw(double mean, double deviation)
{
    double u1 = 0.0;
    double s = 0.0;
    // Picks points in the square from -1 to 1 until one falls inside the unit circle. s = 0 is
    // refused as well, because the logarithm and the division below need a positive s.
    do {
        u1 = 2.0 * nextRandom() / 32767.0 - 1.0;
        const double u2 = 2.0 * nextRandom() / 32767.0 - 1.0;
        s = u1 * u1 + u2 * u2;
    } while (s == 0.0 || s > 1.0);
    return mean + deviation * u1 * std::sqrt(-2.0 * std::log(s) / s);
}

int KdPowerMeterVirtual::getPower(double* power)
{
    // A reading shorter than a second is one sample, not an empty mean.
    const int samples = m_samples > 0 ? m_samples : 1;
    double sum = 0.0;
    for (int i = 0; i < samples; ++i)
        sum += draw(100.0, 10.0);
    *power = sum / samples;
    return 0;
}
