/*
 * Talks to a filter wheel controller in checksummed text frames and maps filter names to wheel
 * slots. Commands pass through sendCommand, which frames the text, writes it, checks the reply and
 * turns its status into a result; simulated mode branches off there, before the port is touched.
 * open, openPort or openSimulated has to come first, and setFilters must have filled the filter
 * list before a name can be resolved. That list and the name list run in parallel, so an index
 * into one is valid in the other.
 */
#include "KcStaticFilterWheel.h"

#include "KdSerialSearch.h"
#include "drivers/KcSerialPort.h"
#include "drivers/KdRequest.h"
#include "drivers/KdWireFormat.h"
#include "filter/KcStaticFilter.h"
#include "filter/KcStaticFilterBb.h"
#include "util/KLog.h"

#include <algorithm>
#include <cstdio>

namespace {
constexpr int broadbandType = 4;
}

KcStaticFilterWheel::KcStaticFilterWheel()
    : m_port(new KcSerialPort)
{
}

KcStaticFilterWheel::~KcStaticFilterWheel()
{
    // The port is a raw pointer owned by this object alone, which is why copying is deleted.
    m_port->close();
    delete m_port;
}

// Adds the bytes as unsigned values, so characters above 127 do not subtract. For "00S" the sum is
// 48 + 48 + 83 = 179, which gives "B3".
std::string KcStaticFilterWheel::checksum(const std::string& text)
{
    unsigned sum = 0;
    for (unsigned char c : text)
        sum += c;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", sum % 256);
    return digits;
}

// The checksum covers the "00" and the command but neither marker: "S" becomes "$00S#B3" and CR.
std::string KcStaticFilterWheel::frame(const std::string& command)
{
    const std::string body = "00" + command;
    return "$" + body + "#" + checksum(body) + "\r";
}

// Only an exact match counts. Data replies depend on the fallback to 0: a position such as "03" is
// no status text, so it passes as a success and queryHex can go on to parse it.
int KcStaticFilterWheel::statusResult(const std::string& text)
{
    static const struct
    {
        const char* text;
        int result;
    } table[] = {{"NAK00", -3}, {"NAK01", -4}, {"ACK00", 0},     {"ACK01", -5},     {"ACK02", -7},
                 {"ACK03", -8}, {"STATUS00", 0}, {"STATUS01", -5}, {"STATUS02", -7}};
    for (const auto& row : table)
        if (text == row.text)
            return row.result;
    return 0;
}

int KcStaticFilterWheel::open()
{
    kdClearSerialSearchFailure();
    // The probe can ignore its argument because the search runs on *m_port, the same port that
    // configurePortAndQuery sets up. A non-zero status is handed back to the search as the reason
    // this port failed.
    const int result = kdSearchSerialPorts(*m_port, [this](KcSerialPort&) {
        const int status = configurePortAndQuery();
        return status == 0 ? KdProbe::found : status;
    });
    // A wheel not found says where it was looked for and why each port failed, so that the
    // user learns more than that the wheel could not be initialised.
    const std::string why = kdSerialSearchFailure();
    if (result != 0 && !why.empty())
        KLOG_FAILURE(QStringLiteral("Static filter wheel not found: ") + QString::fromStdString(why));
    return result;
}

int KcStaticFilterWheel::openPort(int n)
{
    // Whether the port opened is judged by its state afterwards, not by a return value.
    m_port->open(n);
    if (m_port->isClosed())
        return -1;
    return configurePortAndQuery();
}

int KcStaticFilterWheel::configurePortAndQuery()
{
    m_port->setBaudRate(19200);
    m_port->setDataCharacteristics(8, 0, 0);
    m_port->setFlowControl(0, 0, 0);
    m_port->setChars(13, 0, 0);
    m_port->setTimeouts(5000, 1000);
    return queryStatus();
}

int KcStaticFilterWheel::openSimulated()
{
    m_port->close();
    m_simulated = true;
    m_simulatedSlot = 0;
    return 0;
}

int KcStaticFilterWheel::sendCommand(const std::string& command, std::string* answer)
{
    if (m_simulated) {
        // The controller's answers to the commands this class sends: status, move, position.
        if (command == "S")
            return 0;
        // The move command has the form commandByte builds, "2" and two hexadecimal digits: "20A"
        // selects slot 10.
        if (command.size() == 3 && command[0] == '2') {
            int slot = 0;
            if (!kdParseInt(command.substr(1), &slot, 16))
                return -1;
            m_simulatedSlot = slot;
            return 0;
        }
        if (command == "P") {
            char digits[16];
            // Same two-digit hexadecimal form that queryHex parses, so callers need no special
            // case for simulation.
            std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(m_simulatedSlot));
            if (answer)
                *answer += digits;
            return 0;
        }
        return -1;
    }
    const std::string request = frame(command);
    const int written = kdWriteRequest(*m_port, request);
    if (written == 0)
        return -2;
    // A write error and a partial write both differ from the frame length and give -1; a count of
    // zero was already answered with -2.
    if (written != static_cast<int>(request.size()))
        return -1;
    std::string reply;
    const int read = m_port->readUntil(reply, '\r');
    if (read <= 0) {
        // A late reply must not be taken for the answer to the next request.
        m_port->purge();
        return read < 0 ? -1 : -2;
    }
    const std::size_t dollar = reply.find('$');
    const std::size_t hash = reply.find('#');
    // The first "00" is the address right after the dollar sign; a later one, as in "ACK00",
    // belongs to the status.
    const std::size_t address = reply.find("00");
    if (dollar == std::string::npos || hash == std::string::npos || address == std::string::npos)
        return -1;
    // The markers must come in frame order, with both checksum digits present.
    if (hash < dollar || address < dollar || address + 2 > hash || hash + 3 > reply.size())
        return -1;
    // The sum is taken strictly between the markers, as in frame. In "$0003#C3" it covers "0003":
    // 3 * 48 + 51 = 195, or C3.
    if (reply.compare(hash + 1, 2, checksum(reply.substr(dollar + 1, hash - dollar - 1))) != 0)
        return -1;
    // What remains between address and hash: "$0003#C3" has them at 1 and 5, leaving two
    // characters, "03".
    const std::string status = reply.substr(address + 2, hash - address - 2);
    // The text is appended, not assigned, and is handed over even when it stands for an error
    // status.
    if (answer)
        *answer += status;
    return statusResult(status);
}

