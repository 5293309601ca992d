/*
 * Lets the user correct a tunable filter's wavelength scale from reference points, each pairing a
 * true wavelength with the filter angle at which it was seen. init builds the widgets once and
 * fills the grating list; choosing a grating refreshes the calibration details and the reference
 * table. slotAddRef and slotRemoveRef change the target list obtained from the proxy and then
 * redraw the table from it, so the table is a view and holds no data of its own. slotCalibrate has
 * the proxy compute a calibration, asks about a doubtful one, applies it and reloads the display.
 * Proxy calls return 0 for success.
 */
#include "KuiManualCalibrateDialog.h"

#include "gui/CorvaneApp/KuiDialogs.h"
#include "system/filter/IKcProxyFilter.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDateTime>
#include <QFrame>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalBlocker>
#include <QTableWidget>

namespace {

const char* const manualCalibrationContext = "ManualCalibrationDialog";
// A grating turns over a few hundred nm; the bounds offered when the filter cannot say.
constexpr double manualCalibrationLowest = 0.0;
constexpr double manualCalibrationHighest = 5000.0;
// Limits both the Add button and the append in slotAddRef. The title of the reference group box
// states the number 2 in its own text, so change both together.
constexpr int manualCalibrationMaxReferences = 2;

// Translates at each call, so a translator installed before the dialog is built takes effect;
// without a translation the English source text comes back.
QString manualCalibrationText(const char* text)
{
    return QCoreApplication::translate(manualCalibrationContext, text);
}

QString manualCalibrationTitle()
{
    return manualCalibrationText("Manual Calibration");
}

void manualCalibrationCritical(const QString& text)
{
    KuiDialogs::critical(nullptr, manualCalibrationTitle(), text, QMessageBox::Close);
}

// A Yes/No question whose default is No; true for Yes.
bool manualCalibrationConfirm(const QString& title, const QString& text)
{
    return KuiDialogs::warning(nullptr, title, text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No)
        == QMessageBox::Yes;
}

// "[min : max] nm", each bound as QString::arg writes a double by default.
QString manualCalibrationRangeText(const QPair<double, double>& range)
{
    return QStringLiteral("[%1 : %2] nm").arg(range.first).arg(range.second);
}

// Six significant digits, not six decimals: 632.81649 shows as 632.816 and 1064.1234 as 1064.12.
// This affects the display only; the target list keeps the full value.
QString manualCalibrationNm(double value)
{
    return QString::number(value, 'g', 6) + QStringLiteral(" nm");
}

// The table takes ownership of the item and deletes the one it replaces, so cells can be refilled
// as often as needed without a leak.
void manualCalibrationSetCell(QTableWidget* table, int row, int column, const QString& text)
{
    auto* item = new QTableWidgetItem(text);
    item->setFlags(item->flags() & ~Qt::ItemIsEditable);
    table->setItem(row, column, item);
}

} // namespace

