/*
 * Keeps the table of named flat fields, loads the chosen one into the camera, and imports or
 * exports maps as files. m_flatFields owns the entries, m_selectedFlatField names the one in use,
 * and m_userFlatField names the single entry that came in through setUserFlatField(). An import
 * runs from file to table to setFlatField(), which loads the maps, switches the correction and
 * only then changes the selection. When a step on the camera fails, restoreFlatField() goes back
 * to the previous selection, and failing that dropToNoCorrection() clears the maps.
 */
#include "KcProxyCamera.h"

#include "KcCameraFlatField.h"
#include "KcProxyCameraSupport.h"
#include "devices/camera/KcCamera.h"
#include "util/KAppOptions.h"
#include "processor/KcFlatFieldFileHandler.h"
#include "util/KLog.h"

#include <QFileInfo>

#include <limits>

using namespace KcProxyCameraSupport;

// ---------------------------------------------------------------------------------------
// Flat fields

const KcCameraFlatField* KcProxyCamera::flatField(const QString& name) const
{
    // The table keeps ownership. The pointer is good until the entry is replaced or erased, so it
    // must not be held across addFlatField() or setUserFlatField().
    const auto it = m_flatFields.find(name);
    return it == m_flatFields.end() ? nullptr : it->second.get();
}

KcCameraFlatField* KcProxyCamera::editableFlatField(const QString& name)
{
    const auto it = m_flatFields.find(name);
    return it == m_flatFields.end() ? nullptr : it->second.get();
}

int KcProxyCamera::currentFlatField(QString& name) const
{
    name = m_selectedFlatField;
    return 0;
}

QStringList KcProxyCamera::flatFieldNames() const
{
    QStringList names;
    for (const auto& entry : m_flatFields) {
        if (entry.first != noneFlatField)
            names << entry.first;
    }
    // The "none" entry is listed when it is the only one or at the hidden-features run level, and
    // then it comes first. Otherwise it is left out although it is in the table and may be
    // selected.
    if (m_flatFields.count(noneFlatField) && (m_flatFields.size() == 1 || isHiddenFeaturesRunLevel()))
        names.prepend(noneFlatField);
    return names;
}

void KcProxyCamera::addFlatField(const QString& name, std::unique_ptr<KcCameraFlatField> entry)
{
    if (!entry)
        return;
    // An entry already stored under the name is destroyed here. The list is announced after the
    // change, so listeners see the new names.
    m_flatFields[name] = std::move(entry);
    emit sigUpdateList(flatFieldOperation, flatFieldNames());
    // New maps under the selected name: the camera gets them, so that it holds what the
    // selection says.
    if (name == m_selectedFlatField && lockCamera())
        setFlatField(name);
}

// Only one user flat field exists at a time: a new name removes the former entry, while the same
// name just replaces its maps through addFlatField().
int KcProxyCamera::setUserFlatField(const QString& name, std::unique_ptr<KcCameraFlatField> entry)
{
    if (!m_userFlatField.isEmpty() && m_userFlatField != name) {
        const bool wasSelected = m_userFlatField == m_selectedFlatField;
        m_flatFields.erase(m_userFlatField);
        // The camera must not keep the maps of a flat field that no longer exists.
        if (wasSelected) {
            const QSharedPointer<KcCamera> camera = lockCamera();
            if (camera)
                dropToNoCorrection(*camera);
            else
                m_selectedFlatField.clear();
        }
    }
    m_userFlatField = name;
    addFlatField(name, std::move(entry));
    return 0;
}

// Checks the maps before the camera sees them and then sends gain and offset, followed by the bad
// pixels. Returns -1 for maps refused here, or the camera's failure. The selection is left to the
// caller.
int KcProxyCamera::loadFlatFieldMaps(KcCamera& camera, const KcCameraFlatField& entry)
{
    QSize sensor(-1, -1);
    const KError sensorCode = camera.getSensorSize(sensor);
    if (sensorCode != 0)
        return cameraFailure(camera, sensorCode);
    // The camera reads width x height values from each map: shorter maps never reach it.
    if (!entry.fitsSensor(sensor)) {
        KLOG_FAILURE(QString("Flat-field maps do not match the camera detector size (%1 x %2).")
                         .arg(sensor.width())
                         .arg(sensor.height()));
        return -1;
    }
    const QSize size = entry.size();
    const int nonFinite = entry.firstNonFinitePixel();
    if (nonFinite >= 0) {
        // The maps are stored row by row, so the index splits into column and row: with a width of
        // 2048, index 5000 is pixel (904, 2).
        KLOG_FAILURE(QString("Flat-field maps refused: the gain or offset of pixel (%1, %2) is not a finite number.")
                         .arg(nonFinite % size.width())
                         .arg(nonFinite / size.width()));
        return -1;
    }
    KError code = camera.setFlatFieldData(entry.gain().constData(), entry.offset().constData(), size.width(),
                                          size.height());
    // Bad pixels follow only if the gain and offset maps were accepted; the first error is the one
    // returned.
    if (code == 0)
        code = camera.setBadPixelData(entry.badPixels().constData(), size.width(), size.height());
    if (code != 0)
        return cameraFailure(camera, code);
    return 0;
}

