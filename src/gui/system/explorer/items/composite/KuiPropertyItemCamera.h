#ifndef KUIPROPERTYITEMCAMERA_H
#define KUIPROPERTYITEMCAMERA_H

#include "KuiPropertyItemProxy.h"

#include <QPair>
#include <QRect>

class KcProxyCamera;

// The top-level row of a camera: the main settings grouped into a subtree (exposure time;
// temperature with cooler switch and target; binning; region of interest with its four
// edges; averaging with mode and count), followed by the camera's other operations as
// generic rows. The three group nodes show summaries kept up to date from the camera.
class KuiPropertyItemCamera : public KuiPropertyItemProxy
{
    Q_OBJECT
public:
    KuiPropertyItemCamera(const QString& name, KuiSystemModel* model, KuiPropertyItem* parent);
    ~KuiPropertyItemCamera() override;

    // Builds the subtree; 0, or -1 for a null camera or a failed query (getRoi's own result
    // when that query failed).
    int setCameraProxy(QSharedPointer<KcProxyCamera> camera);

    // The summaries of the group nodes.
    QString temperatureText() const;
    static QString roiText(const QRect& roi);
    static QString averagingText(int mode, int count);

signals:
    void sigUpdateTemperature(QVariant text);
    void sigUpdateRoiTopNode(QVariant text);
    void sigStateChanged(QString key, QVariant value);

public slots:
    // Follows the cooler and temperature states of the camera into the temperature summary.
    void slotUpdateValue(QString key, QVariant value);
    void slotUpdateAveragingStr(QString key, QVariant value);
    void slotRoiChanged(QRect roi);

private:
    struct Settings;
    int readSettings(Settings& s);
    void buildRows(const Settings& s);
    // Connects an editable row both ways with the camera.
    void wireRow(KuiPropertyItem* row, const QString& key);

    QSharedPointer<KcProxyCamera> m_camera;
    bool m_hasTemperature = false;
    double m_temperature = 0.0;
    bool m_hasCooler = false;
    bool m_coolerSwitchable = false;
    QPair<double, double> m_coolerTargetRange{0.0, 0.0};
    double m_coolerTarget = 0.0;
    bool m_coolerOn = false;
    bool m_coolerLocked = false;
};

#endif // KUIPROPERTYITEMCAMERA_H
