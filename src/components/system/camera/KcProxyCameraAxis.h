#ifndef KCPROXYCAMERAAXIS_H
#define KCPROXYCAMERAAXIS_H

#include "system/proxy/KcProxy.h"

#include <QDomNode>
#include <QList>
#include <QMap>
#include <QPair>
#include <QSharedPointer>
#include <QString>

class KcProxyCamera;
class KcProxyObjective;

// Ties a system's camera to its objective: keeps in the camera's context information the
// descriptions of the two physical image axes ("X Physical Position", "Y Physical Position")
// for the objective in use, each a polynomial from detector pixels to a position, configured
// per objective. It owns no device and offers no operation, menu or settings; the
// descriptions follow every change of objective and of the camera's detector mode, rotation
// and vertical flip.
class KcProxyCameraAxis : public KcProxy
{
    Q_OBJECT
public:
    // Most coefficients one conversion may hold; a longer one is skipped as malformed.
    static constexpr int maxCoefficients = 64;

    KcProxyCameraAxis(const KcComponentId& id, const QSharedPointer<KcProxyCamera>& camera,
                      const QSharedPointer<KcProxyObjective>& objective);
    ~KcProxyCameraAxis() override;

    // Reads the component's "Configuration": "Unit", "Decimals" and the "Conversion" elements
    // of every "ConversionList" ("Objective", "Axis" (not empty), "Type" ("Polynomial") and
    // "coef" children). 0; -1 without "Configuration"; -3 for a null proxy. Malformed
    // conversions are logged and skipped.
    static int readConfiguration(const QDomNode& component, KcProxyCameraAxis* proxy);

    // Connects to the camera's and the objective's state changes (once) and publishes the
    // axes; 0, or -3 without both proxies.
    int init() override;
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;

    // Writes the current objective's axis descriptions into the camera's context information:
    // 0; -3 without both proxies; -1 when the objective cannot be named; -101 when the
    // objective has no conversion for an axis (the camera keeps what it had).
    int updateCamera();

    QString unit() const { return m_unit; }
    int decimals() const { return m_decimals; }
    QMap<QPair<QString, QString>, QList<double>> conversions() const { return m_conversions; }

public slots:
    void slotCameraStateChanged(QString operation, QVariant value);
    void slotObjectiveStateChanged(QString operation, QVariant value);

private:
    QSharedPointer<KcProxyCamera> m_camera;
    QSharedPointer<KcProxyObjective> m_objective;
    QString m_xAxisName = QStringLiteral("X Physical Position");
    QString m_yAxisName = QStringLiteral("Y Physical Position");
    QString m_unit = QStringLiteral("um");
    int m_decimals = 2;
    QMap<QPair<QString, QString>, QList<double>> m_conversions;
};

#endif // KCPROXYCAMERAAXIS_H
