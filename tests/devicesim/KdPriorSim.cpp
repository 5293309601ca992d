/*
 * Simulates a focus controller on a serial line. onLine logs each line, stays silent at a baud
 * rate other than its own, then prefers a scripted reply for the command word to its built-in one.
 * A "V" move sets the position at once and starts a countdown that "$" queries work off, so "PZ"
 * gives the new position while "$" still reports motion.
 */
#include "KdPriorSim.h"

#include <cmath>
#include <cstdlib>

KdPriorSim::KdPriorSim(std::string serial, unsigned baud)
    : KdSerialLineSim('\r'), m_serial(std::move(serial)), m_baud(baud)
{
}

void KdPriorSim::script(const std::string& word, const std::string& reply, int times)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (int i = 0; i < times; ++i)
        m_scripted[word].push_back(reply);
}

std::vector<std::string> KdPriorSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}

void KdPriorSim::clearRequests()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.clear();
}

std::string KdPriorSim::onLine(const std::string& line, const termios& settings)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_requests.push_back(line);
    if (kdBaudOf(settings) != m_baud)
        return std::string();
    // Scripts match the word before the first blank, so one for "V" serves a move to whatever
    // position; that move is then not carried out.
    const std::string word = line.substr(0, line.find(' '));
    auto it = m_scripted.find(word);
    if (it != m_scripted.end() && !it->second.empty()) {
        const std::string reply = it->second.front();
        it->second.erase(it->second.begin());
        return reply + "\r";
    }
    if (word == "SERIAL")
        return m_serial + "\r";
    if (word == "RES,Z")
        return resolution + "\r";
    if (word == "PZ")
        return std::to_string(position) + "\r";
    if (word == "$") {
        // With movePolls at 2, "$" gives 4, 4, 0. A negative count is left alone and keeps giving
        // 4.
        if (m_pollsLeft != 0) {
            if (m_pollsLeft > 0)
                --m_pollsLeft;
            return "4\r";
        }
        return "0\r";
    }
    if (word == "V") {
        // Skips "V" and the blank after it and rounds to the nearest whole step: "V 12.6" gives
        // 13.
        position = static_cast<int>(std::lround(std::atof(line.c_str() + 2)));
        m_pollsLeft = movePolls;
        return "R\r";
    }
    if (word == "I" || word == "J" || word == "H")
        return "R\r";
    return "E,1\r";
}
