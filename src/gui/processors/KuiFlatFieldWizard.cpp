/*
 * Walks the user through collecting the raw cube for a flat field, from the choice of method to a
 * report of success, failure or abort. Pages keep their answers in registered wizard fields; the
 * button slots read them, start a series on the controller and hold the page until
 * slotAcquisitionFinished moves on. Several members share state: m_busy blocks nextId during a
 * series, the global.* fields steer the finish pages and the result of run, and m_cube and
 * m_lowCube carry the series between pages. createPages has to come before run, since run reads
 * fields that the pages register.
 */
#include "KuiFlatFieldWizard.h"

#include "data/KMemoryBudget.h"
#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/processors/KuiProcFlatField.h"
#include "processor/cube/KcProcCubeArithmetic.h"
#include "util/KLog.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>
#include <QWizardPage>

#include <algorithm>

namespace {

const char kuiFlatFieldWizardIntensityText[] =
    "This method requires two levels of uniform illumination. This is the more precise method but it is very "
    "dependent of the exposure time. Different maps should be created for the required exposure time. For the "
    "desired exposure time, two data sets will be acquired. The first step can be done in dark condition (input "
    "blocked) and the second must have a uniform illumination with an intensity level resulting in 13000 ADU on "
    "the camera.";
const char kuiFlatFieldWizardTimeText[] =
    "This method uses dark images and requires an opaque cap on the camera's input. This is a quick method to "
    "characterize pixels gain and offset variation that create fairly good correction maps.";
const char kuiFlatFieldWizardDataText[] =
    "This method uses the currently selected data set to compute flat field and bad pixel replacement maps. Images "
    "must have been previously acquired by either the Intensity Variation or Time Variation methods or loaded from "
    "file. Use the Data Explorer to display and select the desired data set.";

// The box has no parent here; the layout it is added to hands it to the page, which then deletes
// it.
QPlainTextEdit* kuiFlatFieldWizardTextBox(const QString& text)
{
    auto* box = new QPlainTextEdit(text);
    box->setReadOnly(true);
    return box;
}

// An exposure-time spin box in ms over the camera's range (given in seconds).
QDoubleSpinBox* kuiFlatFieldWizardExposureBox(const QPair<double, double>& range)
{
    auto* box = new QDoubleSpinBox;
    // Decimals come before the range because QDoubleSpinBox rounds its limits to the decimals in
    // force: with the default of two, a lower limit of 0.001 ms would become 0.00.
    box->setDecimals(3);
    // The ends may come in either order: (0.1, 0.00002) gives a box from 0.02 to 100 ms that
    // starts at 0.02. A range of (0, 0), as createPages passes without a controller, pins the box
    // at 0.
    const double a = range.first * 1000.0;
    const double b = range.second * 1000.0;
    box->setRange(std::min(a, b), std::max(a, b));
    box->setValue(std::min(a, b));
    return box;
}

QSpinBox* kuiFlatFieldWizardCountBox(int value)
{
    auto* box = new QSpinBox;
    // The range goes first because setValue clamps to it: with QSpinBox's default maximum of 99, a
    // value of 300 would be cut to 99.
    box->setRange(10, 1000);
    box->setValue(value);
    return box;
}

// Turns the choice among three radio buttons into a number in a hidden spin box. That number is
// the field selection.acqtype, which nextId uses to pick the branch and run uses to decide where
// the cube comes from.
class SelectionPagePrivate : public QWizardPage
{
public:
    explicit SelectionPagePrivate(QWidget* parent) : QWizardPage(parent) { setTitle(QStringLiteral("Select Method")); }

