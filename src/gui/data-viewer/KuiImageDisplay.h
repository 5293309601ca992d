#ifndef KUIIMAGEDISPLAY_H
#define KUIIMAGEDISPLAY_H

#include "KuiImageDisplayLabel.h"

#include <QImage>
#include <QVector>
#include <QWidget>

#include <vector>

class KuiSelection;
class QScrollArea;

// How setSelection combines positions with the current selection.
enum t_selectionMode { SelectionAdd = 0, SelectionRemove = 1, SelectionReplace = 2 };

// The zoomable, scrollable picture of an image window. Only the visible part of the image,
// plus a margin to its right and bottom, is scaled; the selection is blended into a copy of
// the image. Without a selection the display holds the picture it was given and nothing else
// that grows with the image (see KMemoryBudget::windowBytes).
class KuiImageDisplay : public QWidget
{
    Q_OBJECT
public:
    KuiImageDisplay(QWidget* parent, QObject* viewer);
    ~KuiImageDisplay() override;

    static const QVector<int>& zoomSteps();

    KuiImageDisplayLabel* surface() const { return label; }
    QScrollArea* scrollArea() const { return scroll; }
    QWidget* content() const { return contentWidget; }
    QImage image() const { return shownImage; }
    QImage overlayImage() const { return overlay; }
    QRect cropRect() const { return crop; }
    int zoomPerMille() const { return zoomValue; }
    bool isFitMode() const { return fitMode; }

public slots:
    void setImage(QImage image);
    QImage getImageForExport() const { return shownImage; }
    void zoomIn();
    void zoomOut();
    void zoomIn(QPoint position);
    void zoomOut(QPoint position);
    void zoomFit();
    void zoomNormal();
    void zoomCustom(double zoom);
    double getZoom() const { return zoomValue / 1000.0; }
    void moveImage(QPoint translation);
    void moveImageStep(QPoint translation);
    void setTool(KuiImageDisplayLabel::t_toolType toolType);
    void setAllowedTool(QList<KuiImageDisplayLabel::t_toolType> allowedTools);
    void setTargetAllowed(bool allowed);
    void setProfileTargetAllowed(bool allowed);
    void setCameraToolsAllowed(bool allowed);
    // Positions outside the image are dropped before they reach the mask.
    void setSelection(QVector<QPoint>& selection, t_selectionMode mode);
    void getSelection(QVector<QPoint>& outSelection) const;
    void clearSelection();
    void setSelectionStyle(QColor color);
    void setInProgressSelectionStyle(QPen pen, QBrush brush);
    bool gridShown() const;
    void showGrid(bool show);
    void setGridStep(int gridStepHor, int gridStepVer);
    void setGridStyle(QRgb color, Qt::PenStyle style, double width);
    bool centralAxisShown() const;
    void showCentralAxis(bool show);
    void setCentralAxisStyle(const QColor& color, Qt::PenStyle style, double width);
    void setBlurEffect(bool blur);
    void updateTargets();
    const KuiSelection* getSelectionUi() const { return selection; }
    // Registers an overlay under id; the display owns it from now on.
    void addMaskStrategy(const QString& id, KuiIMaskStrategy* maskStrategy);
    const QMap<QString, KuiIMaskStrategy*>* getMaskStrategies() const;
    bool removeMaskStrategy(KuiIMaskStrategy::MaskType mask);
    bool removeMaskStrategy(const QString& id);
    // Removes and frees every overlay.
    void clearAllMaskStrategies();
    void slotScrollRangeChanged();
    void slotScrollValueChanged();
    void slotSelectionColorChanged();

signals:
    void sigClearRoi();
    void sigSelectionToRoi();
    void sigCreateSpectrumTarget(QLabel* parentLabel, QPoint position, QColor color);
    void sigCreateXProfile(QLabel* parentLabel, QPoint position, QColor color);
    void sigCreateYProfile(QLabel* parentLabel, QPoint position, QColor color);
    void sigMoveTarget(KuiTarget* target);
    void sigMouseOnImage(QPoint pos);
    void sigFixBadPixel(QPoint pos);
    void sigSelectionToGraph(t_GraphType type);
    void sigAddToGraph(const KuiTarget* target);
    void sigZoomFit();
    void sigZoomChanged();

protected:
    void resizeEvent(QResizeEvent* event) override;

private:
    void applyZoom(int perMille, double factor);
    void stepZoom(bool larger);
    void stepZoomAround(const QPoint& position, bool larger);
    QSize zoomedSize(double factor) const;
    void saveScrollCenters();
    void restoreScrollCenters();
    void updateVisibleArea();
    void updateCrop();
    void showCrop();
    void blendSelection();
    void resetOverlay();
    // The selection's mask: made (every bit clear) when it is not, given back.
    void makeMask();
    void dropMask();
    int maskHeight() const;
    // The bit of pixel p (inside the image) in a made mask.
    std::vector<bool>::reference maskAt(const QPoint& p);

    bool ignoreScrollValue = false;
    bool ignoreScrollRange = false;
    bool forceRefresh = false;
    bool fitMode = true;
    KuiSelection* selection;
    // A bit a pixel of the shown image, column by column, set for the selected pixels; made
    // only while a selection exists, so that a window without one keeps no buffer beside its
    // pictures that grows with the plane (KMemoryBudget::windowBytes).
    std::vector<bool> mask;
    QWidget* contentWidget;
    KuiImageDisplayLabel* label;
    QScrollArea* scroll;
    QImage shownImage;
    QImage overlay;
    QRect crop = QRect(QPoint(0, 0), QPoint(-1, -1));
    int zoomedWidth = -1;
    int zoomedHeight = -1;
    int zoomValue = 1000;
    double zoomFactor = 1.0;
    bool initialised = false;
    double centerX = 0.5;
    double centerY = 0.5;
};

#endif // KUIIMAGEDISPLAY_H
