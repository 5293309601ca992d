#ifndef KUIMDICHILDCAMERA_H
#define KUIMDICHILDCAMERA_H

#include "KuiMdiChildImageViewer.h"
#include "operation/KcComponentId.h"

#include <QSharedPointer>

class KcProxyCamera;
class QToolButton;

// The live view of one camera of a connected system. Its feeder takes the frames of the
// camera proxy (its own snapshots and video, and the frames of acquisitions using the camera)
// and sends each rendering here; the window asks for the next frame only once it has shown
// the previous one, so a display that falls behind drops frames instead of queueing them.
// A toolbar offers a snapshot, video and the export of the shown image; the display's menu
// sets the camera's region of interest from a selection or clears it. The user's close only
// minimises the window: it closes when its system is disconnected.
class KuiMdiChildCamera : public KuiMdiChildImageViewer
{
    Q_OBJECT
public:
    enum State { SnapshotPending = 0, Video = 1, Disabled = 2, Idle = 3 };

    KuiMdiChildCamera(QSharedPointer<KcProxyCamera> camera, QWidget* parent = nullptr,
                      Qt::WindowFlags flags = Qt::WindowFlags());
    ~KuiMdiChildCamera() override;

    void init() override;
    // The new data, then a refresh of the display.
    void setData(KcCubeCPtr cube) override;
    int getImageIndex() const override { return 0; }

    int getState() const { return state; }
    KcComponentId getComponentId() const;
    QSharedPointer<KcProxyCamera> getCameraProxy() const { return cameraProxy; }
    // Lets the next close close the window (the system is being disconnected).
    void setCloseAllowed() { closeAllowed = true; }

    // The camera name, with the source rate (and at the developer run level the shown rate)
    // when both are above one frame per second.
    QString frameRateTitle() const;
    static QString frameRateTitle(const QString& name, double sourceRate, double shownRate, bool developer);
    // Stamps an image copy with the state of the system's tunable filter (skipped while the
    // window is disabled).
    void addImageMetadata(KcImage* image) const;

    // What the user is told (in the status bar and the log) when a run that used the system
    // has ended after it stopped the live view, which stays off; and the first time a close
    // during the live view only minimises the window.
    static QString liveViewStoppedText(const QString& cameraName);
    static QString minimisedText(const QString& cameraName);

    QToolButton* snapshotButton() const { return snapButton; }
    QToolButton* videoToggle() const { return videoButton; }
    QToolButton* exportImageButton() const { return exportButton; }

signals:
    void sigExport(KcCubeCPtr cube);

public slots:
    void slotEnableCamera(bool enable);
    void slotRelativeScaleChanged() override;
    void slotImage(KcImageCPtr image, QImage picture, double lower, double upper) override;
    void slotSnap();
    void slotVideo();
    void slotExport();
    void slotClearRoi();
    void slotSelectionToRoi();

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    // The region-of-interest entries are offered when the camera has a region of interest
    // whose four operations are neither hidden nor read-only.
    bool roiEditable() const;
    void setButtonsEnabled(bool enabled);

    int state = Idle;
    QToolButton* snapButton = nullptr;
    QToolButton* videoButton = nullptr;
    QToolButton* exportButton = nullptr;
    QSharedPointer<KcProxyCamera> cameraProxy;
    QString cameraName;
    bool closeAllowed = false;
    // The video was on when the system's use disabled the window: said once it is enabled again.
    bool videoStoppedByUse = false;
    // Whether the user was told that a close during the live view only minimised the window.
    bool minimisedSaid = false;
};

#endif // KUIMDICHILDCAMERA_H
