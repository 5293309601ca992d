#include "gui/processors/cube/KuiProcCubeNormalizationDialog.h"

#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiOutputTypes.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>

#include <algorithm>
#include <cfloat>
#include <cmath>

namespace {

constexpr int labelWidth = 80;

QLabel* fixedLabel(const QString& text, const QString& name, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setObjectName(name);
    label->setFixedWidth(labelWidth);
    return label;
}

QComboBox* namedCombo(const QString& name, QWidget* parent)
{
    auto* combo = new QComboBox(parent);
    combo->setObjectName(name);
    return combo;
}

int windowId(const QComboBox* combo)
{
    return combo->count() > 0 ? combo->currentData(Qt::UserRole).toInt() : 0;
}

// The per-plane keys by which each data plane finds its flat-field plane: the nearest grating,
// then the nearest wavelength.
const QString kMatchKeys[2] = {QStringLiteral("GratingID"), QStringLiteral("Wavelength")};

// A chosen window as the user knows it: the title its list shows, and its data.
struct Chosen
{
    QString title;
    KcCubeCPtr data;

    bool hasImages() const { return data && !data->isEmpty(); }
    // The size of its images (all of a cube's images have one size); invalid without images.
    QSize imageSize() const
    {
        QSize size;
        if (hasImages())
            data->getImageSize(0, size);
        return size;
    }
};

Chosen chosenWindow(KuiDataMgr* dataMgr, int id)
{
    Chosen chosen;
    KuiMdiChildImageViewer* viewer = dataMgr ? dataMgr->imageViewerById(id) : nullptr;
    if (viewer) {
        chosen.title = viewer->displayTitle();
        chosen.data = viewer->getData();
    }
    return chosen;
}

QString imageSizeText(const QSize& size)
{
    return QStringLiteral("%1 x %2").arg(size.width()).arg(size.height());
}

QString cubeSizeText(const Chosen& cube)
{
    return QStringLiteral("%1 x %2").arg(imageSizeText(cube.imageSize())).arg(cube.data->getImageCount());
}

// The matching keys of every plane of a cube, read quietly: a value and its read's code per
// plane and key.
struct PlaneKeys
{
    explicit PlaneKeys(const KcCube& cube)
        : planes(cube.getImageCount())
    {
        values.resize(planes * 2);
        codes.resize(planes * 2);
        for (int j = 0; j < planes; ++j)
            for (int k = 0; k < 2; ++k)
                codes[j * 2 + k] = cube.getImageInfoDouble(j, kMatchKeys[k], values[j * 2 + k], true);
    }
    bool allRead() const { return codes.count(KError(0)) == codes.size(); }
    double value(int plane, int key) const { return values[plane * 2 + key]; }
    KError code(int plane, int key) const { return codes[plane * 2 + key]; }

