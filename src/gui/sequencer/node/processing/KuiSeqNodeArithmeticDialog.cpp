/*
 * Builds the dialog with empty frames and leaves the editors to be handed in through placeEditor,
 * which remembers the four it has to validate. Radio toggles and changes in those editors both
 * lead to slotEntryChanged, which validates the first operand and the chosen second operand,
 * updates their state labels and switches OK. The kind of second operand is held nowhere but in
 * the radio buttons: secondType reads it from them and setSecondType writes it to them.
 */
#include "KuiSeqNodeArithmeticDialog.h"

#include "gui/sequencer/node/KuiSeqNodeEditDialog.h"
#include "gui/sequencer/node/entry/KuiSeqEntryWidget.h"

#include <QDialogButtonBox>
#include <QFrame>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

KuiSeqNodeArithmeticDialog::KuiSeqNodeArithmeticDialog(QWidget* parent) : QDialog(parent)
{
    setObjectName(QStringLiteral("SeqNodeArithmeticDialog"));
    setWindowTitle(QStringLiteral("Cube Arithmetic Parameters"));
    setModal(true);
    auto* layout = new QVBoxLayout(this);

    m_frameOperator = addFrame(this);
    m_frameOperator->setObjectName(QStringLiteral("frameOperator"));
    auto* operatorLabel = new QLabel(QStringLiteral("Operator:"), m_frameOperator);
    operatorLabel->setObjectName(QStringLiteral("lblOperator"));
    m_frameOperator->layout()->addWidget(operatorLabel);
    layout->addWidget(m_frameOperator);

    auto* first = new QGroupBox(QStringLiteral("First Operand"), this);
    first->setObjectName(QStringLiteral("gbFirstOperand"));
    auto* firstLayout = new QHBoxLayout(first);
    m_frameFirstOperand = addFrame(first);
    m_frameFirstOperand->setObjectName(QStringLiteral("frameFirstOperand"));
    m_lblFirstOperandState = new QLabel(first);
    m_lblFirstOperandState->setObjectName(QStringLiteral("lblFirstOperandState"));
    firstLayout->addWidget(m_frameFirstOperand, 1);
    firstLayout->addWidget(m_lblFirstOperandState);
    layout->addWidget(first);

    auto* second = new QGroupBox(QStringLiteral("Second Operand"), this);
    second->setObjectName(QStringLiteral("gbSecondOperand"));
    auto* grid = new QGridLayout(second);
    // The radio and frame come in as references to the member pointers, so the members are already
    // set when the connections below use them. The radio buttons share one parent, which makes Qt
    // keep them mutually exclusive without a button group.
    const auto addRow = [this, second, grid](int row, const QString& text, const QString& name, QRadioButton*& radio,
                                            QFrame*& frame, const QString& frameName, QLabel** state,
                                            const QString& stateName) {
        radio = new QRadioButton(text, second);
        radio->setObjectName(name);
        frame = addFrame(second);
        frame->setObjectName(frameName);
        // The toggled signal comes only on a change, so a radio button that starts unchecked would
        // never switch its frame off; it has to start disabled.
        frame->setEnabled(false);
        grid->addWidget(radio, row, 0);
        grid->addWidget(frame, row, 1);
        // The spectrum row passes a null pointer here and gets no label, as its editor is not
        // validated by this dialog.
        if (state != nullptr) {
            *state = new QLabel(second);
            (*state)->setObjectName(stateName);
            grid->addWidget(*state, row, 2);
        }
        connect(radio, &QRadioButton::toggled, frame, &QWidget::setEnabled);
        // Changing the kind toggles two radio buttons, so the slot runs once for each; the last
        // run sees the final choice.
        connect(radio, &QRadioButton::toggled, this, &KuiSeqNodeArithmeticDialog::slotEntryChanged);
    };
    addRow(0, QStringLiteral("Constant value:"), QStringLiteral("rbValue"), m_rbValue, m_frameValue,
           QStringLiteral("frameValue"), &m_lblConstantState, QStringLiteral("lblConstantState"));
    addRow(1, QStringLiteral("Image:"), QStringLiteral("rbImg"), m_rbImg, m_frameImg, QStringLiteral("frameImg"),
           &m_lblImageState, QStringLiteral("lblImageState"));
    addRow(2, QStringLiteral("Spectrum:"), QStringLiteral("rbSpectrum"), m_rbSpectrum, m_frameSpectrum,
           QStringLiteral("frameSpectrum"), nullptr, QString());
    addRow(3, QStringLiteral("Cube:"), QStringLiteral("rbCube"), m_rbCube, m_frameCube, QStringLiteral("frameCube"),
           &m_lblCubeState, QStringLiteral("lblCubeState"));
    // The matching key sits under the cube row and follows the same radio button. It needs no
    // connection of its own to slotEntryChanged, since the cube row already has one.
    m_frameCubeMatch = addFrame(second);
    m_frameCubeMatch->setObjectName(QStringLiteral("frameCube_2"));
    m_frameCubeMatch->setEnabled(false);
    auto* matchLabel = new QLabel(QStringLiteral("Match images by:"), m_frameCubeMatch);
    matchLabel->setObjectName(QStringLiteral("lB_ZAxis_2"));
    m_frameCubeMatch->layout()->addWidget(matchLabel);
    grid->addWidget(m_frameCubeMatch, 4, 1);
    connect(m_rbCube, &QRadioButton::toggled, m_frameCubeMatch, &QWidget::setEnabled);
    layout->addWidget(second);

    m_frameOutputType = addFrame(this);
    m_frameOutputType->setObjectName(QStringLiteral("frameOutputType"));
    auto* outputLabel = new QLabel(QStringLiteral("Output Type:"), m_frameOutputType);
    outputLabel->setObjectName(QStringLiteral("lB_OutputType"));
    m_frameOutputType->layout()->addWidget(outputLabel);
    layout->addWidget(m_frameOutputType);

    m_buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    connect(m_buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(m_buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(m_buttons);

    // This must stay last: checking the button emits toggled, which runs slotEntryChanged at once,
    // and that reads the other radio buttons and the OK button. It also enables the image frame
    // through the same signal.
    m_rbImg->setChecked(true);
}

KuiSeqNodeArithmeticDialog::~KuiSeqNodeArithmeticDialog() = default;

// Each frame gets a layout here because placeEditor and the constructor add widgets through
// frame->layout() without testing it.
QFrame* KuiSeqNodeArithmeticDialog::addFrame(QWidget* parent)
{
    auto* frame = new QFrame(parent);
    auto* layout = new QHBoxLayout(frame);
    layout->setContentsMargins(0, 0, 0, 0);
    return frame;
}

void KuiSeqNodeArithmeticDialog::placeEditor(QFrame* frame, KuiSeqEntryWidget* editor)
{
    if (frame == nullptr || editor == nullptr)
        return;
    // The frame now owns the editor, so it is deleted with the dialog unless it is given another
    // parent first.
    editor->setParent(frame);
    frame->layout()->addWidget(editor);
    // The frame decides the role of the editor. Those for the operator, spectrum, matching key and
    // output type are placed but leave at the final else, so their changes do not trigger a
    // validation.
    if (frame == m_frameFirstOperand)
        m_firstEditor = editor;
    else if (frame == m_frameValue)
        m_constantEditor = editor;
    else if (frame == m_frameImg)
        m_imageEditor = editor;
    else if (frame == m_frameCube)
        m_cubeEditor = editor;
    else
        return;
    connect(editor, &KuiSeqEntryWidget::sigEntryChanged, this, &KuiSeqNodeArithmeticDialog::slotEntryChanged);
    // The editor may already hold an invalid text when it is placed, before any change signal.
    slotEntryChanged();
}

int KuiSeqNodeArithmeticDialog::secondType() const
{
    if (m_rbValue->isChecked())
        return SecondConstant;
    if (m_rbSpectrum->isChecked())
        return SecondSpectrum;
    if (m_rbCube->isChecked())
        return SecondCube;
    // Image is also the answer when no button is checked.
    return SecondImage;
}

void KuiSeqNodeArithmeticDialog::setSecondType(int type)
{
    // A type such as 7 has no button and falls back to the image. Checking a button that is
    // already checked emits nothing, so no validation follows.
    QRadioButton* radio = radioButton(type);
    (radio != nullptr ? radio : m_rbImg)->setChecked(true);
}

QRadioButton* KuiSeqNodeArithmeticDialog::radioButton(int type) const
{
    switch (type) {
    case SecondConstant:
        return m_rbValue;
    case SecondImage:
        return m_rbImg;
    case SecondSpectrum:
        return m_rbSpectrum;
    case SecondCube:
        return m_rbCube;
    default:
        return nullptr;
    }
}

// Returns null for the spectrum, which has no label, as well as for an unknown type; callers have
// to test for it.
QLabel* KuiSeqNodeArithmeticDialog::secondOperandState(int type) const
{
    switch (type) {
    case SecondConstant:
        return m_lblConstantState;
    case SecondImage:
        return m_lblImageState;
    case SecondCube:
        return m_lblCubeState;
    default:
        return nullptr;
    }
}

QPushButton* KuiSeqNodeArithmeticDialog::okButton() const
{
    return m_buttons->button(QDialogButtonBox::Ok);
}

// Only the value 1 blocks: 0 gives true, 1 gives false. A null label skips the display but not the
// answer.
bool KuiSeqNodeArithmeticDialog::showEntryState(int validity, QLabel* label)
{
    if (label != nullptr)
        KuiSeqNodeEditDialog::showValidityMark(label, validity, QString());
    return validity != 1;
}

void KuiSeqNodeArithmeticDialog::slotEntryChanged()
{
    // An editor not placed yet counts as valid.
    const auto stateOf = [](const KuiSeqEntryWidget* editor, QLabel* label) {
        return showEntryState(editor != nullptr ? editor->validate(nullptr) : 0, label);
    };
    // Both results are computed before they are combined, so an invalid first operand does not
    // keep the second label from being updated.
    const bool firstAllowed = stateOf(m_firstEditor, m_lblFirstOperandState);
    bool secondAllowed = true;
    switch (secondType()) {
    case SecondConstant:
        secondAllowed = stateOf(m_constantEditor, m_lblConstantState);
        break;
    case SecondImage:
        secondAllowed = stateOf(m_imageEditor, m_lblImageState);
        break;
    case SecondCube:
        secondAllowed = stateOf(m_cubeEditor, m_lblCubeState);
        break;
    // A spectrum leaves secondAllowed true, so OK then depends on the first operand alone.
    default:
        break;
    }
    okButton()->setEnabled(firstAllowed && secondAllowed);
}
