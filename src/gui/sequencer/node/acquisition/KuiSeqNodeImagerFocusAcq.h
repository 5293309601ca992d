#ifndef KUISEQNODEIMAGERFOCUSACQ_H
#define KUISEQNODEIMAGERFOCUSACQ_H

#include "gui/sequencer/node/KuiSeqNode.h"

#include <memory>

class KcImagerAcqFocus;

// A focus series of an imager as a sequence step: a number of images at successive focus
// positions around the present one, the best focus fitted and the stage sent there. The node
// decides from its options whether the image stack is shown (a cube window) and whether the
// focus curve goes into a new graph window or into the last one open.
class KuiSeqNodeImagerFocusAcq : public KuiSeqNode
{
    Q_OBJECT
public:
    KuiSeqNodeImagerFocusAcq(IKuiSequencer* sequencer, const QString& componentName);
    ~KuiSeqNodeImagerFocusAcq() override;

    KuiSeqNode* clone() const override;
    void updateDescription() override;
    bool hasRequiredProperties() const override;

    // The acquisition of the last run, null before the first.
    KcImagerAcqFocus* acquisition() const { return m_acquisition.get(); }

public slots:
    void slotExecute(bool fromJump = false) override;
    virtual void slotNewCube(KcCubeCPtr cube);
    virtual void slotNewSpectrum(KcSpectrumCPtr curve);

signals:
    void sigStart();
    void sigNewCube(KcCubeCPtr cube);
    void sigNewSpectrum(KcSpectrumCPtr curve);
    void sigNewSpectrum(KcSpectrumCPtr curve, int graphId);

protected:
    KuiSeqNodeImagerFocusAcq(const KuiSeqNodeImagerFocusAcq& other);

private:
    void connectDataManager();
    bool optionIsTrue(const QString& tag) const;

    std::unique_ptr<KcImagerAcqFocus> m_acquisition;
};

#endif // KUISEQNODEIMAGERFOCUSACQ_H
