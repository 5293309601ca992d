#include "KuiProcProgressWidget.h"

#include "gui/CorvaneApp/KuiElidedLabel.h"

#include <QGridLayout>
#include <QIcon>
#include <QProgressBar>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpacerItem>

#include <algorithm>
#include <cmath>

namespace {

struct Step {
    int index = 0;
    int count = 0;
};

// The step a processor's text names: "Step <k> of <n>" opening the text, or "(Step <k> of <n>)"
// closing it, with 1 <= k <= n. Only those two places count: a text may carry a file name,
// which could hold the words anywhere. Nine digits at most, so that the numbers fit an int.
Step stepOf(const QString& text)
{
    static const QRegularExpression opening(QStringLiteral("^Step ([0-9]{1,9}) of ([0-9]{1,9})\\b"));
    static const QRegularExpression closing(QStringLiteral("\\(Step ([0-9]{1,9}) of ([0-9]{1,9})\\)$"));
    QRegularExpressionMatch match = opening.match(text);
    if (!match.hasMatch())
        match = closing.match(text);
    if (!match.hasMatch())
        return {};
    const int index = match.captured(1).toInt();
    const int count = match.captured(2).toInt();
    if (index < 1 || index > count)
        return {};
    return {index, count};
}

} // namespace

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
    const Step step = stepOf(text);
    if (step.count > 0 && (step.index != m_step || step.count != m_steps))
        m_fraction = 0.0; // a new step has done nothing yet
    m_step = step.index;
    m_steps = step.count;
    showProgress();
}

void KuiProcProgressWidget::slotSetProcessingProgress(double fraction)
{
    m_fraction = fraction;
    showProgress();
}

void KuiProcProgressWidget::showProgress()
{
    double percent = m_fraction * 100.0;
    if (m_steps > 0) {
        // The part of the current step done, kept within the step (NaN: none of it); the
        // hundred multiplied in before dividing, so that step k of n ends on 100 k / n exactly
        // where that is whole.
        const double part = std::isnan(m_fraction) ? 0.0 : std::clamp(m_fraction, 0.0, 1.0);
        percent = (double(m_step - 1) + part) * 100.0 / double(m_steps);
    }
    // Truncated toward zero; a value outside the bar's range (or NaN) is clamped to it rather
    // than converted out of range.
    int value = 0;
    if (std::isnan(percent) || percent <= 0.0)
        value = 0;
    else if (percent >= 100.0)
        value = 100;
    else
        value = static_cast<int>(percent);
    m_bar->setValue(value);
}
