/*
 * Stands in for a filter wheel with no hardware behind it: the identity and trigger answers are
 * constants, and the one piece of state is the slot number, which setPosition stores after a range
 * check and getPosition reads back.
 */
#include "KdFilterWheelVirtual.h"

int KdFilterWheelVirtual::getName(std::string& name) { name = "VIRTUAL"; return 0; }
int KdFilterWheelVirtual::getVersion(std::string& version) { version = "VIRTUAL"; return 0; }
int KdFilterWheelVirtual::getSerialNumber(std::string& serial) { serial = "VIRTUAL"; return 0; }

int KdFilterWheelVirtual::getTriggerModes(std::list<std::string>& modes)
{
    // Appended to the caller's list, so entries already there stay.
    modes.push_back("None");
    return 0;
}

int KdFilterWheelVirtual::getTriggerMode(std::string& mode)
{
    mode = "None";
    return 0;
}

int KdFilterWheelVirtual::setTriggerMode(const std::string& mode)
{
    return mode == "None" ? 0 : -1;
}

int KdFilterWheelVirtual::getPositionCount(int& count)
{
    count = 6;
    return 0;
}

int KdFilterWheelVirtual::getPosition(int& position)
{
    position = m_position;
    return 0;
}

int KdFilterWheelVirtual::setPosition(const int& position)
{
    // Slots are numbered from 1: there is no slot 0 or below to turn to.
    if (position < 1 || position > 6)
        return -1;
    m_position = position;
    return 0;
}
