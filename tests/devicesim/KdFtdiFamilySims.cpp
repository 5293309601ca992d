/*
 * Simulates three instruments that take CR-ended request lines on a fake FTDI line.
 * KdFtdiLineSim::onWrite cuts the incoming bytes into requests, logs them, and takes each reply
 * from a script queue or else from the derived class's answer(). The queues, the log and the
 * unfinished request share one mutex. answer() runs with that mutex held, so an override must not
 * call script(), requests() or clearRequests().
 */
#include "KdFtdiFamilySims.h"

#include <cstdlib>
#include <sstream>

std::string KdFtdiLineSim::onWrite(const std::string& bytes, const KdFtdiSimLine&)
{
    std::string out;
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending += bytes;
    std::size_t end;
    // A write may hold several requests or part of one. With "SGL\rSWE" the loop handles "SGL" and
    // leaves "SWE" in m_pending for the next write to complete.
    while ((end = m_pending.find('\r')) != std::string::npos) {
        const std::string request = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        m_requests.push_back(request);
        auto it = m_scripted.find(request);
        // A used-up queue stays in the map as an empty vector, so finding the key is not enough.
        if (it != m_scripted.end() && !it->second.empty()) {
            const std::string reply = it->second.front();
            it->second.erase(it->second.begin());
            if (reply != "<silent>")
                out += reply;
            continue;
        }
        out += answer(request);
    }
    return out;
}

void KdFtdiLineSim::script(const std::string& request, const std::string& reply, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < times; ++i)
        m_scripted[request].push_back(reply);
}

std::vector<std::string> KdFtdiLineSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void KdFtdiLineSim::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

namespace {
std::string listReply(const std::vector<double>& values)
{
    std::ostringstream out;
    out << values.size();
    for (double v : values)
        out << "," << v;
    return out.str();
}
} // namespace

std::string KdAndoSim::answer(const std::string& request)
{
    // Arms the countdown, then falls through to the "OK" at the end. With sweepPolls at 2 the next
    // polls give 1, 1, 0; a negative value is not counted down, so the sweep keeps reporting 1.
    if (request == "SGL")
        m_pollsLeft = sweepPolls;
    if (request == "SWEEP?") {
        if (m_pollsLeft != 0) {
            if (m_pollsLeft > 0)
                --m_pollsLeft;
            return "1\r\n";
        }
        return "0\r\n";
    }
    if (request == "WDATA R1-R1001")
        return listReply(wavelengths) + "\r\n";
    if (request == "LDATA R1-R1001")
        return listReply(levels) + "\r\n";
    return "OK\r\n";
}

std::string KdQuarvoGalvoSim::answer(const std::string& request)
{
    if (request.size() < 2 || request[0] != ':' || (request[1] != 'r' && request[1] != 'w'))
        return ":?\r";
    const bool query = request[1] == 'r';
    std::istringstream in(request.substr(2));
    std::string word;
    in >> word;
    std::vector<int> args;
    int v;
    while (in >> v)
        args.push_back(v);
    // The axis is checked against axes alone, so numerator and denominator need at least that many
    // entries.
    const auto axisOk = [&]() { return !args.empty() && args[0] >= 0 && args[0] < axes; };
    if (query) {
        if (word == "mcount")
            return ":=" + std::to_string(axes) + "\r";
        if (word == "mscale" && axisOk())
            return ":=" + std::to_string(numerator[args[0]]) + " " + std::to_string(denominator[args[0]]) + "\r";
        if (word == "mpos" && axisOk())
            return ":=" + std::to_string(positions[args[0]]) + "\r";
        if (word == "mrange" && axisOk())
            return ":=-1000 1000\r";
        if (word == "fver")
            return ":=1.2\r";
        if (word == "sern")
            return ":=GV0042\r";
        if (word == "mode" || word == "bufs" || word == "trig")
            return ":=0\r";
        return ":!\r";
    }
    // A write with a bad axis or a wrong argument count changes nothing but still gets the plain
    // ":=".
    if (word == "mpos" && args.size() == 2 && axisOk())
        positions[args[0]] = args[1];
    return ":=\r";
}

std::string KdThorlabsWheelSim::answer(const std::string& request)
{
    const std::string echo = request + "\r";
    const std::string prompt = "> ";
    const std::size_t equals = request.find('=');
    if (equals != std::string::npos) {
        const std::string word = request.substr(0, equals);
        const int value = std::atoi(request.c_str() + equals + 1);
        // A position outside 1 to positionCount is dropped behind the same echo and prompt:
        // "pos=7" on a six-position wheel leaves position as it was.
        if (word == "pos" && value >= 1 && value <= positionCount)
            position = value;
        else if (word == "trig")
            trigger = value;
        return echo + prompt;
    }
    if (request == "pos?")
        return echo + std::to_string(position) + "\r" + prompt;
    if (request == "pcount?")
        return echo + std::to_string(positionCount) + "\r" + prompt;
    if (request == "trig?")
        return echo + std::to_string(trigger) + "\r" + prompt;
    return echo + "Command error\r" + prompt;
}
