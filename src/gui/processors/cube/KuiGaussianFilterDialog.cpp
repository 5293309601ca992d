/*
 * Builds the parameter dialog of the smoothing commands and turns its typed image list into
 * 0-based plane indexes. A caller sets the mask range, the image count and the starting values,
 * then reads the results through the getters. OK goes through slotValidateSelection, which runs
 * the same parser as the caller's getImageSelection, so an accepted dialog holds a selection that
 * parses. The static mask helpers need no dialog and work from the plane size alone.
 */
#include "gui/processors/cube/KuiGaussianFilterDialog.h"

#include "gui/processors/KuiOutputTypes.h"
#include "processor/cube/KcProcCubeGaussianFilter.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QToolTip>
#include <QVBoxLayout>

#include <algorithm>

KuiGaussianFilterDialog::KuiGaussianFilterDialog(QWidget* parent, Qt::WindowFlags flags)
    : QDialog(parent, flags)
{
    setWindowIcon(QIcon(QStringLiteral(":/logoBall_Ico")));
    wholeCube = new QCheckBox(tr("Whole cube:"), this);
    images = new QLabel(tr("     Image(s):"), this);
    selection = new QLineEdit(this);
    selection->setWhatsThis(
        tr("Type image numbers and/or image ranges separated by commas. For example, type 1,3,5-12, 18"));
    maskSizeLabel = new QLabel(tr("Mask Size:"), this);
    maskSize = new QSpinBox(this);
    maskSize->setSingleStep(1);
    outputTypeLabel = new QLabel(tr("Output Type:"), this);
    outputType = new QComboBox(this);
    outputType->addItems(outputTypeNames());
    buttonBox = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, Qt::Horizontal, this);

    auto* form = new QFormLayout;
    form->addRow(maskSizeLabel, maskSize);
    form->addRow(outputTypeLabel, outputType);
    form->addRow(wholeCube);
    form->addRow(images, selection);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(form);
    layout->addWidget(buttonBox);

    connect(wholeCube, &QCheckBox::stateChanged, this, &KuiGaussianFilterDialog::slotUpdateImagesEnableState);
    connect(buttonBox, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // OK is not wired to accept() directly, since a selection that does not parse must keep the
    // dialog open.
    connect(buttonBox, &QDialogButtonBox::accepted, this, &KuiGaussianFilterDialog::slotValidateSelection);
}

void KuiGaussianFilterDialog::setMaskSizeRange(int minimum, int maximum)
{
    maskSize->setRange(minimum, maximum);
}

// The spin box clamps the value to its current range, so setMaskSizeRange has to come first or a
// large mask is cut to the old maximum.
void KuiGaussianFilterDialog::setMaskSize(int size)
{
    maskSize->setValue(size);
}

int KuiGaussianFilterDialog::getMaskSize() const
{
    return maskSize->value();
}

void KuiGaussianFilterDialog::setOutputType(int type)
{
    const QStringList names = outputTypeNames();
    // The index -1 leaves the box with no current item, which getOutputType then reports as code
    // 0.
    outputType->setCurrentIndex(type >= 0 && type < names.size() ? outputType->findText(names.at(type)) : -1);
}

int KuiGaussianFilterDialog::getOutputType() const
{
    return std::max(0, outputTypeNames().indexOf(outputType->currentText()));
}

void KuiGaussianFilterDialog::setSelectionVisible(bool visible)
{
    wholeCube->setVisible(visible);
    images->setVisible(visible);
    selection->setVisible(visible);
}

// The count is also the upper limit for typed numbers. Until it is set it is 0, and then every
// typed number is refused and the whole cube gives an empty list.
void KuiGaussianFilterDialog::setImageCount(int count)
{
    imageCount = count;
    images->setText(tr("     Image(s) [1;") + QString::number(count) + QStringLiteral("]:"));
}

void KuiGaussianFilterDialog::setWholeCube(bool whole)
{
    wholeCube->setChecked(whole);
    // Set directly because setChecked emits stateChanged only when the state really changes.
    images->setEnabled(!whole);
    selection->setEnabled(!whole);
}

void KuiGaussianFilterDialog::setSelectionText(const QString& text)
{
    selection->setText(text);
}