// Places the widgets at fixed coordinates without layouts, which is why the minimum and maximum
// sizes are equal: a resized dialog would not rearrange them. Each widget has the dialog or one of
// its children as parent, and so is deleted with it.
void Ui::ManualCalibrationDialog::setupUi(QDialog* dialog)
{
    dialog->setObjectName(QStringLiteral("ManualCalibrationDialog"));
    dialog->resize(566, 469);
    dialog->setMinimumSize(566, 469);
    dialog->setMaximumSize(566, 469);
    dialog->setAutoFillBackground(true);
    dialog->setWindowTitle(manualCalibrationTitle());

    frame = new QFrame(dialog);
    frame->setObjectName(QStringLiteral("frame"));
    frame->setGeometry(9, 9, 551, 40);
    frame->setMinimumHeight(40);
    frame->setFrameShape(QFrame::NoFrame);
    lblGrating = new QLabel(manualCalibrationText("@Select Grating:"), frame);
    lblGrating->setObjectName(QStringLiteral("lblGrating"));
    lblGrating->setGeometry(10, 10, 531, 16);
    // The label may carry a filter name from the description file.
    lblGrating->setTextFormat(Qt::PlainText);
    QFont bold = lblGrating->font();
    bold.setWeight(75);
    lblGrating->setFont(bold);
    // The list lies over the right part of the label, which spans x = 10 to 541 while the list
    // starts at 110, so it is raised to stay on top. When fillGratingList hides the list, the
    // label has the full width for the grating's name.
    cbGratingList = new QComboBox(frame);
    cbGratingList->setObjectName(QStringLiteral("cbGratingList"));
    cbGratingList->setGeometry(110, 8, 431, 22);
    cbGratingList->raise();

    groupBox = new QGroupBox(manualCalibrationText("Calibration Info"), dialog);
    groupBox->setObjectName(QStringLiteral("groupBox"));
    groupBox->setGeometry(10, 50, 551, 131);
    // The row order is shared with slotGratingChanged, which writes date, range, extended range
    // and FWHM to rows 0 to 3 by number.
    tabCalibInfo = new QTableWidget(4, 1, groupBox);
    tabCalibInfo->setObjectName(QStringLiteral("tabCalibInfo"));
    tabCalibInfo->setGeometry(10, 20, 531, 101);
    tabCalibInfo->setHorizontalHeaderLabels({manualCalibrationText("Key")});
    tabCalibInfo->setVerticalHeaderLabels({manualCalibrationText("Date"), manualCalibrationText("Range"),
                                           manualCalibrationText("Extended Range"), manualCalibrationText("FWHM")});
    tabCalibInfo->horizontalHeader()->setVisible(false);
    tabCalibInfo->horizontalHeader()->setStretchLastSection(true);
    tabCalibInfo->verticalHeader()->setDefaultSectionSize(25);
    tabCalibInfo->verticalHeader()->setStretchLastSection(true);
    tabCalibInfo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    tabCalibInfo->setEditTriggers(QAbstractItemView::NoEditTriggers);

    groupBox_2 = new QGroupBox(manualCalibrationText("Reference Wavelengths (maximum: 2)"), dialog);
    groupBox_2->setObjectName(QStringLiteral("groupBox_2"));
    groupBox_2->setGeometry(10, 200, 551, 211);
    tabRef = new QTableWidget(0, 3, groupBox_2);
    tabRef->setObjectName(QStringLiteral("tabRef"));
    tabRef->setGeometry(10, 20, 441, 181);
    tabRef->setHorizontalHeaderLabels(
        {manualCalibrationText("Target"), manualCalibrationText("Current"), manualCalibrationText("Factory")});
    tabRef->horizontalHeader()->setDefaultSectionSize(150);
    tabRef->horizontalHeader()->setStretchLastSection(true);
    tabRef->verticalHeader()->setVisible(false);
    tabRef->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tabRef->setSelectionMode(QAbstractItemView::SingleSelection);
    tabRef->setSelectionBehavior(QAbstractItemView::SelectRows);
    btnAdd = new QPushButton(manualCalibrationText("Add"), groupBox_2);
    btnAdd->setObjectName(QStringLiteral("btnAdd"));
    btnAdd->setGeometry(460, 60, 75, 23);
    btnRemove = new QPushButton(manualCalibrationText("Remove"), groupBox_2);
    btnRemove->setObjectName(QStringLiteral("btnRemove"));
    btnRemove->setGeometry(460, 130, 75, 23);

    btnCalibrate = new QPushButton(manualCalibrationText("Calibrate"), dialog);
    btnCalibrate->setObjectName(QStringLiteral("btnCalibrate"));
    btnCalibrate->setGeometry(370, 430, 75, 23);
    btnClose = new QPushButton(manualCalibrationText("Close"), dialog);
    btnClose->setObjectName(QStringLiteral("btnClose"));
    btnClose->setGeometry(480, 430, 75, 23);
    // Push buttons in a dialog are auto-default in Qt, so without this the Enter key could trigger
    // Add or Calibrate.
    for (QPushButton* button : {btnAdd, btnRemove, btnCalibrate, btnClose})
        button->setAutoDefault(false);
    // Close ends the dialog as accepted, whether or not a calibration was made; applying one is
    // done by slotCalibrate alone.
    QObject::connect(btnClose, &QPushButton::clicked, dialog, &QDialog::accept);

    const QList<QWidget*> tabOrder = {cbGratingList, tabCalibInfo, tabRef, btnAdd, btnRemove, btnCalibrate, btnClose};
    for (int i = 1; i < tabOrder.size(); ++i)
        QWidget::setTabOrder(tabOrder.at(i - 1), tabOrder.at(i));
}

