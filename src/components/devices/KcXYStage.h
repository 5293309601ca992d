#ifndef KCXYSTAGE_H
#define KCXYSTAGE_H

#include <QSharedPointer>

#include <functional>

class KdXYStage;
class KdXYZStage;

// Moves of one stage axis, optionally waiting until it has stopped. Results: 0;
// -2 the controller refused the move; -3 the axis was still moving when the wait's
// limit ran out; -1 any other failure.
namespace KcStageMove {
// Longest wait for an axis to stop, and the pause between two status questions.
constexpr int waitLimitMs = 120000;
constexpr int pollPauseMs = 10;
constexpr int waitTimedOut = -3;
int run(const std::function<int(double)>& move, const std::function<int(bool*)>& status, double value, bool wait);
}

class KcXYStage
{
public:
    // Takes ownership of the driver.
    explicit KcXYStage(KdXYStage* driver);
    ~KcXYStage();
    int moveX(double value, bool wait);
    int moveY(double value, bool wait);

private:
    QSharedPointer<KdXYStage> m_driver;
};

class KcXYZStage
{
public:
    explicit KcXYZStage(KdXYZStage* driver);
    ~KcXYZStage();
    int moveX(double value, bool wait);
    int moveY(double value, bool wait);
    int moveZ(double value, bool wait);

private:
    QSharedPointer<KdXYZStage> m_driver;
};

#endif // KCXYSTAGE_H
