#ifndef KCPROXYMICROSCOPE_H
#define KCPROXYMICROSCOPE_H

#include "system/proxy/KcProxy.h"

#include <QDomNode>
#include <QMap>
#include <QPair>
#include <QSharedPointer>
#include <QVector>

class KcProxyObjective;
class KcProxyZStage;

// The proxy of a microscope: its objective (whose operations it offers again and whose
// signals it relays) and the Z stage that moves its focus. It adds the switch "Motorized
// Focus" and keeps a focus list: per pair (objective, grating) a polynomial of the wavelength
// giving the focus position, which a filter mounted on the microscope follows whenever its
// grating or wavelength changes. Both proxies are held strongly.
class KcProxyMicroscope : public KcProxy
{
    Q_OBJECT
public:
    KcProxyMicroscope(const KcComponentId& id, const QSharedPointer<KcProxyObjective>& objective,
                      const QSharedPointer<KcProxyZStage>& zStage);
    ~KcProxyMicroscope() override;

    // Reads every "FocusList" of the system element into the proxy's focus list: each
    // "Focus" with the attributes "Objective", "Grating" (not empty) and "Type" ("Polynomial")
    // and "coef" children, constant term first; a later entry of a pair replaces an earlier
    // one. Malformed entries are logged and skipped. Always 0.
    static int loadConfiguration(const QDomNode& systemElement, KcProxyMicroscope* proxy);

    // Relays the objective proxy's signals as this proxy's.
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

    bool isMotorizedFocus() const { return m_motorizedFocus; }
    // The focus polynomial of (current objective, grating): 0; -2 when the objective proxy
    // cannot name the current objective; -101 when the pair has none (output untouched).
    int getFocusPolynomial(const QString& grating, QVector<double>& coefficients);
    // The Z stage's relative move and motion status: its results, -2 without a Z stage.
    int moveFocusBy(double delta);
    int isFocusMotionDone(bool& done);

    // A "Focus" entry never holds more coefficients than this (a longer one is skipped).
    static constexpr int maxCoefficients = 64;

private:
    QSharedPointer<KcProxyObjective> m_objective;
    QSharedPointer<KcProxyZStage> m_zStage;
    QMap<QPair<QString, QString>, QVector<double>> m_focusList;
    bool m_motorizedFocus = true;
};

#endif // KCPROXYMICROSCOPE_H
