#ifndef KUISCALEWIDGET_H
#define KUISCALEWIDGET_H

#include <QWidget>

class QIcon;
class QLabel;

// The display-scale control of the View Utility toolbar: relative (%) or absolute [min, max]
// bounds of the current image window's colour scale. It stays disabled while no image
// window is bound to it.
class KuiScaleWidget : public QWidget
{
    Q_OBJECT
public:
    explicit KuiScaleWidget(QWidget* parent = nullptr);

    void setIcon(const QIcon& icon);
    bool isScaleAbsolute() const { return m_absolute; }

public slots:
    // Switches between automatic (relative) and manual (absolute) bounds.
    void slotEnableScaleAbsolute(bool absolute);

signals:
    void sigScaleAbsoluteChanged(bool absolute);
    void sigScaleEnableChanged(bool enabled);
    void sigScopeEnableChanged(bool enabled);
    void sigScaleScopeChanged();

private:
    QLabel* m_icon = nullptr;
    bool m_absolute = false;
};

#endif // KUISCALEWIDGET_H
