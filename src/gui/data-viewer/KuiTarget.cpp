/*
 * Draws the movable markers on an image surface, keeps them findable by id during a drag, and
 * turns them into curves. A subclass constructor sets colour and then position; takeColor and
 * storePosition update the shared state, and the signals that follow let linked curves keep up. A
 * drag writes the id with dragPayload and gets the live target back through fromPayload.
 * createForTarget picks a spectrum, row profile or column profile by the target's class and can
 * link the new curve to its target.
 */
#include "KuiTarget.h"

#include "data/KuiGraphData.h"
#include "data/KuiGraphDefaults.h"
#include "KuiSelection.h"
#include "mdi/KuiMdiChildImageViewer.h"
#include "data/KcSpectrum.h"
#include "processor/KcProcSpectrum.h"

#include <QCoreApplication>
#include <QDataStream>
#include <QDropEvent>
#include <QHash>
#include <QMimeData>
#include <QPainter>

const char* const KuiTarget::dragFormat = "application/x-dnditemdata";

namespace {
// GUI thread only, like the targets themselves.
QHash<quint64, KuiTarget*>& liveTargets()
{
    static QHash<quint64, KuiTarget*> targets;
    return targets;
}
// Incremented before use, so ids start at 1 and 0 names no target.
quint64 lastTargetId = 0;
}

QImage tintImage(const QImage& picture, const QColor& color)
{
    // ARGB32 stores each pixel as one QRgb with colour not multiplied by alpha. The cast of the
    // scan line and the separate treatment of alpha below both depend on that.
    QImage image = picture.convertToFormat(QImage::Format_ARGB32);
    const int r = color.red();
    const int g = color.green();
    const int b = color.blue();
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            // Integer arithmetic: a channel of 255 under a colour channel of 128 gives 128, and
            // one of 100 gives 100 * 128 / 255 = 50.
            line[x] = qRgba(qRed(p) * r / 255, qGreen(p) * g / 255, qBlue(p) * b / 255, qAlpha(p));
        }
    }
    return image;
}

KuiTarget::KuiTarget(QWidget* parent, QObject* viewer, const QPoint& pos, const QColor& color, int kind)
    : QLabel(parent)
    , viewerObject(viewer)
    , position(pos)
    , targetColor(color)
    , targetKind(kind)
    , id(++lastTargetId)
{
    liveTargets().insert(id, this);
    // Counted here so that the release in the first takeColor, reached from the subclass
    // constructor, has a matching acquire. After construction the target holds one count.
    acquireGraphColor(targetColor);
    setCursor(Qt::OpenHandCursor);
    if (auto* window = qobject_cast<KuiMdiChildImageViewer*>(viewer)) {
        connect(window, &KuiMdiChildImageViewer::sigDataChanged, this, &KuiTarget::sigDataChanged);
        // A pixel's spectrum is made without a plane index, so kind 1 need not follow the
        // displayed image. Row and column profiles are taken from one plane and must.
        if (kind != 1)
            connect(window, qOverload<KcCubeCPtr, int>(&KuiMdiChildImageViewer::sigImageIdxChanged), this,
                    &KuiTarget::sigImageIdxChanged);
    }
}

KuiTarget::~KuiTarget()
{
    // Must run in the destructor body, while the list of curves still exists. Its QPointers read
    // as null for curves that were deleted earlier.
    freezeLinkedCurves(this, linkedCurves);
    liveTargets().remove(id);
    releaseGraphColor(targetColor);
}

KuiTarget* KuiTarget::findById(quint64 targetId)
{
    return liveTargets().value(targetId, nullptr);
}

QByteArray KuiTarget::dragPayload(const QPoint& offset) const
{
    QByteArray payload;
    QDataStream stream(&payload, QIODevice::WriteOnly);
    // fromPayload reads these fields back in the same order and widths, so both must change
    // together. The process id is widened to qint64 to give it a fixed size in the stream.
    stream << offset << qint64(QCoreApplication::applicationPid()) << id;
    return payload;
}

