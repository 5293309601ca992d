#ifndef KUIMDICHILDIMAGEVIEWER_H
#define KUIMDICHILDIMAGEVIEWER_H

#include "KuiMdiChild.h"
#include "data/KcCube.h"
#include "data/KcImage.h"
#include "data/KcScaleData.h"
#include "data/KuiGraphData.h"
#include "gui/data-viewer/KuiImageDisplay.h"
#include "gui/data-viewer/KuiSelection.h"
#include "gui/data-viewer/KuiTarget.h"

#include <QImage>
#include <QMessageBox>
#include <QThread>

class KcIntensityRgbConverter;
class KcPreviewStrategy;
class KuiImageFeeder;
class KuiSelection;
class KuiTarget;

// Base of the windows that show images (cube and image windows, camera windows): the data,
// the scale model, the zoomable display and the worker thread of the window's feeder.
class KuiMdiChildImageViewer : public KuiMdiChild
{
    Q_OBJECT
public:
    KuiMdiChildImageViewer(KcCubeCPtr cube, QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());
    ~KuiMdiChildImageViewer() override;

    void init() override;
    virtual void setData(KcCubeCPtr cube);
    virtual void setLocked(bool locked);
    virtual int getImageIndex() const = 0;

    bool hasData() const override { return !data.isNull(); }
    int dataFileState() const override;
    bool isDataLocked() const override;
    QString dataFullPath() const override;

    KcCubeCPtr getData() const { return data; }
    KcScaleData* scaleData() { return &scale; }
    KuiImageDisplay* imageDisplay() { return &display; }
    KuiImageFeeder* imageFeeder() const { return feeder; }
    QImage getImageForExport() const { return display.getImageForExport(); }
    void zoomIn() { display.zoomIn(); }
    void zoomOut() { display.zoomOut(); }
    void zoomFit() { display.zoomFit(); }
    void zoomNormal() { display.zoomNormal(); }
    void zoomCustom(double zoom) { display.zoomCustom(zoom); }
    double getZoom() const { return display.getZoom(); }
    bool centralAxisShown() const { return display.centralAxisShown(); }
    void showCentralAxis(bool show) { display.showCentralAxis(show); }
    bool gridShown() const { return display.gridShown(); }
    void showGrid(bool show) { display.showGrid(show); }
    QPoint getMousePosition() const { return mousePosition; }
    const KuiSelection* getSelectionUi() const { return display.getSelectionUi(); }
    void getSelection(QVector<QPoint>& out) const { display.getSelection(out); }
    void addMaskStrategy(const QString& id, KuiIMaskStrategy* strategy) { display.addMaskStrategy(id, strategy); }
    bool removeMaskStrategy(KuiIMaskStrategy::MaskType mask) { return display.removeMaskStrategy(mask); }
    void clearAllMaskStrategies() { display.clearAllMaskStrategies(); }
    void setColorMap(int id);
    int colorMap() const;
    void requestRefresh();

signals:
    void sigZoomIn();
    void sigZoomOut();
    void sigZoomFit();
    void sigZoomChanged();
    void sigMouseOnImage(QPoint position);
    void sigImageIdxChanged(int index);
    void sigImageIdxChanged(KcCubeCPtr cube, int index);
    void sigDataChanged(KcCubeCPtr cube);
    void sigSelectionToGraph(int id, const KuiSelection* selection, t_GraphType type);
    void sigAddToGraph(int id, const KuiTarget* target);

public slots:
    virtual void slotImage(KcImageCPtr image, QImage picture, double lower, double upper);
    void slotMouseOnImage(QPoint position);
    void slotSelectionToGraph(t_GraphType type);
    void slotAddToGraph(const KuiTarget* target);
    void slotScaleModeChanged();
    virtual void slotRelativeScaleChanged() = 0;
    void slotAbsoluteScaleChanged();
    void slotCreateSpectrumTarget(QLabel* parent, QPoint position, QColor color);
    void slotMoveSpectrumTarget(KuiTarget* target);
    void slotCreateXProfile(QLabel* parent, QPoint position, QColor color);
    void slotCreateYProfile(QLabel* parent, QPoint position, QColor color);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void placeTarget(KuiTarget* target);
    // Starts the worker thread and moves the feeder into it. A thread the system refuses (its
    // memory or threads exhausted) leaves the feeder stopped in this thread: the window shows
    // no images, the log says why, and it closes as any other.
    void startFeederThread();
    // Stops the worker thread and deletes the feeder; called by the subclass destructor.
    void stopFeeder();

    KcScaleData scale;
    KuiImageDisplay display;
    KuiImageFeeder* feeder = nullptr;
    QThread feederThread;
    KcCubeCPtr data;
    QPoint mousePosition = QPoint(-1, -1);
    KcPreviewStrategy* previewStrategy = nullptr;
};

// Conversion of an image into a 32-bit picture by pixel type (feeder threads, under the
// feeder's mutex). Null images are left alone; other pixel types are logged.
void convertToQImage(KcImageCPtr image, KcIntensityRgbConverter* converter, QImage* target, float* lower,
                     float* upper);
void convertPreviewToQImage(KcImageCPtr image, KcIntensityRgbConverter* converter, KcPreviewStrategy* strategy,
                            KcImageCPtr* previewed, QImage* target, float* lower, float* upper);

// A warning with the single button OK whose text is shown as plain text (it may hold file and
// data names), through the dialog seam.
void showPlainWarning(QWidget* parent, const QString& title, const QString& text);

// Unsaved-data questions: the role of the button pressed (0 save, 2 do not save, 1 cancel).
QMessageBox::ButtonRole askSaveFile(int id);
QMessageBox::ButtonRole askSaveFiles(int count);
// 0 keep the window open, 1 close it, 2 save then close it.
int confirmCloseData(QWidget* parent, int id);
// 0 when every window of the list was closed; 1 when the user cancelled (nothing closed) or a
// window stayed open because its save could not be started (the user cancelled its Save As);
// 2 when the windows still open are those whose close waits for its save to succeed
// (KuiDataMgr::closeAfterSave).
int closeFiles(const QList<int>& ids);
int closeAllFiles();

#endif // KUIMDICHILDIMAGEVIEWER_H
