/*
 * Ties a scale model to a histogram plot, its X range edits and a span slider. A request copies
 * the model into a queue, launchCompute() turns the first copy into a self-contained computation,
 * and computeIntervalFinished() shows the samples back in the widget's thread, writes the range
 * used into the live model and launches the next request. The queue, the computing flag and the
 * task are touched in the widget's thread; the computing thread gets only captured values, a
 * shared result and an atomic flag. Edits, slider and radio buttons write to the model, and the
 * model's signals bring changes back to the plot.
 */
#include "KuiScalePlotWidget.h"

#include "KuiHistogramKernels.h"
#include "KuiHistogramWidget.h"
#include "KuiNumberTextCheck.h"
#include "KuiSpanSlider.h"

#include "data/KcImage.h"
#include "util/KLog.h"
#include "util/KQueuedCall.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QTabWidget>
#include <QVBoxLayout>
#include <QThreadPool>

#include <cmath>
#include <limits>
#include <memory>
#include <new>

namespace {

QString rangeText(double value)
{
    return QString::number(value, 'g', 6);
}

// Double to the kernel's pixel type, defined for every input (NaN and out-of-range included).
quint16 toU16Bound(double value)
{
    // The open limits are those whose truncated value still fits a qint32, since a cast from
    // outside them is undefined. NaN fails both comparisons and then value > 0 as well, so it
    // gives 0.
    if (!(value > -2147483649.0 && value < 2147483648.0))
        return value > 0 ? 65535 : 0;
    // Only the low 16 bits stay, so values outside 0 to 65535 wrap instead of being clamped: 70000
    // gives 4464 and -1 gives 65535.
    return quint16(quint32(qint32(value)) & 0xFFFFu);
}

// Unlike toU16Bound() this clamps: 3e9 becomes 2147483647. The limits are tested before the cast
// because casting a double outside the qint32 range is undefined.
qint32 toI32Bound(double value)
{
    if (std::isnan(value))
        return 0;
    if (value <= -2147483648.0)
        return std::numeric_limits<qint32>::min();
    if (value >= 2147483647.0)
        return std::numeric_limits<qint32>::max();
    return qint32(value);
}

float toFloatBound(double value)
{
    return float(value);
}

} // namespace

KuiScalePlotWidget::KuiScalePlotWidget(QWidget* parent)
    : QWidget(parent, Qt::CustomizeWindowHint)
{
    setAutoFillBackground(true);
    setMinimumSize(420, 200);
    resize(420, 200);
    createWidgets();
    createLayout();
    // The connections come after createWidgets(), so the starting state of the radio button and
    // the combo box runs no slot.
    connect(spanSlider, &KuiSpanSlider::sigSliderSpanChanged, this, &KuiScalePlotWidget::slotSliderSpanChanged);
    // textEdited reports typing but not setText(), so the validating slots can write the corrected
    // text back without calling themselves again.
    connect(xMaxEdit, &QLineEdit::textEdited, this, &KuiScalePlotWidget::slotValidateXMaxText);
    connect(xMinEdit, &QLineEdit::textEdited, this, &KuiScalePlotWidget::slotValidateXMinText);
    connect(xMinEdit, &QLineEdit::editingFinished, this, &KuiScalePlotWidget::slotXMinTextDone);
    connect(xMaxEdit, &QLineEdit::editingFinished, this, &KuiScalePlotWidget::slotXMaxTextDone);
    connect(autoRadio, &QRadioButton::toggled, this, &KuiScalePlotWidget::slotXAxisModeChanged);
    connect(yScaleCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &KuiScalePlotWidget::slotYScaleCbChanged);
}

KuiScalePlotWidget::~KuiScalePlotWidget()
{
    // The computation running posts its end to this widget: it is over before the widget goes.
    waitForComputation();
    // The queue owns its snapshots through plain pointers. They go after the wait, when no
    // computation is running any more.
    qDeleteAll(pendingRequests);
    pendingRequests.clear();
}

