/*
 * Simulates a motor controller that is driven by text requests and by pulses on a trigger line.
 * onWrite cuts the bytes into CR-ended requests and answer() parses each one, lets a scripted
 * reply take precedence, and otherwise reads or changes the motors and tables. Position changes go
 * to the move listener through moved(). onWrite and trigger() hold the same mutex throughout, so
 * answer() and moved() rely on their caller's lock and must not take it again.
 */
#include "KdLightbaySim.h"

#include <cstdio>
#include <sstream>

// A negative count gives no motors, while motorCountReply keeps the number as passed, so the
// reported count and the real one can differ.
KdLightbaySim::KdLightbaySim(int motorCount)
    : motorCountReply(motorCount), motors(static_cast<std::size_t>(motorCount > 0 ? motorCount : 0))
{
}

void KdLightbaySim::script(const std::string& word, const std::string& replyLine, int times)
{
    for (int i = 0; i < times; ++i)
        m_scripted[word].push_back(replyLine);
}

void KdLightbaySim::setMoveListener(MoveListener listener)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    m_listener = std::move(listener);
}

void KdLightbaySim::moved(std::size_t motor, int from, int to)
{
    if (m_listener)
        m_listener(int(motor), from, to);
}

void KdLightbaySim::trigger()
{
    std::lock_guard<std::mutex> lock(m_mutex);
    for (std::size_t i = 0; i < motors.size(); ++i) {
        Motor& m = motors[i];
        // A motor with its trigger on but an empty queue stays where it is, and the listener is
        // not told.
        if (m.trigger == 0 || m.points.empty())
            continue;
        const int from = m.position;
        // Target and trajectory follow the position, so later "mpos" and "mtraj" reads agree on
        // the point reached.
        m.position = m.target = m.trajectory = m.points.front();
        m.points.pop_front();
        moved(i, from, m.position);
    }
}

std::string KdLightbaySim::onWrite(const std::string& bytes, const KdFtdiSimLine&)
{
    std::lock_guard<std::mutex> lock(m_mutex);
    std::string out;
    m_pending += bytes;
    std::size_t end;
    while ((end = m_pending.find('\r')) != std::string::npos) {
        const std::string request = m_pending.substr(0, end);
        m_pending.erase(0, end + 1);
        m_requests.push_back(request);
        out += answer(request);
    }
    return out;
}

