#ifndef KDLIGHTBAYSIM_H
#define KDLIGHTBAYSIM_H

#include "KdFtdiFakeBackend.h"

#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

// A Lightbay controller unit: framed text requests ":r..."/":w..." ended by CR,
// replies ":=payload" or ":!" ended by CR. Motors, general-purpose lines and pulse
// counters are plain state; a move arrives after a set number of state reads.
// Trajectories: each point written ("mtraj" m steps micros) joins the motor's queue ("mclr"
// empties it); while the motor's trigger is on, each pulse on the trigger line (trigger())
// takes the motor to the next point during the exposure that follows. "mtraj" read gives the
// trajectory position: the last point reached, or where a move or homing left the motor.
// Requests and pulses may come from different threads.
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
        std::deque<int> points; // trajectory points not reached yet (steps)
    };
    // Told of every change of a motor's position: its motor, and the steps it leaves from and
    // arrives at (equal for a jump: a move, homing).
    using MoveListener = std::function<void(int motor, int fromSteps, int toSteps)>;

    explicit KdLightbaySim(int motorCount = 2);

    std::string onWrite(const std::string& bytes, const KdFtdiSimLine& line) override;
    // One pulse on the trigger line: every motor whose trigger is on sets off to its next
    // trajectory point.
    void trigger();
    // Called with the unit's lock held: the listener must not call back into the unit.
    void setMoveListener(MoveListener listener);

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
    void moved(std::size_t motor, int from, int to);

    std::mutex m_mutex;
    MoveListener m_listener;

    std::string m_pending;
    std::vector<std::string> m_requests;
    std::map<std::string, std::deque<std::string>> m_scripted;
};

#endif // KDLIGHTBAYSIM_H
