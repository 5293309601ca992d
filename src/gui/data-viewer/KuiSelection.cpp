/*
 * Keeps a pixel selection and the curves made from it in step. createForSelection computes a curve
 * from the current points and, on request, links it to the selection; from then on new points,
 * name and colour changes and the window's plane and data signals are passed on to that curve. The
 * links hold until the curve is frozen or one of the two objects is destroyed.
 */
#include "KuiSelection.h"

#include "data/KuiGraphData.h"
#include "data/KuiGraphDefaults.h"
#include "mdi/KuiMdiChildImageViewer.h"
#include "data/KcSpectrum.h"
#include "processor/KcProcSpectrum.h"

KcCubeCPtr viewerData(const QObject* viewer)
{
    const auto* window = qobject_cast<const KuiMdiChildImageViewer*>(viewer);
    return window ? window->getData() : KcCubeCPtr();
}

KuiSelection::KuiSelection(QObject* parent, QObject* viewer, const QColor& color)
    : QObject(parent)
    , viewerObject(viewer)
    , selectionColor(color)
{
    acquireGraphColor(selectionColor);
    // A null viewer, or an object of another class, makes no connections; sigSelectionChanged then
    // carries a null cube.
    if (auto* window = qobject_cast<KuiMdiChildImageViewer*>(viewer)) {
        connect(window, qOverload<KcCubeCPtr, int>(&KuiMdiChildImageViewer::sigImageIdxChanged), this,
                &KuiSelection::sigImageIdxChanged);
        connect(window, &KuiMdiChildImageViewer::sigDataChanged, this, &KuiSelection::sigDataChanged);
    }
}

KuiSelection::~KuiSelection()
{
    freezeLinkedCurves(this, linkedCurves);
    releaseGraphColor(selectionColor);
}

// Emits even when the new list equals the old one, so curves are told on each call.
void KuiSelection::setPoints(const QVector<QPoint>& newPoints)
{
    points = newPoints;
    emit sigSelectionChanged(viewerData(viewerObject), points);
}

void KuiSelection::clear()
{
    points.clear();
    emit sigSelectionChanged(viewerData(viewerObject), points);
}

QColor KuiSelection::fillColor() const
{
    QColor fill = selectionColor;
    fill.setAlpha(150);
    return fill;
}

void KuiSelection::setColor(const QColor& color)
{
    // A linked curve may send the colour back through slotColorChanged; this test ends that round
    // trip. It also keeps the acquire and release calls paired: the colour held last is released
    // by the destructor.
    if (color == selectionColor)
        return;
    releaseGraphColor(selectionColor);
    selectionColor = color;
    acquireGraphColor(selectionColor);
    emit sigColorChanged(selectionColor);
}

void KuiSelection::slotNameChanged(QString name)
{
    if (name == selectionName)
        return;
    selectionName = name;
    emit sigNameChanged(selectionName);
}

void KuiSelection::slotColorChanged(QColor color)
{
    setColor(color);
}

void cutCurveLinks(QObject* source, const KuiGraphData* curve)
{
    if (!source || !curve)
        return;
    QObject::disconnect(source, nullptr, curve, nullptr);
    QObject::disconnect(curve, nullptr, source, nullptr);
}

void freezeLinkedCurves(QObject* source, const QList<QPointer<KuiGraphData>>& curves)
{
    for (const QPointer<KuiGraphData>& curve : curves) {
        if (!curve)
            continue;
        // Cutting first keeps anything the curve emits while freezing from reaching the source.
        cutCurveLinks(source, curve);
        curve->slotFreezeData();
    }
}

void KuiSelection::slotPlotFreezed(const KuiGraphData* graphData)
{
    cutCurveLinks(this, graphData);
}

// Returns 0 with the new curve in *out, or -1 with *out untouched. planeIndex matters only for the
// two profile types.
int KuiGraphData::createForSelection(KcCubeCPtr cube, int planeIndex, const KuiSelection* selection,
                                     t_GraphType type, bool link, KuiGraphData** out)
{
    if (!cube || !selection || !out)
        return -1;
    const QVector<QPoint> points = selection->getPoints();
    KcSpectrumPtr spectrum(new KcSpectrum());
    KError result = -1;
    switch (type) {
    case GraphSelectionSpectrum:
        result = makeSpectrum(cube.data(), points, spectrum.data());
        break;
    case GraphSelectionXProfile:
        result = makeCubeXSelectionProfil(cube.data(), planeIndex, points, spectrum.data());
        break;
    case GraphSelectionYProfile:
        result = makeCubeYSelectionProfil(cube.data(), planeIndex, points, spectrum.data());
        break;
    default:
        return -1;
    }
    if (result != 0)
        return -1;
    auto* curve = new KuiGraphData(link ? type : GraphPlain, spectrum, selection->color());
    // Set before linking, so the curve's name signal cannot write back to the selection.
    if (!selection->name().isEmpty())
        curve->setName(selection->name());
    if (link) {
        // Linking changes the selection's list of curves, hence the cast.
        auto* source = const_cast<KuiSelection*>(selection);
        linkCurveToSource(source, curve);
        QObject::connect(source, &KuiSelection::sigSelectionChanged, curve, &KuiGraphData::slotSelectionChanged);
    }
    *out = curve;
    return 0;
}
