#ifndef KCPROXYCAMERA_H
#define KCPROXYCAMERA_H

#include "system/proxy/KcProxy.h"
#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QRect>
#include <QSharedPointer>
#include <QSize>
#include <QSizeF>
#include <QVector>
#include <QWeakPointer>

#include <map>
#include <memory>

class KcCamera;
class KcCameraFlatField;
class QTimer;

// The proxy of one camera: the camera's features as named operations, its frames and state
// changes relayed, its temperature polled, its metadata as "Camera/..." context keys, its
// settings and menu, and the table of flat fields it can be loaded with.
//
// The camera is held weakly: every call takes a strong reference first, and a camera that
// is gone answers -2 after the log line "Error: Missing camera resource". Other results: 0,
// -1 after a logged camera failure, -101 for an operation name neither the proxy nor the
// camera knows. Without the camera, isAvailable answers every name available (0, no log
// line) and the context keys that are always written are still written.
class KcProxyCamera : public KcProxy
{
    Q_OBJECT
public:
    KcProxyCamera(const KcComponentId& id, QSharedPointer<KcCamera> camera);
    ~KcProxyCamera() override;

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
    int getDoubleRange(const QString& operation, QPair<double, double>& range, int& decimals) override;
    int getIntRange(const QString& operation, QPair<int, int>& range) override;
    QMap<QString, QVariant> contextInfo() const override;
    void setContextInfo(QMap<QString, QVariant> info) override;

    // Rewrites the keys of the map that the operation name affects (all for an empty name).
    virtual void refreshContextInfo(QMap<QString, QVariant>& info, const QString& operation, const QVariant& value);
    virtual KError setExposureTime(double seconds);
    // Selects a registered flat field: loads its maps into the camera and switches the
    // correction on (off for a flat field of no size). -1 for an unknown name or maps that
    // do not fit the detector; on a failure the camera is brought back to the selection.
    virtual int setFlatField(const QString& name);

    // Flat-field table.
    const KcCameraFlatField* flatField(const QString& name) const;
    int currentFlatField(QString& name) const;
    QStringList flatFieldNames() const;
    void addFlatField(const QString& name, std::unique_ptr<KcCameraFlatField> entry);
    int setUserFlatField(const QString& name, std::unique_ptr<KcCameraFlatField> entry);
    // Reads a ".bin" flat field of the detector's size as the user flat field and selects it.
    int importFlatField(const QString& path);
    // Writes the selected flat field; the user flat field then takes the file's name.
    int exportFlatField(const QString& path);

    // Operations that are not single camera calls.
    int setDetectorMode(const QString& mode);
    int setReadoutSpeed(const QSizeF& speed);

    // One call to the camera each.
    KError getModel(QString& model);
    KError getSerialNumber(QString& serial);
    KError getSensorSize(QSize& size);
    KError getPixelSize(double& micrometres);
    KError hasTemperature(bool& has);
    KError getTemperature(double& temperature);
    KError hasCooler(bool& hasCooler, bool& canSwitch);
    KError getCoolerTargetRange(QPair<double, double>& range);
    KError getCoolerTarget(double& target);
    KError setCoolerTarget(double target);
    KError setCoolerState(bool on);
    KError getCoolerState(bool& on);
    KError isCoolerLocked(bool& locked);
    KError getBitDepths(QList<int>& depths);
    KError getBitDepth(int& depth);
    KError setBitDepth(int depth);
    KError hasVerticalReadoutSpeed(bool& has);
    KError getReadoutSpeeds(QList<QSizeF>& speeds);
    KError getReadoutSpeed(QSizeF& speed);
    KError getShutterModes(QList<int>& modes);
    KError getShutter(int& mode);
    KError setShutter(int mode);
    KError getDetectorModes(QStringList& modes);
    KError getDetectorMode(QString& mode);
    KError hasGain(bool& has);
    KError getGainRange(QPair<int, int>& range);
    KError getGain(int& gain);
    KError setGain(int gain);
    KError hasOffset(bool& has);
    KError getOffsetRange(QPair<int, int>& range);
    KError getOffset(int& offset);
    KError setOffset(int offset);
    KError getTriggers(QStringList& triggers);
    KError getTrigger(QString& trigger);
    KError setTrigger(const QString& trigger);
    KError getAveragingModes(QList<int>& modes);
    KError getAveragingMode(int& mode);
    KError setAveragingMode(int mode);
    KError getAveragingCountRange(QPair<int, int>& range);
    KError getAveragingCount(int& count);
    KError setAveragingCount(int count);
    KError getBinnings(QList<QSize>& binnings);
    KError getBinning(QSize& binning);
    KError setBinning(const QSize& binning);
    KError hasRoi(bool& has);
    // Regions in sensor pixels, edges inclusive.
    KError getRoi(QRect& roi);
    KError setRoi(const QRect& roi);
    KError setRoiLeft(int left);
    KError setRoiTop(int top);
    KError setRoiWidth(int width);
    KError setRoiHeight(int height);
    KError getExposureTimeRange(QPair<double, double>& range);
    KError getExposureTime(double& seconds);
    KError getFrameRate(double& fps);
    KError hasFlatField(bool& has);
    // Whether the camera can correct its frames with a flat field.
    KError isFlatFieldSupported(bool& supported);
    KError isFlatFieldActive(bool& active);
    KError setFlatFieldActive(bool on);
    KError setOrientation(int rotation, bool verticalFlip);
    KError getOrientation(int& rotation, bool& verticalFlip);
    KError getGradientOrientation(int& orientation);
    KError isBusy(bool& busy);