int KcStaticFilterWheel::queryStatus()
{
    return sendCommand("S");
}

// The value is left alone when the command fails, so callers can preset it.
int KcStaticFilterWheel::queryHex(const std::string& command, int& value)
{
    std::string answer;
    const int result = sendCommand(command, &answer);
    if (result == 0)
        kdParseInt(answer, &value, 16);
    return result;
}

int KcStaticFilterWheel::commandByte(const std::string& command, int value)
{
    // A negative value cast to unsigned would print as eight digits instead of two.
    if (value < 0)
        return -1;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(value));
    return sendCommand(command + digits);
}

QList<QSharedPointer<KcStaticFilter>> KcStaticFilterWheel::createFilters(const KcStaticFilterWheelConfig& config)
{
    QList<QSharedPointer<KcStaticFilter>> filters;
    for (const KcStaticFilterConfig& f : config.filters) {
        if (f.broadband)
            filters << QSharedPointer<KcStaticFilterBb>::create(f.name, f.slot, f.registration);
        else
            filters << QSharedPointer<KcStaticFilter>::create(f.name, f.slot, f.fwhm, f.wavelength, f.registration);
    }
    return filters;
}

// Null entries are dropped here, which lets the rest of the class use each filter without a test.
void KcStaticFilterWheel::setFilters(const QList<QSharedPointer<KcStaticFilter>>& filters)
{
    m_filters.clear();
    for (const auto& f : filters)
        if (f)
            m_filters << f;
    // The stable sort keeps filters of equal wavelength in the order they were given.
    std::stable_sort(m_filters.begin(), m_filters.end(),
                     [](const QSharedPointer<KcStaticFilter>& a, const QSharedPointer<KcStaticFilter>& b) {
                         return a->getWavelength() < b->getWavelength();
                     });
    // Rebuilt after the sort, because filter() uses a position in m_names as an index into
    // m_filters.
    m_names.clear();
    for (const auto& f : m_filters)
        m_names << f->getName();
}

QStringList KcStaticFilterWheel::filterNames() const
{
    return m_names;
}

// With duplicate names the first in sorted order is found, the one with the lowest wavelength.
QSharedPointer<KcStaticFilter> KcStaticFilterWheel::filter(const QString& name) const
{
    const int index = m_names.indexOf(name);
    return index < 0 ? QSharedPointer<KcStaticFilter>() : m_filters[index];
}

// Slot 3 is sent as "203"; the result is that of the controller's reply.
int KcStaticFilterWheel::setFilter(const QString& name)
{
    const auto f = filter(name);
    if (!f)
        return -6;
    return commandByte("2", f->getSlot());
}

// Asks the controller for the slot and looks up the filter that has it. A slot without a filter
// leaves name unchanged and still gives 0.
int KcStaticFilterWheel::getCurrentFilter(QString& name)
{
    int slot = -1;
    const int result = queryHex("P", slot);
    if (result != 0)
        return result;
    for (const auto& f : m_filters)
        if (f->getSlot() == slot) {
            name = f->getName();
            break;
        }
    return 0;
}

// Like the three getters below, answers from the filter object without asking the controller, and
// writes its output only when the name is known.
int KcStaticFilterWheel::isBroadband(const QString& name, bool& broadband)
{
    const auto f = filter(name);
    if (!f)
        return -6;
    broadband = f->getType() == broadbandType;
    return 0;
}

int KcStaticFilterWheel::getFwhm(const QString& name, double& fwhm)
{
    const auto f = filter(name);
    if (!f)
        return -6;
    fwhm = f->getFwhm();
    return 0;
}

int KcStaticFilterWheel::getWavelength(const QString& name, double& wavelength)
{
    const auto f = filter(name);
    if (!f)
        return -6;
    wavelength = f->getWavelength();
    return 0;
}

int KcStaticFilterWheel::getRegistration(const QString& name, KcFilterRegistration& registration)
{
    const auto f = filter(name);
    if (!f)
        return -6;
    registration = f->getRegistration();
    return 0;
}
