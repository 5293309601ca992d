#include "KuiProgressExplorer.h"

#include <QScrollArea>
#include <QVBoxLayout>

KuiProgressExplorer::KuiProgressExplorer(QWidget* parent)
    : QDockWidget(QStringLiteral(" Progress Explorer"), parent)
{
    setObjectName(QStringLiteral(" Progress Explorer"));
    auto* area = new QScrollArea(this);
    auto* list = new QWidget(area);
    auto* layout = new QVBoxLayout(list);
    layout->addStretch(1);
    area->setWidget(list);
    area->setWidgetResizable(true);
    setWidget(area);
}
