#ifndef KCPROXYIMAGER_H
#define KCPROXYIMAGER_H

#include "system/filter/IKcProxyFilter.h"
#include "system/proxy/KcProxy.h"
#include "util/KError.h"

#include <QList>
#include <QSharedPointer>
#include <QString>

class KcProxyCamera;

// An imager: a camera looking through a tunable filter. The proxy offers no operation of its
// own; it hands out its two member proxies, puts the imager's acquisitions into its menu and
// computes the working plan of a hyperspectral acquisition: the plan extended beyond its first
// and its last wavelength by the steps the filter's spatial wavelength gradient needs over the
// camera's region, each point with the physical filter to use.
class KcProxyImager : public KcProxy
{
    Q_OBJECT
public:
    KcProxyImager(const KcComponentId& id, QSharedPointer<IKcProxyFilter> filter, QSharedPointer<KcProxyCamera> camera);
    ~KcProxyImager() override;

    int init() override { return 0; }
    void release() override {}
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>&) override {}
    void saveSettings(QSettings&) override {}
    void loadSettings(QSettings&) override {}
    QList<KcOperation> operations() override;
    // An imager has no operation of its own: whatever is asked of it is not supported (its
    // camera and filter take their own).
    int execute(const KcOperation&, bool) override { return KErr::NotSupportedByProxy; }

    QSharedPointer<IKcProxyFilter> filter() const { return m_filter; }
    QSharedPointer<KcProxyCamera> camera() const { return m_camera; }

    // True when the filter offers the operation "Wavenumber" (a Raman filter).
    bool isRamanAvailable();

    // Replaces the three lists by the working plan for the filtering mode and the step (nm,
    // positive): in automatic mode each run of points on one physical filter is extended on
    // its own. 0, or the failing code with the lists unchanged.
    int wavelengthsToCoverGradient(const QString& filteringMode, double step, QList<double>& wavelengths,
                                   QList<double>& exposureTimes, QList<QString>& filters);
    // Extends one filter's run at both ends and names the filter for every point; never fails
    // (a step count that cannot be computed extends nothing). The run keeps its order and each
    // of its points once, upward or downward: the added points lie outside its range, those
    // beyond its first wavelength before it, those beyond its last after it.
    int coverFilterGradient(const QString& filter, double step, QList<double>& wavelengths,
                            QList<double>& exposureTimes, QList<QString>& filters);
    // The steps that take the wavelength to the lowest (below) or highest wavelength the
    // filter passes over the camera's region. Codes: -1 no filter, -3 no camera, -4 a camera
    // read failed, -2 the filter's bounds failed, -6 a step that is not positive or a count
    // past kMaxGradientSteps.
    int gradientStepCount(double wavelength, double step, const QString& filter, bool below, int& count);

    // No gradient is worth more steps than this; a larger count means a wrong step or bounds.
    static constexpr int kMaxGradientSteps = 10000;

public slots:
    void slotAcqAction();
    void slotRamanAcqAction();
    void slotFastAcqAction();
    void slotStaticWheelAcqAction();
    void slotFocusAcqAction();

private:
    QSharedPointer<IKcProxyFilter> m_filter;
    QSharedPointer<KcProxyCamera> m_camera;
};

#endif // KCPROXYIMAGER_H