// The last fallback, so the results of the clearing and switching calls are not passed on. The
// selection becomes the "none" entry, or an empty name if the table has none, and a signal goes
// out only if that is a change.
void KcProxyCamera::dropToNoCorrection(KcCamera& camera)
{
    camera.clearFlatFieldData();
    bool canSwitch = false;
    if (camera.isFlatFieldCorrectionSupported(canSwitch) == 0 && canSwitch) {
        camera.setFlatFieldActive(false);
        camera.setBadPixelCorrectionActive(false);
    }
    const QString none = m_flatFields.count(noneFlatField) ? noneFlatField : QString();
    if (m_selectedFlatField != none) {
        m_selectedFlatField = none;
        emit sigStateChanged(flatFieldOperation, m_selectedFlatField);
    }
}

// Puts the camera back to the selection still in force after a failed change. An entry without
// loadable maps just needs the correction off. On success nothing is announced, as the selection
// never changed.
void KcProxyCamera::restoreFlatField(KcCamera& camera)
{
    const KcCameraFlatField* selected = flatField(m_selectedFlatField);
    if (selected) {
        const bool loadable = selected->isLoadable();
        if ((!loadable || loadFlatFieldMaps(camera, *selected) == 0) && setFlatFieldActive(loadable) == 0)
            return;
    }
    dropToNoCorrection(camera);
}

// Returns -2 without a camera and -1 for an unknown name. An entry that is not loadable skips the
// upload and switches the correction off.
int KcProxyCamera::setFlatField(const QString& name)
{
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    if (!camera)
        return -2;
    const KcCameraFlatField* entry = flatField(name);
    if (!entry)
        return -1;
    const bool loadable = entry->isLoadable();
    if (loadable) {
        const int code = loadFlatFieldMaps(*camera, *entry);
        if (code != 0) {
            restoreFlatField(*camera);
            return code;
        }
    }
    const int code = setFlatFieldActive(loadable);
    if (code != 0) {
        restoreFlatField(*camera);
        return code;
    }
    // Set last on purpose: until here the member still names the former flat field, which
    // restoreFlatField() needs in order to go back.
    m_selectedFlatField = name;
    emit sigStateChanged(flatFieldOperation, name);
    return 0;
}

int KcProxyCamera::importFlatField(const QString& path)
{
    auto entry = std::make_unique<KcCameraFlatField>();
    QSize sensor(-1, -1);
    const KError code = getSensorSize(sensor);
    if (code != 0)
        return code;
    entry->setSize(sensor);
    // Multiplied in 64 bits, since the product can exceed an int: 50000 x 50000 is 2500000000,
    // above the limit of 2147483647. The check that follows makes the later cast to int exact.
    const qint64 pixels = qint64(sensor.width()) * qint64(sensor.height());
    if (sensor.width() < 1 || sensor.height() < 1 || pixels > std::numeric_limits<int>::max()) {
        KLOG_FAILURE(QString("Flat-field import: invalid detector size %1 x %2").arg(sensor.width()).arg(sensor.height()));
        return -1;
    }
    // The leading :: picks the free function that reads the file; the member of the same name
    // would hide it.
    if (::importFlatField(path, int(pixels), entry->offset(), entry->gain(), entry->badPixels()) != 0)
        return -1;
    // Maps the camera would refuse never enter the table, where they would stand for a choice
    // that cannot be made.
    const int nonFinite = entry->firstNonFinitePixel();
    if (nonFinite >= 0) {
        KLOG_FAILURE(QString("Flat-field import of \"%1\" refused: the gain or offset of pixel (%2, %3) is not a "
                             "finite number.")
                         .arg(path)
                         .arg(nonFinite % sensor.width())
                         .arg(nonFinite / sensor.width()));
        return -1;
    }
    // The entry is named after the file without its last suffix: "lens.v2.dat" becomes "lens.v2".
    const QString name = QFileInfo(path).completeBaseName();
    setUserFlatField(name, std::move(entry));
    return setFlatField(name);
}

// Writes the selected flat field to a file; "none" and a selection that is not in the table give
// -1. A user flat field then takes the name of the file, while the other entries keep theirs.
int KcProxyCamera::exportFlatField(const QString& path)
{
    const KcCameraFlatField* entry = flatField(m_selectedFlatField);
    if (!entry || m_selectedFlatField == noneFlatField)
        return -1;
    if (::exportFlatField(path, entry->offset(), entry->gain(), entry->badPixels()) != 0)
        return -1;
    if (m_selectedFlatField == m_userFlatField) {
        const QString newName = QFileInfo(path).completeBaseName();
        if (newName != m_userFlatField) {
            auto it = m_flatFields.find(m_userFlatField);
            // The pointer is moved out before the erase, which would otherwise destroy the maps.
            // The entry is certain to be there: it was found above under the same name.
            std::unique_ptr<KcCameraFlatField> moved = std::move(it->second);
            m_flatFields.erase(it);
            m_userFlatField = newName;
            m_selectedFlatField = newName;
            // The camera already holds these maps: only the table learns the new name.
            m_flatFields[newName] = std::move(moved);
            emit sigUpdateList(flatFieldOperation, flatFieldNames());
        }
        emit sigStateChanged(flatFieldOperation, newName);
    }
    return 0;
}
