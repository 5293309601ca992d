/*
 * Builds the crop and binning dialog and turns its state into worker arguments. The constructor
 * leaves the region boxes at 0; init() has to run before the dialog is shown, as it stores the
 * plane size, opens the ranges and connects the start boxes to the slot that limits the sizes.
 * parameters() then resolves the chosen crop mode against the stored size.
 */
#include "KuiReduceDialog.h"

#include "gui/processors/KuiPixelTypeChoice.h"
#include "processor/image/KImageReduce.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QIcon>
#include <QLabel>
#include <QRadioButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace {
// Sets the range before the value, since QSpinBox clamps a value to the range in force at that
// moment.
QSpinBox* spinBox(QWidget* parent, const char* name, int maximum, int value)
{
    auto* box = new QSpinBox(parent);
    box->setObjectName(QLatin1String(name));
    box->setRange(0, maximum);
    box->setSingleStep(1);
    box->setValue(value);
    return box;
}

// The parent matters beyond ownership: radio buttons under one parent exclude each other, so the
// crop buttons and the binning buttons form separate groups.
QRadioButton* radio(QWidget* parent, const char* name, const char* text, bool checked)
{
    auto* button = new QRadioButton(QString::fromLatin1(text), parent);
    button->setObjectName(QLatin1String(name));
    button->setChecked(checked);
    return button;
}

QLabel* label(QWidget* parent, const char* name, const char* text)
{
    auto* made = new QLabel(QString::fromLatin1(text), parent);
    made->setObjectName(QLatin1String(name));
    return made;
}
}

