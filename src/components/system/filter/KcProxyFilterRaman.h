#ifndef KCPROXYFILTERRAMAN_H
#define KCPROXYFILTERRAMAN_H

#include "KcProxyFilterDefaultImpl.h"

#include <QMutex>
#include <QSharedPointer>

class KcProxyIlluminationSelector;

// A tunable filter (the master) used to record Raman spectra of a sample lit by a laser that
// an illumination selector switches in. It adds "Wavenumber": the Raman shift of the master's
// wavelength from the laser's, in cm-1, which can be read, set (the master then moves to the
// matching wavelength), ranged, and is available while filtering is on and the selector's
// mode is a monochromatic source. The laser wavelength can be read as "Laser Wavelength".
// Everything else is the master's.
//
// Results: the master's; -101 a shift asked or set without a valid laser ("Laser Wavelength":
// -8); -5 a shift that has no wavelength (nothing moves); -1 a value that is no number.
class KcProxyFilterRaman : public KcProxyFilterDefaultImpl
{
    Q_OBJECT
public:
    KcProxyFilterRaman(const KcComponentId& id, QSharedPointer<IKcProxyFilter> master,
                       QSharedPointer<KcProxyIlluminationSelector> selector);
    ~KcProxyFilterRaman() override;

    // shift = (1/laser - 1/wavelength) x 1e7, wavelengths in nm, shift in cm-1. 0; -1 (output
    // untouched) when a wavelength is not a positive finite number or the result is not finite.
    static int wavelengthToWavenumber(double wavelength, double& shift, double laserWavelength);
    // wavelength = 1 / (1/laser - shift/1e7). 0; -1 (output untouched) when the shift has no
    // positive finite wavelength.
    static int wavenumberToWavelength(double shift, double& wavelength, double laserWavelength);

    QSharedPointer<KcProxyIlluminationSelector> illuminationSelector() const { return m_selector; }
    // The laser wavelength, and whether the current illumination mode gives one.
    bool laserWavelength(double& nm) const;
    // The shift of the master's wavelength.
    int currentWavenumber(double& shift);
    // The shifts of the ends of the master's extended range, smaller first.
    int wavenumberRange(QPair<double, double>& range);

    // Takes the laser from the selector's current mode and follows the master and the selector.
    int init() override;
    void menus(QList<QAction*>& actions) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;
    int isAvailable(const QString& operation, bool& available) override;
    int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals) override;

public slots:
    void slotStateChanged(QString key, QVariant value);
    void slotUpdateAvailable(QString key, bool available);

private:
    // The laser of the mode, then "Wavenumber"'s availability, state and range announced.
    void updateLaser(const QString& mode);

    const QSharedPointer<KcProxyIlluminationSelector> m_selector;
    mutable QMutex m_laserMutex;
    double m_laserWavelength = 532.0;
    bool m_laserValid = false;
};

#endif // KCPROXYFILTERRAMAN_H
