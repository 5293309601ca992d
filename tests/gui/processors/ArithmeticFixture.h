#ifndef ARITHMETICFIXTURE_H
#define ARITHMETICFIXTURE_H

#include "gui/data-viewer/DataWindowFixture.h"
#include "data/KuiGraphContainer.h"
#include "data/KuiGraphData.h"
#include "gui/processors/KuiSpectrumOperands.h"

#include "data/KcSpectrum.h"

#include <memory>
#include <vector>

// Graph windows as the arithmetic commands see them, without graph window widgets: each
// fake window is a title and a container of curves.
class FakeGraphWindows : public KuiGraphWindowSource
{
public:
    ~FakeGraphWindows() override { KuiGraphWindowSource::installSource(previous); }

    void install() { previous = KuiGraphWindowSource::installSource(this); }

    // Adds a window with one curve per spectrum (a null spectrum gives a curve whose
    // spectrum() is null) and returns its container.
    KuiGraphContainer* addWindow(int id, const QString& title, const QList<KcSpectrumCPtr>& spectra)
    {
        containers.push_back(std::make_unique<KuiGraphContainer>());
        KuiGraphContainer* curves = containers.back().get();
        for (const KcSpectrumCPtr& spectrum : spectra)
            curves->append(new KuiGraphData(GraphPlain, spectrum, Qt::red));
        list << Window {id, title, curves};
        return curves;
    }

    // A spectrum of the points with a name, its curve's info text set through the curve.
    static KcSpectrumCPtr spectrum(const QString& name, const QVector<QPointF>& points)
    {
        KcSpectrumPtr made(new KcSpectrum(points));
        made->setName(name);
        return made;
    }

    QList<Window> windows(const KuiDataMgr*) const override { return list; }

private:
    const KuiGraphWindowSource* previous = nullptr;
    std::vector<std::unique_ptr<KuiGraphContainer>> containers;
    QList<Window> list;
};

#endif // ARITHMETICFIXTURE_H