void KuiScalePlotWidget::createWidgets()
{
    tabWidget = new QTabWidget(this);
    plotPage = new QWidget;
    settingsPage = new QWidget;
    histogramWidget = new KuiHistogramWidget(plotPage);
    // The slider is in no layout: placeSlider() sets its geometry by hand, in the strip that
    // createLayout() leaves free under the histogram.
    spanSlider = new KuiSpanSlider(plotPage);
    spanSlider->setOrientation(Qt::Horizontal);
    spanSlider->setTracking(false);
    xAxisGroup = new QGroupBox(QStringLiteral("X-Axis"), settingsPage);
    autoRadio = new QRadioButton(QStringLiteral("Auto"), xAxisGroup);
    autoRadio->setChecked(true);
    fixedRadio = new QRadioButton(QStringLiteral("Fixe"), xAxisGroup);
    xMaxEdit = new QLineEdit(xAxisGroup);
    xMinEdit = new QLineEdit(xAxisGroup);
    xMinEdit->setEnabled(false);
    xMaxEdit->setEnabled(false);
    yAxisGroup = new QGroupBox(QStringLiteral("Y-Axis"), settingsPage);
    yScaleCombo = new QComboBox(yAxisGroup);
    yScaleCombo->addItems({QStringLiteral("Linear"), QStringLiteral("Logarithmic")});
    yScaleCombo->setCurrentIndex(1);
}

void KuiScalePlotWidget::createLayout()
{
    auto* layout = new QGridLayout(this);
    layout->setSpacing(0);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(tabWidget, 0, 0);

    auto* plotLayout = new QVBoxLayout(plotPage);
    plotLayout->setSpacing(0);
    plotLayout->setContentsMargins(0, 0, 0, 0);
    plotLayout->addWidget(histogramWidget);
    // This keeps 20 pixels free below the histogram, the height that placeSlider() gives the
    // slider.
    plotLayout->insertSpacing(1, 20);

    auto* settingsLayout = new QGridLayout(settingsPage);
    settingsLayout->setSpacing(0);
    settingsLayout->setContentsMargins(0, 0, 0, 0);
    settingsLayout->addWidget(xAxisGroup, 0, 0);
    settingsLayout->addWidget(yAxisGroup, 1, 0);
    for (QGroupBox* group : {xAxisGroup, yAxisGroup}) {
        group->setMinimumSize(300, 60);
        group->setMaximumSize(300, 60);
    }

    auto* xLayout = new QGridLayout(xAxisGroup);
    auto* buttons = new QButtonGroup(xAxisGroup);
    buttons->setExclusive(true);
    buttons->addButton(autoRadio);
    buttons->addButton(fixedRadio);
    xLayout->addWidget(autoRadio, 0, 0);
    xLayout->addWidget(fixedRadio, 0, 1);
    xLayout->addWidget(new QLabel(QStringLiteral("Min :"), xAxisGroup), 0, 2, Qt::AlignRight);
    xLayout->addWidget(xMinEdit, 0, 3);
    xLayout->addWidget(new QLabel(QStringLiteral("Max :"), xAxisGroup), 0, 4, Qt::AlignRight);
    xLayout->addWidget(xMaxEdit, 0, 5);
    xMinEdit->setMaximumSize(100, 30);
    xMaxEdit->setMaximumSize(100, 30);

    auto* yLayout = new QGridLayout(yAxisGroup);
    yLayout->addWidget(new QLabel(QStringLiteral("Scale Type :"), yAxisGroup), 0, 1, 1, 2, Qt::AlignRight);
    yLayout->addWidget(yScaleCombo, 0, 3, 1, 3);

    tabWidget->addTab(plotPage, QStringLiteral("Plot"));
    tabWidget->addTab(settingsPage, QStringLiteral("Settings"));
    tabWidget->setCurrentIndex(0);
}

QSize KuiScalePlotWidget::sizeHint() const
{
    return QSize(420, 200);
}

