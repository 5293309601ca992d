#ifndef KDSTATICWHEELSIM_H
#define KDSTATICWHEELSIM_H

#include "KdPtySim.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// A static filter wheel controller: "$00<command>#<checksum>" CR requests, replies
// framed the same way; "S" status, "2<hex slot>" move, "P" position in hex.
class KdStaticWheelSim : public KdSerialLineSim
{
public:
    KdStaticWheelSim() : KdSerialLineSim('\r') {}
    // The next `times` requests for this command text get this whole reply line
    // (CR added; "<silent>" sends nothing).
    void script(const std::string& command, const std::string& replyLine, int times = 1);
    std::vector<std::string> requests() const;

    int slot = 1;
    std::string statusText = "STATUS00";

    // A reply frame for an answer text, with its checksum.
    static std::string replyFrame(const std::string& text);

protected:
    std::string onLine(const std::string& line, const termios& settings) override;

private:
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::map<std::string, std::vector<std::string>> m_scripted;
};

#endif // KDSTATICWHEELSIM_H
