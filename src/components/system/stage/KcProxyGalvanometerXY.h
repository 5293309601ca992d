#ifndef KCPROXYGALVANOMETERXY_H
#define KCPROXYGALVANOMETERXY_H

#include "system/proxy/KcProxy.h"

#include <QMutex>
#include <QPointF>
#include <QSharedPointer>
#include <QWeakPointer>

#include <atomic>

class KcGalvanometer;
class QDomElement;
class QDomNode;

// The proxy of an XY galvanometer seen through a microscope objective. Physical X and Y become
// raw mirror positions in two steps: per objective and axis a polynomial (constant term first),
// then a fixed 2 x 2 matrix, the inverse of
//     M = [[cos(rx) / sx, -sin(ry) / sx], [sin(rx) / sy, cos(ry) / sy]]
// built from the rotation (degrees) and scale of the "x" and "y" axes. The objective's
// operations are offered again here, followed by "X" and "Y".
//
// The objective is any proxy that answers getValue("Objective") with the name of the objective
// in use (the objective proxy of the same system).
//
// Results: 0; -1 controller error or objective name unavailable; -2 the controller is gone
// (logged "Error: Missing galvanometer resource") or a value that is no number; -4 a position
// beyond "MaxMove" (also for pushed points) or no conversion for the current objective, and the
// range of any name but "X" and "Y" (range and decimals left as they were); -101 an operation
// that neither this proxy nor the objective has. The configuration is read once and
// then only read: acquisition threads never change it.
class KcProxyGalvanometerXY : public KcProxy
{
    Q_OBJECT
public:
    KcProxyGalvanometerXY(const KcComponentId& id, QSharedPointer<KcProxy> objective,
                          QSharedPointer<KcGalvanometer> galvanometer);
    ~KcProxyGalvanometerXY() override;

    // The "Configuration" of the system's element: 0; -1 without one; -2 (logged, the proxy
    // unchanged) for a number that is no number, or for axes that cannot drive the mirrors:
    // no "AxisList" naming both "x" and "y", a scale of 0, or rotations 90 degrees apart.
    static int loadConfiguration(const QDomNode& systemElement, KcProxyGalvanometerXY* proxy);

    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;
    int isAvailable(const QString& operation, bool& available) override;
    int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals) override;

    // The last physical point both motors accepted.
    int getPosition(QPointF& position) const;
    int moveX(double x);
    int moveY(double y);
    // One point into the controller's buffer, the lower motor index first.
    int pushPoint(double x, double y);
    int getBufferSize(int& size);
    int clearPoints();
    // Sets the value of the named trigger (0 for a name not listed), then starts the scan.
    int start(const QString& trigger);
    int stop();
    int currentObjective(QString& name);
    // The raw positions of the "x" and "y" motors for a physical point.
    int toRawPosition(double x, double y, double raw[2]);
    // The controller's motor index of the "x" (or "y") axis; -1 without a configuration.
    int motorIndex(bool x) const;

public slots:
    void slotObjectiveStateChanged(QString key, QVariant value);
    void slotWaitTTLSetup();
    void slotSendTTLSetup();

private:
    struct Config;
    // Reads the configuration into config; false with the reason in problem.
    static bool readConfig(const QDomElement& configuration, Config& config, QString* problem);
    QSharedPointer<const Config> config() const;
    QSharedPointer<KcGalvanometer> galvanometerOrLog() const;
    // The limit, the controller and the raw positions of a point; 0, -4, -2 or the conversion's code.
    int rawPoint(double x, double y, const Config& config, QSharedPointer<KcGalvanometer>& galvanometer,
                 double raw[2]);
    // Both motors to the point with one coordinate changed; stored and signalled once both moved.
    int moveAxis(bool isX, double value);

    QSharedPointer<KcProxy> m_objective;
    QWeakPointer<KcGalvanometer> m_galvanometer;
    std::atomic<double> m_x{0.0};
    std::atomic<double> m_y{0.0};
    mutable QMutex m_configMutex;
    QSharedPointer<const Config> m_config;
    // One move at a time, so that X and Y moves from two threads do not mix their halves.
    QMutex m_moveMutex;
};

#endif // KCPROXYGALVANOMETERXY_H
