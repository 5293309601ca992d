/*
 * Drives the spectrograph over a serial line, one text request at a time. Actions go through
 * command, which only looks for "ok", or through commandWithin when the instrument needs longer to
 * move; values come back through query. open finds the port by asking for the serial number and
 * then reads the grating list. That list translates between grating names and the device's
 * numbers, so the methods that take a grating name need a successful open first.
 */
#include "KdSpectrographPrincetonSP2300i.h"

#include "KdSerialSearch.h"
#include "drivers/KcSerialPort.h"
#include "drivers/KdRequest.h"
#include "drivers/KdWireFormat.h"

#include <cctype>
#include <cmath>

namespace {

// Strips white space at both ends; text of nothing but white space becomes empty. The casts are
// needed because isspace is undefined for negative char values.
std::string trimmed(const std::string& text)
{
    std::size_t begin = 0;
    std::size_t end = text.size();
    while (begin < end && std::isspace(static_cast<unsigned char>(text[begin])))
        ++begin;
    while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1])))
        --end;
    return text.substr(begin, end - begin);
}

} // namespace

KdSpectrographPrincetonSP2300i::KdSpectrographPrincetonSP2300i(const std::string& serialNumber)
    : m_serial(serialNumber), m_port(new KcSerialPort)
{
}

// Defined here because the header only forward-declares KcSerialPort, and unique_ptr needs the
// complete type to delete it.
KdSpectrographPrincetonSP2300i::~KdSpectrographPrincetonSP2300i() = default;

// Gives 0 with a line, -1 when the read failed and -2 when it returned no bytes. The callers pass
// these codes on unchanged.
int KdSpectrographPrincetonSP2300i::readLine(std::string& line)
{
    line.clear();
    const int read = m_port->readUntil(line, '\n');
    if (read < 0)
        return -1;
    return read == 0 ? -2 : 0;
}

// Succeeds only if the whole request went out and the answer line holds "ok" anywhere. A write of
// zero bytes counts as -2, like an answer that never came; a partial write or a line without "ok"
// is -1.
int KdSpectrographPrincetonSP2300i::command(const std::string& text)
{
    const std::string request = text + "\r";
    const int written = kdWriteRequest(*m_port, request);
    if (written == 0)
        return -2;
    if (written != static_cast<int>(request.size()))
        return -1;
    std::string line;
    const int read = readLine(line);
    if (read != 0)
        return read;
    return line.find("ok") == std::string::npos ? -1 : 0;
}

// Raises only the read time-out, since the answer may come late while the write is as quick as
// usual. The default is put back whatever the result, or a later query to a silent device would
// block for as long as a move.
int KdSpectrographPrincetonSP2300i::commandWithin(const std::string& text, unsigned readTimeoutMs)
{
    m_port->setTimeouts(readTimeoutMs, defaultTimeoutMs);
    const int result = command(text);
    m_port->setTimeouts(defaultTimeoutMs, defaultTimeoutMs);
    return result;
}

// Hands back the trimmed text before the first "ok", so "546.100 nm ok" yields "546.100 nm". On
// failure the reply string is left untouched. Unlike in command, a write of zero bytes is -1 here.
int KdSpectrographPrincetonSP2300i::query(const std::string& word, std::string* reply)
{
    const std::string request = word + "\r";
    if (kdWriteRequest(*m_port, request) != static_cast<int>(request.size()))
        return -1;
    std::string line;
    const int read = readLine(line);
    if (read != 0)
        return read;
    const std::size_t ok = line.find("ok");
    if (ok == std::string::npos)
        return -1;
    if (reply)
        *reply = trimmed(line.substr(0, ok));
    return 0;
}

int KdSpectrographPrincetonSP2300i::open()
{
    // The port handed to the probe is *m_port itself, which is why query, working on m_port, talks
    // to the port under test. Line settings and time-outs must come before the first query, and
    // those of the matching port stay in force afterwards.
    const int search = kdSearchSerialPorts(*m_port, [this](KcSerialPort& port) {
        port.setBaudRate(9600);
        port.setDataCharacteristics(8, 0, 0);
        port.setChars('\n', 0, 0);
        port.setFlowControl(0, 0, 0);
        port.setTimeouts(defaultTimeoutMs, defaultTimeoutMs);
        std::string serial;
        const int result = query("SERIAL", &serial);
        if (result != 0)
            return result;
        // Both texts must match exactly; query has already trimmed the device's reply.
        return serial == m_serial ? KdProbe::found : KdProbe::other;
    });
    if (search != 0)
        return search;
    return readGratings();
}

