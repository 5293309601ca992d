/*
 * Shows the pictures a feeder makes from a cube, and holds the pixel conversion and the close and
 * save questions shared by the data windows. The feeder is meant to run in its own thread: it
 * delivers a picture to slotImage, is told when that has been taken in, and is asked for a new one
 * through requestRefresh when scale or colours change. The close functions work on window ids
 * through the data manager, which may be absent. closeFiles puts its questions first, then closes
 * windows or hands them over to be closed after their save, and reports whether something stays
 * open.
 */
#include "KuiMdiChildImageViewer.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/KuiImageFeeder.h"
#include "gui/data-viewer/KuiTarget.h"
#include "processor/KcPreviewStrategy.h"
#include "util/KLog.h"
#include "util/KThreadStart.h"
#include "processor/image/KcIntensityRgbConverter.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QPushButton>
#include <QScopeGuard>

KuiMdiChildImageViewer::KuiMdiChildImageViewer(KcCubeCPtr cube, QWidget* parent, Qt::WindowFlags flags)
    : KuiMdiChild(parent, flags)
    , display(this, this)
    , data(std::move(cube))
{
}

KuiMdiChildImageViewer::~KuiMdiChildImageViewer()
{
    // The thread has to end before the members go, since destroying a running QThread aborts the
    // program. The strategy is deleted after that, when no feeder thread can still be using it.
    stopFeeder();
    delete previewStrategy;
}

void KuiMdiChildImageViewer::startFeederThread()
{
    QString reason;
    // Expects feeder to be set. It is moved only once the thread runs; if the start fails, the
    // feeder is handed to the window's own thread, the reason is logged and the window stays open
    // without pictures.
    if (KThreadStart::start(feederThread, QThread::InheritPriority, &reason)) {
        feeder->moveToThread(&feederThread);
        return;
    }
    feeder->detachTo(thread());
    KLOG_FAILURE(QStringLiteral("The window %1 shows no images: its image feeder could not be started (%2)")
                     .arg(windowTitle().remove(QStringLiteral("[*]")), reason));
}

void KuiMdiChildImageViewer::stopFeeder()
{
    if (feeder) {
        // Cut off first, so that the feeder's signals make no new calls into the window while it
        // is being shut down.
        disconnect(feeder, nullptr, this, nullptr);
        feeder->detachTo(thread());
    }
    feederThread.quit();
    // Returns once the thread has finished, so the delete below cannot collide with a conversion
    // still running. If the thread was never started, quit and wait have nothing to do, and the
    // method may be called again without harm.
    feederThread.wait();
    delete feeder;
    feeder = nullptr;
}

void KuiMdiChildImageViewer::init()
{
    connect(&display, &KuiImageDisplay::sigZoomChanged, this, &KuiMdiChildImageViewer::sigZoomChanged);
    // Queued, unlike its neighbours: the request is passed on after the display has finished
    // handling the current event.
    connect(&display, &KuiImageDisplay::sigZoomFit, this, &KuiMdiChildImageViewer::sigZoomFit, Qt::QueuedConnection);
    connect(&display, &KuiImageDisplay::sigMouseOnImage, this, &KuiMdiChildImageViewer::slotMouseOnImage);
    connect(&scale, &KcScaleData::sigScaleModeChanged, this, &KuiMdiChildImageViewer::slotScaleModeChanged);
    connect(&scale, &KcScaleData::sigAbsoluteScaleChanged, this, &KuiMdiChildImageViewer::slotAbsoluteScaleChanged);
    connect(&scale, &KcScaleData::sigRelativeScaleChanged, this, &KuiMdiChildImageViewer::slotRelativeScaleChanged);
    connect(&display, &KuiImageDisplay::sigCreateSpectrumTarget, this,
            &KuiMdiChildImageViewer::slotCreateSpectrumTarget);
    connect(&display, &KuiImageDisplay::sigCreateXProfile, this, &KuiMdiChildImageViewer::slotCreateXProfile);
    connect(&display, &KuiImageDisplay::sigCreateYProfile, this, &KuiMdiChildImageViewer::slotCreateYProfile);
    connect(&display, &KuiImageDisplay::sigMoveTarget, this, &KuiMdiChildImageViewer::slotMoveSpectrumTarget);
    connect(&display, &KuiImageDisplay::sigSelectionToGraph, this, &KuiMdiChildImageViewer::slotSelectionToGraph);
    connect(&display, &KuiImageDisplay::sigAddToGraph, this, &KuiMdiChildImageViewer::slotAddToGraph);
}