// Creates no widgets: init has to be called before the dialog is shown.
KuiManualCalibrateDialog::KuiManualCalibrateDialog(QSharedPointer<IKcProxyFilter> proxy, QWidget* parent,
                                                   Qt::WindowFlags flags)
    : QDialog(parent, flags), m_proxy(proxy)
{
}

// Frees just the holder of the widget pointers; the widgets themselves are children of the dialog.
KuiManualCalibrateDialog::~KuiManualCalibrateDialog()
{
    delete m_form;
}

void KuiManualCalibrateDialog::reportUnsavedCalibration(const QString& title)
{
    KuiDialogs::warning(nullptr, title,
                        QStringLiteral("The calibration is applied but could not be written to the system "
                                       "description: it will be lost when the system is connected again."),
                        QMessageBox::Close);
}

// May be called again for another filter: the widgets and connections are made on the first call
// only, so one click does not run a slot twice, and later calls just refill the list.
void KuiManualCalibrateDialog::init(const QString& filterName)
{
    if (!m_form) {
        m_form = new Ui::ManualCalibrationDialog;
        m_form->setupUi(this);
        connect(m_form->cbGratingList, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
                &KuiManualCalibrateDialog::slotGratingChanged);
        connect(m_form->btnAdd, &QPushButton::clicked, this, &KuiManualCalibrateDialog::slotAddRef);
        connect(m_form->btnRemove, &QPushButton::clicked, this, &KuiManualCalibrateDialog::slotRemoveRef);
        connect(m_form->btnCalibrate, &QPushButton::clicked, this, &KuiManualCalibrateDialog::slotCalibrate);
    }
    fillGratingList(filterName);
}

void KuiManualCalibrateDialog::fillGratingList(const QString& name)
{
    QComboBox* list = m_form->cbGratingList;
    {
        // Clearing the list and adding its first item both change the current index. Unblocked,
        // each change would run slotGratingChanged on a half-filled list and could open error
        // messages.
        const QSignalBlocker blocker(list);
        list->clear();
        bool found = false;
        for (const QString& filter : tunableFilterList(m_proxy)) {
            list->addItem(filter);
            // The first entry with the wanted name wins. Since the signal is blocked,
            // slotGratingChanged is called by hand, once, for that entry.
            if (!found && filter == name) {
                found = true;
                list->setCurrentIndex(list->count() - 1);
                slotGratingChanged(list->currentIndex());
            }
        }
        // A combo box selects the first item added to it by itself; this undoes that, so a grating
        // nobody asked for is not left selected.
        if (!found)
            list->setCurrentIndex(-1);
    }
    // Outside the hidden features level the user cannot switch gratings, but the hidden list still
    // holds the selection that selectedFilter reads.
    if (isHiddenFeaturesRunLevel()) {
        list->show();
        m_form->lblGrating->setText(manualCalibrationText("@Select Grating:"));
    } else {
        list->hide();
        m_form->lblGrating->setText(manualCalibrationText("Grating to calibrate: ") + name);
    }
}