    void initializePage() override
    {
        if (m_type)
            return; // built once
        auto* group = new QGroupBox(QStringLiteral("Method"));
        auto* groupLayout = new QVBoxLayout(group);
        m_intensity = new QRadioButton(QStringLiteral("Intensity Variation"));
        m_time = new QRadioButton(QStringLiteral("Time Variation"));
        m_data = new QRadioButton(QStringLiteral("Compute maps from existing data"));
        for (QRadioButton* button : {m_intensity, m_time, m_data}) {
            groupLayout->addWidget(button);
            // Moving from one button to another toggles both, so the slot runs twice; it looks at
            // all three buttons instead of the signal's argument, and the last run leaves the
            // right number.
            connect(button, &QRadioButton::toggled, this, [this](bool) { slotAcquisitionSelected(); });
        }
        m_description = kuiFlatFieldWizardTextBox(QString());
        m_type = new QSpinBox;
        m_type->setRange(-1, 3);
        m_type->setVisible(false);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(group);
        layout->addWidget(m_description);
        layout->addWidget(m_type);
        // The asterisk makes the field mandatory, and QWizard takes the value at registration as
        // meaning not filled in. Setting -1 first keeps Next disabled until a method is picked; if
        // the box still stood at 0, choosing existing data (0) would not count as an answer.
        m_type->setValue(-1);
        registerField(QStringLiteral("selection.acqtype*"), m_type);
    }

    // Numbers the choice for nextId: 0 leads to FinishFromDataPage, 1 to TimeSettingPage and 2 to
    // IntensitySettingPage, while -1 with an empty text stands for no choice.
    void slotAcquisitionSelected()
    {
        int value = -1;
        QString text;
        if (m_data->isChecked()) {
            value = 0;
            text = QString::fromLatin1(kuiFlatFieldWizardDataText);
        }
        if (m_intensity->isChecked()) {
            value = 2;
            text = QString::fromLatin1(kuiFlatFieldWizardIntensityText);
        }
        if (m_time->isChecked()) {
            value = 1;
            text = QString::fromLatin1(kuiFlatFieldWizardTimeText);
        }
        m_type->setValue(value);
        m_description->setPlainText(text);
    }

private:
    QRadioButton* m_intensity = nullptr;
    QRadioButton* m_time = nullptr;
    QRadioButton* m_data = nullptr;
    QPlainTextEdit* m_description = nullptr;
    QSpinBox* m_type = nullptr;
};

// Asks for the exposure span and the image count of the dark series. The exposure fields hold
// milliseconds, as displayed; slotNextPressed divides by 1000 before it calls the controller.
class TimeSettingPagePrivate : public QWizardPage
{
public:
    TimeSettingPagePrivate(QWidget* parent, const QPair<double, double>& range) : QWizardPage(parent)
    {
        setTitle(QStringLiteral("Time Variation Setting"));
        auto* group = new QGroupBox;
        auto* grid = new QGridLayout(group);
        auto* from = kuiFlatFieldWizardExposureBox(range);
        auto* to = kuiFlatFieldWizardExposureBox(range);
        auto* count = kuiFlatFieldWizardCountBox(300);
        grid->addWidget(new QLabel(QStringLiteral("from")), 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("To")), 0, 2);
        grid->addWidget(new QLabel(QStringLiteral("Exposure Time (ms):")), 1, 0);
        grid->addWidget(from, 1, 1);
        grid->addWidget(to, 1, 2);
        grid->addWidget(new QLabel(QStringLiteral("Images Count:")), 2, 0);
        grid->addWidget(count, 2, 1, 1, 2);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(group);
        layout->addWidget(kuiFlatFieldWizardTextBox(QStringLiteral(
            "Expsure time: The exposure time for which the maps will be created. The minimum and maximum exposure "
            "time should cover, in dark, the dynamic range of the signal intensity to be observed in real "
            "application.\n\nNumber of images: Number of images to capture. More images gives better results but "
            "takes more time to acquire. 300 is a good value.\n\n Block the input port using an opaque cap then "
            "press Next to acquire images.")));
        // QWizard knows how to read a QSpinBox but not a QDoubleSpinBox, so the property and its
        // change signal are named here; without them field() could not return the exposure.
        registerField(QStringLiteral("time.fromexposure"), from, "value", SIGNAL(valueChanged(double)));
        registerField(QStringLiteral("time.toexposure"), to, "value", SIGNAL(valueChanged(double)));
        registerField(QStringLiteral("time.nbimage"), count);
    }
};