KuiTarget* KuiTarget::fromPayload(const QMimeData* data, QPoint* offset)
{
    if (!data || !data->hasFormat(QLatin1String(dragFormat)))
        return nullptr;
    QByteArray payload = data->data(QLatin1String(dragFormat));
    QDataStream stream(&payload, QIODevice::ReadOnly);
    QPoint grab;
    qint64 pid = 0;
    quint64 targetId = 0;
    stream >> grab >> pid >> targetId;
    // Ids are counted per process, so the same number from another process could name an unrelated
    // target here. A short or damaged payload shows up in the stream status.
    if (stream.status() != QDataStream::Ok || pid != QCoreApplication::applicationPid())
        return nullptr;
    // The target may have been deleted since the drag began, in which case the lookup gives null
    // and the caller's offset is left untouched.
    KuiTarget* target = findById(targetId);
    if (target && offset)
        *offset = grab;
    return target;
}

KuiTarget* KuiTarget::fromDragEvent(const QDropEvent* event, QPoint* offset)
{
    // Qt names the source widget only for drags started in this process.
    if (!event || !event->source() || !event->source()->inherits("KuiImageDisplayLabel"))
        return nullptr;
    return fromPayload(event->mimeData(), offset);
}

void KuiTarget::takeColor(const QColor& color)
{
    // The old colour has to be released before it is overwritten. The sequence also holds when the
    // argument refers to targetColor itself, as it does when fitToParent redraws.
    releaseGraphColor(targetColor);
    targetColor = color;
    acquireGraphColor(targetColor);
}

void KuiTarget::storePosition(const QPoint& stored)
{
    position = stored;
    if (viewerObject)
        emit sigPositionChanged(viewerData(viewerObject), position);
}

void KuiTarget::setPosition(const QPoint& pos)
{
    emit sigPositionChanged(viewerData(viewerObject), pos);
}

QPixmap KuiTarget::getPixmap() const
{
    return pixmap(Qt::ReturnByValue);
}

QPixmap KuiTarget::dragPixmap() const
{
    QPixmap picture = getPixmap();
    // A painter cannot work on a null pixmap, so a target without a picture returns it as it is.
    if (picture.isNull())
        return picture;
    QPainter painter(&picture);
    QColor fill = targetColor;
    fill.setAlpha(127);
    painter.fillRect(picture.rect(), fill);
    return picture;
}

void KuiTarget::fitToParent()
{
    QWidget* surface = parentWidget();
    if (!surface)
        return;
    // Only the length along the surface matters: width for a row, height for a column. setColor
    // with the unchanged colour redraws the line at the new length, and also emits
    // sigColorChanged.
    if ((targetKind == 2 && width() != surface->width()) || (targetKind == 3 && height() != surface->height()))
        setColor(targetColor);
}

void KuiTarget::slotNameChanged(QString name)
{
    // An unchanged name emits nothing, which ends the exchange when two objects pass names to each
    // other.
    if (name == targetName)
        return;
    targetName = name;
    emit sigNameChanged(targetName);
}

void KuiTarget::slotColorChanged(QColor color)
{
    if (color != targetColor)
        setColor(color);
}

void KuiTarget::slotPlotFreezed(const KuiGraphData* graphData)
{
    cutCurveLinks(this, graphData);
}

// ---- Pixel target ----------------------------------------------------------------------------

KuiTargetXY::KuiTargetXY(QWidget* parent, QObject* viewer, const QPoint& pos, const QColor& color)
    : KuiTarget(parent, viewer, pos, color, 1)
{
    setFixedSize(24, 24);
    setColor(color);
    setPosition(pos);
}

void KuiTargetXY::setPosition(const QPoint& pos)
{
    setToolTip(QString("[%1,%2]").arg(pos.x()).arg(pos.y()));
    storePosition(pos);
}

void KuiTargetXY::setColor(const QColor& color)
{
    takeColor(color);
    const QImage white(QStringLiteral(":/targetWhite_Ico"));
    setPixmap(QPixmap::fromImage(tintImage(white.scaled(24, 24), color)));
    emit sigColorChanged(color);
}