    int planes;
    QVector<double> values;
    QVector<KError> codes;
};

// A key the normalisation cannot read: its plane and its position in kMatchKeys.
struct Unread
{
    int plane = -1;
    int key = 0;
    KError code = 0;
    bool found() const { return plane >= 0; }
};

// The first flat-field key that the search for the data plane's nearest flat-field plane
// cannot read, reading as that search reads: both keys of the first plane, then on each
// later plane the grating, and the wavelength only when the grating does not already reject
// the plane. A flat-field plane lacking a key that is never read does not stop the work.
Unread unreadInSearch(const PlaneKeys& reference, const double values[2])
{
    double best[2] = {DBL_MAX, DBL_MAX};
    for (int j = 0; j < reference.planes; ++j) {
        bool taken = false;
        for (int k = 0; k < 2; ++k) {
            if (reference.code(j, k) != 0)
                return Unread {j, k, reference.code(j, k)};
            const double distance = std::fabs(values[k] - reference.value(j, k));
            if (j == 0 || taken) {
                best[k] = distance;
                continue;
            }
            if (distance < best[k]) {
                taken = true;
                best[k] = distance;
            } else if (distance > best[k]) {
                break;
            }
        }
    }
    return Unread {};
}

QString unreadText(const QString& what, const Chosen& cube, const Unread& unread)
{
    const QString key = kMatchKeys[unread.key];
    // A value that is there but is not a number reads with -2.
    const QString fault = unread.code == -2 ? QStringLiteral("has a \"%1\" that is not a number").arg(key)
                                             : QStringLiteral("has no \"%1\"").arg(key);
    return QStringLiteral("Plane %1 of the %2 \"%3\" %4").arg(unread.plane + 1).arg(what, cube.title, fault);
}

// Why these windows cannot normalise the data, as the normalisation itself would fail on
// them; see KuiProcCubeNormalizationDialog::mismatches.
QStringList mismatchesOf(const Chosen& data, const Chosen& reference, const Chosen& dataDark,
                         const Chosen& referenceDark)
{
    QStringList found;
    // A cube without images is normalised into an empty cube whatever the other choices.
    if (!data.hasImages() || !reference.data)
        return found;
    const QSize size = data.imageSize();
    const bool referenceFits = reference.hasImages() && reference.imageSize() == size;
    if (!reference.hasImages()) {
        found << QStringLiteral("The flat field \"%1\" holds no image: choose a flat field of %2 pixels, the "
                                "image size of the data cube \"%3\".")
                     .arg(reference.title, imageSizeText(size), data.title);
    } else if (!referenceFits) {
        found << QStringLiteral("The flat field \"%1\" is %2, the data cube \"%3\" is %4: choose a flat field "
                                "of %5 pixels (its number of planes may differ).")
                     .arg(reference.title, cubeSizeText(reference), data.title, cubeSizeText(data),
                          imageSizeText(size));
    }
    if (dataDark.hasImages() && dataDark.imageSize() != size) {
        found << QStringLiteral("The dark of the data \"%1\" is %2, the data cube \"%3\" is %4: choose a dark of "
                                "%5 pixels.")
                     .arg(dataDark.title, imageSizeText(dataDark.imageSize()), data.title, cubeSizeText(data),
                          imageSizeText(size));
    }
    // Against a flat field of another size the reference dark's own size says nothing yet.
    if (referenceFits && referenceDark.hasImages() && referenceDark.imageSize() != size) {
        found << QStringLiteral("The dark of the reference \"%1\" is %2, the flat field \"%3\" is %4: choose a "
                                "reference dark of %5 pixels.")
                     .arg(referenceDark.title, imageSizeText(referenceDark.imageSize()), reference.title,
                          cubeSizeText(reference), imageSizeText(size));
    }

    // Plane after plane, as the work goes: the data plane's keys, then its search among the
    // flat field's planes, which can fail only where a flat-field key cannot be read.
    const PlaneKeys dataKeys(*data.data);
    const PlaneKeys referenceKeys(*reference.data);
    const bool referenceRead = referenceKeys.allRead();
    for (int i = 0; i < dataKeys.planes; ++i) {
        Unread unread;
        for (int k = 0; k < 2 && !unread.found(); ++k)
            if (dataKeys.code(i, k) != 0)
                unread = Unread {i, k, dataKeys.code(i, k)};
        if (unread.found()) {
            found << unreadText(QStringLiteral("data cube"), data, unread)
                         + QStringLiteral(": every plane of the data cube needs a numeric \"GratingID\" and "
                                          "\"Wavelength\", by which the flat-field plane that divides it is "
                                          "chosen.");
            break;
        }
        if (referenceRead)
            continue;
        const double values[2] = {dataKeys.value(i, 0), dataKeys.value(i, 1)};
        unread = unreadInSearch(referenceKeys, values);
        if (unread.found()) {
            found << unreadText(QStringLiteral("flat field"), reference, unread)
                         + QStringLiteral(": the flat-field plane for each data plane is chosen by numeric "
                                          "\"GratingID\" and \"Wavelength\" values on the planes of both cubes.");
            break;
        }
    }
    return found;
}

// The row of the first window in the list whose images have the given size, the window
// skipped aside; -1 when none has.
int firstOfSize(const QComboBox* combo, KuiDataMgr* dataMgr, const QSize& size, int skipped = 0)
{
    for (int row = 0; row < combo->count(); ++row) {
        const int id = combo->itemData(row, Qt::UserRole).toInt();
        if (id != skipped && chosenWindow(dataMgr, id).imageSize() == size)
            return row;
    }
    return -1;
}

// Keeps the row proposed when its window has images of the given size, or when no window
// in the list has; else proposes the first window that has.
void preferSize(QComboBox* combo, KuiDataMgr* dataMgr, const QSize& size, int skipped = 0)
{
    if (!size.isValid() || combo->count() == 0)
        return;
    if (combo->currentData(Qt::UserRole).toInt() != skipped
        && chosenWindow(dataMgr, combo->currentData(Qt::UserRole).toInt()).imageSize() == size)
        return;
    const int row = firstOfSize(combo, dataMgr, size, skipped);
    if (row >= 0)
        combo->setCurrentIndex(row);
}

} // namespace

