#ifndef KDPRIORSIM_H
#define KDPRIORSIM_H

#include "KdPtySim.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// A Prior focus controller: CR-ended lines, CR-ended replies, answering only at its
// own baud rate. A move keeps "$" at 4 for a set number of status queries.
class KdPriorSim : public KdSerialLineSim
{
public:
    KdPriorSim(std::string serial, unsigned baud);

    // The next `times` lines starting with this command word are answered with the line.
    void script(const std::string& word, const std::string& reply, int times = 1);
    std::vector<std::string> requests() const;
    void clearRequests();

    std::string resolution = "0.1";
    int position = 0;
    // Status queries that report motion after a "V" move; -1 moves for ever.
    int movePolls = 0;

protected:
    std::string onLine(const std::string& line, const termios& settings) override;
    bool answers(const termios& line) override { return kdBaudOf(line) == m_baud; }

private:
    std::string m_serial;
    unsigned m_baud;
    int m_pollsLeft = 0;
    mutable std::mutex m_mutex;
    std::vector<std::string> m_requests;
    std::map<std::string, std::vector<std::string>> m_scripted;
};

#endif // KDPRIORSIM_H