// Asks for the one exposure time shared by the dark and the lit series. The image count applies to
// each series, so 50 asks for 50 dark and 50 lit images, 100 in the joined cube.
class IntensitySettingPagePrivate : public QWizardPage
{
public:
    IntensitySettingPagePrivate(QWidget* parent, const QPair<double, double>& range) : QWizardPage(parent)
    {
        setTitle(QStringLiteral("Intensity Variation Setting"));
        auto* group = new QGroupBox;
        auto* grid = new QGridLayout(group);
        auto* exposure = kuiFlatFieldWizardExposureBox(range);
        auto* count = kuiFlatFieldWizardCountBox(50);
        grid->addWidget(new QLabel(QStringLiteral("Exposure Time (ms):")), 0, 0);
        grid->addWidget(exposure, 0, 1);
        grid->addWidget(new QLabel(QStringLiteral("Number of Images:")), 1, 0);
        grid->addWidget(count, 1, 1);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(group);
        layout->addWidget(kuiFlatFieldWizardTextBox(QStringLiteral(
            "Exposure time : The exposure time for which the maps will be created.\n\nNumber of images : The number "
            "of images to capture for each level of light. More images gives better results but takes more time "
            "to acquire. 50 is a good value.")));
        registerField(QStringLiteral("intensity.exposure"), exposure, "value", SIGNAL(valueChanged(double)));
        registerField(QStringLiteral("intensity.nbimage"), count);
    }
};

// Back stays offered on these pages: it stops the series under way and goes one level back.
class IntensityPagePrivate : public QWizardPage
{
public:
    // The flag high changes nothing but the wording: what happens on Next depends on the page id
    // that slotNextPressed and slotAcquisitionFinished see.
    IntensityPagePrivate(QWidget* parent, bool high) : QWizardPage(parent)
    {
        setTitle(QStringLiteral("Adjust Intensity"));
        setSubTitle(high ? QStringLiteral("Set intensity to high level") : QStringLiteral("Set intensity to low level"));
        auto* layout = new QHBoxLayout(this);
        layout->addWidget(new QLabel);
        layout->addWidget(kuiFlatFieldWizardTextBox(
            high ? QStringLiteral("Remove the cap on the input port and make sure that the level of illumination "
                                  "results is between 12000 to 14000 ADU on the camera. Avoid any saturation "
                                  "level.\nThe average pixel value from the View Info panel can be used to see the "
                                  "actual signal level on the camera. Press Next to acquire the last serie of "
                                  "images.")
                 : QStringLiteral("Block the input port using an opaque cap then press Next to acquire the serie of "
                                  "images.")));
    }
};

// The finish pages: the text says how the run went, read when the page is entered.
class FinishPagePrivate : public QWizardPage
{
public:
    // carriesFields is true for one of the two finish pages, because a field name can be
    // registered once per wizard. The other page reads the same fields through the wizard.
    FinishPagePrivate(QWidget* parent, bool fromData, bool carriesFields) : QWizardPage(parent), m_fromData(fromData)
    {
        m_label = new QLabel;
        m_label->setWordWrap(true);
        m_label->setAlignment(Qt::AlignTop | Qt::AlignLeft);
        // Outside data never reaches this label as markup.
        m_label->setTextFormat(Qt::PlainText);
        auto* layout = new QVBoxLayout(this);
        layout->addWidget(m_label);
        if (!carriesFields)
            return;
        auto* fatal = new QCheckBox;
        auto* message = new QLineEdit;
        auto* abort = new QCheckBox;
        // These widgets stay hidden and serve as storage behind the global.* fields. setField can
        // write them from whatever page is current because createPages adds all pages up front.
        for (QWidget* w : std::initializer_list<QWidget*>{fatal, message, abort}) {
            w->setVisible(false);
            layout->addWidget(w);
        }
        registerField(QStringLiteral("global.fatal_error"), fatal);
        registerField(QStringLiteral("global.fatal_error_msg"), message);
        registerField(QStringLiteral("global.abort"), abort);
    }

