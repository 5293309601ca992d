#ifndef KUISEQNODEARITHMETICDIALOG_H
#define KUISEQNODEARITHMETICDIALOG_H

#include <QDialog>

class KuiSeqEntryWidget;
class QDialogButtonBox;
class QFrame;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;

// The edit dialog of the binary operator node: the operator, the first operand, one of four
// kinds of second operand chosen by radio buttons (constant, image, spectrum, cube with the
// key that matches its planes) and the output pixel type. Each editor sits in its own frame;
// a radio button enables the frames of its operand. OK is enabled while neither the first
// operand nor the chosen second operand holds an invalid text; an undefined variable is shown
// and does not block.
class KuiSeqNodeArithmeticDialog : public QDialog
{
    Q_OBJECT
public:
    // The second operand kinds, as the node's "SecondType" choice counts them.
    enum t_secondType { SecondConstant = 0, SecondImage = 1, SecondSpectrum = 2, SecondCube = 3 };

    explicit KuiSeqNodeArithmeticDialog(QWidget* parent = nullptr);
    ~KuiSeqNodeArithmeticDialog() override;

    // The frames the editors go into (they become the editors' parents).
    QFrame* operatorFrame() const { return m_frameOperator; }
    QFrame* firstOperandFrame() const { return m_frameFirstOperand; }
    QFrame* constantFrame() const { return m_frameValue; }
    QFrame* imageFrame() const { return m_frameImg; }
    QFrame* spectrumFrame() const { return m_frameSpectrum; }
    QFrame* cubeFrame() const { return m_frameCube; }
    QFrame* matchFrame() const { return m_frameCubeMatch; }
    QFrame* outputTypeFrame() const { return m_frameOutputType; }

    // Puts an editor into its frame; the four validated editors (first operand, constant,
    // image, cube) are watched for changes.
    void placeEditor(QFrame* frame, KuiSeqEntryWidget* editor);

    // The checked radio button: 0 constant, 1 image, 2 spectrum, 3 cube.
    int secondType() const;
    // Checks the radio button of a kind; 0, 2 and 3 check theirs, any other value the image.
    void setSecondType(int type);

    QRadioButton* radioButton(int type) const;
    QLabel* firstOperandState() const { return m_lblFirstOperandState; }
    QLabel* secondOperandState(int type) const;
    QPushButton* okButton() const;

    // Shows a validity in a state label; true when it lets the dialog be accepted (every
    // validity but an invalid text).
    static bool showEntryState(int validity, QLabel* label);

public slots:
    // Revalidates the first operand and the chosen second operand and enables OK.
    void slotEntryChanged();

private:
    QFrame* addFrame(QWidget* parent);

    QFrame* m_frameOperator = nullptr;
    QFrame* m_frameFirstOperand = nullptr;
    QFrame* m_frameValue = nullptr;
    QFrame* m_frameImg = nullptr;
    QFrame* m_frameSpectrum = nullptr;
    QFrame* m_frameCube = nullptr;
    QFrame* m_frameCubeMatch = nullptr;
    QFrame* m_frameOutputType = nullptr;
    QRadioButton* m_rbValue = nullptr;
    QRadioButton* m_rbImg = nullptr;
    QRadioButton* m_rbSpectrum = nullptr;
    QRadioButton* m_rbCube = nullptr;
    QLabel* m_lblFirstOperandState = nullptr;
    QLabel* m_lblConstantState = nullptr;
    QLabel* m_lblImageState = nullptr;
    QLabel* m_lblCubeState = nullptr;
    QDialogButtonBox* m_buttons = nullptr;
    KuiSeqEntryWidget* m_firstEditor = nullptr;
    KuiSeqEntryWidget* m_constantEditor = nullptr;
    KuiSeqEntryWidget* m_imageEditor = nullptr;
    KuiSeqEntryWidget* m_cubeEditor = nullptr;
};

#endif // KUISEQNODEARITHMETICDIALOG_H
