#ifndef KUIMDICHILDCUBE_H
#define KUIMDICHILDCUBE_H

#include "KuiMdiChildImageViewer.h"

#include <QLabel>
#include <QSlider>

class QToolBar;

// Shows a cube plane by plane with a slider and a label naming the plane by its value on
// the cube's plane axis; a cube of one image is an image window without the slider.
class KuiMdiChildCube : public KuiMdiChildImageViewer
{
    Q_OBJECT
public:
    KuiMdiChildCube(KcCubeCPtr cube, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~KuiMdiChildCube() override;

    void init() override;
    // Replaces the data; a cube with another number of planes resets the slider's range and,
    // when the shown plane no longer exists, shows the first one.
    void setData(KcCubeCPtr cube) override;
    void setLocked(bool locked) override;
    int getImageIndex() const override { return slider.value() - 1; }

    void updateTitle();
    void setAskOnClose(bool ask) override { askOnClose = ask; }
    bool isAskOnClose() const { return askOnClose; }
    void setPreviewStrategy(KcPreviewStrategy* strategy);
    void clearPreviewStrategy();

    // A cube an acquisition handed over. With one plane it is shown as an image, but the
    // sequence steps that name data windows by kind still count it as a cube.
    void setAcquiredCube(bool acquired) { acquiredCube = acquired; }
    bool isAcquiredCube() const { return acquiredCube; }

    QSlider* imageSlider() { return &slider; }
    QLabel* planeLabel() { return &indexLabel; }
    QToolBar* cubeToolBar() const { return toolbar; }

    // The label text of plane index (from 0) of a cube: its plane-axis value with the unit,
    // else "v of n".
    static QString planeText(const KcCube* cube, int index);

public slots:
    void slotRelativeScaleChanged() override;
    void slotUpdateSlider();
    void slotSetImage();
    void slotScaleScopeChanged();
    void slotFixBadPixel(QPoint position);

protected:
    void closeEvent(QCloseEvent* event) override;

private:
    void applyWindowKind();
    void startFeeder(KuiImageFeeder* newFeeder);

    int shownIndex = 1;
    bool askOnClose = true;
    bool acquiredCube = false;
    QToolBar* toolbar = nullptr;
    QLabel indexLabel;
    QSlider slider;
};

#endif // KUIMDICHILDCUBE_H