    // Abort outranks failure, and failure outranks success, the same order that run applies to its
    // result. The text is set anew on entry, so a second try after Back does not show the earlier
    // outcome.
    void initializePage() override
    {
        setFinalPage(true);
        if (field(QStringLiteral("global.abort")).toBool()) {
            setTitle(QStringLiteral("Flat-Field Aborted"));
            setSubTitle(QStringLiteral("Status : ABORTED"));
            m_label->setText(QStringLiteral(
                "The Flat-Field Wizard have been aborted be the user. Press finish to quit the wizard"));
        } else if (field(QStringLiteral("global.fatal_error")).toBool()) {
            setTitle(QStringLiteral("Flat-Field Failed"));
            setSubTitle(QStringLiteral("Status : FAILED"));
            m_label->setText(field(QStringLiteral("global.fatal_error_msg")).toString());
        } else if (m_fromData) {
            setTitle(QStringLiteral("Data set selected"));
            setSubTitle(QStringLiteral("Status : SUCCESS"));
            m_label->setText(QStringLiteral("The NUC and BPR maps will be computed using the current data set. Press "
                                            "on Finish to close the wizard and open the Bad Pixel Map Parameters "
                                            "dialog."));
        } else {
            setTitle(QStringLiteral("Acquisition completed"));
            setSubTitle(QStringLiteral("Status : SUCCESS"));
            m_label->setText(QStringLiteral(
                "Press Finish to close the wizard and open the Bad Pixel Map Parameters dialog."));
        }
    }

private:
    QLabel* m_label = nullptr;
    bool m_fromData;
};

} // namespace

KuiFlatFieldWizard::KuiFlatFieldWizard(KuiProcFlatField* controller, QWidget* parent)
    : QWizard(parent), m_controller(controller)
{
    setWindowTitle(QStringLiteral("Flat Field Wizard"));
    setWizardStyle(QWizard::ClassicStyle);
    setFixedSize(600, 440);
}

KuiFlatFieldWizard::~KuiFlatFieldWizard() = default;

KError KuiFlatFieldWizard::createPages()
{
    QPair<double, double> range(0.0, 0.0);
    if (m_controller)
        m_controller->getExposureTimeRange(range);
    setPage(SelectionPage, new SelectionPagePrivate(this));
    setPage(TimeSettingPage, new TimeSettingPagePrivate(this, range));
    setPage(IntensitySettingPage, new IntensitySettingPagePrivate(this, range));
    setPage(IntensityLowPage, new IntensityPagePrivate(this, false));
    setPage(IntensityHighPage, new IntensityPagePrivate(this, true));
    setPage(FinishPage, new FinishPagePrivate(this, false, true));
    setPage(FinishFromDataPage, new FinishPagePrivate(this, true, false));
    setStartId(SelectionPage);
    // A button emits pressed before clicked, and QWizard moves on clicked. These slots therefore
    // run while the page being left is still current, and slotNextPressed can raise m_busy before
    // nextId is asked for the move.
    connect(button(QWizard::NextButton), &QAbstractButton::pressed, this, &KuiFlatFieldWizard::slotNextPressed);
    connect(button(QWizard::BackButton), &QAbstractButton::pressed, this, &KuiFlatFieldWizard::slotBackPressed);
    connect(button(QWizard::CancelButton), &QAbstractButton::pressed, this, &KuiFlatFieldWizard::slotCancelPressed);
    // Escape and the window's close button end the dialog without a press on Cancel; rejected
    // catches them, so the abort field is set in those cases too.
    connect(this, &QDialog::rejected, this, &KuiFlatFieldWizard::slotCancelPressed);
    if (m_controller) {
        connect(m_controller.data(), &KuiProcFlatField::sigAcquisitionFinished, this,
                &KuiFlatFieldWizard::slotAcquisitionFinished);
    }
    return 0;
}

// The order of the tests matters: a finish page ends the wizard, then a failure overrides the
// planned path, then a running series keeps the page where it is. Otherwise Intensity Variation
// goes through pages 0, 3, 4, 5, 6 and Time Variation through 0, 1, 6.
int KuiFlatFieldWizard::nextId() const
{
    const int page = currentId();
    if (page == FinishPage || page == FinishFromDataPage)
        return -1;
    if (field(QStringLiteral("global.fatal_error")).toBool())
        return FinishPage;
    // Returning -1 here instead would make the page a final one and offer Finish in the middle of
    // a series.
    if (m_busy)
        return currentId();
    switch (page) {
    case SelectionPage:
        switch (field(QStringLiteral("selection.acqtype")).toInt()) {
        case 0:
            return FinishFromDataPage;
        case 1:
            return TimeSettingPage;
        case 2:
            return IntensitySettingPage;
        default:
            return FinishPage;
        }
    case TimeSettingPage:
        return FinishPage;
    case IntensitySettingPage:
        return IntensityLowPage;
    case IntensityLowPage:
        return IntensityHighPage;
    case IntensityHighPage:
        return FinishPage;
    default:
        return -1;
    }
}