void Ui::NormalizationDialog::setupUi(QDialog* dialog)
{
    gL_MasterLayout = new QGridLayout(dialog);
    gL_MasterLayout->setObjectName(QStringLiteral("gL_MasterLayout"));

    gB_Data = new QGroupBox(QObject::tr("Data"), dialog);
    gB_Data->setObjectName(QStringLiteral("gB_Data"));
    hL_DataLayout = new QHBoxLayout(gB_Data);
    hL_DataLayout->setObjectName(QStringLiteral("hL_DataLayout"));
    hL_DataLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Minimum));
    lB_DataDark = fixedLabel(QObject::tr("Dark:"), QStringLiteral("lB_DataDark"), gB_Data);
    cB_DataDark = namedCombo(QStringLiteral("cB_DataDark"), gB_Data);
    hL_DataLayout->addWidget(lB_DataDark);
    hL_DataLayout->addWidget(cB_DataDark);
    gL_MasterLayout->addWidget(gB_Data, 0, 0, 1, 2);

    gB_Reference = new QGroupBox(QObject::tr("Reference"), dialog);
    gB_Reference->setObjectName(QStringLiteral("gB_Reference"));
    gL_ReferenceLayout = new QGridLayout(gB_Reference);
    gL_ReferenceLayout->setObjectName(QStringLiteral("gL_ReferenceLayout"));
    gL_ReferenceLayout->addItem(new QSpacerItem(20, 10, QSizePolicy::Fixed, QSizePolicy::Minimum), 0, 0);
    lB_ReferenceFlatField = fixedLabel(QObject::tr("Flat-Field:"), QStringLiteral("lB_ReferenceFlatField"), gB_Reference);
    cB_ReferenceFlatField = namedCombo(QStringLiteral("cB_ReferenceFlatField"), gB_Reference);
    lB_ReferenceDark = fixedLabel(QObject::tr("Dark:"), QStringLiteral("lB_ReferenceDark"), gB_Reference);
    cB_ReferenceDark = namedCombo(QStringLiteral("cB_ReferenceDark"), gB_Reference);
    gL_ReferenceLayout->addWidget(lB_ReferenceFlatField, 0, 1);
    gL_ReferenceLayout->addWidget(cB_ReferenceFlatField, 0, 2);
    gL_ReferenceLayout->addWidget(lB_ReferenceDark, 1, 1);
    gL_ReferenceLayout->addWidget(cB_ReferenceDark, 1, 2);
    gL_MasterLayout->addWidget(gB_Reference, 1, 0, 1, 2);

    lB_OutputType = fixedLabel(QObject::tr("Output Type:"), QStringLiteral("lB_OutputType"), dialog);
    cB_OutputType = namedCombo(QStringLiteral("cB_OutputType"), dialog);
    gL_MasterLayout->addWidget(lB_OutputType, 2, 0);
    gL_MasterLayout->addWidget(cB_OutputType, 2, 1);
    // The labels share one width so that the choices line up: the usual one, or the longest
    // label's in the fonts at hand, whichever is wider (a fixed width cut "Output Type:").
    int width = labelWidth;
    for (const QLabel* label : {lB_DataDark, lB_ReferenceFlatField, lB_ReferenceDark, lB_OutputType})
        width = std::max(width, label->sizeHint().width());
    for (QLabel* label : {lB_DataDark, lB_ReferenceFlatField, lB_ReferenceDark, lB_OutputType})
        label->setFixedWidth(width);

    line = new QFrame(dialog);
    line->setObjectName(QStringLiteral("line"));
    line->setFrameShape(QFrame::HLine);
    line->setFrameShadow(QFrame::Sunken);
    gL_MasterLayout->addWidget(line, 4, 0, 1, 2);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, dialog);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    gL_MasterLayout->addWidget(buttonBox, 5, 1);

    dialog->setWindowTitle(QObject::tr("Cube Normalization Parameters"));
    QObject::connect(buttonBox, &QDialogButtonBox::accepted, dialog, &QDialog::accept);
    QObject::connect(buttonBox, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
}

