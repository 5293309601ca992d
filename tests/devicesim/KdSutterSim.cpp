/*
 * Treats each write as one command, with its code in the first byte and any arguments after it,
 * and records the effect in arrays that tests can read.
 */
#include "KdSutterSim.h"

std::string KdSutterSim::onWrite(const std::string& bytes, const KdFtdiSimLine& line)
{
    // Tested before silentOnce, so an unheard write does not use up the silence.
    if ((m_baud != 0 && line.baud != m_baud) || bytes.empty())
        return std::string();
    if (silentOnce) {
        silentOnce = false;
        return std::string();
    }
    const unsigned char command = static_cast<unsigned char>(bytes[0]);
    const int index = bytes.size() > 1 ? static_cast<unsigned char>(bytes[1]) : 0;
    // The bytes DE 02 40 set mode[1] to 2 and level[1] to 64; other numbers change nothing but
    // still get "OK".
    const bool valid = index == 1 || index == 2;
    switch (command) {
    case 0xFD:
        return status + "\rOK";
    case 0xAA: open[0] = true; break;
    case 0xAC: open[0] = false; break;
    case 0xBA: open[1] = true; break;
    case 0xBC: open[1] = false; break;
    case 0xDD:
    case 0xDC:
        if (valid)
            mode[index - 1] = command == 0xDD ? 0 : 1;
        break;
    case 0xDE:
        if (valid && bytes.size() > 2) {
            mode[index - 1] = 2;
            level[index - 1] = static_cast<unsigned char>(bytes[2]);
        }
        break;
    default:
        break;
    }
    return "OK";
}
