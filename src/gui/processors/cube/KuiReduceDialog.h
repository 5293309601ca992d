#ifndef KUIREDUCEDIALOG_H
#define KUIREDUCEDIALOG_H

#include <QDialog>
#include <QPoint>
#include <QSize>
#include <QVector>

class QComboBox;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QLabel;
class QRadioButton;
class QSpinBox;

// The parameters of crop and binning: the region (whole plane, bounding box of the window's
// selection, or typed start and size), the binning factors and the output pixel type.
class KuiReduceDialog : public QDialog
{
    Q_OBJECT
public:
    // What the processor is given, in its argument order after the cube.
    struct t_reduceParameters {
        int outputType = 0;
        int binningX = 1;
        int binningY = 1;
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    explicit KuiReduceDialog(QWidget* parent = nullptr);

    // Sets the plane size (spin box maxima, the size preset to the whole plane) and presets the
    // output type to the cube's own.
    void init(const QSize& imageSize, int cubeType);

    // The parameters chosen, with the window's selected pixel positions for "From current
    // selection". False when the selection gives no bounding box (a plane without pixels).
    bool parameters(const QVector<QPoint>& selection, t_reduceParameters& out) const;

    QGroupBox* gbCrop = nullptr;
    QRadioButton* rbCropFull = nullptr;
    QRadioButton* rbCropSelection = nullptr;
    QRadioButton* rbCropUser = nullptr;
    QFrame* frameCropUser = nullptr;
    QSpinBox* spStartX = nullptr;
    QSpinBox* spStartY = nullptr;
    QSpinBox* spSizeX = nullptr;
    QSpinBox* spSizeY = nullptr;
    QGroupBox* gbTranslation = nullptr;
    QRadioButton* rbNoBinning = nullptr;
    QRadioButton* rbBinning = nullptr;
    QFrame* frameBinning = nullptr;
    QSpinBox* spBinningX = nullptr;
    QSpinBox* spBinningY = nullptr;
    QComboBox* cB_OutputType = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

public slots:
    // Keeps start + size within the plane: the size maxima follow the start values. Qt lowers
    // a size above its new maximum and leaves it when the maximum rises.
    void slotAdjustSpinBoxRange();

private:
    QSize imageSize{-1, -1};
};

#endif // KUIREDUCEDIALOG_H
