#ifndef KCPROXYSPECTROMETERXY_H
#define KCPROXYSPECTROMETERXY_H

#include "system/proxy/KcProxy.h"

#include <QPair>
#include <QPointF>
#include <QRect>
#include <QSharedPointer>
#include <QVector>

class KcProxyCamera;
class KcProxyGalvanometerXY;
class KcProxySpectrometer;
class QDomNode;

// One configured measurement point of a grating: its kind (1 "Scan", 2 "Probe", 0 other), its
// angle offset (degrees), its region on the camera image, and per (objective, axis) the
// polynomial (constant term first) of the galvanometer offset on that axis.
struct t_MultipointPoint
{
    QString name;
    int kind = 0;
    double angleOffset = 0.0;
    QRect region;
    QMap<QPair<QString, QString>, QVector<double>> positionOffsets;
};

// The proxy of an XY spectrometer: a spectrometer whose spot is steered by an XY galvanometer.
// No operation of its own; the menu offers "Multi-Spectrum Acquisition", or with a multipoint
// configuration the two multipoint modes. At init the points' regions and angle offsets go to
// the spectrometer, so that the cameras carry one wavelength axis per point. The point queries
// follow the current grating and objective.
//
// Results: 0; -2 a proxy missing; the code of a failing grating or objective query; -101 a
// grating or point that is not configured, offsets incomplete for the objective, or any
// operation name.
class KcProxySpectrometerXY : public KcProxy
{
    Q_OBJECT
public:
    KcProxySpectrometerXY(const KcComponentId& id, QSharedPointer<KcProxySpectrometer> spectrometer,
                          QSharedPointer<KcProxyGalvanometerXY> galvanometer, QSharedPointer<KcProxyCamera> camera);
    ~KcProxySpectrometerXY() override;

    // The "Multipoint" elements of the element's "Configuration"; 0 (also without one), or -2
    // (logged, the map unchanged) when a number in it is no number.
    static int loadConfiguration(const QDomNode& systemElement, KcProxySpectrometerXY* proxy);

    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;

    QSharedPointer<KcProxySpectrometer> spectrometer() const;
    QSharedPointer<KcProxyGalvanometerXY> galvanometer() const;
    QSharedPointer<KcProxyCamera> camera() const;
    // The configured points by grating.
    QMap<QString, QMap<QString, t_MultipointPoint>> multipoints() const;

    // The points of the current grating in ascending order; empty on any failure.
    QStringList pointNames();
    int pointType(const QString& point, int& kind);
    // The galvanometer position of the point from a base position:
    // (x + Px(x), y + Py(y)) for the current objective.
    int pointPosition(const QString& point, double x, double y, double position[2]);
    // The same for a list of base positions at once: the grating and objective are read once,
    // and positions (resized to the bases' size when needed) receives one point per base.
    int pointPositions(const QString& point, const QVector<QPointF>& bases, QVector<QPointF>& positions);

public slots:
    void slotAcqAction();
    void slotMultipointAAcqAction();
    void slotMultipointBAcqAction();

private:
    // The configured point of the current grating; with objective, also the galvanometer's
    // current objective. The codes of pointType and pointPosition.
    int currentPoint(const QString& point, QString* objective, t_MultipointPoint& found);
    // The point's (x, y) polynomials for the current grating and objective; the codes of
    // pointPosition.
    int pointPolynomials(const QString& point, QVector<double>& px, QVector<double>& py);

    struct Private;
    std::unique_ptr<Private> d;
};

#endif // KCPROXYSPECTROMETERXY_H