// Each value is queried separately and falls back to N/A by itself, so one failed query does not
// hide the others.
void KuiManualCalibrateDialog::slotGratingChanged(int index)
{
    if (!m_form || !m_proxy)
        return;
    const QString filter = m_form->cbGratingList->itemText(index);
    const QString na = QStringLiteral("N/A");
    QTableWidget* info = m_form->tabCalibInfo;

    KcFilterCalibration calibration;
    // A calibration that was read but carries no valid date is shown as N/A too.
    const bool dated = m_proxy->getCalibration(filter, calibration) == 0 && calibration.dateTime.isValid();
    manualCalibrationSetCell(info, 0, 0, dated ? calibration.dateTime.toString(Qt::TextDate) : na);
    IKcProxyFilter::Range range(0.0, 0.0);
    manualCalibrationSetCell(info, 1, 0,
                             m_proxy->getRange(filter, range) == 0 ? manualCalibrationRangeText(range) : na);
    IKcProxyFilter::Range extended(0.0, 0.0);
    manualCalibrationSetCell(info, 2, 0,
                             m_proxy->getExtendedRange(filter, extended) == 0 ? manualCalibrationRangeText(extended)
                                                                               : na);
    double fwhm = -1.0;
    manualCalibrationSetCell(info, 3, 0, m_proxy->getFwhm(filter, fwhm) == 0 ? manualCalibrationNm(fwhm) : na);

    updateReferenceTable();
}

// Pass false where a missing selection is reported elsewhere or needs no message; the result is
// then simply empty.
QString KuiManualCalibrateDialog::selectedFilter(bool report)
{
    const QString filter = m_form ? m_form->cbGratingList->currentText() : QString();
    if (filter.isEmpty() && report)
        manualCalibrationCritical(manualCalibrationText("No grating selected."));
    return filter;
}

// Shows for each reference what its angle means today: x is the true wavelength, y the angle, and
// the angle is converted back with the current and with the factory calibration. If 632.8 was
// entered and the current calibration gives 631.9 for that angle, the row shows a present error of
// 0.9 nm. Early returns leave the rows and buttons as they were.
void KuiManualCalibrateDialog::updateReferenceTable()
{
    const QString filter = selectedFilter(true);
    if (filter.isEmpty() || !m_proxy)
        return;
    IKcProxyFilter::Targets targets;
    if (m_proxy->manualCalibrationTargets(filter, targets) != 0 || !targets) {
        manualCalibrationCritical(manualCalibrationText("Cannot get targets list for the grating %1.").arg(filter));
        return;
    }
    QTableWidget* table = m_form->tabRef;
    // Set before the cells are written, since an item can only go into an existing row; it also
    // drops the surplus row after a removal.
    table->setRowCount(targets->size());
    for (int row = 0; row < targets->size(); ++row) {
        const QPointF reference = targets->at(row);
        double current = 0.0;
        double factory = 0.0;
        m_proxy->angleToWavelength(filter, reference.y(), current, false);
        m_proxy->angleToWavelength(filter, reference.y(), factory, true);
        manualCalibrationSetCell(table, row, 0, manualCalibrationNm(reference.x()));
        manualCalibrationSetCell(table, row, 1, manualCalibrationNm(current));
        manualCalibrationSetCell(table, row, 2, manualCalibrationNm(factory));
    }
    // No reference: only Add is enabled; one: both buttons; two: only Remove.
    m_form->btnAdd->setEnabled(targets->size() < manualCalibrationMaxReferences);
    m_form->btnRemove->setEnabled(!targets->isEmpty());
}

