#ifndef KCPROXYZSTAGE_H
#define KCPROXYZSTAGE_H

#include "system/proxy/KcProxy.h"

#include <QSharedPointer>
#include <QWeakPointer>

class KcZStage;

// The proxy of a focus stage: absolute and relative moves quantised to the stage's
// resolution, the position as the operation "Position" with a range, and motion-status
// polling, used directly by the microscope, the achromatic filter and the focus acquisition.
//
// The proxy keeps two numbers: the position, where it knows the stage to be (changed only
// by whole resolution steps), and the requested position, which follows every request
// exactly, so that the remainder of one move is carried into the next.
//
// Results: 0; -1 a move or status query the stage refused, a move that cannot be made (no
// resolution yet, a distance that is no finite number, a target outside the position range)
// or a stage that did not stop in time; -3 the stage is gone ("Error: Missing z-stage
// resource"); -101 an unknown name. "Position" and its range are read from the proxy's own
// numbers, without asking the stage, so they still answer once the stage is gone.
class KcProxyZStage : public KcProxy
{
    Q_OBJECT
public:
    // Longest wait for the stage to stop, and the pause between two status questions.
    static constexpr int waitLimitMs = 60000;
    static constexpr int pollPauseMs = 10;
    // The position range the operation offers.
    static constexpr double positionMinimum = -2147483648.0;
    static constexpr double positionMaximum = 2147483647.0;

    KcProxyZStage(const KcComponentId& id, const QSharedPointer<KcZStage>& stage);
    ~KcProxyZStage() override;

    int init() override;
    void release() override;
    // The standard menu, with the setup operation "Move" (a relative move) added.
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;
    int isAvailable(const QString& operation, bool& available) override;
    int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals) override;

    // Relative move by whole resolution steps; emits sigStateChanged("Position", position)
    // with the position the stage was sent to.
    int moveBy(double distance);
    // Absolute move: afterwards the requested position equals the given one.
    int setFocusPosition(double position);
    // The requested position.
    double focusPosition() const { return m_requested; }
    int isMotionDone(bool& done);
    // Polls isMotionDone, pausing between polls, until the stage has stopped (0), a query
    // fails (its result) or the time limit passes (-1).
    int waitMotionDone();

    // Decimals of a position for a resolution: -floor(log10(resolution)) when positive, else 0.
    static int decimalsForResolution(double resolution);

private:
    QSharedPointer<KcZStage> lockStage() const;

    QWeakPointer<KcZStage> m_stage;
    double m_position = 0.0;
    double m_requested = 0.0;
    double m_resolution = 0.0;
};

#endif // KCPROXYZSTAGE_H
