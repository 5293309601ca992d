/*
 * Defines the serial and the simulated stages. The X and Y methods are written once, in templates
 * that derive from whichever interface they are given, because the XY and XYZ interfaces share no
 * base class. The XYZ classes then add only Z.
 */
#ifndef KDXYSTAGEKINDS_H
#define KDXYSTAGEKINDS_H

#include "KdASIStageLink.h"
#include "KdXYStage.h"

// The X and Y axes of an ASI MS2000 controller, for either stage interface.
template <typename Interface>
class KdASIMS2000XYAxes : public Interface
{
public:
    // One link carries all the axes, so opening or closing it does so for the whole stage; the
    // axis letter tells moves and status requests apart.
    int close() override { return m_link.close(); }
    int open() override { return m_link.open(); }
    int moveX(double value) override { return m_link.move('X', value); }
    int getXStatus(bool* moving) override { return m_link.status('X', moving); }
    int moveY(double value) override { return m_link.move('Y', value); }
    int getYStatus(bool* moving) override { return m_link.status('Y', moving); }

protected:
    // Protected, not private, so that the XYZ class can send its Z moves over the same link.
    KdASIStageLink m_link;
};

class KdXYStageASIMS2000 : public KdASIMS2000XYAxes<KdXYStage>
{
};

class KdXYZStageASIMS2000 : public KdASIMS2000XYAxes<KdXYZStage>
{
public:
    int moveZ(double value) override { return m_link.move('Z', value); }
    int getZStatus(bool* moving) override { return m_link.status('Z', moving); }
};

// Simulated X and Y axes: each move takes a time proportional to its value (4000
// units a second).
template <typename Interface>
class KdASIVirtualXYAxes : public Interface
{
public:
    int close() override { return 0; }
    int open() override { return 0; }
    int moveX(double value) override { return m_x.move(value); }
    int getXStatus(bool* moving) override { return m_x.status(moving); }
    int moveY(double value) override { return m_y.move(value); }
    int getYStatus(bool* moving) override { return m_y.status(moving); }

private:
    // Each simulated axis has its own object, so X can still be moving when Y has stopped.
    KdASIVirtualAxis m_x;
    KdASIVirtualAxis m_y;
};

class KdXYStageASIVirtual : public KdASIVirtualXYAxes<KdXYStage>
{
};

class KdXYZStageASIVirtual : public KdASIVirtualXYAxes<KdXYZStage>
{
public:
    int moveZ(double value) override { return m_z.move(value); }
    int getZStatus(bool* moving) override { return m_z.status(moving); }

private:
    KdASIVirtualAxis m_z;
};

#endif // KDXYSTAGEKINDS_H
