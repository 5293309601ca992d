/*
 * Answers for three simulated serial instruments. The first two map a command text to a reply,
 * while the meter cuts its own requests out of the raw byte stream, since these have no
 * terminator. Replies are built from state that earlier commands or the test have set. The meter
 * also keeps a flag from its last request that tells a waiting line whether more output can come.
 */
#include "KdSerialFamilySims.h"

#include <cstdio>
#include <cstdlib>

std::string KdSP2300iSim::answer(const std::string& request)
{
    if (request == "SERIAL")
        return " " + m_serial + "  ok\r\n";
    if (request == "MODEL")
        return " SP-2-300i  ok\r\n";
    if (request == "?GRATINGS") {
        std::string out = "\r\n";
        for (const std::string& g : gratings)
            out += " " + g + "\r\n";
        return out + " ok\r\n";
    }
    if (request == "?GRATING")
        return " " + std::to_string(grating) + "  ok\r\n";
    if (request == "?MIR")
        return " " + std::to_string(mirror) + "  ok\r\n";
    if (request == "?NM")
        return " " + wavelength + " nm  ok\r\n";
    if (request == "FRONT")
        mirror = 0;
    if (request == "SIDE")
        mirror = 1;
    // A setting puts its value before the word, so the last blank splits the two: "2 GRATING" sets
    // grating 2, as atoi stops at the blank, and "500.0 GOTO" stores the text "500.0", which ?NM
    // then returns unchanged.
    const std::size_t blank = request.rfind(' ');
    if (blank != std::string::npos && request.substr(blank + 1) == "GRATING")
        grating = std::atoi(request.c_str());
    if (blank != std::string::npos && request.substr(blank + 1) == "GOTO")
        wavelength = request.substr(0, blank);
    return " ok\r\n";
}

std::string KdMS2000Sim::answer(const std::string& request)
{
    if (request == "W")
        return ":N-3 \r\n";
    if (request.compare(0, 2, "R ") == 0) {
        m_pollsLeft = movePolls;
        return ":A \r\n";
    }
    if (request.compare(0, 3, "RB ") == 0) {
        // With movePolls at 2, two polls after a move report 5 and the third reports 0. A negative
        // count is not decremented, so it reports moving until another move reloads it.
        if (m_pollsLeft != 0) {
            if (m_pollsLeft > 0)
                --m_pollsLeft;
            return std::string(":") + char(5) + "\r\n";
        }
        return std::string(":") + char(0) + "\r\n";
    }
    return ":N-1\r\n";
}

std::vector<std::string> KdGentecSim::statusLines() const
{
    std::vector<std::string> lines;
    // Packs two characters into each 16-bit word, the first in the low byte: "XL" is 58 4C in hex,
    // so word 26 becomes ":0001A4C58". Positions past the end of the text are zero, and text
    // beyond count words is cut.
    const auto words = [&lines](const std::string& text, int first, int count) {
        for (int w = 0; w < count; ++w) {
            const std::size_t i = static_cast<std::size_t>(2 * w);
            const unsigned low = i < text.size() ? static_cast<unsigned char>(text[i]) : 0;
            const unsigned high = i + 1 < text.size() ? static_cast<unsigned char>(text[i + 1]) : 0;
            char line[16];
            std::snprintf(line, sizeof line, ":0%04X%04X", first + w, low | (high << 8));
            lines.push_back(line);
        }
    };
    lines.push_back(":000000001");
    words(model, 26, 16);
    words(serial, 42, 4);
    lines.push_back(":100000000");
    return lines;
}

std::string KdGentecSim::onBytes(const std::string& bytes, const termios&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_pending += bytes;
    std::string out;
    for (;;) {
        const std::size_t star = m_pending.find('*');
        if (star == std::string::npos) {
            m_pending.clear();
            break;
        }
        m_pending.erase(0, star);
        // A request can arrive in pieces, so an incomplete one stays in m_pending for the next
        // call. Four bytes are needed to know the word; PWC then waits for nine.
        if (m_pending.size() < 4)
            break;
        const std::string word = m_pending.substr(1, 3);
        const std::size_t length = word == "PWC" ? 9 : 4;
        if (m_pending.size() < length)
            break;
        const std::string request = m_pending.substr(0, length);
        m_pending.erase(0, length);
        m_requests.push_back(request);
        m_statusUnended = false;
        if (word == "VER")
            out += version + "\r\n";
        else if (word == "CVU")
            out += power + "\r\n";
        else if (word == "GWL")
            out += (wavelengthReply.empty() ? "PWC: " + std::to_string(wavelength) : wavelengthReply) + "\r\n";
        else if (word == "PWC")
            wavelength = std::atoi(request.c_str() + 4);
        else if (word == "STS") {
            const std::vector<std::string> lines = status.empty() ? statusLines() : status;
            for (const std::string& line : lines)
                out += line + "\r\n";
            // Without a closing ":1" line the reader would expect more, so answers() gives false
            // until another complete request clears the flag.
            m_statusUnended = lines.empty() || lines.back().compare(0, 2, ":1") != 0;
        }
    }
    return out;
}

bool KdGentecSim::answers(const termios&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return !m_statusUnended;
}

std::vector<std::string> KdGentecSim::requests() const
{
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_requests;
}
