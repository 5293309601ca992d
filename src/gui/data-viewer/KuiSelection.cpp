#include "KuiSelection.h"

#include "KuiGraphData.h"
#include "KuiGraphDefaults.h"
#include "mdi/KuiMdiChildImageViewer.h"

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
    if (auto* window = qobject_cast<KuiMdiChildImageViewer*>(viewer)) {
        connect(window, qOverload<KcCubeCPtr, int>(&KuiMdiChildImageViewer::sigImageIdxChanged), this,
                &KuiSelection::sigImageIdxChanged);
        connect(window, &KuiMdiChildImageViewer::sigDataChanged, this, &KuiSelection::sigDataChanged);
    }
}

KuiSelection::~KuiSelection()
{
    releaseGraphColor(selectionColor);
}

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

void KuiSelection::slotPlotFreezed(const KuiGraphData* graphData)
{
    cutCurveLinks(this, graphData);
}