QString KuiFlatFieldWizard::failureMessage(KError code)
{
    if (code == 0)
        return QString();
    if (code == -1 || code == -2)
        return QStringLiteral("The Camera report an error occuring. Check the logs for more details.");
    return QStringLiteral("An unknown error occur forcing the wizard to end");
}

// Code 0 clears the flag but leaves the old message in its field; the finish page reads that
// message only while the flag is set.
void KuiFlatFieldWizard::setErrorFields(KError code)
{
    setField(QStringLiteral("global.fatal_error"), code != 0);
    if (code != 0)
        setField(QStringLiteral("global.fatal_error_msg"), failureMessage(code));
}

void KuiFlatFieldWizard::setFailure(const QString& reason)
{
    setField(QStringLiteral("global.fatal_error"), true);
    setField(QStringLiteral("global.fatal_error_msg"),
             KuiDialogs::withCause(QStringLiteral("No flat field can be computed from these images."), reason));
}

void KuiFlatFieldWizard::finishSeries(const KcCubeCPtr& cube)
{
    // Equal light levels would give a flat field that zeroes every frame: a series is judged
    // before the wizard reports success.
    if (m_controller && m_controller->checkFlatFieldCube(cube) != 0)
        setFailure(m_controller->failureReason());
    else
        m_cube = cube;
    // Both outcomes lead to FinishPage: with the failure flag up from any earlier page, without it
    // from TimeSettingPage and IntensityHighPage. m_cube is replaced on acceptance alone; after a
    // refusal it may still hold the dark series, but run tests the flag first.
    next();
}

void KuiFlatFieldWizard::initializePage(int id)
{
    if (id == FinishFromDataPage && m_controller) {
        const KcCubeCPtr cube = m_controller->activeCube();
        // Without a cube the end of the run says what is missing.
        if (cube && m_controller->checkFlatFieldCube(cube) != 0)
            setFailure(m_controller->failureReason());
    }
    // The base class calls the page's own initializePage, which reads the failure fields, so the
    // check above has to be finished by then.
    QWizard::initializePage(id);
}

// Starts a series on the time page and on both intensity pages, and leaves the other pages to
// QWizard's own Next. Once a series is started, m_busy and the disabled button hold the page until
// slotAcquisitionFinished or slotBackPressed releases them.
void KuiFlatFieldWizard::slotNextPressed()
{
    if (!m_controller)
        return;
    const int page = currentId();
    KError started = 0;
    if (page == TimeSettingPage) {
        m_busy = true;
        button(QWizard::NextButton)->setEnabled(false);
        m_controller->setVideo(false);
        // The controller is given seconds, so a field value of 20.000 ms becomes 0.02.
        const double first = field(QStringLiteral("time.fromexposure")).toDouble() / 1000.0;
        const double last = field(QStringLiteral("time.toexposure")).toDouble() / 1000.0;
        const int count = field(QStringLiteral("time.nbimage")).toInt();
        started = m_controller->acquireTimeVariation(first, last, count);
    } else if (page == IntensitySettingPage) {
        // No series starts here and Next stays enabled, so QWizard's normal step to
        // IntensityLowPage follows.
        m_controller->setVideo(true, field(QStringLiteral("intensity.exposure")).toDouble() / 1000.0);
        return;
    } else if (page == IntensityLowPage || page == IntensityHighPage) {
        m_busy = true;
        button(QWizard::NextButton)->setEnabled(false);
        m_controller->setVideo(false);
        const double exposure = field(QStringLiteral("intensity.exposure")).toDouble() / 1000.0;
        const int count = field(QStringLiteral("intensity.nbimage")).toInt();
        started = m_controller->acquireIntensityVariation(exposure, count);
    } else {
        return;
    }
    // This runs for a good start as well: after a failed series the failure flag is still up, and
    // a new start has to clear it or nextId would jump to FinishPage.
    setErrorFields(started);
    if (started != 0) {
        // Nothing runs: the finish page says why.
        m_busy = false;
        button(QWizard::NextButton)->setEnabled(true);
        next();
    }
}

