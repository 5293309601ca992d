#include "KuiProcProgressWidget.h"

#include "gui/CorvaneApp/KuiElidedLabel.h"

#include <QGridLayout>
#include <QIcon>
#include <QProgressBar>
#include <QPushButton>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>

KuiProcProgressWidget::KuiProcProgressWidget(int processId, QWidget* parent, Qt::WindowFlags flags)
    : QWidget(parent, flags)
    , m_processId(processId)
{
    setMinimumWidth(30);

    m_label = new KuiElidedLabel(Qt::ElideMiddle, this);
    // A line of text high even before the first step is known.
    m_label->setMinimumHeight(m_label->fontMetrics().height());
    auto* spacer = new QSpacerItem(10, 10, QSizePolicy::Fixed, QSizePolicy::Minimum);

    m_bar = new QProgressBar(this);
    m_bar->setFixedHeight(18);
    m_bar->setAlignment(Qt::AlignRight | Qt::AlignVCenter);

    m_abort = new QPushButton(this);
    m_abort->setFixedSize(18, 18);
    m_abort->setIcon(QIcon(QStringLiteral(":/stop_Ico")));
    m_abort->setIconSize(QSize(18, 18));
    m_abort->setStyleSheet(QStringLiteral("border-top: 1px transparent; border-bottom: 1px transparent; "
                                          "border-right: 1px transparent; border-left: 1px transparent;"));
    m_abort->setToolTip(QStringLiteral("Abort process"));
    connect(m_abort, &QPushButton::clicked, this, &KuiProcProgressWidget::sigAbortProcess);

    auto* grid = new QGridLayout(this);
    grid->setHorizontalSpacing(6);
    grid->setVerticalSpacing(1);
    grid->setContentsMargins(9, 5, 9, 5);
    grid->addWidget(m_label, 0, 0, 1, 2);
    grid->addItem(spacer, 1, 0);
    grid->addWidget(m_bar, 1, 1);
    grid->addWidget(m_abort, 1, 2);
    // 42 pixels, or what the step text in the user's font needs above the bar.
    setFixedHeight(std::max(42, grid->minimumSize().height()));
}

void KuiProcProgressWidget::slotSetProcessingMessage(QString text)
{
    m_label->setFullText(text);
    setToolTip(text);
}

void KuiProcProgressWidget::slotSetProcessingProgress(double fraction)
{
    // Truncated toward zero; a value outside the bar's range (or NaN) is clamped to it rather
    // than converted out of range.
    const double percent = fraction * 100.0;
    int value = 0;
    if (std::isnan(percent) || percent <= 0.0)
        value = 0;
    else if (percent >= 100.0)
        value = 100;
    else
        value = static_cast<int>(percent);
    m_bar->setValue(value);
}
