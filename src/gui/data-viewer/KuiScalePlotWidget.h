#ifndef KUISCALEPLOTWIDGET_H
#define KUISCALEPLOTWIDGET_H

#include <QWidget>

class QSettings;

// Content of the Scale Histogram dock: the histogram of the current view with its scale.
class KuiScalePlotWidget : public QWidget
{
    Q_OBJECT
public:
    explicit KuiScalePlotWidget(QWidget* parent = nullptr);

    // Workspace hooks: the histogram keeps no layout of its own.
    void saveSettings(QSettings&) const {}
    void loadSettings(QSettings&) {}
};

#endif // KUISCALEPLOTWIDGET_H
