#ifndef KCPROXYACHROMATICFILTER_H
#define KCPROXYACHROMATICFILTER_H

#include "KcFocusCorrector.h"
#include "KcProxyFilterDefaultImpl.h"

#include <QSharedPointer>

#include <atomic>

class KcProxyZStage;

// A tunable filter (the master) that keeps the image in focus: whenever the master announces
// a change, the focus position for its grating and wavelength (or the broadband offset while
// filtering is off) is computed from the focus corrector, the Z stage is sent there and,
// once it has stopped, the position it reports is announced as "Focus State". Everything
// else is the master's.
//
// Own operations, offered in the list only at the developer run level but accepted at every
// level: "Achromaticity" (focus correction on or off) and "Focus State" (the stage position).
// Results: the master's; -1 a missing master or stage at init, a focus position that is no
// finite number, or a stage that refused; -101 a name neither the master nor this proxy knows.
class KcProxyAchromaticFilter : public KcProxyFilterDefaultImpl
{
    Q_OBJECT
public:
    KcProxyAchromaticFilter(const KcComponentId& id, QSharedPointer<IKcProxyFilter> master,
                            const KcFocusCorrector& corrector, QSharedPointer<KcProxyZStage> zStage);
    ~KcProxyAchromaticFilter() override;

    QSharedPointer<KcProxyZStage> zStage() const { return m_zStage; }
    KcFocusCorrector corrector() const { return m_corrector; }
    bool isAchromatic() const { return m_achromaticity; }

    // Refocuses for the master's present state (nothing while achromaticity is off) and
    // announces the stage's position as "Focus State". Always 0: without a position for the
    // state the stage stays where it is, and a stage that fails logs it itself.
    int applyFocus();

    // Relays the master, follows its state and the stage's position, and focuses once.
    int init() override;
    void menus(QList<QAction*>& actions) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;
    int isAvailable(const QString& operation, bool& available) override;
    int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals) override;
    // Done only when both the master's motor and the Z stage have stopped.
    int getMotorStatus(bool& done) override;

public slots:
    void slotFilterStateChanged();
    void slotZStageStateChanged(QString key, QVariant value);

private:
    // The focus position for the master's present state; -1 when there is none.
    int focusForState(double& focus);
    // Moves the stage to the position and waits for it: 0, or the first failure.
    int moveStage(double position);

    const KcFocusCorrector m_corrector;
    const QSharedPointer<KcProxyZStage> m_zStage;
    std::atomic<bool> m_achromaticity{true};
};

#endif // KCPROXYACHROMATICFILTER_H
