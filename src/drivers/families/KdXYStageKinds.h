#ifndef KDXYSTAGEKINDS_H
#define KDXYSTAGEKINDS_H

#include "KdASIStageLink.h"
#include "KdXYStage.h"

// XY and XYZ stages on an ASI MS2000 controller.
class KdXYStageASIMS2000 : public KdXYStage
{
public:
    int close() override { return m_link.close(); }
    int open() override { return m_link.open(); }
    int moveX(double value) override { return m_link.move('X', value); }
    int getXStatus(bool* moving) override { return m_link.status('X', moving); }
    int moveY(double value) override { return m_link.move('Y', value); }
    int getYStatus(bool* moving) override { return m_link.status('Y', moving); }

private:
    KdASIStageLink m_link;
};

class KdXYZStageASIMS2000 : public KdXYZStage
{
public:
    int close() override { return m_link.close(); }
    int open() override { return m_link.open(); }
    int moveX(double value) override { return m_link.move('X', value); }
    int getXStatus(bool* moving) override { return m_link.status('X', moving); }
    int moveY(double value) override { return m_link.move('Y', value); }
    int getYStatus(bool* moving) override { return m_link.status('Y', moving); }
    int moveZ(double value) override { return m_link.move('Z', value); }
    int getZStatus(bool* moving) override { return m_link.status('Z', moving); }

private:
    KdASIStageLink m_link;
};

// Simulated stages: each move takes a time proportional to its value (4000 units a second).
class KdXYStageASIVirtual : public KdXYStage
{
public:
    int close() override { return 0; }
    int open() override { return 0; }
    int moveX(double value) override { return m_x.move(value); }
    int getXStatus(bool* moving) override { return m_x.status(moving); }
    int moveY(double value) override { return m_y.move(value); }
    int getYStatus(bool* moving) override { return m_y.status(moving); }

private:
    KdASIVirtualAxis m_x;
    KdASIVirtualAxis m_y;
};

class KdXYZStageASIVirtual : public KdXYZStage
{
public:
    int close() override { return 0; }
    int open() override { return 0; }
    int moveX(double value) override { return m_x.move(value); }
    int getXStatus(bool* moving) override { return m_x.status(moving); }
    int moveY(double value) override { return m_y.move(value); }
    int getYStatus(bool* moving) override { return m_y.status(moving); }
    int moveZ(double value) override { return m_z.move(value); }
    int getZStatus(bool* moving) override { return m_z.status(moving); }

private:
    KdASIVirtualAxis m_x;
    KdASIVirtualAxis m_y;
    KdASIVirtualAxis m_z;
};

#endif // KDXYSTAGEKINDS_H
