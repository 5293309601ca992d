#include "KcFilterWheel.h"

KcFilterWheel::~KcFilterWheel() = default;

int KcFilterWheel::setPosition(const int&)
{
    return -1;
}
