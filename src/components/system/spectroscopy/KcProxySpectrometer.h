#ifndef KCPROXYSPECTROMETER_H
#define KCPROXYSPECTROMETER_H

#include "system/proxy/KcProxy.h"
#include "devices/IKcSpectrometer.h"

#include <QRect>
#include <QSharedPointer>
#include <QWeakPointer>

class KcProxyCamera;
class KcProxySpectrograph;

// The proxy of a spectrometer: no operation of its own (the spectrograph proxy and the camera
// proxies drive it), a "Spectrum Acquisition" menu entry, the cameras' context published again
// after every spectrograph change (their wavelength axes), and the services of the acquisitions:
// the camera proxy in use (the one named after the current diverter), the centre wavelengths
// covering a range, column <-> detector position, and the per-point regions and offsets of
// multipoint measurements.
//
// Results: 0; -1 a refused or failed request; -2 the spectrometer is gone ("Error: Missing
// spectro resource"); -101 any operation name.
class KcProxySpectrometer : public KcProxy
{
    Q_OBJECT
public:
    KcProxySpectrometer(const KcComponentId& id, QSharedPointer<IKcSpectrometer> spectrometer,
                        QSharedPointer<KcProxySpectrograph> spectrograph, QList<QSharedPointer<KcProxyCamera>> cameras);
    ~KcProxySpectrometer() override;

    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;

    QSharedPointer<KcProxySpectrograph> spectrograph() const;
    // The camera proxies the spectrometer was built with, in order.
    QList<QSharedPointer<KcProxyCamera>> cameras() const;
    QSharedPointer<KcProxyCamera> currentCameraProxy();
    int getAcquisitionList(double start, double end, QList<double>& centres);
    // The cameras' wavelength axes recomputed for the spectrograph's current position (the
    // spectrograph may have been moved through its own proxy); -2 when the spectrometer is gone.
    int updateCameraAxes();
    // Image column of the current camera <-> micrometres from the detector centre along the
    // dispersion, with W the detector width, p the pitch, b the horizontal binning and L the left
    // edge of the region: position = ((b column + L) - (W - 1) / 2) p.
    int pixelToPosition(double column, double& position);
    int positionToPixel(double position, double& column);
    int setPointRois(QMap<QString, QMap<QString, QRect>> regions);
    int setPointOffsets(t_PointOffsetMap offsets);
    int getPointRoi(const QString& point, QRect& region);

public slots:
    void slotAcqAction();
    void slotSpectrographStateChanged(QString name, QVariant value);

private:
    // The current camera's geometry: width, pitch, horizontal binning, left edge; -1 on failure.
    int geometry(double& width, double& pitch, double& binning, double& left);
    void republishCameras();

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCPROXYSPECTROMETER_H
