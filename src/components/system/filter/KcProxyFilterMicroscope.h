#ifndef KCPROXYFILTERMICROSCOPE_H
#define KCPROXYFILTERMICROSCOPE_H

#include "KcProxyFilterDefaultImpl.h"

#include <QMutex>
#include <QSharedPointer>
#include <QString>

class KcProxyMicroscope;

// A tunable filter (the master) mounted on a microscope: when the master's wavelength, filter
// or filtering mode changes, the microscope's focus moves by the difference between the focus
// of the new and of the previous (grating, wavelength) pair, both taken from the polynomials
// of the objective in use. The correction is relative, so a focus the user set by hand keeps
// its offset. While filtering is off the grating is "Broadband". Everything else is the
// master's; the proxy adds no operation.
//
// Results of the focus calls: 0; -7 the grating cannot be told; the microscope's codes (-101
// no polynomial for the objective and grating, -2 no Z stage or objective); -1 a focus that is
// no finite number (nothing moves).
class KcProxyFilterMicroscope : public KcProxyFilterDefaultImpl
{
    Q_OBJECT
public:
    KcProxyFilterMicroscope(const KcComponentId& id, QSharedPointer<IKcProxyFilter> master,
                            QSharedPointer<KcProxyMicroscope> microscope);
    ~KcProxyFilterMicroscope() override;

    static const QString broadbandGrating;

    QSharedPointer<KcProxyMicroscope> microscope() const { return m_microscope; }
    // The grating of the master's present state ("Broadband" while filtering is off).
    int currentGrating(QString& grating);
    // The focus of the pair by the polynomial of the objective in use.
    int focusAt(const QString& grating, double wavelength, double& focus);
    // Moves the focus from the last pair's position to the new pair's; the last pair advances
    // only after a successful move. Nothing happens while the motorised focus is off.
    int refocus(const QString& grating, double wavelength);
    // The pair the focus is believed to stand at.
    QString lastGrating() const;
    double lastWavelength() const;

    // Records the starting pair and follows the master; does not move the focus.
    int init() override;
    void menus(QList<QAction*>& actions) override;
    QList<KcOperation> operations() override;
    // With wait, returns once the master's motor and the focus have both stopped.
    int execute(const KcOperation& operation, bool wait) override;
    int getMotorStatus(bool& done) override;

public slots:
    void slotStateChanged(QString key, QVariant value);

private:
    const QSharedPointer<KcProxyMicroscope> m_microscope;
    mutable QMutex m_lastMutex;
    QString m_lastGrating;
    double m_lastWavelength = -1.0;
};

#endif // KCPROXYFILTERMICROSCOPE_H