void KuiFlatFieldWizard::slotAcquisitionFinished(KError error, KcCubeCPtr cube)
{
    if (error == 1)
        return; // aborted by Back or Cancel, which go on by themselves
    // m_busy drops before any next() below, because nextId would otherwise answer with the current
    // page and the wizard would not move.
    m_busy = false;
    button(QWizard::NextButton)->setEnabled(true);
    setErrorFields(error);
    if (error != 0)
        return; // Next starts the series again
    const int page = currentId();
    if (page == IntensityLowPage) {
        // Both members take the dark series. m_cube is later replaced by the joined cube, while
        // m_lowCube keeps the dark part so that Back from the finish page can restore it.
        m_cube = cube;
        m_lowCube = cube;
        if (m_controller)
            m_controller->setVideo(true, field(QStringLiteral("intensity.exposure")).toDouble() / 1000.0);
        next();
        return;
    }
    // The lit series normally finds the dark one in m_cube. After a failed join m_cube is null,
    // and the lit cube goes to finishSeries alone.
    if (page == IntensityHighPage && m_cube && cube) {
        QString refusal;
        const KcCubeCPtr joined = joinCubes(m_cube, cube, &refusal);
        if (!joined) {
            // The low level is forgotten; a new lit series then stands alone.
            m_cube.reset();
            m_lowCube.reset();
            // An empty refusal means that the pixel types did not fit or the concatenation failed,
            // and the wizard stays on this page. A lack of memory comes with a text and ends on
            // the finish page.
            if (!refusal.isEmpty()) {
                // The finish page says why.
                setFailure(refusal);
                next();
            }
            return;
        }
        finishSeries(joined);
        return;
    }
    finishSeries(cube);
}

KcCubeCPtr KuiFlatFieldWizard::joinCubes(const KcCubeCPtr& low, const KcCubeCPtr& high, QString* refusal)
{
    const auto* first = dynamic_cast<const KcCubeT<quint16>*>(low.data());
    const auto* second = dynamic_cast<const KcCubeT<quint16>*>(high.data());
    // The casts give null for a null cube as well as for one of another pixel type; both cases
    // return null and leave refusal untouched.
    if (!first || !second)
        return KcCubeCPtr();
    // The joined cube shares the planes of both series (they are of its own type) and takes only
    // its plane records: refused before any is made when even they cannot fit, as a processing
    // is, by the concatenation's own count.
    const qint64 bytes = KcProcCubeArithmetic::concatenationBytes(first, second, KDataType::UInt16);
    const qint64 available = KcProcessor::availableMemoryFor(bytes);
    if (KMemoryBudget::exceeds(bytes, available)) {
        const QString message = KMemoryBudget::refusal(QStringLiteral("Not enough memory to join the two series"),
                                                       QStringLiteral("the joined cube needs"), bytes, available,
                                                       KSystemMemory::Swap::Counted);
        KLOG_FAILURE(message);
        // This is the one place where refusal receives a text, and slotAcquisitionFinished decides
        // by it whether to leave the page.
        if (refusal)
            *refusal = message;
        return KcCubeCPtr();
    }
    auto joined = QSharedPointer<KcCubeT<quint16>>::create();
    joined->setInfoMap(low->getInfoMap());
    joined->setName(low->getName());
    // Run in this thread: the processor's own thread is never started.
    KcProcCubeArithmetic concatenation(low, 0, KArithmeticOp::Concatenate, high, QString());
    if (concatenation.concatenateCubes<quint16, quint16, quint16>(first, second, joined.data()) != 0)
        return KcCubeCPtr();
    // The name is set once more so that the dark series' name stands whatever the concatenation
    // has written there.
    joined->setName(low->getName());
    return joined;
}

