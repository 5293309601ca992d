#ifndef KUISELECTION_H
#define KUISELECTION_H

#include "data/KuiGraphData.h"
#include "data/KcCube.h"

#include <QColor>
#include <QObject>
#include <QPointer>
#include <QPoint>
#include <QVector>

class KuiGraphData;

// The selected pixels of one image display, with the name and colour of the curves made
// from them. The display keeps the mask; this object holds the list and tells the curves
// when the list, the shown plane or the window's data change.
class KuiSelection : public QObject
{
    Q_OBJECT
public:
    // viewer: the image window embedding the display (may be null in isolation).
    KuiSelection(QObject* parent, QObject* viewer, const QColor& color);
    ~KuiSelection() override;

    QVector<QPoint> getPoints() const { return points; }
    void setPoints(const QVector<QPoint>& newPoints);
    void clear();

    QString name() const { return selectionName; }
    QColor color() const { return selectionColor; }
    // The colour with alpha 150, as the display blends it.
    QColor fillColor() const;
    void setColor(const QColor& color);

    QObject* viewer() const { return viewerObject; }
    // A curve linked to this selection; it is frozen when the selection goes.
    void rememberCurve(KuiGraphData* curve) { linkedCurves << curve; }

public slots:
    void slotNameChanged(QString name);
    void slotColorChanged(QColor color);
    void slotPlotFreezed(const KuiGraphData* graphData);

signals:
    void sigNameChanged(QString name);
    void sigColorChanged(QColor color);
    void sigSelectionChanged(KcCubeCPtr cube, QVector<QPoint> selection);
    void sigImageIdxChanged(KcCubeCPtr cube, int imageIdx);
    void sigDataChanged(KcCubeCPtr cube);

private:
    QObject* viewerObject;
    QVector<QPoint> points;
    QString selectionName;
    QColor selectionColor;
    QList<QPointer<KuiGraphData>> linkedCurves;
};

// Wires a linked curve to the selection or target it was made from, both ways: the source's
// name, colour, image-index and data signals drive the curve, the curve's name and colour
// drive the source, its destruction freezes the curve, and freezing cuts the links.
template <typename Source>
void linkCurveToSource(Source* source, KuiGraphData* curve)
{
    QObject::connect(source, &QObject::destroyed, curve, &KuiGraphData::slotFreezeData);
    QObject::connect(source, &Source::sigNameChanged, curve, &KuiGraphData::slotNameChanged);
    QObject::connect(source, &Source::sigColorChanged, curve, &KuiGraphData::slotColorChanged);
    QObject::connect(source, &Source::sigImageIdxChanged, curve, &KuiGraphData::slotImageIdxChanged);
    QObject::connect(source, &Source::sigDataChanged, curve, &KuiGraphData::slotDataChanged);
    QObject::connect(curve, &KuiGraphData::sigColorChanged, source, &Source::slotColorChanged);
    QObject::connect(curve, &KuiGraphData::sigNameChanged, source, &Source::slotNameChanged);
    QObject::connect(curve, &KuiGraphData::sigPlotFreezed, source, &Source::slotPlotFreezed);
    // The source freezes its curves itself in its destructor, while it is still what the
    // curves' signals expect; destroyed() comes too late for the curve's reply to reach it.
    source->rememberCurve(curve);
}

// Cuts the links of the source's remaining curves and freezes them.
void freezeLinkedCurves(QObject* source, const QList<QPointer<KuiGraphData>>& curves);

// Cuts every connection between a selection or target and a curve made from it.
void cutCurveLinks(QObject* source, const KuiGraphData* curve);

// The data of an image window (null for another object or none).
KcCubeCPtr viewerData(const QObject* viewer);

#endif // KUISELECTION_H
