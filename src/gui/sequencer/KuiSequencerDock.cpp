#include "KuiSequencerDock.h"

#include "gui/system/KuiSystemMgr.h"

#include <QLabel>
#include <QStackedWidget>
#include <QTabWidget>

KuiSequencerDock::KuiSequencerDock(QWidget* parent)
    : QDockWidget(QStringLiteral(" Sequencer"), parent)
{
    setObjectName(QStringLiteral(" Sequencer"));
    KuiSystemMgr::instance();
    // While no sequence is open the dock says so instead of showing an empty frame.
    auto* pages = new QStackedWidget(this);
    auto* empty = new QLabel(QStringLiteral("No sequence open"), pages);
    empty->setAlignment(Qt::AlignCenter);
    empty->setEnabled(false);
    m_tabs = new QTabWidget(pages);
    m_tabs->setTabsClosable(true);
    m_tabs->setDocumentMode(true);
    pages->addWidget(empty);
    pages->addWidget(m_tabs);
    setWidget(pages);
    connect(m_tabs, &QTabWidget::currentChanged, pages,
            [this, pages]() { pages->setCurrentIndex(m_tabs->count() > 0 ? 1 : 0); });
}

int KuiSequencerDock::tabCount() const
{
    return m_tabs->count();
}

void KuiSequencerDock::saveSettings(QSettings&) const
{
    // Sequence tabs come with the sequence editor; with no tab there is nothing to keep.
}

void KuiSequencerDock::loadSettings(QSettings&)
{
}
