#ifndef KUISEQNODEIMAGERACQSTEPRAMAN_H
#define KUISEQNODEIMAGERACQSTEPRAMAN_H

#include "KuiSeqNodeImagerAcq.h"

// A stepped cube over a range of Raman shifts: "Start" and "Stop" are wavenumbers (cm-1) and
// "Max Step" the largest shift between two planes. The range is turned into wavelengths with
// the laser wavelength of the imager's Raman filter, and the planes are spaced evenly in
// wavelength, no further apart than one "Max Step" at either end of the range. The cube's
// third axis is labelled in wavenumbers.
class KuiSeqNodeImagerAcqStepRaman : public KuiSeqNodeImagerAcq
{
    Q_OBJECT
public:
    KuiSeqNodeImagerAcqStepRaman(IKuiSequencer* sequencer, const QString& componentName = QString());
    ~KuiSeqNodeImagerAcqStepRaman() override;

    KuiSeqNode* clone() const override;

    // The wavelength plan from start to stop (cm-1) at most maxStep (cm-1) apart at both ends,
    // for a laser of laserNm. 0, or a failure with the message in why (a shift that has no
    // wavelength, a step bound that is not positive, more than kMaxPlanPoints points).
    static int ramanPlan(double start, double stop, double maxStep, double laserNm, double exposure,
                         QList<QPointF>& plan, double& wavelengthStep, QString* why);

protected:
    KuiSeqNodeImagerAcqStepRaman(const KuiSeqNodeImagerAcqStepRaman& other);

    std::unique_ptr<KcImagerAcq> createAcquisition(const QSharedPointer<KcProxyImager>& imager) override;
    QString descriptionFormat() const override;
    int buildPlan(const QSharedPointer<KcProxyImager>& imager, double start, double stop, double step,
                  double exposure, QList<QPointF>& plan, double& planStep, QString& message) override;
    // The shifts of the ends of the filter's reach at the present laser, in cm-1; false on an
    // imager without a Raman filter or while no laser is selected.
    bool reachableRange(const QSharedPointer<KcProxyImager>& imager, QPair<double, double>& range,
                        QString& unit) const override;
};

#endif // KUISEQNODEIMAGERACQSTEPRAMAN_H
