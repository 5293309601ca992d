/*
 * Turns named operations into writes and reads of a Lightbay unit's lines. An operation arrives
 * under a shutter's display text (info), is matched to its id (name), and from there to its place
 * in the configuration and its line. Writes go through setShutter alone, which keeps recorded open
 * flags and derives the shaker from them; reported states come from getShutter, which asks the
 * device instead of those flags. The unit is held weakly and locked for each access, so its
 * disappearance shows up as -3.
 */
#include "KcProxyShutterArray.h"

#include "devices/KcLightbay.h"
#include "util/KError.h"
#include "util/KLog.h"

#include <QSettings>

namespace {
const QString sourceOperation = QStringLiteral("Source");
const QString offName = QStringLiteral("Off");

// The first number is the fixed result the callers return, the second the unit's own code: a unit
// code of 5 gives "Error (-1) - Device Communication failure: (5)".
void logCommunicationFailure(int code)
{
    KLOG_FAILURE(QString("Error (%1) - Device Communication failure: (%2)").arg(-1).arg(code));
}
}

KcProxyShutterArray::KcProxyShutterArray(const KcComponentId& id, const QSharedPointer<KcLightbay>& unit,
                                         const KcShutterArrayConfig& configuration)
    : KcProxy(id), m_unit(unit), m_config(configuration),
      m_settingsPrefix(id.componentName() + QStringLiteral("/Shutter"))
{
    // The proxy alone sets the recorded states: the shaker and every shutter start closed.
    m_config.shaker.open = false;
    for (KcShutterConfig& shutter : m_config.shutters)
        shutter.open = false;
}

KcProxyShutterArray::~KcProxyShutterArray() = default;

// The strong reference returned keeps the unit alive for as long as the caller holds it. Null
// means it is gone, which has then already been logged.
QSharedPointer<KcLightbay> KcProxyShutterArray::lockUnit() const
{
    QSharedPointer<KcLightbay> unit = m_unit.toStrongRef();
    if (!unit)
        KLOG_FAILURE(QStringLiteral("Error: Missing filter resource"));
    return unit;
}

// With duplicate ids the first entry wins, so a later twin cannot be reached by id.
int KcProxyShutterArray::shutterIndex(const QString& id) const
{
    for (int i = 0; i < m_config.shutters.size(); ++i) {
        if (m_config.shutters.at(i).name == id)
            return i;
    }
    KLOG_FAILURE(QStringLiteral("Invalid Shutter Id: (") + id + QStringLiteral(")"));
    return -1;
}

QString KcProxyShutterArray::settingsKey(int index) const
{
    return m_settingsPrefix + QString::number(index);
}

int KcProxyShutterArray::setShutter(const QString& id, bool open)
{
    QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -3;
    const int index = shutterIndex(id);
    if (index < 0)
        return -2;
    KcShutterConfig& shutter = m_config.shutters[index];
    // The line is written even when the recorded flag already matches, so the device ends in the
    // requested state whatever the flag says.
    int code = unit->setGpio(shutter.gpio, open);
    if (code != 0) {
        logCommunicationFailure(code);
        return KErr::Failure;
    }
    // Recorded only after the unit accepted the write; a refused write leaves the flag, and so the
    // shaker's condition, as it was.
    shutter.open = open;
    bool shake = false;
    for (const KcShutterConfig& other : qAsConst(m_config.shutters))
        shake = shake || (other.shaked && other.open);
    // With two shaked shutters open, closing the first leaves shake true and nothing is written;
    // closing the second makes it false and switches the shaker off. The flag follows a successful
    // write only, so after a failure the next setShutter call tries the shaker again, although
    // this shutter has already moved.
    if (shake != m_config.shaker.open) {
        code = unit->setGpio(m_config.shaker.gpio, shake);
        if (code != 0) {
            logCommunicationFailure(code);
            return KErr::Failure;
        }
        m_config.shaker.open = shake;
    }
    return KErr::Ok;
}

int KcProxyShutterArray::getShutter(const QString& id, bool& open)
{
    QSharedPointer<KcLightbay> unit = lockUnit();
    if (!unit)
        return -3;
    const int index = shutterIndex(id);
    if (index < 0)
        return -2;
    // Read into a local, so that the caller's variable keeps its value when the unit refuses.
    bool line = false;
    const int code = unit->getGpio(m_config.shutters.at(index).gpio, &line);
    if (code != 0) {
        logCommunicationFailure(code);
        return KErr::Failure;
    }
    open = line;
    return KErr::Ok;
}

int KcProxyShutterArray::init()
{
    return KErr::Ok;
}

void KcProxyShutterArray::release()
{
    // Results are not checked: a shutter that fails to close must not keep the following ones from
    // being closed.
    for (int i = 0; i < m_config.shutters.size(); ++i)
        setShutter(m_config.shutters.at(i).name, false);
}

void KcProxyShutterArray::menus(QList<QAction*>& actions)
{
    appendStandardMenu(operations(), actions);
}

void KcProxyShutterArray::updateContextInfo(QMap<QString, QVariant>& info)
{
    // Independent shutters may be open together, so there would be no single wavelength to
    // publish.
    if (!m_config.isExclusive)
        return;
    QVariant value;
    if (getValue(sourceOperation, value) != 0)
        return;
    // "532nm" loses its unit and gives 532.0, and "532 NM" does the same. "Off" or a plain name
    // does not parse as a number, so no key is inserted.
    QString text = value.toString().trimmed();
    if (text.endsWith(QLatin1String("nm"), Qt::CaseInsensitive))
        text.chop(2);
    bool ok = false;
    const double wavelength = text.trimmed().toDouble(&ok);
    if (ok && wavelength > 0.0)
        info.insert(QStringLiteral("Cube/LaserNm"), wavelength);
}

