#include "KuiSequencerDock.h"

#include "gui/system/KuiSystemMgr.h"

#include <QTabWidget>

KuiSequencerDock::KuiSequencerDock(QWidget* parent)
    : QDockWidget(QStringLiteral(" Sequencer"), parent)
{
    setObjectName(QStringLiteral(" Sequencer"));
    KuiSystemMgr::instance();
    m_tabs = new QTabWidget(this);
    m_tabs->setTabsClosable(true);
    m_tabs->setDocumentMode(true);
    setWidget(m_tabs);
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
