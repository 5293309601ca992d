#include "KuiViewExplorer.h"

#include "KuiHeaderState.h"

#include <QTreeWidget>
#include <QVBoxLayout>

KuiViewExplorer::KuiViewExplorer(QWidget* parent)
    : QWidget(parent)
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_tree = new QTreeWidget(this);
    m_tree->setHeaderLabels({QStringLiteral("Property"), QStringLiteral("Value")});
    m_tree->setAlternatingRowColors(true);
    layout->addWidget(m_tree);
}

void KuiViewExplorer::saveSettings(QSettings& settings) const
{
    saveHeaderState(settings, QStringLiteral("ViewExplorer"), m_tree->header());
}

void KuiViewExplorer::loadSettings(QSettings& settings)
{
    loadHeaderState(settings, QStringLiteral("ViewExplorer"), m_tree->header());
}
