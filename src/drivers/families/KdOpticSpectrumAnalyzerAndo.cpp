/*
 * Drives an optical spectrum analyser through an FTDI serial port with short text commands. open
 * finds the device by its description and sets up the line; after that each setter checks its
 * argument, sends one command and waits for an answer. acquire chains a whole measurement:
 * startSweep, repeated isSweepDone, then readTrace, which pairs wavelengths with levels. abort
 * raises m_abort, which acquire looks at around each wait and startSweep lowers again.
 */
#include "KdOpticSpectrumAnalyzerAndo.h"

#include "KdFtdiSearch.h"
#include "drivers/KcFtdiPort.h"
#include "drivers/KdClock.h"
#include "drivers/KdWireFormat.h"

#include <vector>

namespace {

std::string padLeft(const std::string& text, std::size_t width)
{
    return text.size() >= width ? text : std::string(width - text.size(), ' ') + text;
}

// Fields after each comma that read as numbers; the text before the first comma is a header.
std::vector<double> numbersAfterCommas(const std::string& reply)
{
    // "2,1550.0,1550.1" gives two values, the leading 2 being dropped; a reply without a comma
    // gives none.
    std::vector<double> values;
    std::size_t comma = reply.find(',');
    while (comma != std::string::npos) {
        const std::size_t next = reply.find(',', comma + 1);
        const std::string field = reply.substr(comma + 1, next == std::string::npos ? std::string::npos
                                                                                   : next - comma - 1);
        double value = 0.0;
        if (kdParseDouble(field, &value))
            values.push_back(value);
        comma = next;
    }
    return values;
}

} // namespace

KdOpticSpectrumAnalyzerAndo::KdOpticSpectrumAnalyzerAndo(const std::string& description)
    : m_port(new KcFtdiPort), m_description(description)
{
}

KdOpticSpectrumAnalyzerAndo::~KdOpticSpectrumAnalyzerAndo()
{
    if (m_port->isOpen())
        m_port->close();
}

int KdOpticSpectrumAnalyzerAndo::open()
{
    const int index = kdFindFtdiDevice(*m_port, [this](KcFtdiPort& port) {
        std::string description;
        // Whatever a failed read left in the string is dropped before the comparison.
        if (port.getDescription(&description) != 0)
            description.clear();
        return description == m_description;
    });
    // The search leaves the port closed, so the match is opened again here.
    if (index < 0 || m_port->openByIndex(index) != 0)
        return -4;
    // Or-ing the results lets all four settings be tried, and a failure of any one gives -1.
    int failed = m_port->setTimeouts(5000, 5000);
    failed |= m_port->setBaudRate(115200);
    failed |= m_port->setDataCharacteristics(8, 0, 0);
    failed |= m_port->setFlowControl(KdFt::FlowRtsCts, 0, 0);
    return failed ? -1 : 0;
}

int KdOpticSpectrumAnalyzerAndo::close()
{
    if (m_port->isOpen() && m_port->close() != 0)
        return -1;
    return 0;
}

int KdOpticSpectrumAnalyzerAndo::sendCommand(const std::string& text)
{
    // Bytes left from an earlier exchange would otherwise be taken for this command's answer.
    m_port->purge();
    if (m_port->write(text + "\r") < 0)
        return -1;
    std::string reply;
    const int read = m_port->readUntil(reply, '\n');
    if (read < 0)
        return -1;
    if (read == 0) {
        // Silence (or a bare LF) means the instrument did not take the setting.
        m_port->purge();
        return -1;
    }
    return 0;
}

int KdOpticSpectrumAnalyzerAndo::query(const std::string& text, std::string& reply)
{
    m_port->purge();
    if (m_port->write(text + "\r") < 0)
        return -1;
    // Only a negative read is an error here; no answer within the timeout still returns 0, unlike
    // in sendCommand.
    reply.clear();
    return m_port->readUntil(reply, '\r') < 0 ? -1 : 0;
}

int KdOpticSpectrumAnalyzerAndo::startSweep()
{
    // Lowered first, so an abort of an earlier sweep does not end this one.
    m_abort = false;
    const int clear = sendCommand("CLR");
    const int single = sendCommand("SGL");
    return (clear != 0 || single != 0) ? -1 : 0;
}

void KdOpticSpectrumAnalyzerAndo::abort()
{
    // The stop command goes out before the flag is raised, so an acquire that sees the flag reads
    // the trace after the stop was sent.
    sendCommand("STP");
    m_abort = true;
}

