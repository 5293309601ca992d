#ifndef KDGALVANOMETERQUARVO_H
#define KDGALVANOMETERQUARVO_H

#include "KdGalvanometer.h"

#include <memory>
#include <vector>

class KcFtdiPort;

// The maker's own controller on an FTDI USB device found by serial number. Requests
// ":r<word>" (query) or ":w<word>" (command) with integer arguments, ended by CR;
// replies ":" + status ("=" done, "!" refused) + answer, ended by CR. Physical
// values are counts scaled per axis by numerator / denominator.
class KdGalvanometerQuarvo : public KdGalvanometer
{
public:
    explicit KdGalvanometerQuarvo(const std::string& serial);
    ~KdGalvanometerQuarvo() override;

    void close() override;
    int open() override;
    int clear() override;
    int pushPositions(const double* values, int count) override;
    int getMode(int* mode) override;
    int setMode(int mode) override;
    int start() override;
    int stop() override;
    int getBufferSize(int* size) override;
    int getFirmwareVersion(std::string* version) override;
    int getSerialNumber(std::string* serial) override;
    int getPosition(int axis, double* position) override;
    int setPosition(int axis, double position) override;
    int getRange(int axis, double* minimum, double* maximum) override;
    int getIncrementCount(int axis, int* count) override;
    int setIncrementCount(int axis, int count) override;
    int getIncrementSize(int axis, double* size) override;
    int setIncrementSize(int axis, double size) override;
    int getTrigger(int* trigger) override;
    int setTrigger(int trigger) override;

    int axisCount() const { return m_axisCount; }

private:
    int exchange(bool query, const std::string& text, std::string* answer);
    int queryInts(const std::string& text, int* values, int count);
    int queryInt(const std::string& word, int* value);
    bool validAxis(int axis) const { return axis >= 0 && axis < m_axisCount; }
    bool toCounts(int axis, double value, int* counts) const;
    bool toPhysical(int axis, int counts, double* value) const;
    int readAxisTable();

    std::string m_serial;
    std::unique_ptr<KcFtdiPort> m_port;
    int m_axisCount = 0;
    std::vector<int> m_numerator;
    std::vector<int> m_denominator;
};

#endif // KDGALVANOMETERQUARVO_H
