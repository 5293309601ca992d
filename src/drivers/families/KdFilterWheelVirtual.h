/*
 * Declares a filter wheel held in memory; initialize, open and close do nothing and report
 * success, so the other calls work before, between and after them.
 */
#ifndef KDFILTERWHEELVIRTUAL_H
#define KDFILTERWHEELVIRTUAL_H

#include "KdFilterWheel.h"

// A simulated wheel of six positions.
class KdFilterWheelVirtual : public KdFilterWheel
{
public:
    int initialize() override { return 0; }
    int open() override { return 0; }
    int close() override { return 0; }
    int getName(std::string& name) override;
    int getVersion(std::string& version) override;
    int getSerialNumber(std::string& serial) override;
    int getTriggerModes(std::list<std::string>& modes) override;
    int getTriggerMode(std::string& mode) override;
    int setTriggerMode(const std::string& mode) override;
    int getPositionCount(int& count) override;
    int getPosition(int& position) override;
    // -1 for a position outside 1 to 6, which is kept.
    int setPosition(const int& position) override;

private:
    // Starts at the lowest slot setPosition takes, so getPosition gives a real slot before the
    // first move.
    int m_position = 1;
};

#endif // KDFILTERWHEELVIRTUAL_H