void KuiMdiChildImageViewer::setData(KcCubeCPtr cube)
{
    data = std::move(cube);
    emit sigDataChanged(data);
}

void KuiMdiChildImageViewer::setLocked(bool locked)
{
    // The lock is a mark on the shared cube itself, seen by every holder of it.
    if (data)
        const_cast<KcCube*>(data.data())->setLocked(locked);
    // Runs without data too, so the display follows the request even if there is no cube to mark.
    display.setBlurEffect(locked);
    display.setEnabled(!locked);
}

int KuiMdiChildImageViewer::dataFileState() const
{
    // No data counts as state 0, the same as saved data, so closing an empty window asks nothing.
    return data ? data->getFileState() : 0;
}

bool KuiMdiChildImageViewer::isDataLocked() const
{
    // Read from the cube rather than from the display, so a lock set through another holder of the
    // same cube counts here as well.
    return data && data->isLocked();
}

QString KuiMdiChildImageViewer::dataFullPath() const
{
    return data ? data->getFilePath() : QString();
}

void KuiMdiChildImageViewer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Plus)
        emit sigZoomIn();
    else if (event->key() == Qt::Key_Minus)
        emit sigZoomOut();
    // The base class ignores the key, which lets it travel on to the parent widget even after it
    // has zoomed.
    QWidget::keyPressEvent(event);
}

void KuiMdiChildImageViewer::slotImage(KcImageCPtr image, QImage picture, double lower, double upper)
{
    // Once the picture is taken in (the one it replaces given back), its feeder may make the
    // next: told however this ends. A picture of a feeder the window replaced tells nothing.
    QObject* const from = sender();
    const auto taken = qScopeGuard([this, from] {
        if (feeder && from == feeder)
            feeder->pictureTaken();
    });
    if (picture.isNull())
        return; // an unsupported or missing image keeps the previous picture
    display.setImage(picture);
    scale.setData(image);
    // In mode 0 the range follows the picture just shown. In other modes the range set by the user
    // must stay, or the next picture would overwrite it.
    if (scale.getScaleMode() == 0)
        scale.setAbsoluteScale(lower, upper);
}

void KuiMdiChildImageViewer::slotMouseOnImage(QPoint position)
{
    mousePosition = position;
    emit sigMouseOnImage(position);
}

void KuiMdiChildImageViewer::slotSelectionToGraph(t_GraphType type)
{
    emit sigSelectionToGraph(getId(), display.getSelectionUi(), type);
}

void KuiMdiChildImageViewer::slotAddToGraph(const KuiTarget* target)
{
    emit sigAddToGraph(getId(), target);
}

void KuiMdiChildImageViewer::slotScaleModeChanged()
{
    // Mode 1 uses the fixed range; other modes go to slotRelativeScaleChanged, which is virtual,
    // so a cube window runs its own version.
    if (scale.getScaleMode() == 1)
        slotAbsoluteScaleChanged();
    else
        slotRelativeScaleChanged();
}

void KuiMdiChildImageViewer::slotAbsoluteScaleChanged()
{
    // The mode test also prevents a loop: slotImage sets the absolute range for each picture in
    // mode 0, and without the test that could ask for a further picture each time.
    if (scale.getScaleMode() != 1 || !feeder)
        return;
    feeder->setAbsoluteRange(scale.getAbsoluteMin(), scale.getAbsoluteMax());
    requestRefresh();
}

void KuiMdiChildImageViewer::placeTarget(KuiTarget* target)
{
    target->show();
    display.updateTargets();
    // Lets the new marker be painted at once. Other pending events run here as well, which is why
    // nothing is done with the target afterwards.
    QCoreApplication::processEvents();
}

void KuiMdiChildImageViewer::slotCreateSpectrumTarget(QLabel* parent, QPoint position, QColor color)
{
    placeTarget(new KuiTargetXY(parent, this, position, color));
}

void KuiMdiChildImageViewer::slotMoveSpectrumTarget(KuiTarget*)
{
    // The order is the reverse of placeTarget: pending events are handled first, then the markers
    // are updated. The moved target is not needed, because the display updates its targets
    // together.
    QCoreApplication::processEvents();
    display.updateTargets();
}

void KuiMdiChildImageViewer::slotCreateXProfile(QLabel* parent, QPoint position, QColor color)
{
    placeTarget(new KuiTargetX(parent, this, position, color));
}

void KuiMdiChildImageViewer::slotCreateYProfile(QLabel* parent, QPoint position, QColor color)
{
    placeTarget(new KuiTargetY(parent, this, position, color));
}

