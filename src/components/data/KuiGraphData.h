#ifndef KUIGRAPHDATA_H
#define KUIGRAPHDATA_H

#include "data/KDataTypes.h"
#include "data/KcCube.h"

#include <QColor>
#include <QIcon>
#include <QMetaType>
#include <QObject>
#include <QPoint>
#include <QPointF>
#include <QSize>
#include <QString>
#include <QVector>

class KuiSelection;
class KuiTarget;

// The kind of a curve. A plain curve holds a fixed spectrum; the others are linked
// to a target or a selection of an image window and recompute their spectrum.
enum t_GraphType : int {
    GraphPlain = 0,              // fixed spectrum, never recomputed
    GraphTargetSpectrum = 1,     // spectrum of one pixel across all planes
    GraphTargetRowProfile = 2,   // profile along a row of one plane
    GraphTargetColumnProfile = 3,// profile along a column of one plane
    GraphSelectionSpectrum = 4,  // mean spectrum of a selection
    GraphSelectionXProfile = 5,  // X profile of one plane averaged over a selection
    GraphSelectionYProfile = 6   // Y profile of one plane averaged over a selection
};

// Drawing style of a curve.
struct t_GraphDataStyle
{
    int penWidth = 2;                  // line width, also the outline of the symbols
    QColor color = QColor(Qt::black);  // line colour: the curve's colour
    int penStyle = 1;                  // Qt::PenStyle, 1 = solid line
    int symbolStyle = -1;              // symbol code, -1 = no symbol
    QSize symbolSize = QSize(5, 5);
    QColor symbolColor = QColor(Qt::black);

    bool operator==(const t_GraphDataStyle& other) const
    {
        return penWidth == other.penWidth && color == other.color && penStyle == other.penStyle
               && symbolStyle == other.symbolStyle && symbolSize == other.symbolSize
               && symbolColor == other.symbolColor;
    }
    bool operator!=(const t_GraphDataStyle& other) const { return !(*this == other); }
};
Q_DECLARE_METATYPE(t_GraphDataStyle)

// One curve of a graph: a constant spectrum, its kind, its style and whether it is shown.
// The spectrum is shared constant data: every change of name, info text or data
// replaces it by a new spectrum, so other holders of the old one are not affected.
// A plain curve holds one use of its colour in the curve colour list.
class KuiGraphData : public QObject
{
    Q_OBJECT

public:
    // The curve is moved to the application object's thread whatever thread builds it.
    KuiGraphData(t_GraphType type, KcSpectrumCPtr spectrum, const QColor& color);
    ~KuiGraphData() override;

    // 0 and a new plain curve coloured with the least-used colour in *out;
    // -1 and nothing created when the spectrum or out is null.
    static int create(KcSpectrumCPtr spectrum, KuiGraphData** out);
    // 0 and a new curve in *out made from a target of an image window: the spectrum of a
    // pixel target, the profile of a row or column target in plane planeIndex; with the
    // target's colour and name, linked to it both ways when link is true, plain otherwise.
    // -1 and nothing created for a null argument, another kind of target or a failed
    // computation. Targets and selections are widgets of the user-interface library, which
    // defines these two.
    static int createForTarget(KcCubeCPtr cube, int planeIndex, const KuiTarget* target, bool link,
                               KuiGraphData** out);
    // The same from a selection: type 4 its mean spectrum, 5 and 6 its X and Y profiles in
    // plane planeIndex; any other type gives -1.
    static int createForSelection(KcCubeCPtr cube, int planeIndex, const KuiSelection* selection, t_GraphType type,
                                  bool link, KuiGraphData** out);

    // An independent copy: same kind, style and visibility, its own copy of the spectrum; not
    // linked to any target or selection.
    KuiGraphData* clone() const;

    t_GraphType type() const { return m_type; }
    KcSpectrumCPtr spectrum() const { return m_spectrum; }

    QString name() const;
    void setName(const QString& name);
    // The spectrum's "Plot/Info" text, empty when absent.
    QString info() const;
    void setInfo(const QString& info);
    QVector<QPointF> points() const;
    // Axis labels built from the spectrum's "Plot/XAxis" and "Plot/YAxis" descriptors.
    QString xAxisLabel() const;
    QString yAxisLabel() const;

    t_GraphDataStyle style() const { return m_style; }
    void setStyle(const t_GraphDataStyle& style);

    bool isVisible() const { return m_visible; }
    void setVisible(bool visible) { m_visible = visible; }

    QIcon icon() const;

signals:
    void sigNameChanged(QString name);
    void sigColorChanged(QColor color);
    void sigStyleChanged();
    void sigInfoChanged();
    void sigPlotFreezed(const KuiGraphData* curve);
    void sigDataChanged(QVector<QPointF> points);

public slots:
    void slotFreezeData();
    void slotNameChanged(QString name);
    void slotColorChanged(QColor color);
    // Recomputation of a linked curve when its target, selection, plane or cube data
    // changes; a plain curve ignores them, and so does a computation that gives no point.
    void slotPositionChanged(KcCubeCPtr cube, QPoint position);
    void slotSelectionChanged(KcCubeCPtr cube, QVector<QPoint> points);
    void slotImageIdxChanged(KcCubeCPtr cube, int imageIndex);
    void slotDataChanged(KcCubeCPtr cube);

private:
    // Takes the new spectrum when it has points (keeping the curve's name) and signals it.
    void replaceData(const KcSpectrumPtr& computed);
    // The row, column or selection profile of the given plane from the stored source.
    void recomputeProfile(const KcCubeCPtr& cube, int imageIndex);

    t_GraphType m_type;
    KcSpectrumCPtr m_spectrum;
    t_GraphDataStyle m_style;
    bool m_visible = true;
};
// sigPlotFreezed carries the curve as a pointer to const, across threads too.
Q_DECLARE_METATYPE(const KuiGraphData*)

// An icon made from a white template resource, each colour channel scaled by the
// same channel of the colour (alpha kept).
QIcon tintedIcon(const QString& resourcePath, const QColor& color);

#endif // KUIGRAPHDATA_H
