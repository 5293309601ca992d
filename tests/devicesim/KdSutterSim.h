#ifndef KDSUTTERSIM_H
#define KDSUTTERSIM_H

#include "KdFtdiFakeBackend.h"

#include <string>

// A Sutter shutter controller behind an FTDI chip: command bytes in, "OK" after each
// command (the status line, CR-ended, before it); silent at any baud rate but its own
// (a rate of 0 answers at every rate).
class KdSutterSim : public KdFtdiSimDevice
{
public:
    explicit KdSutterSim(unsigned long baud = 115200) : m_baud(baud) {}
    std::string onWrite(const std::string& bytes, const KdFtdiSimLine& line) override;

    std::string status = "SA-IQ SB-IQ 2.0";
    bool open[2] = {false, false};
    int mode[2] = {0, 0};
    int level[2] = {0, 0};
    // Makes the next command silent (no answer at all).
    bool silentOnce = false;

private:
    unsigned long m_baud;
};

#endif // KDSUTTERSIM_H