// Binds another model, or none with null. The same pointer may be passed again: the connections
// then stay as they are, but the controls are set from the model once more and a visible widget
// computes a new histogram.
void KuiScalePlotWidget::setScaleData(KcScaleData* data)
{
    if (data != scaleData) {
        if (scaleData) {
            disconnect(scaleData, &KcScaleData::sigAbsoluteScaleChanged, this,
                       &KuiScalePlotWidget::slotAbsoluteScaleChange);
            disconnect(scaleData, &KcScaleData::sigDataUpdated, this, &KuiScalePlotWidget::slotImageDataUpdated);
        }
        // The new model is stored before the controls change, because their slots write to
        // scaleData and must not reach the model just left.
        scaleData = data;
        if (scaleData) {
            connect(scaleData, &KcScaleData::sigAbsoluteScaleChanged, this,
                    &KuiScalePlotWidget::slotAbsoluteScaleChange);
            connect(scaleData, &KcScaleData::sigDataUpdated, this, &KuiScalePlotWidget::slotImageDataUpdated);
        }
    }
    if (!scaleData)
        return;
    const int yMode = scaleData->getHistogramYScale() == 0 ? 0 : 1;
    yScaleCombo->setCurrentIndex(yMode);
    histogramWidget->setYScaleMode(yMode);
    // The buttons take the value the model already has, so slotXAxisModeChanged() finds no
    // difference: it enables or disables the two edits and requests nothing. Unchecking of
    // autoRadio comes from the exclusive button group when fixedRadio is checked.
    if (scaleData->isHistogramAutoRange())
        autoRadio->setChecked(true);
    else
        fixedRadio->setChecked(true);
    // A hidden widget skips the work; showEvent() requests the histogram once it is shown.
    if (isVisible())
        requestCompute();
}

void KuiScalePlotWidget::setHistogramEnabled(bool enabled)
{
    if (!enabled) {
        histogramWidget->setSamples({});
        histogramWidget->setRangeMarker(0.0, 0.0);
        spanSlider->setValueSpan(0.0, 0.0);
        refreshPlot();
    }
    setEnabled(enabled);
}

// The axes are updated before the slider is placed, because placeSlider() takes its left and right
// ends from the plot area.
void KuiScalePlotWidget::refreshPlot()
{
    histogramWidget->updateAxes();
    placeSlider();
}

void KuiScalePlotWidget::resizeEvent(QResizeEvent*)
{
    placeSlider();
}

void KuiScalePlotWidget::showEvent(QShowEvent*)
{
    if (isEnabled() && isVisible())
        requestCompute();
    placeSlider();
}

void KuiScalePlotWidget::placeSlider()
{
    const QRect r = histogramWidget->plotAreaRect();
    const int h = height();
    // Both corners belong to a QRect built from two points, so rows h - 50 to h - 31 make a slider
    // 20 pixels high. With a height of 200 it covers rows 150 to 169.
    spanSlider->setGeometry(QRect(QPoint(r.left(), h - 50), QPoint(r.right(), h - 31)));
}

// Queues a copy of the bound model, so later changes to the model do not reach a request already
// made. The queue holds two entries at most: the first is the one being computed, the second
// waits.
void KuiScalePlotWidget::requestCompute()
{
    if (!scaleData)
        return;
    // Only the waiting entry may be replaced, as computeIntervalFinished() still needs the first.
    // With requests A, B and C made while A is computed, B is deleted and C runs after A.
    if (pendingRequests.size() == 2)
        delete pendingRequests.takeLast();
    pendingRequests.append(new KcScaleData(*scaleData));
    launchCompute();
}

namespace {

// The histogram of a plane of T (float or double), binned as floats: a plane of doubles is read
// where it is, never copied into floats. With autoRange the snapshot's range becomes the plane's
// extremes.
template <typename T>
std::function<QVector<QwtIntervalSample>()> floatingHistogram(const KcImage& image, KcScaleData* snapshot,
                                                              bool autoRange, int bins)
{
    // The cast is unchecked: T has to match the image's data type, which the switch in
    // launchCompute() ensures.
    const QVector<T> pixels = static_cast<const KcImageT<T>&>(image).getData();
    // When minMaxOf() returns false, lo and hi are not read and the snapshot keeps the range
    // copied from the model.
    float lo, hi;
    if (autoRange && minMaxOf(pixels, lo, hi)) {
        snapshot->setHistogramMin(lo);
        snapshot->setHistogramMax(hi);
    }
    // The range is read here, in the calling thread, and captured by value. The captured QVector
    // shares its buffer and keeps it alive, so the computation needs neither the image nor the
    // snapshot.
    return [pixels, from = toFloatBound(snapshot->getHistogramMin()), to = toFloatBound(snapshot->getHistogramMax()),
            bins] { return computeHistogramFloat(pixels, from, to, bins); };
}

} // namespace

