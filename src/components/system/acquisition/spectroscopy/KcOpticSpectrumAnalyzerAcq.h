#ifndef KCOPTICSPECTRUMANALYZERACQ_H
#define KCOPTICSPECTRUMANALYZERACQ_H

#include "system/acquisition/KcSystemAcq.h"

#include <memory>

class KcProxyOpticSpectrumAnalyzer;

// One trace of an optical spectrum analyser (level against wavelength), published unchanged
// as a plot with the analyser's settings and the state of the filter of its system. The
// trace is one blocking call; an abort asked for meanwhile drops the trace.
class KcOpticSpectrumAnalyzerAcq : public KcSystemAcq
{
    Q_OBJECT
public:
    explicit KcOpticSpectrumAnalyzerAcq(QSharedPointer<KcProxyOpticSpectrumAnalyzer> analyzer);
    ~KcOpticSpectrumAnalyzerAcq() override;

    void fillSpectrumInfo() override;

public slots:
    void slotStart() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCOPTICSPECTRUMANALYZERACQ_H
