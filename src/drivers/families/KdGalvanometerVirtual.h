#ifndef KDGALVANOMETERVIRTUAL_H
#define KDGALVANOMETERVIRTUAL_H

#include "KdGalvanometer.h"

#include <vector>

// A simulated two-axis controller; its buffers keep every point pushed.
class KdGalvanometerVirtual : public KdGalvanometer
{
public:
    explicit KdGalvanometerVirtual(const std::string& serial);

    void close() override { m_axisCount = 0; }
    int open() override;
    int clear() override;
    int pushPositions(const double* values, int count) override;
    int getMode(int* mode) override;
    int setMode(int mode) override;
    int start() override;
    int stop() override { return 0; }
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

    // Points pushed to an axis so far.
    const std::vector<double>& buffer(int axis) const { return m_axes[axis].buffer; }

private:
    struct Axis
    {
        double position = 0.0;
        int incrementCount = 0;
        double incrementSize = 0.0;
        std::vector<double> buffer;
    };
    bool validAxis(int axis) const { return axis >= 0 && axis < m_axisCount; }

    std::string m_serial;
    int m_axisCount = 0;
    Axis m_axes[2];
    int m_trigger = -1;
    int m_mode = 0;
};

#endif // KDGALVANOMETERVIRTUAL_H