KuiProcCubeNormalizationDialog::KuiProcCubeNormalizationDialog(KuiDataMgr* dataMgr, int defaultOutputType,
                                                               int dataId)
    : QDialog(dataMgr ? dataMgr->mdiArea() : nullptr)
    , m_dataMgr(dataMgr)
    , m_dataId(dataId)
{
    setupUi(this);
    cB_OutputType->addItems(outputTypeNames());
    cB_OutputType->setCurrentIndex(defaultOutputType >= 0 && defaultOutputType < cB_OutputType->count()
                                       ? defaultOutputType
                                       : -1);
    if (!dataMgr)
        return;
    for (int id : dataMgr->mdiIdsByType(KObjectType::Image)) {
        const QString title = dataMgr->mdiChildById(id)->displayTitle();
        cB_DataDark->addItem(title, id);
        cB_ReferenceDark->addItem(title, id);
    }
    // With several images the first is usually the data itself: the second is proposed.
    for (QComboBox* dark : {cB_DataDark, cB_ReferenceDark})
        dark->setCurrentIndex(dark->count() > 1 ? 1 : 0);
    for (int id : dataMgr->mdiIdsByType(KObjectType::Cube))
        cB_ReferenceFlatField->addItem(dataMgr->mdiChildById(id)->displayTitle(), id);
    cB_ReferenceFlatField->setCurrentIndex(0);

    // A flat field or dark of another image size than the data's would only fail once OK is
    // pressed: one of the right size is proposed instead, where one is open. The data's own
    // window is proposed as its flat field only when it is the first in the list anyway.
    const QSize size = chosenWindow(dataMgr, dataId).imageSize();
    preferSize(cB_ReferenceFlatField, dataMgr, size, dataId);
    preferSize(cB_DataDark, dataMgr, size);
    preferSize(cB_ReferenceDark, dataMgr, chosenWindow(dataMgr, getReferenceId()).imageSize());
}

int KuiProcCubeNormalizationDialog::getReferenceId() const
{
    return windowId(cB_ReferenceFlatField);
}

int KuiProcCubeNormalizationDialog::getDataDarkId() const
{
    return windowId(cB_DataDark);
}

int KuiProcCubeNormalizationDialog::getReferenceDarkId() const
{
    return windowId(cB_ReferenceDark);
}

int KuiProcCubeNormalizationDialog::getOutputType() const
{
    return cB_OutputType->currentIndex();
}

QStringList KuiProcCubeNormalizationDialog::mismatches() const
{
    return mismatchesOf(chosenWindow(m_dataMgr, m_dataId), chosenWindow(m_dataMgr, getReferenceId()),
                        chosenWindow(m_dataMgr, getDataDarkId()), chosenWindow(m_dataMgr, getReferenceDarkId()));
}

void KuiProcCubeNormalizationDialog::accept()
{
    // The dialog stays open, so that the choice named can be changed at once.
    const QStringList found = mismatches();
    if (!found.isEmpty()) {
        KuiDialogs::warning(this, windowTitle(), found.join(QLatin1Char('\n')));
        return;
    }
    QDialog::accept();
}