// Pairs the filter's present angle with a wavelength typed by the user. The angle is read before
// the questions open, so the reference belongs to the position at the click, not to one reached
// while a dialog was waiting.
void KuiManualCalibrateDialog::slotAddRef()
{
    const QString filter = selectedFilter(true);
    if (filter.isEmpty() || !m_proxy)
        return;
    double position = 0.0;
    if (m_proxy->getAngle(position) != 0) {
        manualCalibrationCritical(manualCalibrationText("Cannot get current filter position."));
        return;
    }
    IKcProxyFilter::Range bounds(manualCalibrationLowest, manualCalibrationHighest);
    // The bounds are set again on failure because the call may have changed them before it gave
    // up.
    if (m_proxy->getExtendedRange(filter, bounds) != 0)
        bounds = IKcProxyFilter::Range(manualCalibrationLowest, manualCalibrationHighest);
    // A filter that cannot say is not taken for a broadband one.
    bool filtering = true;
    m_proxy->isFiltering(filtering);
    if (!filtering
        && !manualCalibrationConfirm(manualCalibrationTitle(),
                                     manualCalibrationText("Current position is broadband. Continue anyway?")))
        return;
    // If the filter cannot name its current grating, the text stays empty, differs from the
    // selection and so leads to the question rather than past it.
    QString current;
    m_proxy->getCurrentFilter(current);
    if (current != filter
        && !manualCalibrationConfirm(
            manualCalibrationTitle(),
            manualCalibrationText("Selected grating is not the current grating of the filter. Continue anyway?")))
        return;
    // The filter's own reading is just the starting value of the entry; the number the user
    // confirms is what gets stored.
    double proposed = -1.0;
    m_proxy->getRealWavelength(proposed);
    bool ok = false;
    const double wavelength = KuiDialogs::getDouble(this, manualCalibrationTitle(),
                                                    manualCalibrationText("True Wavelength for current filter position:"),
                                                    proposed, bounds.first, bounds.second, 3, &ok);
    if (!ok)
        return;
    IKcProxyFilter::Targets targets;
    if (m_proxy->manualCalibrationTargets(filter, targets) != 0 || !targets) {
        manualCalibrationCritical(manualCalibrationText("Cannot get targets list for the grating %1.").arg(filter));
        return;
    }
    // The button is disabled at the maximum; the list is the filter's and may have grown meanwhile.
    if (targets->size() < manualCalibrationMaxReferences)
        targets->append(QPointF(wavelength, position));
    updateReferenceTable();
}

// The table row serves as index into the target list, which works because updateReferenceTable
// fills the rows in list order. Without a selected row currentRow is -1 and nothing is removed.
// The selection is read silently since the refresh at the end reports a missing grating itself,
// which avoids a second message.
void KuiManualCalibrateDialog::slotRemoveRef()
{
    const QString filter = selectedFilter(false);
    IKcProxyFilter::Targets targets;
    if (m_proxy)
        m_proxy->manualCalibrationTargets(filter, targets);
    const int row = m_form ? m_form->tabRef->currentRow() : -1;
    if (targets && row >= 0 && row < targets->size())
        targets->removeAt(row);
    updateReferenceTable();
}

// Works in two stages: manualCalibrate computes the calibration and may return a warning with it,
// and applyCalibration puts it into use. Declining a suspect result skips the second stage.
void KuiManualCalibrateDialog::slotCalibrate()
{
    if (!m_form || !m_proxy)
        return;
    const QString filter = selectedFilter(false);
    IKcProxyFilter::Targets targets;
    m_proxy->manualCalibrationTargets(filter, targets);
    QString warning;
    // With no target list an empty one is passed, leaving it to the proxy to accept or reject it.
    const int result = m_proxy->manualCalibrate(filter, targets ? *targets : QList<QPointF>(), warning);
    if (result != 0) {
        KuiDialogs::warning(this, manualCalibrationText("Manual calibration failure"),
                            manualCalibrationText("Bad parameters"), QMessageBox::Ok);
        KLOG_FAILURE(QStringLiteral("Manual calibration failed"));
        return;
    }
    // An empty warning means the result is applied without a question; otherwise the user decides,
    // with No as the default.
    const bool apply = warning.isEmpty()
        || manualCalibrationConfirm(manualCalibrationText("Suspect Calibration"),
                                    manualCalibrationText("The calibration may be wrong: ") + warning
                                        + manualCalibrationText(". Do you want to apply this calibration anyway?"));
    if (apply) {
        // The value -8 stands apart from the other failures: the calibration is in use but was not
        // saved, so the user is told it will be lost on the next connection. Other non-zero
        // results are reported as not applied.
        const int applied = m_proxy->applyCalibration(filter);
        // The proxy logged why; the user must know when the filter or the file did not follow.
        if (applied == -8) {
            reportUnsavedCalibration(manualCalibrationTitle());
        } else if (applied != 0) {
            manualCalibrationCritical(manualCalibrationText("The new calibration could not be applied to the filter."));
        }
    }
    // Selecting the same grating again rereads the date, ranges and converted wavelengths, so the
    // tables show the state after applying. This also runs when the user declined, but not after a
    // failed computation.
    fillGratingList(filter);
}
