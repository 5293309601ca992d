#ifndef KCIMAGERSTATICFILTERACQ_H
#define KCIMAGERSTATICFILTERACQ_H

#include "KcImagerAcq.h"

#include <QStringList>

class KcProxyFilterCombo;

// A cube of one plane per static filter of an imager whose filter is a filter combination (a
// tunable filter with a static filter wheel): for each name of the list, in its order, the
// wheel is turned to that filter and one snapshot is taken. Every plane carries the
// wavelength the combination reports, the exposure time and angle saved at the start and the
// filter's index among the physical filters. At the end the combination's filtering mode,
// wavelength (or angle) and filtering flag are put back, whatever the outcome; a failed or
// aborted run hands over the planes taken so far, marked.
class KcImagerStaticFilterAcq : public KcImagerAcq
{
    Q_OBJECT
public:
    explicit KcImagerStaticFilterAcq(QSharedPointer<KcProxyImager> imager);
    ~KcImagerStaticFilterAcq() override;

    // Only the acquisition mode and the base keys: a static filter cube has no wavelength plan.
    void fillCubeInfo() override;

    void setAcquisitionList(const QStringList& names) { filterNames = names; }
    QStringList acquisitionList() const { return filterNames; }

public slots:
    void slotStart() override;
    void slotImage(KError error, QVector<KCamData> frame, QSize size) override;

protected:
    void nextStep() override;
    void endRun() override;
    void restoreSettings() override;

private:
    QSharedPointer<KcProxyFilterCombo> combo;
    QStringList filterNames;
    double savedRealWavelength = 0.0;
    double exposureTime = 0.0;
    // Whether the combination's state was read at the start, so the end puts it back.
    bool comboSaved = false;
};

#endif // KCIMAGERSTATICFILTERACQ_H
