#ifndef KCPROXYSHUTTERARRAY_H
#define KCPROXYSHUTTERARRAY_H

#include "system/proxy/KcProxy.h"
#include "description/KcShutterArrayConfig.h"

#include <QSharedPointer>
#include <QWeakPointer>

class KcLightbay;

// The proxy of a shutter array: shutters opened and closed through general-purpose lines of
// a Lightbay unit, and a shaker line that runs while at least one shaked shutter is open.
// Independent arrays offer one operation per shutter; exclusive ones a single choice "Source"
// ("Off" or one shutter), which closes every other shutter before it opens the chosen one, and
// whose name, when it reads as a wavelength ("532nm"), is published as "Cube/LaserNm".
//
// The operation list shows every shutter closed (the source "Off"); the lines' state is read
// with getValue and announced, as read back after each change, through sigStateChanged.
// Restoring settings never opens a shutter: it only closes those stored as closed.
// Settings are kept under "<component name>/Shutter<index>".
//
// Results: 0; -1 the unit refused a write or a read ("Error (-1) - Device Communication
// failure: (code)"); -2 no shutter of that id; -3 the unit is gone ("Error: Missing filter
// resource"); -101 an unknown name.
class KcProxyShutterArray : public KcProxy
{
    Q_OBJECT
public:
    KcProxyShutterArray(const KcComponentId& id, const QSharedPointer<KcLightbay>& unit,
                        const KcShutterArrayConfig& configuration);
    ~KcProxyShutterArray() override;

    int init() override;
    // Closes every shutter (the shaker goes off with the last shaked one).
    void release() override;
    void menus(QList<QAction*>& actions) override;
    void updateContextInfo(QMap<QString, QVariant>& info) override;
    void saveSettings(QSettings& settings) override;
    void loadSettings(QSettings& settings) override;
    QList<KcOperation> operations() override;
    int execute(const KcOperation& operation, bool wait) override;
    int getValue(const QString& operation, QVariant& value) override;

    // Writes the shutter's line, then the shaker's when it must change.
    int setShutter(const QString& id, bool open);
    // Reads the shutter's line; open is written only on success.
    int getShutter(const QString& id, bool& open);

    // The settings key of the shutter at that index.
    QString settingsKey(int index) const;
    KcShutterArrayConfig configuration() const { return m_config; }

private:
    QSharedPointer<KcLightbay> lockUnit() const;
    // The index of the shutter of that id; -1 after logging when there is none.
    int shutterIndex(const QString& id) const;
    // The exclusive array's "Source": the first shutter reading open, "Off" for none.
    int currentSource(QString& source);
    int selectSource(const QString& source);

    QWeakPointer<KcLightbay> m_unit;
    KcShutterArrayConfig m_config;
    QString m_settingsPrefix;
};

#endif // KCPROXYSHUTTERARRAY_H
