#include "KuiDataExplorer.h"

#include "KuiHeaderState.h"

#include <QTreeWidget>
#include <QVBoxLayout>

KuiDataExplorer::KuiDataExplorer(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderLabels({QStringLiteral("Type"), QStringLiteral("Name"), QStringLiteral("Date (y/m/d)"),
                             QStringLiteral("Time"), QStringLiteral("Location")});
    m_tree->setIndentation(0);
    m_tree->setRootIsDecorated(true);
    m_tree->setUniformRowHeights(true);
    m_tree->setSortingEnabled(true);
    m_tree->sortByColumn(1, Qt::AscendingOrder);
    m_tree->header()->setMinimumSectionSize(40);
    m_tree->setColumnWidth(0, 40);
    m_tree->setColumnHidden(2, true);
    m_tree->setColumnHidden(3, true);
    m_tree->setAlternatingRowColors(true);
    m_tree->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_tree->setIconSize(QSize(32, 16));
    m_tree->setTextElideMode(Qt::ElideMiddle);
    layout->addWidget(m_tree);
}

void KuiDataExplorer::saveSettings(QSettings& settings) const
{
    saveHeaderState(settings, QStringLiteral("DataExplorer"), m_tree->header());
}

void KuiDataExplorer::loadSettings(QSettings& settings)
{
    loadHeaderState(settings, QStringLiteral("DataExplorer"), m_tree->header());
}

void KuiDataExplorer::slotMarkCurrent(int id)
{
    // Rows come with the data windows; until then only the current id is kept.
    m_currentId = id;
}
