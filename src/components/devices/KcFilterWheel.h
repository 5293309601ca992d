#ifndef KCFILTERWHEEL_H
#define KCFILTERWHEEL_H

#include <QSharedPointer>

class KdFilterWheel;

// A motorised filter wheel as the illumination selector uses it, over its driver.
// A wheel without a driver refuses every call.
class KcFilterWheel
{
public:
    KcFilterWheel() = default;
    explicit KcFilterWheel(QSharedPointer<KdFilterWheel> driver);
    virtual ~KcFilterWheel();

    // The driver's initialize: 0, or -1.
    int init();
    // 0, or -1 when the wheel did not move there.
    virtual int setPosition(const int& position);

private:
    QSharedPointer<KdFilterWheel> m_driver;
};

#endif // KCFILTERWHEEL_H
