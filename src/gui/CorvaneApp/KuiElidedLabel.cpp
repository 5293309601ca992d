#include "KuiElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

KuiElidedLabel::KuiElidedLabel(Qt::TextElideMode mode, QWidget* parent, Qt::WindowFlags flags)
    : QLabel(parent, flags)
    , m_mode(mode)
{
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
}

void KuiElidedLabel::setFullText(const QString& text)
{
    m_fullText = text;
    setMinimumWidth(15);
    setMaximumWidth(qMax(15, fontMetrics().horizontalAdvance(text)));
    setSizePolicy(QSizePolicy::MinimumExpanding, QSizePolicy::Preferred);
    elide(width(), m_mode);
}

void KuiElidedLabel::elide(int width, Qt::TextElideMode mode)
{
    setText(fontMetrics().elidedText(m_fullText, mode, width));
}

void KuiElidedLabel::resizeEvent(QResizeEvent* event)
{
    elide(event->size().width(), m_mode);
    QLabel::resizeEvent(event);
}