std::string KdLightbaySim::answer(const std::string& request)
{
    if (request.size() < 2 || request[0] != ':' || (request[1] != 'r' && request[1] != 'w'))
        return ":!\r";
    const bool read = request[1] == 'r';
    std::istringstream in(request.substr(2));
    std::string word;
    in >> word;
    std::vector<long long> args;
    long long v;
    // Reading stops at the first text that is not a number; the arguments before it are kept.
    while (in >> v)
        args.push_back(v);

    // Scripts are looked up by command word, whatever the arguments and whether it is a read or a
    // write. This comes before the unit's own handling, so a scripted "mpos" write leaves the
    // motor's target and position alone.
    auto scripted = m_scripted.find(word);
    if (scripted != m_scripted.end() && !scripted->second.empty()) {
        const std::string line = scripted->second.front();
        scripted->second.pop_front();
        return line == "<silent>" ? std::string() : line + "\r";
    }

    const std::string ok = ":=";
    const std::string refused = ":!\r";
    // Picks the motor from the first argument, not from the parameter i. It gives null for a
    // missing, negative or too large index, and each motor command below must turn that into a
    // refusal.
    auto motor = [&](std::size_t i) -> Motor* {
        if (args.empty() || args[0] < 0 || static_cast<std::size_t>(args[0]) >= motors.size())
            return nullptr;
        (void)i;
        return &motors[static_cast<std::size_t>(args[0])];
    };
    auto reply = [&](const std::string& payload) { return ok + payload + "\r"; };

    if (word == "mnum")
        return reply(std::to_string(motorCountReply));
    if (word == "tscale")
        return reply(std::to_string(timeScale));
    if (word == "sern")
        return reply(serialNumber);
    Motor* m = motor(0);
    if (word == "mscale")
        return m ? reply(std::to_string(m->numerator) + " " + std::to_string(m->denominator)) : refused;
    if (word == "mstate") {
        if (!m)
            return refused;
        // Each state read counts a pending move down, and the read that reaches 0 already reports
        // arrival. With movePolls at 2 and flags 0x0f before the move, the two reads give "7" and
        // "f".
        if (m->pollsLeft > 0 && --m->pollsLeft == 0) {
            m->position = m->trajectory = m->target;
            m->flags |= 0x08;
            // The position is already overwritten here, so both step arguments are equal, which
            // marks a jump for the listener.
            moved(std::size_t(args[0]), m->position, m->position);
        }
        char hex[16];
        std::snprintf(hex, sizeof hex, "%x", m->flags);
        return reply(hex);
    }
    if (word == "mbren") {
        if (!m || args.size() < 2)
            return refused;
        m->flags = args[1] ? (m->flags | 0x01) : (m->flags & ~0x01);
        return reply("");
    }
    if (word == "mphase") {
        // The flags enforce an order: "mbren" sets 0x01, "mphase" needs it and sets 0x02, and
        // "mhome" needs both before it sets 0x0C and zeroes the motor.
        if (!m || !(m->flags & 0x01))
            return refused;
        m->flags |= 0x02;
        return reply("");
    }
    if (word == "mhome") {
        if (!m || (m->flags & 0x03) != 0x03)
            return refused;
        m->flags |= 0x0C;
        m->position = m->target = m->trajectory = 0;
        moved(std::size_t(args[0]), 0, 0);
        return reply("");
    }
    if (word == "mclr") {
        if (!m)
            return refused;
        m->points.clear();
        return reply("");
    }
    if (word == "mtraj") {
        if (!m)
            return refused;
        // A read gives the trajectory position, while a write only queues a point; the motor goes
        // there on a later trigger().
        if (read)
            return reply(std::to_string(m->trajectory));
        if (args.size() < 2)
            return refused;
        m->points.push_back(static_cast<int>(args[1]));
        return reply("");
    }
    if (word == "mpos" || word == "mtrig") {
        if (!m)
            return refused;
        // A write to "mpos" sets the target, but a read gives the current position, so the two
        // differ while a move is still counting down.
        int& field = word == "mpos" ? m->target : m->trigger;
        if (read)
            return reply(std::to_string(word == "mpos" ? m->position : field));
        if (args.size() < 2)
            return refused;
        field = static_cast<int>(args[1]);
        if (word == "mpos") {
            // With polls to wait, the arrived flag is cleared and the position stays old until
            // "mstate" finishes the move. Otherwise the motor jumps at once and the listener is
            // told here.
            if (movePolls > 0) {
                m->flags &= ~0x08;
                m->pollsLeft = movePolls;
            } else {
                m->position = m->trajectory = m->target;
                moved(std::size_t(args[0]), m->position, m->position);
            }
        }
        return reply("");
    }
    if (word == "mstack") {
        if (!m || args.size() < 2)
            return refused;
        m->stack = static_cast<int>(args[1]);
        return reply("");
    }
    if (word == "gpio" || word == "pcnt") {
        if (args.empty())
            return refused;
        std::map<int, int>& table = word == "gpio" ? gpio : pulseCount;
        const int key = static_cast<int>(args[0]);
        // Reading a key that was not set inserts it with 0, so it answers 0 and not a refusal.
        if (read)
            return reply(std::to_string(table[key]));
        if (args.size() < 2)
            return refused;
        table[key] = static_cast<int>(args[1]);
        return reply("");
    }
    if (word == "pcntr") {
        if (args.empty())
            return refused;
        const auto& r = pulseRange[static_cast<int>(args[0])];
        return reply(std::to_string(r.first) + " " + std::to_string(r.second));
    }
    return ":?\r";
}
