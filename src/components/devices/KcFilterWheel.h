#ifndef KCFILTERWHEEL_H
#define KCFILTERWHEEL_H

// A motorised filter wheel as the illumination selector uses it. The driver-backed
// wheel derives from it; the base has no wheel behind it and refuses every move.
class KcFilterWheel
{
public:
    virtual ~KcFilterWheel();
    // 0, or -1 when the wheel did not move there.
    virtual int setPosition(const int& position);
};

#endif // KCFILTERWHEEL_H