int KdSpectrographPrincetonSP2300i::readGratings()
{
    // A reopened spectrograph lists its gratings afresh.
    m_gratings.clear();
    const std::string request = "?GRATINGS\r";
    if (kdWriteRequest(*m_port, request) != static_cast<int>(request.size()))
        return -1;
    // A device that keeps sending lines never ends the list: it is given up after the
    // longest list there can be, so that open returns.
    for (int lines = 0; lines < maxGratingListLines; ++lines) {
        std::string line;
        const int read = readLine(line);
        if (read != 0)
            return read;
        if (line.find("g/mm BLZ=") != std::string::npos) {
            // The search starts at index 1 so that a leading blank is not taken for the one after
            // the grating number: " 1 600 g/mm BLZ=500NM" has its blank at index 2 and is stored
            // as "600 g/mm BLZ=500NM". List order matters, as position plus one serves as the
            // grating number.
            const std::size_t blank = line.find(' ', 1);
            if (blank != std::string::npos)
                m_gratings.push_back(trimmed(line.substr(blank)));
        }
        if (line.find("ok") != std::string::npos)
            return 0;
    }
    // What was read of an endless list is no list.
    m_gratings.clear();
    // Lines left in the input would otherwise be read as the answer to the next request.
    m_port->discardInput();
    return -1;
}

int KdSpectrographPrincetonSP2300i::close()
{
    if (m_port->isClosed())
        return 0;
    // The port's close reports success as nonzero, the reverse of this interface, hence the
    // translation.
    return m_port->close() != 0 ? 0 : -1;
}

int KdSpectrographPrincetonSP2300i::getGratings(std::vector<std::string>* names)
{
    if (names)
        *names = m_gratings;
    return 0;
}

// The device counts gratings from 1 and the list from 0, so a reply of "2" gives m_gratings[1]. An
// unreadable number becomes 0 and fails the range check. An empty reply returns 0 without writing
// the name.
int KdSpectrographPrincetonSP2300i::getGrating(std::string* name)
{
    std::string reply;
    int result = query("?GRATING", &reply);
    if (result != 0 || reply.empty())
        return result;
    int number = 0;
    if (!kdParseInt(reply, &number))
        number = 0;
    // A grating number outside the list read at open is a failure.
    if (number < 1 || number > static_cast<int>(m_gratings.size()))
        return -1;
    if (name)
        *name = m_gratings[static_cast<std::size_t>(number - 1)];
    return 0;
}

int KdSpectrographPrincetonSP2300i::setGrating(const std::string& name)
{
    const int k = kdFindGrating(m_gratings, name);
    if (k < 0)
        return -1;
    // The first grating in the list goes out as "1 GRATING".
    return commandWithin(std::to_string(k + 1) + " GRATING", gratingTimeoutMs);
}

int KdSpectrographPrincetonSP2300i::getExitMirror(int* mirror)
{
    // EXIT-MIRROR must be acknowledged before the position is asked for, as it must before FRONT
    // or SIDE in setExitMirror.
    int result = command("EXIT-MIRROR");
    if (result != 0)
        return result;
    std::string reply;
    result = query("?MIR", &reply);
    int value = 0;
    if (result == 0 && !reply.empty()) {
        if (!kdParseInt(reply, &value))
            value = 0;
        if (mirror)
            *mirror = value;
    }
    return result;
}

int KdSpectrographPrincetonSP2300i::setExitMirror(int mirror)
{
    const int result = command("EXIT-MIRROR");
    if (result != 0)
        return result;
    if (mirror == 0)
        return commandWithin("FRONT", mirrorTimeoutMs);
    if (mirror == 1)
        return commandWithin("SIDE", mirrorTimeoutMs);
    return 0;
}

int KdSpectrographPrincetonSP2300i::getWavelength(double* nm)
{
    std::string reply;
    const int result = query("?NM", &reply);
    double value = 0.0;
    if (result == 0 && !reply.empty()) {
        if (!kdParseDouble(reply, &value))
            value = 0.0;
        if (nm)
            *nm = value;
    }
    return result;
}

int KdSpectrographPrincetonSP2300i::setWavelength(double nm)
{
    // Wavelengths go out in fixed notation: a number that is not a wavelength is refused.
    if (!std::isfinite(nm) || std::fabs(nm) > 1e6)
        return -1;
    // The limit of 1e6 also bounds the request's length, as fixed notation would write a huge
    // double with hundreds of digits.
    return commandWithin(kdFormatFixed(nm, 6) + " GOTO", wavelengthTimeoutMs);
}

int KdSpectrographPrincetonSP2300i::getModel(std::string* model)
{
    std::string reply;
    const int result = query("MODEL", &reply);
    if (result == 0 && model)
        *model = reply;
    return result;
}

int KdSpectrographPrincetonSP2300i::getSerialNumber(std::string* serial)
{
    std::string reply;
    const int result = query("SERIAL", &reply);
    if (result == 0 && serial)
        *serial = reply;
    return result;
}

int KdSpectrographPrincetonSP2300i::setGratingAdjust(const std::string& grating, int value)
{
    const int k = kdFindGrating(m_gratings, grating);
    if (k < 0)
        return -1;
    // This command takes the position counted from 0, unlike GRATING: value 5 for the second
    // grating goes out as "5 1 INIT-GADJUST".
    return command(std::to_string(value) + " " + std::to_string(k) + " INIT-GADJUST");
}

int KdSpectrographPrincetonSP2300i::setGratingOffset(const std::string& grating, int value)
{
    const int k = kdFindGrating(m_gratings, grating);
    if (k < 0)
        return -1;
    // The position counts from 0 here too, and the value carries a point: 5 for the second grating
    // becomes "5. 1 INIT-OFFSET".
    return command(std::to_string(value) + ". " + std::to_string(k) + " INIT-OFFSET");
}
