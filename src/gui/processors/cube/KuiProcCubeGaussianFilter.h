#ifndef KUIPROCCUBEGAUSSIANFILTER_H
#define KUIPROCCUBEGAUSSIANFILTER_H

#include "gui/processors/KuiProcessor.h"

class KcProcessor;

// The smoothing commands on the planes of the cube of a cube window: they ask for the mask
// size, the output type and the planes, then run their worker into a new cube window.
// The two commands differ only in the values a derived class gives.
class KuiProcCubeSmoothing : public KuiProcessor
{
    Q_OBJECT
public:
    void start(KuiSeqNode* node) override;

protected:
    KuiProcCubeSmoothing(const QString& name, KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

    virtual QString dialogTitle() const = 0;
    // Default mask 2 * (smaller side / divisor) + 1.
    virtual int maskDivisor() const = 0;
    virtual int defaultOutputType(const KcCube& cube) const = 0;
    virtual KcProcessor* makeWorker(KcCubeCPtr cube, int outputType, const QList<int>& selection,
                                    int maskSize) const = 0;

    KuiDataMgr* m_dataMgr;
};

// Gaussian smoothing of the chosen planes.
class KuiProcCubeGaussianFilter : public KuiProcCubeSmoothing
{
    Q_OBJECT
public:
    KuiProcCubeGaussianFilter(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

protected:
    QString dialogTitle() const override;
    int maskDivisor() const override { return 200; }
    int defaultOutputType(const KcCube& cube) const override;
    KcProcessor* makeWorker(KcCubeCPtr cube, int outputType, const QList<int>& selection,
                            int maskSize) const override;
};

// Division of the chosen planes by their own smoothed copy.
class KuiProcCubePseudoNormFilter : public KuiProcCubeSmoothing
{
    Q_OBJECT
public:
    KuiProcCubePseudoNormFilter(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);

protected:
    QString dialogTitle() const override;
    int maskDivisor() const override { return 50; }
    int defaultOutputType(const KcCube& cube) const override;
    KcProcessor* makeWorker(KcCubeCPtr cube, int outputType, const QList<int>& selection,
                            int maskSize) const override;
};

#endif // KUIPROCCUBEGAUSSIANFILTER_H
