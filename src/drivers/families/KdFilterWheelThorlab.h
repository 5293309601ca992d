#ifndef KDFILTERWHEELTHORLAB_H
#define KDFILTERWHEELTHORLAB_H

#include "KdFilterWheel.h"

#include <memory>

class KcFtdiPort;

// A Thorlabs FW102C (6 slots) or FW212C (12 slots) wheel on an FTDI USB device found
// by serial number. Lines "word=value" or "word?" ended by CR; the wheel echoes the
// line, answers a question on its own line, then prompts with "> ".
class KdFilterWheelThorlab : public KdFilterWheel
{
public:
    static constexpr int maxPosition = 12;

    explicit KdFilterWheelThorlab(const std::string& serial);
    ~KdFilterWheelThorlab() override;

    int initialize() override;
    int open() override;
    int close() override;
    int getName(std::string& name) override;
    int getVersion(std::string& version) override;
    int getSerialNumber(std::string& serial) override;
    int getTriggerModes(std::list<std::string>& modes) override;
    int getTriggerMode(std::string& mode) override;
    int setTriggerMode(const std::string& mode) override;
    int getPositionCount(int& count) override;
    int getPosition(int& position) override;
    // -1, nothing sent, for a slot outside 1 to 12.
    int setPosition(const int& position) override;

private:
    int setting(const std::string& word, int value);
    int question(const std::string& word, std::string& answer);
    int questionInt(const std::string& word, int& value);
    int exchangeLine(const std::string& line);
    void readPrompt();

    std::unique_ptr<KcFtdiPort> m_port;
    std::string m_serial;
};

#endif // KDFILTERWHEELTHORLAB_H
