#ifndef KDPOWERMETERKINDS_H
#define KDPOWERMETERKINDS_H

#include "KdPowerMeter.h"

#include <cstdint>
#include <memory>

class KcSerialPort;
class KdPowerMeterPluginObject;

// A Gentec Maestro on a serial port: commands "*<word>" without terminator, replies
// ended by CR LF. Every failure is -2.
class KdPowerMeterGentec : public KdPowerMeter
{
public:
    // Longest status the meter may send before its end line.
    static constexpr int maxStatusLines = 1024;

    KdPowerMeterGentec();
    ~KdPowerMeterGentec() override;

    int close() override;
    int open() override;
    int getSensorInfo(std::string* model, std::string* serial) override;
    int getReadingTime(int* value) override;
    // Stored in ms (seconds x 1000 + 0.5, truncated); -2 outside 0 to 3600 s.
    int setReadingTime(double seconds) override;
    int getPower(double* power) override;
    // "*PWC" and the wavelength in whole nm, five digits at least; -2 outside 0 to 99999 nm.
    int setWavelength(double nm) override;
    // "*GWL", answered "PWC: <nm>"; -2 for an answer without that prefix.
    int getWavelength(double* nm) override;

private:
    int send(const std::string& word);
    int query(const std::string& word, std::string* reply);
    int readStatus();

    std::unique_ptr<KcSerialPort> m_port;
    std::string m_model;
    std::string m_serial;
    int m_readingMs = 0;
};

// Forwards every operation to the meter object of the power-meter plug-in, which it owns.
class KdPowerMeterThorlabs : public KdPowerMeter
{
public:
    KdPowerMeterThorlabs(KdPowerMeterPluginObject* meter, const std::string& serialNumber);
    ~KdPowerMeterThorlabs() override;

    int close() override;
    int open() override;
    int getSensorInfo(std::string* model, std::string* serial) override;
    int getReadingTime(int* value) override;
    // Averaging count (seconds x 1000 - 11.2) x 3, at least 3; -1 for a time that
    // gives no count.
    int setReadingTime(double seconds) override;
    int getPower(double* power) override;
    int setWavelength(double nm) override;
    int getWavelength(double* nm) override;

private:
    std::unique_ptr<KdPowerMeterPluginObject> m_meter;
    std::string m_serial;
};

// A simulated meter: each reading is the mean of normal draws (mean 100, deviation
// 10), one per whole second of reading time and at least one.
class KdPowerMeterVirtual : public KdPowerMeter
{
public:
    int close() override { return 0; }
    int open() override { return 0; }
    int getSensorInfo(std::string* model, std::string* serial) override;
    int getReadingTime(int* value) override;
    // The sample count becomes the seconds truncated toward zero.
    int setReadingTime(double seconds) override;
    int getPower(double* power) override;
    int setWavelength(double nm) override;
    int getWavelength(double* nm) override;

    // Restarts the draws from a seed (the generator starts as if seeded with 1).
    void seed(std::uint32_t value) { m_state = value; }
    // The next number from 0 to 32767.
    int nextRandom();
    // One normal draw by the polar method.
    double draw(double mean, double deviation);

private:
    double m_wavelength = 650.0;
    int m_samples = 0;
    std::uint32_t m_state = 1;
};

#endif // KDPOWERMETERKINDS_H
