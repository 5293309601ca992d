#include "KuiScalePlotWidget.h"

KuiScalePlotWidget::KuiScalePlotWidget(QWidget* parent)
    : QWidget(parent)
{
    setMinimumHeight(120);
}
