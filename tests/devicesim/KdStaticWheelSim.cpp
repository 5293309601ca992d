/*
 * A filter wheel that answers framed, checksummed command lines. A line is recorded first, then
 * its frame and checksum are checked, then a queued scripted reply is taken, and only without one
 * does a built-in command run. The request log and the scripts are guarded by one mutex.
 */
#include "KdStaticWheelSim.h"

#include <cstdio>
#include <cstdlib>

namespace {
// Adds the bytes and keeps the low eight bits as two upper-case hex digits: "00P" is 30 + 30 + 50
// = B0 in hex, so a position request is "$00P#B0".
std::string sum(const std::string& text)
{
    unsigned s = 0;
    for (unsigned char c : text)
        s += c;
    char digits[3];
    std::snprintf(digits, sizeof digits, "%02X", s % 256);
    return digits;
}
} // namespace

std::string KdStaticWheelSim::replyFrame(const std::string& text)
{
    return "$00" + text + "#" + sum("00" + text);
}

void KdStaticWheelSim::script(const std::string& command, const std::string& replyLine, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < times; ++i)
        m_scripted[command].push_back(replyLine);
}

std::vector<std::string> KdStaticWheelSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

std::string KdStaticWheelSim::onLine(const std::string& line, const termios&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(line);
    const std::size_t hash = line.find('#');
    if (line.size() < 4 || line.compare(0, 3, "$00") != 0 || hash == std::string::npos)
        return replyFrame("NAK00") + "\r";
    if (line.substr(hash + 1) != sum(line.substr(1, hash - 1)))
        return replyFrame("NAK01") + "\r";
    const std::string command = line.substr(3, hash - 3);
    auto it = m_scripted.find(command);
    if (it != m_scripted.end() && !it->second.empty()) {
        // A scripted reply replaces the command itself: a scripted move leaves slot as it was.
        const std::string reply = it->second.front();
        it->second.erase(it->second.begin());
        return reply == "<silent>" ? std::string() : reply + "\r";
    }
    if (command == "S")
        return replyFrame(statusText) + "\r";
    if (command == "P") {
        char digits[8];
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned>(slot));
        return replyFrame(digits) + "\r";
    }
    // The two characters after the "2" are hex, so "20A" moves to slot 10.
    if (command.size() == 3 && command[0] == '2') {
        slot = static_cast<int>(std::strtol(command.c_str() + 1, nullptr, 16));
        return replyFrame("ACK00") + "\r";
    }
    return replyFrame("NAK00") + "\r";
}
