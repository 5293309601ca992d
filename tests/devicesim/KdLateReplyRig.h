#ifndef KDLATEREPLYRIG_H
#define KDLATEREPLYRIG_H

#include "KdPtySim.h"

#include <functional>
#include <locale>
#include <memory>
#include <sstream>
#include <string>

// One request-and-reply protocol on its simulated instrument, for the tests of replies
// that come after their time-out: whatever waits on the line before a request must
// never pass for the answer to it.
class KdLateReplyRig
{
public:
    virtual ~KdLateReplyRig() = default;
    virtual int open() = 0;
    // A reply the instrument sends unasked (the late answer to an earlier request)
    // reaches the program's end of the line; false when it did not get there.
    virtual bool deliver(const std::string& bytes) = 0;
    // One request whose answer tells its own reply from the late one; the answer as text.
    virtual int ask(std::string* answer) = 0;
};

// A row of the late-reply tables: the late reply must be a whole, well-formed answer
// that ask would take for its own if it read it.
struct KdLateReplyCase
{
    const char* protocol;
    std::string late;
    std::string expected;
    std::function<std::unique_ptr<KdLateReplyRig>()> make;
};

// A protocol object that finds its instrument on a pseudo-terminal at COM1 of a port
// folder of its own. The protocol goes first when the rig is destroyed, while the
// instrument still answers its closing requests.
template <class Protocol, class Sim>
class KdSerialLateReplyRig : public KdLateReplyRig
{
public:
    using Open = std::function<int(Protocol&)>;
    using Ask = std::function<int(Protocol&, std::string*)>;

    KdSerialLateReplyRig(std::shared_ptr<Sim> sim, std::unique_ptr<Protocol> protocol, Open open, Ask ask)
        : m_sim(std::move(sim)), m_pty(m_folder.path(), 1, m_sim), m_protocol(std::move(protocol)),
          m_open(std::move(open)), m_ask(std::move(ask))
    {
    }
    ~KdSerialLateReplyRig() override { m_protocol.reset(); }

    int open() override { return m_pty.ok() ? m_open(*m_protocol) : -100; }
    bool deliver(const std::string& bytes) override { return m_pty.deliver(bytes); }
    int ask(std::string* answer) override { return m_ask(*m_protocol, answer); }

private:
    KdPortFolder m_folder;
    std::shared_ptr<Sim> m_sim;
    KdPtyPort m_pty;
    std::unique_ptr<Protocol> m_protocol;
    Open m_open;
    Ask m_ask;
};

template <class Protocol, class Sim>
std::unique_ptr<KdLateReplyRig> kdSerialLateReplyRig(std::shared_ptr<Sim> sim, std::unique_ptr<Protocol> protocol,
                                                     typename KdSerialLateReplyRig<Protocol, Sim>::Open open,
                                                     typename KdSerialLateReplyRig<Protocol, Sim>::Ask ask)
{
    return std::unique_ptr<KdLateReplyRig>(
        new KdSerialLateReplyRig<Protocol, Sim>(std::move(sim), std::move(protocol), std::move(open), std::move(ask)));
}

// A value as the tables write their expected answers (shortest default form).
template <class T>
std::string kdAnswerText(const T& value)
{
    std::ostringstream out;
    out.imbue(std::locale::classic());
    out << value;
    return out.str();
}

// Runs one row: opens, asks once, lets the late reply arrive, asks again. Empty when
// both answers were the protocol's own; otherwise what went wrong.
inline std::string kdLateReplyFault(const KdLateReplyCase& row)
{
    const std::unique_ptr<KdLateReplyRig> rig = row.make();
    const int opened = rig->open();
    if (opened != 0)
        return "open gave " + std::to_string(opened);
    for (int round = 0; round < 2; ++round) {
        if (round == 1 && !rig->deliver(row.late))
            return "the late reply did not reach the line";
        std::string answer;
        const int result = rig->ask(&answer);
        if (result != 0 || answer != row.expected)
            return std::string(round == 0 ? "before" : "after") + " the late reply: result "
                + std::to_string(result) + ", answer \"" + answer + "\"";
    }
    return std::string();
}

#endif // KDLATEREPLYRIG_H
