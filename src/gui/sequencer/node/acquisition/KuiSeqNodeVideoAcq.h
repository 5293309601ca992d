#ifndef KUISEQNODEVIDEOACQ_H
#define KUISEQNODEVIDEOACQ_H

#include "KuiSeqNodeCameraAcqBase.h"

// Records a video of a connected camera into a cube: a number of frames, or a number of
// seconds ("Duration", a video entry). The cube goes to the data manager under "CubeName".
// A record of less than one frame or second, or beyond the bounds below, is refused (state 4)
// before the camera is touched.
class KuiSeqNodeVideoAcq : public KuiSeqNodeCameraAcqBase
{
    Q_OBJECT
public:
    KuiSeqNodeVideoAcq(IKuiSequencer* sequencer, const QString& componentName = QString());

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    // The longest record: frames (after rounding) and seconds.
    static constexpr double maxFrames = 100000.0;
    static constexpr double maxSeconds = 86400.0;

public slots:
    void slotExecute(bool fromJump = false) override;

protected:
    KuiSeqNodeVideoAcq(const KuiSeqNodeVideoAcq& other) = default;
};

#endif // KUISEQNODEVIDEOACQ_H