void KuiMdiChildImageViewer::setColorMap(int id)
{
    // The window keeps no copy of the id; colorMap asks the feeder and answers 0 without one.
    if (feeder)
        feeder->setColorMap(id);
    const bool jet = id == 1;
    // The overlay colours are picked to stand out from the colour map: black fill with white lines
    // on map 1, blue fill with red lines on the others. The alpha of 80 out of 255 lets the
    // picture show through the selection.
    const QColor fill = jet ? QColor(0, 0, 0, 80) : QColor(0, 0, 255, 80);
    // Qt::NoPen means that no outline is drawn, so just the fill marks the selection.
    display.setInProgressSelectionStyle(QPen(jet ? Qt::black : Qt::blue, 1.0, Qt::NoPen), QBrush(fill));
    const QColor lines = jet ? QColor(Qt::white) : QColor(Qt::red);
    display.setCentralAxisStyle(lines, Qt::SolidLine, 1.0);
    display.setGridStyle(lines.rgb(), Qt::DashLine, 1.0);
    requestRefresh();
}

int KuiMdiChildImageViewer::colorMap() const
{
    return feeder ? feeder->colorMap() : 0;
}

void KuiMdiChildImageViewer::requestRefresh()
{
    if (feeder)
        feeder->refresh();
}

// ---- Conversion ------------------------------------------------------------------------------

namespace {
template <typename T, typename B>
bool convertTyped(const KcImage* image, KcIntensityRgbConverter* converter, QImage* target, B* lower, B* upper)
{
    // The class of the image is checked against the type it reports. If they disagree, the cast
    // gives null and the caller treats it like an unsupported type instead of reading the pixels
    // wrongly.
    const auto* typed = dynamic_cast<const KcImageT<T>*>(image);
    if (!typed)
        return false;
    const QSize size = image->getSize();
    converter->convert(typed->getData(), size.width(), size.height(), *target, lower, upper);
    return true;
}
}

void convertToQImage(KcImageCPtr image, KcIntensityRgbConverter* converter, QImage* target, float* lower,
                     float* upper)
{
    // Returns without touching the bounds, so the caller's values stay in place.
    if (!image || !converter || !target)
        return;
    float low = 0.0f;
    float high = 0.0f;
    // Integer images report their bounds as int and are turned to float afterwards. A float holds
    // whole numbers exactly up to 16777216, so an Int32 bound of 16777217 comes out as 16777216.
    int intLow = 0;
    int intHigh = 0;
    bool converted = false;
    switch (image->getDataType()) {
    case KDataType::UInt16:
        converted = convertTyped<quint16>(image.data(), converter, target, &intLow, &intHigh);
        low = float(intLow);
        high = float(intHigh);
        break;
    case KDataType::Int32:
        converted = convertTyped<qint32>(image.data(), converter, target, &intLow, &intHigh);
        low = float(intLow);
        high = float(intHigh);
        break;
    case KDataType::Float32:
        converted = convertTyped<float>(image.data(), converter, target, &low, &high);
        break;
    case KDataType::Float64:
        converted = convertTyped<double>(image.data(), converter, target, &low, &high);
        break;
    default:
        break;
    }
    if (!converted) {
        KLOG_FAILURE(QStringLiteral("Image failure, unsupported image type"));
        // The bounds are cleared, but the target is left as the caller passed it. A picture that
        // was null stays null, and slotImage ignores such a picture.
        low = high = 0.0f;
    }
    if (lower)
        *lower = low;
    if (upper)
        *upper = high;
}

void convertPreviewToQImage(KcImageCPtr image, KcIntensityRgbConverter* converter, KcPreviewStrategy* strategy,
                            KcImageCPtr* previewed, QImage* target, float* lower, float* upper)
{
    // Starts as the original image, so the picture is made from that when there is no strategy or
    // the strategy leaves the result alone.
    KcImageCPtr result = image;
    if (strategy)
        strategy->apply(image, result);
    // Hands back the image the picture is made from, so that values read from it match what is on
    // screen.
    if (previewed)
        *previewed = result;
    convertToQImage(result, converter, target, lower, upper);
}

// ---- Close and save questions -----------------------------------------------------------------

