#ifndef KDSPECTROGRAPHPRINCETONSP2300I_H
#define KDSPECTROGRAPHPRINCETONSP2300I_H

#include "KdSpectrographPrinceton.h"

#include <memory>

class KcSerialPort;

// An SP-2300i on a serial port found by its serial number. Commands are text lines
// ended by CR, arguments before the word ("546.100000 GOTO"); each answer is one line
// ended by LF that holds "ok" when the device did it.
class KdSpectrographPrincetonSP2300i : public KdSpectrographPrinceton
{
public:
    explicit KdSpectrographPrincetonSP2300i(const std::string& serialNumber);
    ~KdSpectrographPrincetonSP2300i() override;

    // 0, or -1 when the port did not close.
    int close() override;
    int open() override;
    int getGratings(std::vector<std::string>* names) override;
    int getGrating(std::string* name) override;
    int setGrating(const std::string& name) override;
    int getExitMirror(int* mirror) override;
    int setExitMirror(int mirror) override;
    int getWavelength(double* nm) override;
    int setWavelength(double nm) override;
    int getModel(std::string* model) override;
    int getSerialNumber(std::string* serial) override;
    int setGratingAdjust(const std::string& grating, int value) override;
    int setGratingOffset(const std::string& grating, int value) override;

    // Read time-outs of the exchanges that move the instrument, in ms.
    static constexpr unsigned defaultTimeoutMs = 1000;
    static constexpr unsigned wavelengthTimeoutMs = 10000;
    static constexpr unsigned gratingTimeoutMs = 30000;
    static constexpr unsigned mirrorTimeoutMs = 5000;
    // Longest grating list the device may send before its "ok" line: a few turrets of
    // three gratings and some blank or heading lines fit many times over.
    static constexpr int maxGratingListLines = 64;

private:
    int command(const std::string& text);
    int commandWithin(const std::string& text, unsigned readTimeoutMs);
    int query(const std::string& word, std::string* reply);
    int readLine(std::string& line);
    int readGratings();

    std::string m_serial;
    std::vector<std::string> m_gratings;
    std::unique_ptr<KcSerialPort> m_port;
};

#endif // KDSPECTROGRAPHPRINCETONSP2300I_H
