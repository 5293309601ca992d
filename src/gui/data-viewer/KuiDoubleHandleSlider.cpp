/*
 * Draws and drags two handles over QSlider's range in place of the base class's own painting and
 * mouse handling. A press picks a handle, moves turn pixels into positions through positionAt and
 * movePosition, and the release settles them; setSpan is the one place where the values change.
 * Lower stays at or below upper, for values and positions alike.
 */
#include "KuiDoubleHandleSlider.h"

#include <QMouseEvent>
#include <QPainter>
#include <QStyle>

#include <algorithm>

namespace {
constexpr int handleWidth = 9;
}

KuiDoubleHandleSlider::KuiDoubleHandleSlider(QWidget* parent)
    : QSlider(Qt::Horizontal, parent)
{
    // A new range clips the values again; a wider one leaves them as they are.
    connect(this, &QAbstractSlider::rangeChanged, this, [this](int, int) { setSpan(lower, upper); });
}

void KuiDoubleHandleSlider::setSpan(int lowerValue, int upperValue)
{
    // With range 0 to 50, setSpan(80, 20) gives 20 and 50. The positions are overwritten too, so a
    // call during a drag moves the handles.
    const int lo = std::clamp(std::min(lowerValue, upperValue), minimum(), maximum());
    const int hi = std::clamp(std::max(lowerValue, upperValue), minimum(), maximum());
    const bool changed = lo != lower || hi != upper;
    lower = lowerPos = lo;
    upper = upperPos = hi;
    if (changed)
        emit spanChanged(lower, upper);
    update();
}

QSize KuiDoubleHandleSlider::minimumSizeHint() const
{
    return QSize(4 * handleWidth, 16);
}

// Inset by half a handle, so that a handle at either end stays inside the widget.
QRect KuiDoubleHandleSlider::grooveRect() const
{
    const QRect r = rect();
    return QRect(r.left() + handleWidth / 2, r.center().y() - 2, std::max(1, r.width() - handleWidth), 4);
}

QRect KuiDoubleHandleSlider::handleRect(int position) const
{
    const QRect g = grooveRect();
    // At width 109 and range 0 to 99 the groove starts at 4 and is 100 wide, so position 50 is
    // centred on x 54.
    const int x = g.left()
        + QStyle::sliderPositionFromValue(minimum(), maximum(), position, std::max(0, g.width() - 1));
    return QRect(x - handleWidth / 2, rect().top() + 1, handleWidth, std::max(4, rect().height() - 2));
}

// The inverse of handleRect's mapping; pixels beyond the groove give the minimum or maximum.
int KuiDoubleHandleSlider::positionAt(int x) const
{
    const QRect g = grooveRect();
    return QStyle::sliderValueFromPosition(minimum(), maximum(), x - g.left(), std::max(0, g.width() - 1));
}

void KuiDoubleHandleSlider::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    const QRect g = grooveRect();
    painter.fillRect(g, palette().mid());
    const QRect lo = handleRect(lowerPos);
    const QRect hi = handleRect(upperPos);
    painter.fillRect(QRect(QPoint(lo.center().x(), g.top()), QPoint(hi.center().x(), g.bottom())),
                     palette().highlight());
    for (const QRect& h : {lo, hi}) {
        painter.setPen(palette().color(QPalette::Shadow));
        painter.setBrush(isEnabled() ? palette().button() : palette().window());
        painter.drawRect(h.adjusted(0, 0, -1, -1));
    }
}

void KuiDoubleHandleSlider::mousePressEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || maximum() == minimum()) {
        event->ignore();
        return;
    }
    const QRect lo = handleRect(lowerPos);
    const QRect hi = handleRect(upperPos);
    const int x = event->pos().x();
    // Where the handles overlap the upper one wins, except at the maximum, where it could not move
    // right and would block the lower one.
    if (hi.contains(event->pos()) && !(lo.contains(event->pos()) && upperPos == maximum()))
        pressed = UpperHandle;
    else if (lo.contains(event->pos()))
        pressed = LowerHandle;
    else
        pressed = std::abs(x - lo.center().x()) <= std::abs(x - hi.center().x()) ? LowerHandle : UpperHandle;
    const QRect h = pressed == LowerHandle ? lo : hi;
    // Grabbed 3 pixels right of its centre, a handle keeps that distance during the drag instead
    // of jumping to the pointer.
    pressOffset = h.contains(event->pos()) ? x - h.center().x() : 0;
    emit sliderPressed();
    if (!h.contains(event->pos()))
        movePosition(pressed, positionAt(x));
    event->accept();
}

void KuiDoubleHandleSlider::mouseMoveEvent(QMouseEvent* event)
{
    if (pressed == NoHandle) {
        event->ignore();
        return;
    }
    movePosition(pressed, positionAt(event->pos().x() - pressOffset));
    event->accept();
}

void KuiDoubleHandleSlider::mouseReleaseEvent(QMouseEvent* event)
{
    if (pressed == NoHandle || event->button() != Qt::LeftButton) {
        event->ignore();
        return;
    }
    pressed = NoHandle;
    // The values take the dragged positions before the release is announced.
    setSpan(lowerPos, upperPos);
    emit sliderReleased();
    event->accept();
}

// The other handle's position is the limit, so handles can meet but not cross. Without tracking
// the values wait for the release.
void KuiDoubleHandleSlider::movePosition(Handle handle, int position)
{
    if (handle == LowerHandle) {
        position = std::clamp(position, minimum(), upperPos);
        if (position == lowerPos)
            return;
        lowerPos = position;
        emit lowerPositionChanged(lowerPos);
        if (hasTracking())
            setSpan(lowerPos, upperPos);
    } else {
        position = std::clamp(position, lowerPos, maximum());
        if (position == upperPos)
            return;
        upperPos = position;
        emit upperPositionChanged(upperPos);
        if (hasTracking())
            setSpan(lowerPos, upperPos);
    }
    update();
}
