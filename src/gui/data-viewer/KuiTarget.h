#ifndef KUITARGET_H
#define KUITARGET_H

#include "data/KuiGraphData.h"
#include "data/KcCube.h"

#include <QColor>
#include <QLabel>
#include <QPixmap>
#include <QPoint>
#include <QPointer>

class KuiGraphData;
class QDropEvent;
class QMimeData;

// A marker on an image display's surface for one pixel (kind 1), one row (2) or one column
// (3), from which curves are made. Every live target has a process-wide id by which a drag
// names it: a drag payload never carries a memory address.
class KuiTarget : public QLabel
{
    Q_OBJECT
public:
    // Drag format shared by the surfaces and the graph windows.
    static const char* const dragFormat;

    KuiTarget(QWidget* parent, QObject* viewer, const QPoint& position, const QColor& color, int kind);
    ~KuiTarget() override;

    virtual void setPosition(const QPoint& position);
    virtual void setColor(const QColor& color) = 0;

    QPoint getPosition() const { return position; }
    QColor color() const { return targetColor; }
    QString name() const { return targetName; }
    int kind() const { return targetKind; }
    QObject* viewer() const { return viewerObject; }
    // A curve linked to this target; it is frozen when the target goes.
    void rememberCurve(KuiGraphData* curve) { linkedCurves << curve; }
    QPixmap getPixmap() const;
    QPixmap dragPixmap() const;
    void fitToParent();

    // Registry of live targets.
    quint64 targetId() const { return id; }
    static KuiTarget* findById(quint64 id);

    // Drag payload: the grab offset and the target's id, tagged with this process.
    QByteArray dragPayload(const QPoint& offset) const;
    // The target of a drag payload made by this process, and its offset; null otherwise
    // (another process, a target deleted meanwhile, a malformed payload).
    static KuiTarget* fromPayload(const QMimeData* data, QPoint* offset = nullptr);
    // The same for a drag event, accepted only when the drag started on an image display
    // surface of this process.
    static KuiTarget* fromDragEvent(const QDropEvent* event, QPoint* offset = nullptr);

public slots:
    void slotNameChanged(QString name);
    void slotColorChanged(QColor color);
    void slotPlotFreezed(const KuiGraphData* graphData);

signals:
    void sigNameChanged(QString name);
    void sigColorChanged(QColor color);
    void sigPositionChanged(KcCubeCPtr cube, QPoint position);
    void sigImageIdxChanged(KcCubeCPtr cube, int imageIdx);
    void sigDataChanged(KcCubeCPtr cube);

protected:
    // Gives up the old colour, keeps and counts the new one.
    void takeColor(const QColor& color);
    // Stores the position and tells the curves.
    void storePosition(const QPoint& stored);

    QObject* viewerObject;
    QString targetName;
    QPoint position;
    QColor targetColor;
    int targetKind;

private:
    quint64 id;
    QList<QPointer<KuiGraphData>> linkedCurves;
};

// Pixel target: a 24 x 24 cross-hair tinted with its colour.
class KuiTargetXY : public KuiTarget
{
    Q_OBJECT
public:
    KuiTargetXY(QWidget* parent, QObject* viewer, const QPoint& position, const QColor& color);
    void setPosition(const QPoint& position) override;
    void setColor(const QColor& color) override;
};

// Row target: a horizontal line across the surface.
class KuiTargetX : public KuiTarget
{
    Q_OBJECT
public:
    KuiTargetX(QWidget* parent, QObject* viewer, const QPoint& position, const QColor& color);
    void setPosition(const QPoint& position) override;
    void setColor(const QColor& color) override;
};

// Column target: a vertical line down the surface.
class KuiTargetY : public KuiTarget
{
    Q_OBJECT
public:
    KuiTargetY(QWidget* parent, QObject* viewer, const QPoint& position, const QColor& color);
    void setPosition(const QPoint& position) override;
    void setColor(const QColor& color) override;
};

// The picture tinted by a colour: each channel times the colour's channel / 255, alpha kept.
QImage tintImage(const QImage& picture, const QColor& color);

#endif // KUITARGET_H
