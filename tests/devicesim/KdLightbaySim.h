#ifndef KDLIGHTBAYSIM_H
#define KDLIGHTBAYSIM_H

#include "KdFtdiFakeBackend.h"

#include <deque>
#include <map>
#include <string>
#include <vector>

// A Lightbay controller unit: framed text requests ":r..."/":w..." ended by CR,
// replies ":=payload" or ":!" ended by CR. Motors, general-purpose lines and pulse
// counters are plain state; a move arrives after a set number of state reads.
class KdLightbaySim : public KdFtdiSimDevice
{
public:
    struct Motor
    {
        int numerator = 1;
        int denominator = 100;
        int flags = 0x08; // arrived, not enabled, no phase, not homed
        int position = 0;
        int target = 0;
        int trajectory = 0;
        int trigger = 0;
        int stack = 0;
        int pollsLeft = 0;
    };

    explicit KdLightbaySim(int motorCount = 2);

    std::string onWrite(const std::string& bytes, const KdFtdiSimLine& line) override;

    // The next `times` requests whose command word is `word` get this reply line
    // (without CR) instead of the unit's own; the text "<silent>" sends nothing.
    void script(const std::string& word, const std::string& replyLine, int times = 1);
    void clearScripts() { m_scripted.clear(); }
    // Request lines received, without the CR.
    std::vector<std::string> requests() const { return m_requests; }
    void clearRequests() { m_requests.clear(); }

    int motorCountReply = 2;
    int timeScale = 250;
    std::string serialNumber = "LB0042";
    std::vector<Motor> motors;
    std::map<int, int> gpio;
    std::map<int, int> pulseCount;
    std::map<int, std::pair<int, int>> pulseRange;
    // State reads a move needs before it reports arrival.
    int movePolls = 0;

private:
    std::string answer(const std::string& request);

    std::string m_pending;
    std::vector<std::string> m_requests;
    std::map<std::string, std::deque<std::string>> m_scripted;
};

#endif // KDLIGHTBAYSIM_H