KuiReduceDialog::KuiReduceDialog(QWidget* parent)
    : QDialog(parent)
{
    setObjectName(QStringLiteral("ReduceDialog"));
    setWindowTitle(QStringLiteral("Crop and Binning Parameters"));
    setWindowIcon(QIcon(QStringLiteral(":/logoBall_Ico")));
    setAutoFillBackground(true);

    gbCrop = new QGroupBox(QStringLiteral("Crop"), this);
    gbCrop->setObjectName(QStringLiteral("gbCrop"));
    rbCropFull = radio(gbCrop, "rbCropFull", "Full image", false);
    rbCropSelection = radio(gbCrop, "rbCropSelection", "From current selection", true);
    rbCropUser = radio(gbCrop, "rbCropUser", "User parameters:", false);
    frameCropUser = new QFrame(gbCrop);
    frameCropUser->setObjectName(QStringLiteral("frameCropUser"));
    frameCropUser->setFrameShape(QFrame::StyledPanel);
    // Matches rbCropUser starting unchecked; the toggled connection below reports changes only, so
    // the first state is set by hand.
    frameCropUser->setEnabled(false);
    spStartX = spinBox(frameCropUser, "spStartX", 0, 0);
    spStartY = spinBox(frameCropUser, "spStartY", 0, 0);
    spSizeX = spinBox(frameCropUser, "spSizeX", 0, 0);
    spSizeY = spinBox(frameCropUser, "spSizeY", 0, 0);
    auto* cropGrid = new QGridLayout(frameCropUser);
    cropGrid->addWidget(label(frameCropUser, "lblStart", "Start point:"), 0, 0);
    cropGrid->addWidget(spStartX, 0, 1);
    cropGrid->addWidget(spStartY, 0, 2);
    cropGrid->addWidget(label(frameCropUser, "lblSize", "Size:"), 1, 0);
    cropGrid->addWidget(spSizeX, 1, 1);
    cropGrid->addWidget(spSizeY, 1, 2);
    auto* cropLayout = new QVBoxLayout(gbCrop);
    cropLayout->addWidget(rbCropFull);
    cropLayout->addWidget(rbCropSelection);
    cropLayout->addWidget(rbCropUser);
    cropLayout->addWidget(frameCropUser);
    connect(rbCropUser, &QRadioButton::toggled, frameCropUser, &QFrame::setEnabled);

    gbTranslation = new QGroupBox(QStringLiteral("Binning"), this);
    gbTranslation->setObjectName(QStringLiteral("gbTranslation"));
    rbNoBinning = radio(gbTranslation, "rbNoBinning", "No binning", true);
    rbBinning = radio(gbTranslation, "rbBinning", "Binning:", false);
    frameBinning = new QFrame(gbTranslation);
    frameBinning->setObjectName(QStringLiteral("frameBinning"));
    frameBinning->setFrameShape(QFrame::StyledPanel);
    frameBinning->setEnabled(false);
    // A factor of 1 in both boxes equals what parameters() returns when binning is off.
    spBinningX = spinBox(frameBinning, "spBinningX", 99, 1);
    spBinningY = spinBox(frameBinning, "spBinningY", 99, 1);
    auto* binningRow = new QHBoxLayout(frameBinning);
    binningRow->addWidget(label(frameBinning, "lblBinning", "Size:"));
    binningRow->addWidget(spBinningX);
    binningRow->addWidget(spBinningY);
    auto* binningLayout = new QVBoxLayout(gbTranslation);
    binningLayout->addWidget(rbNoBinning);
    binningLayout->addWidget(rbBinning);
    binningLayout->addWidget(frameBinning);
    connect(rbBinning, &QRadioButton::toggled, frameBinning, &QFrame::setEnabled);

    cB_OutputType = new QComboBox(this);
    cB_OutputType->setObjectName(QStringLiteral("cB_OutputType"));
    KuiPixelTypeChoice::fill(cB_OutputType, 0);
    auto* typeRow = new QHBoxLayout;
    typeRow->addWidget(label(this, "lB_OutputType", "Output Type:"));
    typeRow->addWidget(cB_OutputType);

    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttonBox->setObjectName(QStringLiteral("buttonBox"));
    connect(buttonBox, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto* layout = new QVBoxLayout(this);
    layout->addWidget(gbCrop);
    layout->addWidget(gbTranslation);
    layout->addLayout(typeRow);
    layout->addWidget(buttonBox);

    QWidget* order[] = {rbCropFull, rbCropSelection, rbCropUser, spStartX,   spStartY,   spSizeX,       spSizeY,
                        rbNoBinning, rbBinning,      spBinningX, spBinningY, cB_OutputType, buttonBox};
    for (size_t i = 1; i < sizeof(order) / sizeof(order[0]); ++i)
        setTabOrder(order[i - 1], order[i]);
}

void KuiReduceDialog::init(const QSize& size, int cubeType)
{
    imageSize = size;
    // A size such as the -1 by -1 default counts as 0 for the boxes, while imageSize keeps the raw
    // numbers for parameters() to test.
    const int width = qMax(0, size.width());
    const int height = qMax(0, size.height());
    spStartX->setMaximum(width);
    spStartY->setMaximum(height);
    spSizeX->setMaximum(width);
    spSizeY->setMaximum(height);
    // Must follow the maxima: while the maximum is still 0, a larger value would be clamped to 0.
    spSizeX->setValue(width);
    spSizeY->setValue(height);
    // The unique connection type lets init() run again without the slot being called twice for one
    // change.
    connect(spStartX, QOverload<int>::of(&QSpinBox::valueChanged), this, &KuiReduceDialog::slotAdjustSpinBoxRange,
            Qt::UniqueConnection);
    connect(spStartY, QOverload<int>::of(&QSpinBox::valueChanged), this, &KuiReduceDialog::slotAdjustSpinBoxRange,
            Qt::UniqueConnection);
    KuiPixelTypeChoice::fill(cB_OutputType, cubeType);
}

void KuiReduceDialog::slotAdjustSpinBoxRange()
{
    // On a plane 100 pixels wide, moving the start from 0 to 30 lowers the size maximum to 70, and
    // a size of 100 drops to 70 with it.
    spSizeX->setMaximum(qMax(0, imageSize.width()) - spStartX->value());
    spSizeY->setMaximum(qMax(0, imageSize.height()) - spStartY->value());
}

// Starts from the whole plane at offset 0 without binning, and each choice overwrites only what it
// changes, so "Full image" needs no branch. On false, out holds just that starting state, without
// the chosen output type.
bool KuiReduceDialog::parameters(const QVector<QPoint>& selection, t_reduceParameters& out) const
{
    out = t_reduceParameters();
    out.width = imageSize.width();
    out.height = imageSize.height();
    if (rbCropSelection->isChecked()) {
        if (selection.isEmpty()) {
            // No selection stands for every pixel of the plane; a plane without pixels has no box.
            if (imageSize.width() <= 0 || imageSize.height() <= 0)
                return false;
        } else {
            QPoint topLeft;
            QSize size;
            // A selection of any shape is cropped to its bounding box, so unselected pixels inside
            // the box are kept. The result is used only when the call returns 0.
            if (selectionBoundingBox(selection, topLeft, size) != 0)
                return false;
            out.x = topLeft.x();
            out.y = topLeft.y();
            out.width = size.width();
            out.height = size.height();
        }
    } else if (rbCropUser->isChecked()) {
        // No check against the plane follows, because slotAdjustSpinBoxRange() has already kept
        // start plus size within it.
        out.x = spStartX->value();
        out.y = spStartY->value();
        out.width = spSizeX->value();
        out.height = spSizeY->value();
    }
    // Factors typed before binning was switched off again are ignored, and both stay 1.
    if (rbBinning->isChecked()) {
        out.binningX = spBinningX->value();
        out.binningY = spBinningY->value();
    }
    out.outputType = KuiPixelTypeChoice::chosenCode(cB_OutputType);
    return true;
}
