#ifndef KUIGAUSSIANFILTERDIALOG_H
#define KUIGAUSSIANFILTERDIALOG_H

#include <QDialog>
#include <QList>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QLabel;
class QLineEdit;
class QSpinBox;

// Parameters of the smoothing commands: mask size, output pixel type and the planes to
// process, either the whole cube or typed image numbers and ranges ("1,3,5-12, 18").
// Image numbers count from 1 in the dialog; the selection it returns counts from 0.
class KuiGaussianFilterDialog : public QDialog
{
    Q_OBJECT

public:
    explicit KuiGaussianFilterDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setMaskSizeRange(int minimum, int maximum);
    void setMaskSize(int size);
    int getMaskSize() const;

    // Selects the item named after the pixel-type code; none for an unknown code.
    void setOutputType(int type);
    // The code whose name is the current item's text; 0 when none is.
    int getOutputType() const;

    void setSelectionVisible(bool visible);
    void setImageCount(int count);
    void setWholeCube(bool whole);
    void setSelectionText(const QString& text);

    // 0-based plane indexes, sorted and without duplicates when valid. *invalid (when given)
    // is set to whether the typed selection breaks a rule (empty part, not a number, 0,
    // beyond the image count, a part with two dashes).
    QList<int> getImageSelection(bool* invalid = nullptr) const;

    // The largest mask size the smoothing kernel accepts on planes whose smaller side is
    // smallerSide pixels: odd, not above smallerSide, and short enough for the kernel's
    // border rule; 0 when no mask fits (smallerSide below 3).
    static int largestMaskSize(int smallerSide);
    // 2 * (smallerSide / divisor) + 1, the default mask of a command.
    static int defaultMaskSize(int smallerSide, int divisor);

    QCheckBox* wholeCubeBox() const { return wholeCube; }
    QLabel* imagesLabel() const { return images; }
    QLineEdit* selectionEdit() const { return selection; }
    QSpinBox* maskSizeBox() const { return maskSize; }
    QComboBox* outputTypeBox() const { return outputType; }
    QDialogButtonBox* buttons() const { return buttonBox; }

    static QString invalidSelectionText();

public slots:
    void slotUpdateImagesEnableState(int state);
    void slotValidateSelection();

private:
    QCheckBox* wholeCube;
    QLabel* images;
    QLineEdit* selection;
    QLabel* maskSizeLabel;
    QSpinBox* maskSize;
    QLabel* outputTypeLabel;
    QComboBox* outputType;
    QDialogButtonBox* buttonBox;
    int imageCount = 0;
};

#endif // KUIGAUSSIANFILTERDIALOG_H
