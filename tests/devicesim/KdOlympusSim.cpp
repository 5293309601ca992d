/*
 * Simulates a microscope unit on a serial line, with state for control mode, turret and shutter.
 * onLine logs each line first, then checks the line settings, then looks for a scripted reply, and
 * only then interprets the command. A request sent with wrong settings therefore shows up in
 * requests() but gets no answer and uses up no script. One mutex covers the log and the scripts.
 */
#include "KdOlympusSim.h"

#include <cstdlib>

void KdOlympusSim::script(const std::string& line, const std::string& reply, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < times; ++i)
        m_scripted[line].push_back(reply);
}

std::vector<std::string> KdOlympusSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void KdOlympusSim::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

std::string KdOlympusSim::onLine(const std::string& raw, const termios& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string line = raw;
    // The base class splits at LF, so the CR before it is still attached and would spoil the exact
    // match with the scripts.
    if (!line.empty() && line.back() == '\r')
        line.pop_back();
    m_requests.push_back(line);
    // Even parity here means input parity checking on and PARODD off; PARENB is not looked at.
    const bool evenParity = (settings.c_iflag & INPCK) && !(settings.c_cflag & PARODD);
    if (kdBaudOf(settings) != 19200 || !evenParity || !(settings.c_cflag & CSTOPB))
        return std::string();
    auto it = m_scripted.find(line);
    if (it != m_scripted.end() && !it->second.empty()) {
        const std::string reply = it->second.front();
        it->second.erase(it->second.begin());
        return reply == "<silent>" ? std::string() : reply + "\r\n";
    }
    if (line.size() < 2 || line[0] != '1')
        return "x\r\n";
    const std::string body = line.substr(1);
    if (!body.empty() && body.back() == '?') {
        const std::string word = body.substr(0, body.size() - 1);
        int value = 0;
        if (word == "L")
            value = controlMode;
        else if (word == "MU1")
            value = turret;
        else if (word == "ESH1")
            value = shutter;
        else
            return "1" + word + " !,E00\r\n";
        return "1" + word + " " + std::to_string(value) + "\r\n";
    }
    // "1MU1 3" gives the word "MU1" and the value 3. Without a blank the whole body is the word
    // and the value is 0.
    const std::size_t blank = body.find(' ');
    const std::string word = body.substr(0, blank);
    const int value = blank == std::string::npos ? 0 : std::atoi(body.c_str() + blank + 1);
    if (word == "L")
        controlMode = value;
    else if (word == "MU1")
        turret = value;
    else if (word == "ESH1")
        shutter = value;
    else if (word != "INIT")
        return "1" + word + " !,E01\r\n";
    return "1" + word + " +\r\n";
}
