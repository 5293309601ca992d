#include "KuiElidedLabel.h"

#include <QFontMetrics>
#include <QResizeEvent>

#include <cmath>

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
    // The whole text's width rounded up: QFontMetrics rounds it to the nearest pixel, and a
    // label a fraction of a pixel narrower than its text shows it elided ("Savi...data").
    setMaximumWidth(qMax(15, int(std::ceil(QFontMetricsF(font()).horizontalAdvance(text)))));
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