namespace {
KuiDataMgr* dataManager()
{
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    return app ? app->dataMgr() : nullptr;
}

QMessageBox::ButtonRole runQuestion(QMessageBox& box, QAbstractButton* cancel)
{
    // Escape and the close box of the window count as Cancel.
    box.setEscapeButton(cancel);
    KuiDialogs::exec(&box);
    QAbstractButton* clicked = box.clickedButton();
    if (!clicked || clicked == cancel)
        return QMessageBox::RejectRole;
    const QMessageBox::ButtonRole role = box.buttonRole(clicked);
    // Narrows the answer to three roles, so that callers can take whatever is neither Accept nor
    // Destructive as a refusal. Save and Save All both carry AcceptRole.
    return role == QMessageBox::AcceptRole || role == QMessageBox::DestructiveRole ? role : QMessageBox::RejectRole;
}
}

void showPlainWarning(QWidget* parent, const QString& title, const QString& text)
{
    QMessageBox box(QMessageBox::Warning, title, text, QMessageBox::Ok, parent);
    // By default Qt guesses the format, and a text with markup in it, such as a data name, would
    // be rendered instead of shown as written.
    box.setTextFormat(Qt::PlainText);
    KuiDialogs::exec(&box);
}

QMessageBox::ButtonRole askSaveFile(int id)
{
    KuiDataMgr* manager = dataManager();
    KuiMdiChild* window = manager ? manager->mdiChildById(id) : nullptr;
    // Without a window there is nothing to save, and the answer is the one that stops the close.
    if (!window)
        return QMessageBox::RejectRole;
    // The title as the window frame shows it: the "[*]" placeholder is Qt's, not the user's.
    const QString title = window->displayTitle();
    QString object;
    switch (window->getObjectType()) {
    case 0:
        object = QString("the image '%1'?").arg(title);
        break;
    case 1:
        object = QString("the cube '%1'?").arg(title);
        break;
    case 3:
        object = QString("the graph '%1'?").arg(title);
        break;
    default:
        object = QStringLiteral("this unsaved file?");
        break;
    }
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Corvane"), QStringLiteral("Do you want to save ") + object,
                    QMessageBox::NoButton, KuiCorvaneApp::instance());
    box.setTextFormat(Qt::PlainText); // the title holds a data name
    QPushButton* save = box.addButton(QMessageBox::Save);
    box.addButton(QStringLiteral("Don't Save"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    // Enter saves, the choice that loses nothing. askSaveFiles uses Cancel instead, so that Enter
    // there leaves the windows as they are.
    box.setDefaultButton(save);
    return runQuestion(box, cancel);
}

QMessageBox::ButtonRole askSaveFiles(int count)
{
    const QString text = QString("There are %1 unsaved files, do you want to save them? ").arg(count)
                         + QStringLiteral("\n\n'Save All' will let you decide for each file.\n");
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Corvane"), text, QMessageBox::NoButton,
                    KuiCorvaneApp::instance());
    box.setTextFormat(Qt::PlainText);
    box.addButton(QMessageBox::SaveAll);
    box.addButton(QStringLiteral("Save None"), QMessageBox::DestructiveRole);
    QPushButton* cancel = box.addButton(QMessageBox::Cancel);
    box.setDefaultButton(cancel);
    return runQuestion(box, cancel);
}

// Returns 0 to leave the window open, 1 to close it without saving and 2 to save it first. An
// unknown id, a window of another kind and a graph without data give 0.
int confirmCloseData(QWidget* parent, int id)
{
    KuiDataMgr* manager = dataManager();
    KuiMdiChild* window = manager ? manager->mdiChildById(id) : nullptr;
    if (!window)
        return 0;
    if (qobject_cast<KuiMdiChildImageViewer*>(window)) {
        // Retry looks at the lock again and repeats the message while it lasts; another answer
        // leaves the loop. Just image and cube windows wait for a lock here; a graph goes on to
        // the save question.
        while (window->isDataLocked()) {
            const QMessageBox::StandardButton answer = KuiDialogs::warning(
                parent, QStringLiteral("Read-only file"),
                QStringLiteral("The action can't be completed because the file is used by a process\n"
                               "Wait the end of the process and try again."),
                QMessageBox::Ok | QMessageBox::Retry);
            if (answer != QMessageBox::Retry)
                break;
        }
        // Asked once more because the lock may have been released while the message was open. In
        // that case the close goes on even after OK.
        if (window->isDataLocked())
            return 0;
    } else if (window->getObjectType() != 3 || !window->hasData()) {
        return 0;
    }
    if (window->dataFileState() == 0)
        return 1;
    switch (askSaveFile(id)) {
    case QMessageBox::AcceptRole:
        return 2;
    case QMessageBox::DestructiveRole:
        return 1;
    default:
        return 0;
    }
}