void KuiScalePlotWidget::launchCompute()
{
    // While an answer is still expected the request just stays in the queue, and
    // computeIntervalFinished() launches it. Without this test two computations could run at once
    // and their answers would be matched with the wrong snapshots.
    if (computing) {
        if (!computationLost())
            return;
        // An answer that found no memory to come back would hold every later request for
        // good: the first request is computed again.
        computing = false;
        // Building or writing the message may itself run out of memory. That is swallowed, so that
        // the retry below still takes place.
        try {
            KLOG_FAILURE(QStringLiteral("Not enough memory to show a histogram: it is computed again"));
        } catch (const std::bad_alloc&) {
        }
    }
    // A snapshot that cannot be computed is dropped and the next one is tried, so a waiting
    // request never stays stuck behind it.
    while (!pendingRequests.isEmpty()) {
        KcScaleData* snapshot = pendingRequests.first();
        const KcImageCPtr image = snapshot->getData();
        // The mode and the bin count are those at launch, not at the time of the request. A later
        // resize only moves the slider, so the number of bins follows the new width with the next
        // computation.
        const bool autoRange = autoRadio->isChecked();
        const int bins = histogramWidget->plotAreaWidth();
        std::function<QVector<QwtIntervalSample>()> compute;
        // A snapshot without an image gets -1 and, like an unknown data type, leaves compute
        // empty, so it is dropped below.
        switch (image ? image->getDataType() : -1) {
        case 0: {
            const QVector<quint16> pixels = static_cast<const KcImageT<quint16>&>(*image).getData();
            quint16 lo, hi;
            // In automatic mode the extremes go into the snapshot first, and the bounds for the
            // kernel are then read from it. Pixels from 12 to 900 thus give a histogram from 12 to
            // 900, and computeIntervalFinished() later finds the same range in the snapshot.
            if (autoRange && minMaxOf(pixels, lo, hi)) {
                snapshot->setHistogramMin(lo);
                snapshot->setHistogramMax(hi);
            }
            compute = [pixels, from = toU16Bound(snapshot->getHistogramMin()),
                       to = toU16Bound(snapshot->getHistogramMax()), bins] {
                return computeHistogramU16(pixels, from, to, bins);
            };
            break;
        }
        case 1: {
            const QVector<qint32> pixels = static_cast<const KcImageT<qint32>&>(*image).getData();
            qint32 lo, hi;
            if (autoRange && minMaxOf(pixels, lo, hi)) {
                snapshot->setHistogramMin(lo);
                snapshot->setHistogramMax(hi);
            }
            compute = [pixels, from = toI32Bound(snapshot->getHistogramMin()),
                       to = toI32Bound(snapshot->getHistogramMax()), bins] {
                return computeHistogramI32(pixels, from, to, bins);
            };
            break;
        }
        case 2:
            compute = floatingHistogram<float>(*image, snapshot, autoRange, bins);
            break;
        case 3:
            compute = floatingHistogram<double>(*image, snapshot, autoRange, bins);
            break;
        default:
            break;
        }
        if (!compute) {
            delete pendingRequests.takeFirst();
            continue;
        }
        ++launches;
        // Until the computation is handed out, none is on its way (a failure meanwhile leaves
        // the request to be launched again by the next one).
        computeTask = KPoolTask();
        computeAnswered.reset();
        computing = true;
        // The end comes back through the event loop, whichever thread computed: a pool that
        // cannot take the computation (the system refused its thread) leaves it to this one.
        auto result = std::make_shared<QVector<QwtIntervalSample>>();
        // The flag is shared by the task and the widget. The widget's member is set only after
        // run() returns, so a hand-over that throws leaves it null, which computationLost() counts
        // as no answer.
        const auto answered = std::make_shared<std::atomic<bool>>(false);
        // Capturing this is possible because the destructor waits for the task before the widget
        // goes.
        computeTask = KPoolTask::run(QThreadPool::globalInstance(), [this, compute, result, answered] {
            try {
                *result = compute();
            } catch (const std::bad_alloc&) {
                result->clear(); // an empty histogram: the next image may find the memory
            }
            // The samples travel in a shared pointer, which keeps them alive after the task has
            // ended. The value stored is what post() returns, and it is stored before the task
            // finishes; computationLost() depends on that order.
            answered->store(KQueuedCall::post(this, [this, result] { computeIntervalFinished(*result); }));
        });
        computeAnswered = answered;
        if (!computeTask.takenByPool())
            waitForComputation();
        // One launch is enough: the snapshot stays first in the queue until its answer is handled,
        // and that handling calls launchCompute() again.
        return;
    }
}

