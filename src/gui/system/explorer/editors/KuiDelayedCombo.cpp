/*
 * Keeps a freshly opened list from closing by swallowing one early hide request; the clock starts
 * at construction.
 */
#include "KuiDelayedCombo.h"

namespace {
constexpr double holdOpenMs = 1000.0;
}

KuiDelayedCombo::KuiDelayedCombo(QWidget* parent) : QComboBox(parent)
{
    m_state.timer.start();
    connect(this, qOverload<int>(&QComboBox::activated), this, &KuiDelayedCombo::slotUserChose);
}

KuiDelayedCombo::~KuiDelayedCombo() = default;

double KuiDelayedCombo::elapsedMs() const
{
    return double(m_state.timer.elapsed());
}

void KuiDelayedCombo::showPopup()
{
    m_state.popupShown = true;
    QComboBox::showPopup();
}

void KuiDelayedCombo::hidePopup()
{
    // A hide at 150 ms is swallowed but clears the flag, so the next one closes the list even
    // within the second.
    if (!m_state.popupShown || elapsedMs() > holdOpenMs)
        QComboBox::hidePopup();
    m_state.popupShown = false;
}

void KuiDelayedCombo::slotUserChose()
{
    m_state.popupShown = false;
    QComboBox::hidePopup();
}