// ---- Row and column targets ------------------------------------------------------------------

namespace {
QPixmap lineMarker(int width, int height, const QColor& color, bool horizontal)
{
    // At least one pixel each way, because a surface of zero width or height would give a null
    // pixmap that cannot be painted.
    QPixmap picture(qMax(width, 1), qMax(height, 1));
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    painter.setPen(QPen(color));
    if (horizontal)
        painter.drawLine(0, 7, picture.width() - 1, 7);
    else
        painter.drawLine(7, 0, 7, picture.height() - 1);
    return picture;
}
}

KuiTargetX::KuiTargetX(QWidget* parent, QObject* viewer, const QPoint& pos, const QColor& color)
    : KuiTarget(parent, viewer, pos, color, 2)
{
    setColor(color);
    setPosition(pos);
}

void KuiTargetX::setPosition(const QPoint& pos)
{
    setToolTip(QString("[y = %1]").arg(pos.y()));
    // Only the row counts, so x is stored as 0 whatever the caller passed. The tool tip and the
    // curves use y.
    storePosition(QPoint(0, pos.y()));
}

void KuiTargetX::setColor(const QColor& color)
{
    if (!parentWidget())
        return;
    takeColor(color);
    const QPixmap picture = lineMarker(parentWidget()->width(), 15, color, true);
    setPixmap(picture);
    // The widget takes the size of its picture, and fitToParent later compares that size with the
    // surface.
    setFixedSize(picture.size());
    emit sigColorChanged(color);
}

KuiTargetY::KuiTargetY(QWidget* parent, QObject* viewer, const QPoint& pos, const QColor& color)
    : KuiTarget(parent, viewer, pos, color, 3)
{
    setColor(color);
    setPosition(pos);
}

void KuiTargetY::setPosition(const QPoint& pos)
{
    setToolTip(QString("[x = %1]").arg(pos.x()));
    storePosition(QPoint(pos.x(), 0));
}

void KuiTargetY::setColor(const QColor& color)
{
    if (!parentWidget())
        return;
    takeColor(color);
    const QPixmap picture = lineMarker(15, parentWidget()->height(), color, false);
    setPixmap(picture);
    setFixedSize(picture.size());
    emit sigColorChanged(color);
}

// Returns 0 with a new curve in *out, or -1 with *out untouched. The target's class decides which
// coordinates matter; the plane index is used for the two profiles but not for a spectrum.
int KuiGraphData::createForTarget(KcCubeCPtr cube, int planeIndex, const KuiTarget* target, bool link,
                                  KuiGraphData** out)
{
    if (!cube || !target || !out)
        return -1;
    const QPoint p = target->getPosition();
    KcSpectrumPtr spectrum(new KcSpectrum());
    t_GraphType kind = GraphPlain;
    KError result = -1;
    if (qobject_cast<const KuiTargetXY*>(target)) {
        kind = GraphTargetSpectrum;
        result = getSpectrum(cube.data(), p.x(), p.y(), spectrum.data());
    } else if (qobject_cast<const KuiTargetX*>(target)) {
        kind = GraphTargetRowProfile;
        result = makeXProfil(cube.data(), planeIndex, p.x(), p.y(), spectrum.data());
    } else if (qobject_cast<const KuiTargetY*>(target)) {
        kind = GraphTargetColumnProfile;
        result = makeYProfil(cube.data(), planeIndex, p.x(), p.y(), spectrum.data());
    } else {
        return -1;
    }
    if (result != 0)
        return -1;
    // An unlinked curve is marked plain whatever it was made from, since it will not follow the
    // target.
    auto* curve = new KuiGraphData(link ? kind : GraphPlain, spectrum, target->color());
    if (!target->name().isEmpty())
        curve->setName(target->name());
    if (link) {
        auto* source = const_cast<KuiTarget*>(target);
        linkCurveToSource(source, curve);
        // From here on each storePosition of a target with a viewer reaches the curve.
        QObject::connect(source, &KuiTarget::sigPositionChanged, curve, &KuiGraphData::slotPositionChanged);
    }
    *out = curve;
    return 0;
}