void KuiFlatFieldWizard::waitForAcquisition()
{
    if (m_controller && m_controller->hasAcquisition()) {
        // The abort goes first; otherwise the wait would have to sit through the rest of the
        // series.
        m_controller->abortAcquisition();
        m_controller->waitForAcquisitionEnd();
    }
}

// Runs before QWizard goes back, so currentId is still the page being left. It drops m_busy and
// enables Next itself, because slotAcquisitionFinished returns at once for an aborted series.
void KuiFlatFieldWizard::slotBackPressed()
{
    if (!m_controller)
        return;
    m_busy = false;
    waitForAcquisition();
    // Tested again because the QPointer turns null if the controller was destroyed during the
    // wait.
    if (!m_controller)
        return;
    m_controller->setVideo(false);
    button(QWizard::NextButton)->setEnabled(true);
    const int page = currentId();
    if (page == FinishPage || page == FinishFromDataPage) {
        // Back to try again: the failure reported here is history, and a lit series taken
        // anew joins the dark one, not the pair judged here.
        setErrorFields(0);
        if (m_lowCube) {
            // With 50 images per level, m_cube holds 100 after a successful join. Putting the 50
            // dark ones back makes the next join 100 again instead of 150.
            m_cube = m_lowCube;
            m_controller->setVideo(true, field(QStringLiteral("intensity.exposure")).toDouble() / 1000.0);
        }
    } else if (page == IntensityLowPage) {
        // Back from this page leads to the exposure setting, and a dark series taken at the old
        // exposure time would not match a lit one taken at a new one.
        m_cube.reset();
        m_lowCube.reset();
    } else if (page == IntensityHighPage)
        m_controller->setVideo(true, field(QStringLiteral("intensity.exposure")).toDouble() / 1000.0);
}

// Raises the flag and nothing more: stopping a running series and putting back the camera settings
// is left to run, after the dialog has closed.
void KuiFlatFieldWizard::slotCancelPressed() { setField(QStringLiteral("global.abort"), true); }

// The outcome is settled in a fixed order: abort, failure, acquired cube, active cube. The cube
// argument is assigned just before a return of 0 and left alone otherwise; sigExecFinished goes
// out for the negative results and not for success.
KError KuiFlatFieldWizard::run(KcCubeCPtr& cube)
{
    if (m_controller)
        m_controller->saveCameraSettings();
    // Closed in any other way than Finish, the wizard was given up.
    if (KuiDialogs::exec(this) != QDialog::Accepted)
        setField(QStringLiteral("global.abort"), true);
    if (field(QStringLiteral("global.abort")).toBool()) {
        // The series has to end before the settings go back, or they would change under a running
        // acquisition.
        waitForAcquisition();
        if (m_controller) {
            m_controller->setVideo(false);
            m_controller->restoreCameraSettings();
        }
        emit sigExecFinished(KExecState::Aborted, QString());
        return -1;
    }
    // Restoring comes ahead of the failure tests so that the -2 returns below are covered too.
    if (m_controller)
        m_controller->restoreCameraSettings();
    if (field(QStringLiteral("global.fatal_error")).toBool()) {
        emit sigExecFinished(KExecState::Error, QString());
        return -2;
    }
    const int type = field(QStringLiteral("selection.acqtype")).toInt();
    if (type != 0 && type != -1) {
        if (!m_cube) {
            // No series ended well: there is nothing to compute the maps from.
            emit sigExecFinished(KExecState::Error, QString());
            return -2;
        }
        // This signal announces a newly acquired cube; the existing-data branch below skips it, as
        // its cube is already the active one.
        emit sigNewCube(m_cube);
        cube = m_cube;
        return 0;
    }
    // The active cube is asked for here because the check in initializePage did not keep the one
    // it looked at.
    m_cube = m_controller ? m_controller->activeCube() : KcCubeCPtr();
    if (m_cube) {
        cube = m_cube;
        return 0;
    }
    KuiDialogs::critical(this, QStringLiteral("Flat-field"),
                         QStringLiteral("The active window must be a cube created by a flat-field acquisition"));
    emit sigExecFinished(KExecState::Error, QString());
    return -2;
}
