#ifndef KDGALVANOMETERVIRTUAL_H
#define KDGALVANOMETERVIRTUAL_H

#include "KdGalvanometer.h"

#include <functional>
#include <mutex>
#include <vector>

// A simulated two-axis controller; its buffers keep every point pushed. Once started, each
// pulse on its trigger input (pulseTrigger, a camera's end of exposure) takes the mirrors to
// the next buffered point not yet reached; stop and clear end the run (clear from the first
// point again). Calls may come from different threads; the move listener is called with the
// controller's lock held and must not call back into it.
class KdGalvanometerVirtual : public KdGalvanometer
{
public:
    explicit KdGalvanometerVirtual(const std::string& serial);

    void setMoveListener(MoveListener listener) override;
    void pulseTrigger() override;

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

    // Points pushed to an axis so far.
    std::vector<double> buffer(int axis) const;

private:
    struct Axis
    {
        double position = 0.0;
        int incrementCount = 0;
        double incrementSize = 0.0;
        std::vector<double> buffer;
    };
    bool validAxis(int axis) const { return axis >= 0 && axis < m_axisCount; }
    void moved();

    mutable std::mutex m_mutex;
    MoveListener m_listener;
    bool m_running = false;
    std::size_t m_next = 0; // the buffered point the next pulse goes to

    std::string m_serial;
    int m_axisCount = 0;
    Axis m_axes[2];
    int m_trigger = -1;
    int m_mode = 0;
};

#endif // KDGALVANOMETERVIRTUAL_H