    // Value texts.
    static QString binningText(const QSize& binning);
    static QSize binningFromText(const QString& text);
    static QString averagingModeText(int mode);
    static int averagingModeFromText(const QString& text);
    static QString shutterText(int mode);
    static int shutterFromText(const QString& text);
    static QString rotationText(int rotation);
    static int rotationFromText(const QString& text);
    static QString bitDepthText(int depth);
    static int bitDepthFromText(const QString& text);
    QString readoutSpeedText(const QSizeF& speed);
    QStringList readoutSpeedTexts(const QList<QSizeF>& speeds);
    static QSizeF readoutSpeedFromText(const QString& text);

public slots:
    KError snapShot();
    KError launchVideo();
    KError abort();
    void slotTemperature();
    void slotAllStatesChanged();
    void slotUpdateList_Binning();
    void slotSetupVideo();
    void slotSetupVariableVideo();
    void slotPropertyAcquisition();

signals:
    void sigImage(KError errCode, QVector<KCamData> image, QSize imageDimension);
    void sigFlatFieldChanged();
    void sigStartTemperatureTimer(int msec);
    void sigRoiChanged(QRect roi);

protected:
    // The registered entry, for a subclass that recomputes its maps in place; null when none.
    KcCameraFlatField* editableFlatField(const QString& name);

private:
    QSharedPointer<KcCamera> lockCamera() const;
    // The camera, or null after the missing-resource log line.
    QSharedPointer<KcCamera> cameraOrLog() const;
    // -1 after the "Camera failure" line for a camera code other than 0.
    KError cameraFailure(KcCamera& camera, KError code) const;
    // The camera's own operations (for the run level); empty without a camera.
    QList<KcOperation> cameraOperations() const;
    bool isCameraOperation(const QString& name) const;
    bool isProxyOperationName(const QString& name) const;
    // Sends one entry's maps; -1 when they do not fit the detector or the camera refuses.
    int loadFlatFieldMaps(KcCamera& camera, const KcCameraFlatField& entry);
    // After a failed selection: puts the camera back to the selected flat field, or to no
    // correction (selecting "None") when that cannot be done.
    void restoreFlatField(KcCamera& camera);
    // Clears the camera's maps, switches the correction off and selects "None" (or nothing).
    void dropToNoCorrection(KcCamera& camera);
    void emitRoi(const QRect& roi);

    // The camera's frames reach sigImage through this gate, in the thread that sends them
    // (the camera's, or its frame turner's); the destructor closes it and waits for a frame
    // already passing before anything of the proxy goes.
    class FrameGate;
    std::shared_ptr<FrameGate> m_frameGate;
    QMetaObject::Connection m_frameRelay;
    QWeakPointer<KcCamera> m_camera;
    QTimer* m_temperatureTimer;
    QString m_selectedFlatField;
    QString m_userFlatField;
    std::map<QString, std::unique_ptr<KcCameraFlatField>> m_flatFields;
    QString m_keyDetectorMode;
    QString m_keyExposureTime;
    QString m_keyCoolerSetPoint;
    QString m_keyCoolerState;
    QString m_keyBinning;
    QString m_keyRoi;
    QString m_keyAveragingMode;
    QString m_keyBitDepth;
    QString m_keyReadoutSpeed;
    QString m_keyGain;
    QString m_keyOffset;
    QString m_keyShutter;
    QString m_keyTrigger;
};

#endif // KCPROXYCAMERA_H