int KdOpticSpectrumAnalyzerAndo::isSweepDone(bool& done)
{
    std::string reply;
    const int result = query("SWEEP?", reply);
    // done is written only for the answer "0" and otherwise keeps its value, so the caller must
    // start it at false.
    if (result == 0 && reply == "0")
        done = true;
    return result;
}

int KdOpticSpectrumAnalyzerAndo::acquire(KdOpticSpectrumTrace& trace)
{
    int result = startSweep();
    if (result != 0)
        return result;
    const std::int64_t deadline = kdNowMs() + sweepLimitMs;
    bool done = false;
    for (;;) {
        result = isSweepDone(done);
        if (result != 0)
            return result;
        // An aborted sweep is read out like a finished one, so the caller gets the points the
        // instrument holds.
        if (done || m_abort)
            return readTrace(trace);
        // Tested after done, so a sweep found finished at the deadline is still read.
        if (kdNowMs() >= deadline) {
            sendCommand("STP");
            return sweepTimedOut;
        }
        kdSleepMs(sweepPollMs);
        // Checked again after the sleep, which saves a further query once abort was called.
        if (m_abort)
            return readTrace(trace);
    }
}

int KdOpticSpectrumAnalyzerAndo::readTrace(KdOpticSpectrumTrace& trace)
{
    std::string wavelengths;
    std::string levels;
    // The range ends at 1001, the same as KdOsaLimits::samplingMax.
    if (query("WDATA R1-R1001", wavelengths) != 0 || query("LDATA R1-R1001", levels) != 0)
        return -1;
    const std::vector<double> x = numbersAfterCommas(wavelengths);
    const std::vector<double> y = numbersAfterCommas(levels);
    // Points are paired by index, so 1001 wavelengths with 1000 levels give -6 and leave the trace
    // untouched.
    if (x.size() != y.size())
        return -6;
    for (std::size_t i = 0; i < x.size(); ++i)
        trace.emplace_back(x[i], y[i]);
    return 0;
}

int KdOpticSpectrumAnalyzerAndo::setCenterWavelength(double nm)
{
    const int check = KdOsaLimits::checkCenter(nm);
    return check != 0 ? check : sendCommand("CTRWL" + padLeft(kdFormatFixed(nm, 2), 4));
}

int KdOpticSpectrumAnalyzerAndo::setSpan(double nm)
{
    const int check = KdOsaLimits::checkSpan(nm);
    // The padding matters for spans below 10: 5 nm is sent as "SPAN 5.0", with a blank filling the
    // fourth place.
    return check != 0 ? check : sendCommand("SPAN" + padLeft(kdFormatFixed(nm, 1), 4));
}

int KdOpticSpectrumAnalyzerAndo::setLevelScale(int code)
{
    static const char* const texts[] = {"LSCL10", "LSCLLIN"};
    if (code < 0 || code > 1)
        return -5;
    return sendCommand(texts[code]);
}

int KdOpticSpectrumAnalyzerAndo::setResolution(int code)
{
    // The code is the index into the table, so it is checked before use; code 3 sends "RESLN0.5".
    static const char* const texts[] = {"0.05", "0.1", "0.2", "0.5", "1.0", "2.0", "5.0", "10.0"};
    if (code < 0 || code > 7)
        return -5;
    return sendCommand(std::string("RESLN") + texts[code]);
}

int KdOpticSpectrumAnalyzerAndo::setSampling(int count)
{
    const int check = KdOsaLimits::checkSampling(count);
    // A count out of range gives -1, the same as a failed exchange, while the coded settings give
    // -5.
    return check != 0 ? check : sendCommand("SMPL" + std::to_string(count));
}

int KdOpticSpectrumAnalyzerAndo::setSensitivity(int code)
{
    static const char* const texts[] = {"SHI1", "SHI2", "SHI3", "SNHD", "SNAT"};
    if (code < 0 || code > 4)
        return -5;
    return sendCommand(texts[code]);
}

int KdOpticSpectrumAnalyzerAndo::setAveraging(int count)
{
    const int check = KdOsaLimits::checkAveraging(count);
    // The check comes first, so a count outside 1 to 1000 is not sent; 10 goes out as "AVG10".
    return check != 0 ? check : sendCommand("AVG" + std::to_string(count));
}
