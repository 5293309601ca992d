#ifndef KDFTDIFAMILYSIMS_H
#define KDFTDIFAMILYSIMS_H

#include "KdFtdiFakeBackend.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// An instrument behind an FTDI chip that takes CR-ended request lines. Each request is
// recorded; a scripted reply for a request (exact text) is used once instead of the
// instrument's own; the reply "<silent>" answers nothing.
class KdFtdiLineSim : public KdFtdiSimDevice
{
public:
    std::string onWrite(const std::string& bytes, const KdFtdiSimLine& line) override;
    void script(const std::string& request, const std::string& reply, int times = 1);
    std::vector<std::string> requests() const;
    void clearRequests();

protected:
    virtual std::string answer(const std::string& request) = 0;

private:
    mutable std::mutex m_mutex;
    std::string m_pending;
    std::vector<std::string> m_requests;
    std::map<std::string, std::vector<std::string>> m_scripted;
};

// An Ando analyser: settings answered "OK" CR LF; "SWEEP?" answers "1" for a number
// of polls after "SGL", then "0"; WDATA and LDATA list the trace after a count header.
class KdAndoSim : public KdFtdiLineSim
{
public:
    int sweepPolls = 0;
    std::vector<double> wavelengths = {700.0, 700.5, 701.0};
    std::vector<double> levels = {-40.0, -20.5, -41.0};

protected:
    std::string answer(const std::string& request) override;

private:
    int m_pollsLeft = 0;
};

// The maker's galvanometer controller: ":r<word> args" / ":w<word> args", answers
// ":=" + value. Axis scales and positions are kept per axis.
class KdQuarvoGalvoSim : public KdFtdiLineSim
{
public:
    int axes = 2;
    std::vector<int> numerator = {1, 1};
    std::vector<int> denominator = {1, 1};
    std::map<int, int> positions;

protected:
    std::string answer(const std::string& request) override;
};

// A Thorlabs wheel: echoes each line with CR, answers a question on its own CR line,
// then prompts "> ".
class KdThorlabsWheelSim : public KdFtdiLineSim
{
public:
    int positionCount = 6;
    int position = 1;
    int trigger = 0;

protected:
    std::string answer(const std::string& request) override;
};

#endif // KDFTDIFAMILYSIMS_H