void KuiScalePlotWidget::waitForComputation()
{
    // The exception caught here comes out of wait(). The request itself stays in the queue, so the
    // next launchCompute() starts it again.
    try {
        computeTask.wait();
    } catch (const std::bad_alloc&) {
        // It ran out of memory before its end was told: no histogram is waited for any more.
        computing = false;
    }
}

bool KuiScalePlotWidget::computationLost() const
{
    // The order of the two tests matters. The flag is stored inside the task, so once the task is
    // finished a false flag is final; read the other way round, a task ending between the two
    // reads could look lost although its answer is coming.
    return computeTask.isFinished() && !(computeAnswered && computeAnswered->load());
}

void KuiScalePlotWidget::showRangeTexts(double min, double max)
{
    xMinEdit->setText(rangeText(min));
    xMaxEdit->setText(rangeText(max));
}

void KuiScalePlotWidget::computeIntervalFinished(const QVector<QwtIntervalSample>& result)
{
    // Cleared first, since the launchCompute() at the end would otherwise take the finished
    // computation for a running one and return.
    computing = false;
    if (pendingRequests.isEmpty())
        return;
    KcScaleData* snapshot = pendingRequests.first();
    // If no model is bound any more the samples are dropped, but the snapshot is still removed and
    // the queue goes on.
    if (scaleData) {
        histogramWidget->setSamples(result);
        // In automatic mode the snapshot holds the extremes found at launch. Copying them to the
        // live model makes the axis, the edits and the slider agree with the bins.
        scaleData->setHistogramMin(snapshot->getHistogramMin());
        scaleData->setHistogramMax(snapshot->getHistogramMax());
        histogramWidget->setXAxisRange(scaleData->getHistogramMin(), scaleData->getHistogramMax());
        showRangeTexts(scaleData->getHistogramMin(), scaleData->getHistogramMax());
        spanSlider->setValueRange(scaleData->getHistogramMin(), scaleData->getHistogramMax());
        spanSlider->setValueSpan(scaleData->getAbsoluteMin(), scaleData->getAbsoluteMax());
        histogramWidget->setRangeMarker(scaleData->getAbsoluteMin(), scaleData->getAbsoluteMax());
        refreshPlot();
    }
    // The snapshot is deleted only after its range has been read, and before the next launch,
    // which takes the new first entry.
    delete pendingRequests.takeFirst();
    launchCompute();
}

// Takes the range over from the plot's axis, the reverse of applyRangeEdit(). No histogram is
// requested here: the existing samples stay in the plot.
void KuiScalePlotWidget::slotHistogramXAxisRangeChanged()
{
    if (!scaleData)
        return;
    placeSlider();
    scaleData->setHistogramMax(histogramWidget->xAxisMax());
    scaleData->setHistogramMin(histogramWidget->xAxisMin());
    showRangeTexts(scaleData->getHistogramMin(), scaleData->getHistogramMax());
    spanSlider->setValueRange(scaleData->getHistogramMin(), scaleData->getHistogramMax());
    spanSlider->setValueSpan(scaleData->getAbsoluteMin(), scaleData->getAbsoluteMax());
}

void KuiScalePlotWidget::slotSliderSpanChanged(double lower, double upper)
{
    if (!scaleData)
        return;
    // Moving the slider puts the model in absolute mode (1). The marker in the plot is moved by
    // slotAbsoluteScaleChange(), when the model reports its new scale.
    scaleData->setScaleMode(1);
    scaleData->setAbsoluteScale(lower, upper);
}

