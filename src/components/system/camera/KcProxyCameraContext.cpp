/*
 * Fills a map of "Camera/..." keys that describes the camera's state, and stores or returns the
 * context map held by the camera. updateContextInfo() asks for a full refresh;
 * refreshContextInfo() can also renew just the keys that depend on one operation, named as in
 * sigStateChanged. Values come from the getters of the proxy, so an entry is normally written only
 * after a successful read. contextInfo() and setContextInfo() work on the camera's map and on the
 * copy in KcProxy, which serves when there is no camera.
 */
#include "KcProxyCamera.h"

#include "system/proxy/KContextInfo.h"
#include "KcProxyCameraSupport.h"
#include "devices/camera/KcCamera.h"
#include "util/KLog.h"

using namespace KcProxyCameraSupport;

// ---------------------------------------------------------------------------------------
// Context information

void KcProxyCamera::updateContextInfo(QMap<QString, QVariant>& info)
{
    // An empty operation name is what stands for "refresh everything"; the value is not looked at
    // in that case.
    refreshContextInfo(info, QString(), QVariant());
}

void KcProxyCamera::refreshContextInfo(QMap<QString, QVariant>& info, const QString& operation, const QVariant& value)
{
    // Without its camera every read below fails (each logs it) and leaves its key alone; the
    // keys that are always written still describe the component: its name, the configured
    // context copied from the proxy's own map, and "-" or the starting values elsewhere.
    const QString& n = operation;
    const bool all = n.isEmpty();
    // Tells whether a block has to run: yes in a full refresh, otherwise only if the operation is
    // one of the names given. A block lists the operations that influence its keys, so a new
    // operation has to be added to the list of the block it affects.
    auto selects = [&](std::initializer_list<const char*> names) {
        if (all)
            return true;
        for (const char* name : names) {
            if (n == QLatin1String(name))
                return true;
        }
        return false;
    };

    // Identity and sensor data belong to no operation here, so they are written in a full refresh
    // and skipped when a single operation changed.
    if (all) {
        insertContextValue(info, QStringLiteral("Camera/Name"), componentId().componentName());
        QString model;
        if (getModel(model) == 0)
            insertContextValue(info, QStringLiteral("Camera/Model"), model);
        double pixel = -1.0;
        // The getter delivers micrometres and the key is in nanometres: 6.5 becomes 6500.
        if (getPixelSize(pixel) == 0)
            insertContextValue(info, QStringLiteral("Camera/PixelSizeNm"), pixel * 1000.0);
        QSize sensor(-1, -1);
        if (getSensorSize(sensor) == 0)
            insertContextValue(info, QStringLiteral("Camera/CaptorSize"), sensor.width(), sensor.height());
        QString serial;
        if (getSerialNumber(serial) == 0)
            insertContextValue(info, QStringLiteral("Camera/SN"), serial);
    }
    // One block for three operations, because set point and temperature text both depend on
    // whether the cooler is present and on. The two keys are written in either case, with "-"
    // where there is nothing to tell.
    if (selects({"Cooler Status", "Cooler Target", "Cooler Locked"})) {
        bool cooler = false, canSwitch = false;
        hasCooler(cooler, canSwitch);
        bool on = false;
        if (cooler)
            getCoolerState(on);
        QString setPoint = QStringLiteral("-");
        if (cooler && on) {
            double target = 0.0;
            getCoolerTarget(target);
            setPoint = fixed2(target);
        }
        insertContextValue(info, QStringLiteral("Camera/CoolerSetPoint"), setPoint);
        QString temperatureText = QStringLiteral("-");
        bool temperature = false;
        hasTemperature(temperature);
        // A measured temperature comes first. Without a sensor, a running cooler at least reports
        // whether it has locked; with neither, the text stays "-".
        if (temperature) {
            double degrees = 0.0;
            getTemperature(degrees);
            temperatureText = fixed2(degrees);
        } else if (cooler && on) {
            bool locked = false;
            isCoolerLocked(locked);
            temperatureText = locked ? QStringLiteral("Locked") : QStringLiteral("Unlocked");
        }
        insertContextValue(info, QStringLiteral("Camera/Temperature"), temperatureText);
    }
    // The temperature that comes with the call is used as it is, without asking the camera again.
    // In a full refresh the name is empty, so this block is skipped and the cooler block supplies
    // the key.
    if (n == QLatin1String("Temperature")) {
        bool ok = false;
        const double degrees = value.toDouble(&ok);
        if (ok && value.canConvert(QMetaType::Double))
            insertContextValue(info, QStringLiteral("Camera/Temperature"), fixed2(degrees));
    }
    if (selects({"Binning"})) {
        QSize binning(-1, -1);
        if (getBinning(binning) == 0)
            insertContextValue(info, QStringLiteral("Camera/Binning"), binning.width(), binning.height());
    }
    if (selects({"Roi Left", "Roi Top", "Roi Width", "Roi Height"})) {
        QRect roi;
        if (getRoi(roi) == 0) {
            insertContextValue(info, QStringLiteral("Camera/RoiSize"), roi.right() - roi.left() + 1,
                               roi.bottom() - roi.top() + 1);
            insertContextValue(info, QStringLiteral("Camera/RoiStart"), roi.left(), roi.top());
        }
    }
    if (selects({"Averaging Mode", "Averaging #Image(s)"})) {
        QList<int> modes;
        int mode = 0;
        // The chain stops at the first failure, and a camera without averaging modes gets no key
        // at all.
        if (getAveragingModes(modes) == 0 && !modes.isEmpty() && getAveragingMode(mode) == 0) {
            QString text = averagingModeText(mode);
            int count = 0;
            // The count matters only for a mode other than 0. One image is no averaging and gives
            // "None"; a count of 8 appends ": 8 images" to the text of the mode.
            if (mode != 0 && getAveragingCount(count) == 0)
                text = count == 1 ? QStringLiteral("None") : text + QString(": %1 images").arg(count);
            insertContextValue(info, QStringLiteral("Camera/AveragingMode"), text);
        }
    }
    if (selects({"Flat-field"})) {
        bool flatField = false;
        // Written from the proxy's own selection, as the camera is only asked whether it has flat
        // fields.
        if (hasFlatField(flatField) == 0 && flatField)
            insertContextValue(info, QStringLiteral("Camera/FlatField"), m_selectedFlatField);
    }
    if (selects({"Detector Mode"})) {
        QString mode;
        if (getDetectorMode(mode) == 0)
            insertContextValue(info, QStringLiteral("Camera/DetectorMode"), mode);
    }
    if (selects({"Bit Depth"})) {
        int depth = 0;
        if (getBitDepth(depth) == 0)
            insertContextValue(info, QStringLiteral("Camera/BitDepth"), depth);
    }
    if (selects({"Readout Speed"})) {
        bool vertical = false;
        hasVerticalReadoutSpeed(vertical);
        QSizeF speed(-1, -1);
        getReadoutSpeed(speed);
        // Width holds the horizontal speed and height the vertical one; the second number is shown
        // only for a camera that has both.
        const QString text = vertical ? QStringLiteral("H: ") + generalNumber(speed.width()) + QStringLiteral(" V: ")
                                            + generalNumber(speed.height()) + QStringLiteral(" MHz")
                                      : generalNumber(speed.width()) + QStringLiteral("MHz");
        insertContextValue(info, QStringLiteral("Camera/ReadoutSpeed"), text);
    }
    if (selects({"Gain"})) {
        bool has = false;
        int gain = 0;
        if (hasGain(has) == 0 && has && getGain(gain) == 0)
            insertContextValue(info, QStringLiteral("Camera/Gain"), gain);
    }
    if (selects({"Offset"})) {
        bool has = false;
        int offset = 0;
        if (hasOffset(has) == 0 && has && getOffset(offset) == 0)
            insertContextValue(info, QStringLiteral("Camera/Offset"), offset);
    }
    if (selects({"Shutter"})) {
        QList<int> modes;
        int mode = 0;
        if (getShutterModes(modes) == 0 && !modes.isEmpty() && getShutter(mode) == 0)
            insertContextValue(info, QStringLiteral("Camera/Shutter"), shutterText(mode));
    }
    if (selects({"Trigger"})) {
        QStringList triggers;
        QString trigger;
        if (getTriggers(triggers) == 0 && !triggers.isEmpty() && getTrigger(trigger) == 0)
            insertContextValue(info, QStringLiteral("Camera/Trigger"), trigger);
    }
    // Turning and flipping can both alter the gradient orientation, so the three keys are renewed
    // together whichever of the two changed.
    if (selects({"@Rotation", "@Vertical Flip"})) {
        int rotation = 0, gradient = 0;
        bool flip = false;
        getOrientation(rotation, flip);
        getGradientOrientation(gradient);
        insertContextValue(info, QStringLiteral("Camera/Orientation"), rotation);
        insertContextValue(info, QStringLiteral("Camera/VerticalFlip"), flip ? 1 : 0);
        insertContextValue(info, QStringLiteral("Camera/GradientOrientation"), gradient);
    }
    // Operations defined by the camera itself have no getter in the proxy; they are read by name
    // and stored as text below their own prefix. Outside a full refresh only the one with the
    // given name is read.
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (camera) {
        for (const KcOperation& op : cameraOperations()) {
            if (!all && op.name() != n)
                continue;
            QVariant read;
            if (camera->getValue(op.name(), read) == 0)
                insertContextValue(info, QStringLiteral("Camera/DynamicProperties/") + op.name(), read.toString());
        }
    }
    if (all) {
        // The qualified call fetches the map stored in the proxy. An unqualified contextInfo()
        // would run the override below and return the camera's map instead.
        const QMap<QString, QVariant> own = KcProxy::contextInfo();
        for (auto it = own.cbegin(); it != own.cend(); ++it)
            insertContextValue(info, cameraContextKey(it.key()), it.value());
    }
}

QMap<QString, QVariant> KcProxyCamera::contextInfo() const
{
    // The camera's map has priority. lockCamera() does not report a missing camera, so the message
    // is written here before the proxy's copy is returned.
    const QSharedPointer<KcCamera> camera = lockCamera();
    if (camera)
        return camera->contextInfo();
    KLOG_FAILURE(QStringLiteral("getContextInfo Error: Missing camera resource"));
    return KcProxy::contextInfo();
}

void KcProxyCamera::setContextInfo(QMap<QString, QVariant> info)
{
    // Both places are written: the camera, if there is one, and always the proxy. That way
    // contextInfo() can still answer from the copy once the camera is gone.
    const QSharedPointer<KcCamera> camera = cameraOrLog();
    if (camera)
        camera->setContextInfo(info);
    KcProxy::setContextInfo(info);
}
