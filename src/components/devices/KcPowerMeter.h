#ifndef KCPOWERMETER_H
#define KCPOWERMETER_H

#include <QString>

#include <memory>

class KdPowerMeter;

// A power-meter driver as the proxies use it; every result is 0 or -1.
class KcPowerMeter
{
public:
    // Takes ownership of the driver.
    explicit KcPowerMeter(KdPowerMeter* driver);
    // Closes the driver and deletes it.
    ~KcPowerMeter();
    KcPowerMeter(const KcPowerMeter&) = delete;
    KcPowerMeter& operator=(const KcPowerMeter&) = delete;

    int open();
    // Fills model and serial from the driver whatever its result.
    int getSensorInfo(QString& model, QString& serial);
    int setReadingTime(double seconds);
    // Sets the wavelength, then reads the power.
    int readPower(double wavelength, double* power);
    int getReadingTime(int* value);

private:
    std::unique_ptr<KdPowerMeter> m_driver;
};

#endif // KCPOWERMETER_H