// There is one check and at most one removal, with no second check, so the text may still be
// unacceptable afterwards. KuiScaleWidget::validateText() repeats the step instead.
void KuiScalePlotWidget::validateNumberText(QString& text, int& cursor, int decimals, double minimum,
                                            double maximum)
{
    // Only one character goes, the one before the cursor; at the start nothing goes.
    if (!isAcceptableNumberText(text, decimals, minimum, maximum) && cursor > 0 && cursor <= text.length())
        dropCharacterBeforeCursor(text, cursor);
}

void KuiScalePlotWidget::validateEdit(QLineEdit* edit, const QString& typed)
{
    if (!scaleData)
        return;
    QString text = typed;
    // The cursor is read before setText(), which moves it to the end of the text, and is put back
    // afterwards, one place to the left if a character was dropped.
    int cursor = edit->cursorPosition();
    validateNumberText(text, cursor, 5, scaleData->getAbsoluteRangeMin(), scaleData->getAbsoluteRangeMax());
    edit->setText(text);
    edit->setCursorPosition(cursor);
}

void KuiScalePlotWidget::slotValidateXMaxText(const QString& text)
{
    validateEdit(xMaxEdit, text);
}

void KuiScalePlotWidget::slotValidateXMinText(const QString& text)
{
    validateEdit(xMinEdit, text);
}

void KuiScalePlotWidget::applyRangeEdit(bool minimum)
{
    if (!scaleData)
        return;
    // A text that is not a number counts as 0.
    if (minimum)
        scaleData->setHistogramMin(xMinEdit->text().toDouble());
    else
        scaleData->setHistogramMax(xMaxEdit->text().toDouble());
    // The axis shows the new range at once, while the samples binned for it follow when the
    // computation ends. The model has to be changed before requestCompute(), which copies it.
    histogramWidget->setXAxisRange(scaleData->getHistogramMin(), scaleData->getHistogramMax());
    requestCompute();
    spanSlider->setValueRange(scaleData->getHistogramMin(), scaleData->getHistogramMax());
}

void KuiScalePlotWidget::slotXMinTextDone()
{
    applyRangeEdit(true);
}

void KuiScalePlotWidget::slotXMaxTextDone()
{
    applyRangeEdit(false);
}

// Connected to autoRadio alone: the buttons exclude each other, so its toggled signal covers a
// switch in either direction.
void KuiScalePlotWidget::slotXAxisModeChanged()
{
    if (!scaleData)
        return;
    const bool autoRange = autoRadio->isChecked();
    xMinEdit->setEnabled(!autoRange);
    xMaxEdit->setEnabled(!autoRange);
    // The test keeps a mere display of the model's mode, as in setScaleData(), from starting a
    // computation.
    if (autoRange != scaleData->isHistogramAutoRange()) {
        scaleData->setHistogramAutoRange(autoRange);
        requestCompute();
    }
}

void KuiScalePlotWidget::slotYScaleCbChanged()
{
    if (!scaleData)
        return;
    const int mode = yScaleCombo->currentText() == QLatin1String("Linear") ? 0 : 1;
    scaleData->setHistogramYScale(mode);
    // The samples are the same on both scales, so the plot is redrawn without a new computation.
    histogramWidget->setYScaleMode(mode);
    refreshPlot();
}

void KuiScalePlotWidget::slotImageDataUpdated()
{
    // An update that arrives while the widget is hidden is not lost, as showEvent() requests a
    // histogram of the current data.
    if (scaleData && isVisible())
        requestCompute();
}

void KuiScalePlotWidget::slotAbsoluteScaleChange()
{
    if (!scaleData)
        return;
    // Marker and slider are updated even when hidden; only the refresh of the axes and the
    // slider's place waits until the widget is visible.
    histogramWidget->setRangeMarker(scaleData->getAbsoluteMin(), scaleData->getAbsoluteMax());
    spanSlider->setValueSpan(scaleData->getAbsoluteMin(), scaleData->getAbsoluteMax());
    if (isVisible())
        refreshPlot();
}
