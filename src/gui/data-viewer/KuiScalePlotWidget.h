#ifndef KUISCALEPLOTWIDGET_H
#define KUISCALEPLOTWIDGET_H

#include "data/KcScaleData.h"
#include "util/KPoolTask.h"

#include <QList>
#include <QPointer>
#include <QVector>
#include <QWidget>

#include <qwt_samples.h>

#include <atomic>
#include <memory>

class KuiHistogramWidget;
class KuiSpanSlider;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
class QSettings;
class QTabWidget;

// Content of the Scale Histogram dock: the histogram of the bound window's current image,
// computed on the global thread pool (one computation at a time, the newest request waiting;
// in this thread when the pool cannot take it), its X range (automatic or fixed), Y scale,
// and a span slider for the absolute scale.
class KuiScalePlotWidget : public QWidget
{
    Q_OBJECT
public:
    explicit KuiScalePlotWidget(QWidget* parent = nullptr);
    ~KuiScalePlotWidget() override;

    // The bound model belongs to its window; a window closed while bound unbinds itself.
    void setScaleData(KcScaleData* data);
    KcScaleData* boundScaleData() const { return scaleData; }
    void setHistogramEnabled(bool enabled);
    void refreshPlot();

    QSize sizeHint() const override;

    // Workspace hooks: the histogram keeps no layout of its own.
    void saveSettings(QSettings&) const {}
    void loadSettings(QSettings&) {}

    KuiHistogramWidget* histogram() const { return histogramWidget; }
    KuiSpanSlider* slider() const { return spanSlider; }
    QLineEdit* xMinLineEdit() const { return xMinEdit; }
    QLineEdit* xMaxLineEdit() const { return xMaxEdit; }
    QRadioButton* autoRangeButton() const { return autoRadio; }
    QRadioButton* fixedRangeButton() const { return fixedRadio; }
    QComboBox* yScaleBox() const { return yScaleCombo; }
    // Computations started so far, and whether one is running or waiting.
    int launchedComputations() const { return launches; }
    bool isComputing() const { return !pendingRequests.isEmpty(); }

    // Drops the character before the cursor until the text is acceptable or empty.
    static void validateNumberText(QString& text, int& cursor, int decimals, double minimum, double maximum);

public slots:
    void slotHistogramXAxisRangeChanged();
    void slotSliderSpanChanged(double lower, double upper);
    void slotValidateXMaxText(const QString& text);
    void slotValidateXMinText(const QString& text);
    void slotXMinTextDone();
    void slotXMaxTextDone();
    void slotXAxisModeChanged();
    void slotYScaleCbChanged();
    void slotImageDataUpdated();
    void slotAbsoluteScaleChange();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    void createWidgets();
    void createLayout();
    void requestCompute();
    void launchCompute();
    void placeSlider();
    void validateEdit(QLineEdit* edit, const QString& text);
    void applyRangeEdit(bool minimum);
    void showRangeTexts(double min, double max);
    void computeIntervalFinished(const QVector<QwtIntervalSample>& result);
    void waitForComputation();
    // The computation launched last has ended without its answer, which found no memory to
    // come back (or it could not be handed out): no answer will end it.
    bool computationLost() const;

    QPointer<KcScaleData> scaleData;
    // The computation of the first pending request, from its launch until its end is handled.
    KPoolTask computeTask;
    // Whether the answer of computeTask is on its way back.
    std::shared_ptr<std::atomic<bool>> computeAnswered;
    bool computing = false;
    QList<KcScaleData*> pendingRequests;
    int launches = 0;
    QTabWidget* tabWidget = nullptr;
    QWidget* plotPage = nullptr;
    QWidget* settingsPage = nullptr;
    KuiHistogramWidget* histogramWidget = nullptr;
    KuiSpanSlider* spanSlider = nullptr;
    QGroupBox* xAxisGroup = nullptr;
    QRadioButton* autoRadio = nullptr;
    QRadioButton* fixedRadio = nullptr;
    QLineEdit* xMinEdit = nullptr;
    QLineEdit* xMaxEdit = nullptr;
    QGroupBox* yAxisGroup = nullptr;
    QComboBox* yScaleCombo = nullptr;
};

#endif // KUISCALEPLOTWIDGET_H
