#ifndef KCPROXYCAMERAQUARVO_H
#define KCPROXYCAMERAQUARVO_H

#include "KcProxyCamera.h"
#include "processor/KcFlatFieldFileHandler.h"

#include <QVector>

// The proxy of the Quarvo cameras: a camera proxy with a factory flat field. The camera's
// context key "FlatField" names a factory file giving, for every pixel, gain and offset as
// straight lines in the exposure time; the "Factory" flat field is computed from it for the
// exposure time in force, and recomputed whenever the exposure changes (at once while it is
// the active flat field, otherwise when it is next selected).
class KcProxyCameraQuarvo : public KcProxyCamera
{
    Q_OBJECT
public:
    KcProxyCameraQuarvo(const KcComponentId& id, QSharedPointer<KcCamera> camera);
    ~KcProxyCameraQuarvo() override;

    int init() override;
    void release() override;
    KError setExposureTime(double seconds) override;
    int setFlatField(const QString& name) override;

    // Reads the factory file for the detector into the coefficients and the entry's
    // bad-pixel map, and gives the entry the detector's size.
    int loadFactoryFlatField(const QString& path, KcCameraFlatField& entry);
    // The entry's gain and offset maps for the exposure time; -1 (maps unchanged) when the
    // coefficients do not cover the entry's pixels.
    int computeFactoryFlatField(double seconds, KcCameraFlatField& entry);

private:
    QVector<KcFlatFieldCoefficient> m_gainCoefficients;
    QVector<KcFlatFieldCoefficient> m_offsetCoefficients;
    double m_factoryExposure = 0.0;
    bool m_stale = false;
};

#endif // KCPROXYCAMERAQUARVO_H