// With 20 images, "1,3,5-12, 18" gives 0, 2, 4 to 11 and 17. On invalid input the numbers read
// before the bad part are still returned, unsorted, so a caller must look at the flag and not at
// whether the list is empty.
QList<int> KuiGaussianFilterDialog::getImageSelection(bool* invalid) const
{
    QList<int> numbers;
    bool bad = false;
    if (wholeCube->isChecked()) {
        for (int number = 1; number <= imageCount; ++number)
            numbers << number;
    } else {
        // A number of the set: decimal, 1 to the image count.
        auto read = [this](const QString& text, int* number) {
            bool ok = false;
            *number = text.toInt(&ok, 10);
            return ok && *number > 0 && *number <= imageCount;
        };
        // Spaces are dropped everywhere, even inside a number, so "1 2" reads as 12. Empty parts
        // are kept by split and fail in read, which makes an empty field or a trailing comma
        // invalid.
        const QStringList parts = selection->text().remove(QLatin1Char(' ')).split(QLatin1Char(','));
        for (const QString& part : parts) {
            if (part.contains(QLatin1Char('-'))) {
                const QStringList ends = part.split(QLatin1Char('-'));
                int first = 0;
                int last = 0;
                // A leading minus lands here too: "-3" splits into an empty end and "3", and the
                // empty end fails.
                if (ends.size() != 2 || !read(ends.at(0), &first) || !read(ends.at(1), &last)) {
                    bad = true;
                    break;
                }
                // Ends may be typed in either order: "12-5" selects the same images as "5-12".
                for (int number = std::min(first, last); number <= std::max(first, last); ++number)
                    numbers << number;
            } else {
                int number = 0;
                if (!read(part, &number)) {
                    bad = true;
                    break;
                }
                numbers << number;
            }
        }
        if (!bad) {
            std::sort(numbers.begin(), numbers.end());
            // unique removes only neighbouring duplicates, so the sort must come first. "3,1-4"
            // becomes 1, 2, 3, 4.
            numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());
        }
    }
    for (int& number : numbers)
        --number;
    if (invalid)
        *invalid = bad;
    return numbers;
}

int KuiGaussianFilterDialog::largestMaskSize(int smallerSide)
{
    // Starts at the largest odd size not above the side, 7 for a side of 8, and steps by 2 to stay
    // odd. A side of 2 starts at 1, skips the loop and gives 0.
    int size = smallerSide % 2 ? smallerSide : smallerSide - 1;
    // The kernel's border rule needs lines of 3h - 1 pixels and more, h being half the mask.
    while (size >= 3 && KcProcCubeGaussianFilter::minimumLineLength(size) > smallerSide)
        size -= 2;
    return size >= 3 ? size : 0;
}

// The result is odd for any side that is not negative: side 100 and divisor 30 give 2 * 3 + 1 = 7.
// The divisor must not be 0. The result is not limited by largestMaskSize, and a side below the
// divisor gives 1.
int KuiGaussianFilterDialog::defaultMaskSize(int smallerSide, int divisor)
{
    return 2 * (smallerSide / divisor) + 1;
}

QString KuiGaussianFilterDialog::invalidSelectionText()
{
    return tr("Invalid set\n - Type image numbers and/or image ranges separated by commas (Ex. 1,3,5-12, 18)\n"
              " - Within the cube limits.");
}

// State 0 is Qt::Unchecked; any other state disables typing.
void KuiGaussianFilterDialog::slotUpdateImagesEnableState(int state)
{
    images->setEnabled(state == 0);
    selection->setEnabled(state == 0);
}

void KuiGaussianFilterDialog::slotValidateSelection()
{
    // When setSelectionVisible has hidden the selection row, its text is not checked, as the user
    // could not correct it.
    if (wholeCube->isHidden() || wholeCube->isChecked()) {
        accept();
        return;
    }
    bool invalid = false;
    getImageSelection(&invalid);
    if (!invalid) {
        accept();
        return;
    }
    selection->setFocus();
    QToolTip::showText(selection->mapToGlobal(QPoint(-10, -10)), invalidSelectionText(), selection);
}
