#ifndef KDSERIALFAMILYSIMS_H
#define KDSERIALFAMILYSIMS_H

#include "KdPtySim.h"

#include <map>
#include <mutex>
#include <string>
#include <vector>

// An SP-2300i: CR-ended commands, answers ending " ok" CR LF.
class KdSP2300iSim : public KdSerialScriptSim
{
public:
    explicit KdSP2300iSim(std::string serial) : KdSerialScriptSim('\r'), m_serial(std::move(serial)) {}
    std::vector<std::string> gratings = {"1 150 g/mm BLZ= 500NM", "2 600 g/mm BLZ= 750NM",
                                         "3 1200 g/mm BLZ= 500NM"};
    int grating = 1;
    int mirror = 0;
    std::string wavelength = "546.100";

protected:
    std::string answer(const std::string& request) override;

private:
    std::string m_serial;
};

// An ASI MS2000: CR-ended commands; "W" answers ":N-3 "; moves ":A "; "RB <axis>" the
// four bytes ":", status, CR, LF, with status 5 (moving) for a number of polls after a move.
class KdMS2000Sim : public KdSerialScriptSim
{
public:
    KdMS2000Sim() : KdSerialScriptSim('\r') {}
    int movePolls = 0;

protected:
    std::string answer(const std::string& request) override;

private:
    int m_pollsLeft = 0;
};

// A Gentec Maestro: "*" and a three-letter word, no terminator ("*PWC" takes five
// digits); replies end CR LF. The status lists the model and serial as words 26-45; a status
// set without its end line (":1...") leaves the meter with nothing more to say until the next
// request.
class KdGentecSim : public KdSerialSimDevice
{
public:
    std::string onBytes(const std::string& bytes, const termios& line) override;
    std::vector<std::string> requests() const;
    // The status lines, built from model and serial unless set.
    std::vector<std::string> statusLines() const;

    std::string model = "XLP12-3S-H2";
    std::string serial = "218876";
    std::string version = "Maestro Version 1.00.20";
    std::string power = "1.234e-3";
    std::string wavelengthReply;  // empty: "PWC: " and the stored wavelength
    std::vector<std::string> status; // empty: statusLines()
    int wavelength = 1064;

protected:
    bool answers(const termios& line) override;

private:
    mutable std::mutex m_mutex;
    std::string m_pending;
    std::vector<std::string> m_requests;
    bool m_statusUnended = false;
};

#endif // KDSERIALFAMILYSIMS_H
