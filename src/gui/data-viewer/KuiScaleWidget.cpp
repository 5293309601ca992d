#include "KuiScaleWidget.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>

KuiScaleWidget::KuiScaleWidget(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 0, 2, 0);
    m_icon = new QLabel(this);
    layout->addWidget(m_icon);
    auto* bounds = new QLineEdit(this);
    bounds->setPlaceholderText(QStringLiteral("0 - 100 %"));
    bounds->setMaximumWidth(120);
    bounds->setEnabled(false);
    layout->addWidget(bounds);
}

void KuiScaleWidget::setIcon(const QIcon& icon)
{
    m_icon->setPixmap(icon.pixmap(20, 20));
}

void KuiScaleWidget::slotEnableScaleAbsolute(bool absolute)
{
    if (m_absolute == absolute)
        return;
    m_absolute = absolute;
    emit sigScaleAbsoluteChanged(absolute);
}
