#ifndef KUIARITHMETICDIALOG_H
#define KUIARITHMETICDIALOG_H

#include <QDialog>
#include <QList>
#include <QString>
#include <QStringList>

class KuiDataMgr;
class KuiGraphWindowSource;
class QButtonGroup;
class QComboBox;
class QFrame;
class QLineEdit;
class QRadioButton;

// Parameters of the Binary Operators commands: an operator, a second operand (a constant,
// an image window, a curve of a graph window or a cube window) and the output pixel type.
// The image form ("ImgArithmeticDialog") offers only constants and image windows; the cube
// form ("CubeArithmeticDialog") all four operands and the plane-matching key.
class KuiArithmeticDialog : public QDialog
{
    Q_OBJECT
public:
    enum class Form { Image, Cube };
    enum class Operand { Constant, Image, Spectrum, Cube };

    // What the user chose, read once the dialog was accepted.
    struct Choice {
        int operation = 0;  // operator code: the position of the chosen operator, 0 when none
        int outputType = 2; // pixel type code 0 to 3
        Operand operand = Operand::Image;
        double constant = 0; // Constant
        int windowId = 0;    // Image, Spectrum, Cube: the window id, 0 when no entry is chosen
        int curveIndex = 0;  // Spectrum
        QString key;         // Image: "Index"; Cube: the plane-matching key
        QString entryText;   // the chosen operand entry's text
    };

    // With concatenation, the cube form appends the "@Concatenate" operator (code 12).
    KuiArithmeticDialog(Form form, bool withConcatenate, QWidget* parent = nullptr);

    // Fills the operand lists from the open windows: image windows, the curves of the graph
    // windows (cube form) and cube windows (cube form), each in the data manager's order.
    void fillOperands(const KuiDataMgr* manager, const KuiGraphWindowSource& graphs);

    Choice choice() const;

    // The operator entries in code order (12 without, 13 with concatenation).
    static QStringList operatorNames(bool withConcatenate);
    // Key for a position of the match list: "Index", "Wavelength", "TimeExposure"; any other
    // position gives "Index".
    static QString matchKey(int position);
    // A constant typed by the user: text that is not a number gives 0.
    static double constantFromText(const QString& text);
    // The output pixel type names in code order.
    static QStringList outputTypeNames();

private:
    QRadioButton* addOperand(QButtonGroup* group, const QString& name, const QString& text, QFrame** frame,
                             bool selected);

    Form m_form;
    QComboBox* m_operator = nullptr;
    QRadioButton* m_rbValue = nullptr;
    QRadioButton* m_rbImg = nullptr;
    QRadioButton* m_rbSpectrum = nullptr;
    QRadioButton* m_rbCube = nullptr;
    QLineEdit* m_value = nullptr;
    QComboBox* m_images = nullptr;
    QComboBox* m_spectra = nullptr;
    QComboBox* m_cubes = nullptr;
    QComboBox* m_match = nullptr;
    QComboBox* m_outputType = nullptr;
};

#endif // KUIARITHMETICDIALOG_H
