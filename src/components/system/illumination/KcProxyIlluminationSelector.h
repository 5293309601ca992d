#ifndef KCPROXYILLUMINATIONSELECTOR_H
#define KCPROXYILLUMINATIONSELECTOR_H

#include "system/proxy/KcProxy.h"

#include <QSharedPointer>
#include <QWeakPointer>

class KcIlluminationSelector;

// The proxy of an illumination selector: "Mode" (the source in use, offered with two modes
// or more), and the current mode's "Shutter", "Source" (on/off) and "Intensity", each offered
// when some mode has it. The list shows fixed values (the first mode, closed, off, 0); the
// current state is read with getValue and announced, as the device reports it after each
// change, through sigStateChanged. A monochromatic source publishes its wavelength as
// "Cube/LaserNm". The proxy keeps no state: the current mode lives in the device.
// Results: 0; -1 a device failure; -3 the device is gone ("Error: Missing illumination
// resource"); -101 an unknown name.
class KcProxyIlluminationSelector : public KcProxy
{
    Q_OBJECT
public:
    KcProxyIlluminationSelector(const KcComponentId& id, const QSharedPointer<KcIlluminationSelector>& selector);
    ~KcProxyIlluminationSelector() override;

    // Initialises the device and selects its first mode, waiting for its motors.
    int init() override;
    // Closes the shutter of every mode.
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;
    int isAvailable(const QString& operation, bool& available) override;
    int getIntRange(const QString& operation, QPair<int, int>& range) override;

    // For the Raman filter: whether the mode's source has one wavelength, and which.
    int isMonochromatic(const QString& mode, bool& monochromatic);
    int getWavelength(const QString& mode, double& wavelength);

private:
    QSharedPointer<KcIlluminationSelector> lockSelector(bool logMissing = true) const;
    // Makes the mode current and announces it with the state, availability and range of
    // its shutter, source and intensity.
    int selectMode(KcIlluminationSelector& selector, const QString& mode, bool wait);

    QWeakPointer<KcIlluminationSelector> m_selector;
};

#endif // KCPROXYILLUMINATIONSELECTOR_H