void KcProxyShutterArray::saveSettings(QSettings& settings)
{
    for (int i = 0; i < m_config.shutters.size(); ++i) {
        bool open = false;
        // A line that cannot be read stores nothing rather than a guess.
        if (getShutter(m_config.shutters.at(i).name, open) == 0)
            settings.setValue(settingsKey(i), open);
    }
}

void KcProxyShutterArray::loadSettings(QSettings& settings)
{
    // Restoring never opens a light source: only shutters stored as closed are closed again.
    for (int i = 0; i < m_config.shutters.size(); ++i) {
        const QString key = settingsKey(i);
        // A shutter without a stored value, or stored as open, keeps its present state and is not
        // announced here.
        if (!settings.contains(key) || settings.value(key).toBool())
            continue;
        const KcShutterConfig shutter = m_config.shutters.at(i);
        setShutter(shutter.name, false);
        bool open = false;
        // An exclusive array has no operation per shutter; its one "Source" state is announced
        // after the loop, once all the closing is done.
        if (!m_config.isExclusive && getShutter(shutter.name, open) == 0)
            emit sigStateChanged(shutter.info, open);
    }
    QString source;
    if (m_config.isExclusive && currentSource(source) == 0)
        emit sigStateChanged(sourceOperation, source);
}

QList<KcOperation> KcProxyShutterArray::operations()
{
    QList<KcOperation> list;
    if (m_config.isExclusive) {
        QStringList choices{offName};
        for (const KcShutterConfig& shutter : qAsConst(m_config.shutters))
            choices << shutter.info;
        list.append(KcOperation(sourceOperation, choices, 0));
    } else {
        for (const KcShutterConfig& shutter : qAsConst(m_config.shutters))
            list.append(KcOperation(shutter.info, QStringLiteral("Opened"), QStringLiteral("Closed"), false));
    }
    return applyOperationFlags(list);
}

int KcProxyShutterArray::currentSource(QString& source)
{
    for (const KcShutterConfig& shutter : qAsConst(m_config.shutters)) {
        bool open = false;
        const int result = getShutter(shutter.name, open);
        // A line that cannot be read is no proof that the source is off.
        if (result != 0)
            return result;
        if (open) {
            source = shutter.info;
            return KErr::Ok;
        }
    }
    source = offName;
    return KErr::Ok;
}

int KcProxyShutterArray::selectSource(const QString& source)
{
    // Every other source is closed first; the chosen one opens only when all of them closed,
    // so that two sources are never open together. Ids are copied: a write changes the list.
    QStringList ids;
    QString chosen;
    bool found = false;
    for (const KcShutterConfig& shutter : qAsConst(m_config.shutters)) {
        // For shutters A, B, C and the source B, chosen is B and ids holds A and C. "Off" matches
        // no shutter, so all of them go into ids and nothing is opened. A second shutter with the
        // same text is treated as another source and closed.
        if (!found && shutter.info == source) {
            found = true;
            chosen = shutter.name;
        } else {
            ids << shutter.name;
        }
    }
    int result = KErr::Ok;
    for (const QString& id : qAsConst(ids)) {
        const int closed = setShutter(id, false);
        // The first failure is the one returned, but the remaining shutters are still closed.
        if (result == 0)
            result = closed;
    }
    if (found && result == 0)
        result = setShutter(chosen, true);
    return result;
}

int KcProxyShutterArray::execute(const KcOperation& operation, bool wait)
{
    Q_UNUSED(wait);
    // Checked ahead of the name, so a missing unit gives -3 even for an unknown operation.
    if (!lockUnit())
        return -3;
    if (m_config.isExclusive) {
        if (operation.name() != sourceOperation)
            return KErr::NotSupportedByProxy;
        const int result = selectSource(operation.value().toString());
        QString source;
        // Announced after a failed selection too, because some shutters may already have closed.
        if (currentSource(source) == 0)
            emit sigStateChanged(sourceOperation, source);
        return result;
    }
    for (const KcShutterConfig& shutter : qAsConst(m_config.shutters)) {
        if (shutter.info != operation.name())
            continue;
        // Copied because setShutter modifies the list that shutter refers to.
        const KcShutterConfig target = shutter;
        int result = setShutter(target.name, operation.value().toBool());
        bool open = false;
        const int read = getShutter(target.name, open);
        if (read == 0)
            emit sigStateChanged(target.info, open);
        // A write failure takes precedence over a read failure; if only the reading back failed,
        // the caller still gets an error and no state is announced.
        return result != 0 ? result : read;
    }
    return KErr::NotSupportedByProxy;
}

// The value is assigned only when the device could be read, so callers must test the result before
// using it.
int KcProxyShutterArray::getValue(const QString& operation, QVariant& value)
{
    if (!lockUnit())
        return -3;
    if (m_config.isExclusive) {
        if (operation != sourceOperation)
            return KErr::NotSupportedByProxy;
        QString source;
        const int result = currentSource(source);
        if (result == 0)
            value = source;
        return result;
    }
    for (const KcShutterConfig& shutter : qAsConst(m_config.shutters)) {
        if (shutter.info != operation)
            continue;
        bool open = false;
        const int result = getShutter(shutter.name, open);
        if (result == 0)
            value = open;
        return result;
    }
    return KErr::NotSupportedByProxy;
}
