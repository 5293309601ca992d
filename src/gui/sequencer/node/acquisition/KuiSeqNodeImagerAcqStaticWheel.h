#ifndef KUISEQNODEIMAGERACQSTATICWHEEL_H
#define KUISEQNODEIMAGERACQSTATICWHEEL_H

#include "gui/sequencer/node/KuiSeqNode.h"
#include "KuiSeqRemainingTime.h"

#include <QSharedPointer>
#include <QStringList>

#include <memory>

class KcImagerStaticFilterAcq;
class KcProxyImager;
class QTimer;

// A cube of one plane per static filter of an imager's filter combination, for the run of
// filters from a first to a last one chosen by name (either direction), as a sequence step.
// The description shows the time the run still needs.
class KuiSeqNodeImagerAcqStaticWheel : public KuiSeqNode
{
    Q_OBJECT
public:
    KuiSeqNodeImagerAcqStaticWheel(IKuiSequencer* sequencer, const QString& componentName);
    ~KuiSeqNodeImagerAcqStaticWheel() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    // The names from the first to the last inclusive, in wheel order or backwards; empty when
    // either is not in the list.
    static QStringList filterRun(const QStringList& wheel, const QString& first, const QString& last);
    // The static filters of an imager whose filter is a filter combination (else none).
    static QStringList staticFilters(const QSharedPointer<KcProxyImager>& imager);

    QString remainingTimeText() const { return m_remaining.text(); }
    KcImagerStaticFilterAcq* acquisition() const { return m_acquisition.get(); }

    // Refresh period of the description while running, in milliseconds.
    static constexpr int kRefreshMs = 10;

public slots:
    void slotExecute(bool fromJump = false) override;
    void slotProgressChanged(double progress) override;
    void slotExecFinished(t_ExecState state, QString message) override;
    void slotUpdateRemainingTime();

signals:
    void sigStart();
    void sigNewCube(KcCubeCPtr cube);

protected:
    KuiSeqNodeImagerAcqStaticWheel(const KuiSeqNodeImagerAcqStaticWheel& other);

private:
    void setUp();

    std::unique_ptr<KcImagerStaticFilterAcq> m_acquisition;
    KuiSeqRemainingTime m_remaining;
    QTimer* m_refresh = nullptr;
};

#endif // KUISEQNODEIMAGERACQSTATICWHEEL_H