namespace {
bool isUnsaved(const KuiMdiChild* window)
{
    // An id whose window has gone gives null here, so closeFiles need not sort out its list first.
    if (!window)
        return false;
    const t_ObjectType type = window->getObjectType();
    if (type != 0 && type != 1 && type != 3)
        return false;
    return window->hasData() && window->dataFileState() != 0;
}
}

// Returns 0 when nothing is left open, 1 when the user cancelled or a window stays open, and 2
// when windows are just waiting for their save. The questions come before the first close, so
// Cancel leaves the whole list untouched.
int closeFiles(const QList<int>& ids)
{
    KuiDataMgr* manager = dataManager();
    if (!manager)
        return 0;
    // A window whose close already waits for its save is neither asked about again nor closed
    // here: it goes once that save has succeeded.
    const auto awaitingSave = [manager](int id) { return manager->isClosingAfterSave(id); };
    int unsaved = 0;
    int lastUnsaved = -1;
    for (int id : ids) {
        if (!awaitingSave(id) && isUnsaved(manager->mdiChildById(id))) {
            ++unsaved;
            // Used only when the count ends at 1, where it is the one unsaved window. With ids 4,
            // 5 and 6 and changes in 5 alone, the question names window 5.
            lastUnsaved = id;
        }
    }
    // Windows whose save was asked for but could not be started stay open, and so does the
    // program: a close that leaves a window open is not a close that succeeded. Those whose
    // save started stay open until it has succeeded (closeAfterSave), so that a save that fails
    // leaves the data in its window.
    QList<int> keepOpen;
    bool awaiting = false;
    // Captures by reference, so it sees the values at the time it is called. A window kept open
    // outweighs a pending save: if 5 is being saved and 6 refused to close, the result is 1 and
    // not 2.
    const auto result = [&keepOpen, &awaiting] { return !keepOpen.isEmpty() ? 1 : awaiting ? 2 : 0; };
    if (unsaved == 1) {
        switch (askSaveFile(lastUnsaved)) {
        case QMessageBox::RejectRole:
            return 1;
        case QMessageBox::AcceptRole:
            if (!manager->closeAfterSave(lastUnsaved))
                keepOpen << lastUnsaved;
            break;
        default:
            // The user chose not to save, so the window must not ask again when closeMdi closes it
            // below.
            if (KuiMdiChild* window = manager->mdiChildById(lastUnsaved))
                window->setAskOnClose(false);
            break;
        }
        for (int id : ids) {
            if (keepOpen.contains(id))
                continue;
            // Covers the window whose save has just been started as well as those already waiting
            // before this call.
            if (awaitingSave(id))
                awaiting = true;
            else if (!manager->closeMdi(id) && manager->mdiChildById(id))
                keepOpen << id;
        }
        return result();
    }
    bool saveAll = false;
    if (unsaved >= 2) {
        const QMessageBox::ButtonRole answer = askSaveFiles(unsaved);
        if (answer == QMessageBox::RejectRole)
            return 1;
        saveAll = answer == QMessageBox::AcceptRole;
    }
    for (int id : ids) {
        // Looked up in each round, because the id may have lost its window since the count above.
        KuiMdiChild* window = manager->mdiChildById(id);
        if (!window)
            continue;
        // closeAfterSave stands last, so a save is started only for a window that is still unsaved
        // and not yet waiting. With 4 and 6 unsaved and Save All chosen, 4 starts its save and
        // waits, 5 is closed, and if the save of 6 cannot start, 6 stays open and the result is 1.
        if (!awaitingSave(id) && saveAll && isUnsaved(window) && !manager->closeAfterSave(id)) {
            keepOpen << id;
            continue;
        }
        if (awaitingSave(id)) {
            awaiting = true;
            continue;
        }
        // Reached by unchanged windows and by those the user gave up with Save None, so no further
        // question is due.
        window->setAskOnClose(false);
        // A failed close counts only if the window still exists; an id that has gone in the
        // meantime is not held against the result.
        if (!manager->closeMdi(id) && manager->mdiChildById(id))
            keepOpen << id;
    }
    return result();
}

int closeAllFiles()
{
    KuiDataMgr* manager = dataManager();
    // Without a data manager there are no windows to close, which counts as success.
    if (!manager)
        return 0;
    return closeFiles(manager->mdiIdsByType(KObjectType::Cube) + manager->mdiIdsByType(KObjectType::Image)
                      + manager->mdiIdsByType(KObjectType::Graph));
}
