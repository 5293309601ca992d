/*
 * Builds a dialog for choosing an operator, a second operand and an output pixel type, and turns
 * the widget state into plain codes. The constructor lays out one radio button and one frame per
 * operand kind, with checking a button enabling its frame. The operand lists and the output types
 * stay empty until fillOperands runs, so it has to be called before the dialog is shown. After the
 * dialog is accepted, choice reads the widgets back. List positions double as codes, and window
 * ids travel as item data, so the order of the name lists and the type of the item data tie the
 * filling and reading sides together.
 */
#include "KuiArithmeticDialog.h"

#include "KuiSpectrumOperands.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"

#include <QButtonGroup>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPoint>
#include <QRadioButton>
#include <QVBoxLayout>

namespace {

QComboBox* addSourceRow(QFrame* frame, const QString& labelName, const QString& comboName)
{
    // Constructing the layout with the frame installs it as the frame's layout, which the
    // constructor relies on when it adds the match row to the cube frame.
    auto* layout = new QFormLayout(frame);
    auto* combo = new QComboBox(frame);
    combo->setObjectName(comboName);
    auto* label = new QLabel(QStringLiteral("Source:"), frame);
    label->setObjectName(labelName);
    label->setBuddy(combo);
    layout->addRow(label, combo);
    return combo;
}

// Appends one entry per window of the type, skipping ids the manager no longer resolves.
void fillWindows(QComboBox* combo, const KuiDataMgr* manager, t_ObjectType type)
{
    // The id goes into the item data because titles need not be unique; choice reads it back with
    // toInt.
    for (int id : manager->mdiIdsByType(type)) {
        if (const KuiMdiChild* window = manager->mdiChildById(id))
            combo->addItem(window->displayTitle(), id);
    }
}

} // namespace

KuiArithmeticDialog::KuiArithmeticDialog(Form form, bool withConcatenate, QWidget* parent)
    : QDialog(parent)
    , m_form(form)
{
    const bool cube = form == Form::Cube;
    setObjectName(cube ? QStringLiteral("CubeArithmeticDialog") : QStringLiteral("ImgArithmeticDialog"));
    setWindowTitle(cube ? QStringLiteral("Cube Arithmetic Parameters") : QStringLiteral("Image Arithmetic Parameters"));
    setWindowIcon(QIcon(QStringLiteral("graphics/quarvo.ico")));
    setAutoFillBackground(true);

    auto* layout = new QVBoxLayout(this);

    auto* operatorRow = new QHBoxLayout;
    auto* operatorLabel = new QLabel(QStringLiteral("Operator:"), this);
    operatorLabel->setObjectName(QStringLiteral("lblOperator"));
    m_operator = new QComboBox(this);
    m_operator->setObjectName(QStringLiteral("cbOperator"));
    // The image form never offers concatenation, whatever the caller passes, because both
    // conditions must hold.
    m_operator->addItems(operatorNames(cube && withConcatenate));
    // Position 1 preselects Subtract.
    m_operator->setCurrentIndex(1);
    operatorLabel->setBuddy(m_operator);
    operatorRow->addWidget(operatorLabel);
    operatorRow->addWidget(m_operator, 1);
    layout->addLayout(operatorRow);

    auto* box = new QGroupBox(QStringLiteral("Data"), this);
    box->setObjectName(QStringLiteral("groupBox"));
    auto* boxLayout = new QVBoxLayout(box);
    auto* group = new QButtonGroup(this);
    group->setExclusive(true);

    // Each addOperand call overwrites this pointer, so an operand's input widgets must be created
    // before the next call.
    QFrame* frame = nullptr;
    m_rbValue = addOperand(group, QStringLiteral("Value"), QStringLiteral("Constant value:"), &frame, false);
    m_value = new QLineEdit(frame);
    m_value->setObjectName(QStringLiteral("leValue"));
    (new QHBoxLayout(frame))->addWidget(m_value);

    m_rbImg = addOperand(group, QStringLiteral("Img"), QStringLiteral("Image:"), &frame, true);
    m_images = addSourceRow(frame, QStringLiteral("lB_ImgB"), QStringLiteral("cB_ImgB"));

    if (cube) {
        m_rbSpectrum = addOperand(group, QStringLiteral("Spectrum"), QStringLiteral("Spectrum:"), &frame, false);
        m_spectra = addSourceRow(frame, QStringLiteral("lB_Spectrum"), QStringLiteral("cB_Spectrum"));

        m_rbCube = addOperand(group, QStringLiteral("Cube"), QStringLiteral("Cube:"), &frame, false);
        m_cubes = addSourceRow(frame, QStringLiteral("lB_CubeB"), QStringLiteral("cB_CubeB"));
        m_match = new QComboBox(frame);
        m_match->setObjectName(QStringLiteral("cB_ZAxis"));
        m_match->addItems({QStringLiteral("Index"), QStringLiteral("Wavelengths"), QStringLiteral("Exposure time")});
        auto* matchLabel = new QLabel(QStringLiteral("Match images by:"), frame);
        matchLabel->setObjectName(QStringLiteral("lB_ZAxis"));
        matchLabel->setBuddy(m_match);
        // The cast holds because addSourceRow gave this frame a QFormLayout.
        static_cast<QFormLayout*>(frame->layout())->addRow(matchLabel, m_match);
    }
    // Pairs each button with its frame by name: dropping the two letters "rb" from "rbCube" leaves
    // "Cube", which finds "frameCube". The names set in addOperand must keep this pattern,
    // otherwise findChild returns null. The frames are still children of the dialog at this point,
    // and adding them to the layout moves them into the box.
    for (QAbstractButton* button : group->buttons()) {
        button->setParent(box);
        boxLayout->addWidget(button);
        boxLayout->addWidget(findChild<QFrame*>(QStringLiteral("frame") + button->objectName().mid(2)));
    }
    layout->addWidget(box);

    auto* outputRow = new QFormLayout;
    auto* outputLabel = new QLabel(QStringLiteral("Output Type:"), this);
    outputLabel->setObjectName(QStringLiteral("lB_OutputType"));
    m_outputType = new QComboBox(this);
    m_outputType->setObjectName(QStringLiteral("cB_OutputType"));
    outputLabel->setBuddy(m_outputType);
    outputRow->addRow(outputLabel, m_outputType);
    layout->addLayout(outputRow);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttonBox"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    layout->addWidget(buttons);

    // The focus chain is set pair by pair, each widget following the one before it. The spectrum
    // and cube widgets are null in the image form, so they join the list only for the cube form.
    QList<QWidget*> order {m_operator, m_rbValue, m_value, m_rbImg, m_images};
    if (cube)
        order << m_rbSpectrum << m_spectra << m_rbCube << m_cubes << m_match;
    order << m_outputType << buttons;
    for (int i = 1; i < order.size(); ++i)
        setTabOrder(order.at(i - 1), order.at(i));
}

// Creates the radio button and its empty frame, and hands the frame back through the pointer for
// the caller to fill. The frame's enabled state is set directly because the button is checked
// before toggled is connected, so that first change never reaches the frame.
QRadioButton* KuiArithmeticDialog::addOperand(QButtonGroup* group, const QString& name, const QString& text,
                                              QFrame** frame, bool selected)
{
    auto* button = new QRadioButton(text, this);
    button->setObjectName(QStringLiteral("rb") + name);
    *frame = new QFrame(this);
    (*frame)->setObjectName(QStringLiteral("frame") + name);
    (*frame)->setFrameShape(QFrame::StyledPanel);
    (*frame)->setEnabled(selected);
    button->setChecked(selected);
    connect(button, &QRadioButton::toggled, *frame, &QWidget::setEnabled);
    group->addButton(button);
    return button;
}

// Clearing each list first lets the method run again without duplicating entries, but it also
// drops the user's earlier selection and puts the output type back to position 2, 32-bits
// floating-point. The operator and the checked operand kind are left as they are.
void KuiArithmeticDialog::fillOperands(const KuiDataMgr* manager, const KuiGraphWindowSource& graphs)
{
    m_images->clear();
    fillWindows(m_images, manager, KObjectType::Image);
    if (m_form == Form::Cube) {
        m_spectra->clear();
        // A curve needs two numbers to be found again, so a QPoint carries the window id in x and
        // the curve index in y; choice unpacks them in the same order.
        for (const KuiSpectrumOperand& operand : spectrumOperands(graphs, manager))
            m_spectra->addItem(operand.icon, operand.text, QPoint(operand.windowId, operand.curveIndex));
        m_cubes->clear();
        fillWindows(m_cubes, manager, KObjectType::Cube);
    }
    m_outputType->clear();
    m_outputType->addItems(outputTypeNames());
    m_outputType->setCurrentIndex(2);
}

KuiArithmeticDialog::Choice KuiArithmeticDialog::choice() const
{
    Choice chosen;
    // An empty combo box reports index -1, which qMax turns into code 0. The output type therefore
    // reads 0, not the struct's default of 2, if fillOperands was never called.
    chosen.operation = qMax(0, m_operator->currentIndex());
    chosen.outputType = qMax(0, m_outputType->currentIndex());
    // The spectrum and cube buttons are null in the image form, hence the pointer tests before
    // isChecked. With an empty source list the item data is invalid and converts to window id 0.
    // The key stays empty for a constant or a spectrum.
    if (m_rbValue->isChecked()) {
        chosen.operand = Operand::Constant;
        chosen.constant = constantFromText(m_value->text());
    } else if (m_rbSpectrum && m_rbSpectrum->isChecked()) {
        chosen.operand = Operand::Spectrum;
        const QPoint where = m_spectra->currentData().toPoint();
        chosen.windowId = where.x();
        chosen.curveIndex = where.y();
        chosen.entryText = m_spectra->currentText();
    } else if (m_rbCube && m_rbCube->isChecked()) {
        chosen.operand = Operand::Cube;
        chosen.windowId = m_cubes->currentData().toInt();
        chosen.key = matchKey(m_match->currentIndex());
        chosen.entryText = m_cubes->currentText();
    } else {
        chosen.operand = Operand::Image;
        chosen.windowId = m_images->currentData().toInt();
        chosen.key = QStringLiteral("Index");
        chosen.entryText = m_images->currentText();
    }
    return chosen;
}

QStringList KuiArithmeticDialog::operatorNames(bool withConcatenate)
{
    // The position is the operator code, so a new entry in the middle would shift the codes after
    // it; Concatenate comes last so that codes 0 to 11 are the same with and without it.
    QStringList names {QStringLiteral("Add"),
                       QStringLiteral("Subtract"),
                       QStringLiteral("Multiply"),
                       QStringLiteral("Divide"),
                       QStringLiteral("Power"),
                       QStringLiteral("Min"),
                       QStringLiteral("Max"),
                       QStringLiteral("Average"),
                       QStringLiteral("Distance"),
                       QStringLiteral("< (if A<B output=1, else 0)"),
                       QStringLiteral("> (if A>B output=1, else 0)"),
                       QStringLiteral("Equal (if A=B output=1, else 0)")};
    if (withConcatenate)
        names << QStringLiteral("@Concatenate");
    return names;
}

QString KuiArithmeticDialog::matchKey(int position)
{
    // The keys differ from the texts shown in the match list: "Wavelengths" at position 1 becomes
    // "Wavelength", and "Exposure time" at position 2 becomes "TimeExposure". No selection,
    // position -1, falls to the default.
    switch (position) {
    case 1:
        return QStringLiteral("Wavelength");
    case 2:
        return QStringLiteral("TimeExposure");
    default:
        return QStringLiteral("Index");
    }
}

double KuiArithmeticDialog::constantFromText(const QString& text)
{
    bool ok = false;
    const double value = text.toDouble(&ok);
    return ok ? value : 0.0;
}

QStringList KuiArithmeticDialog::outputTypeNames()
{
    return {QStringLiteral("16-bits unsigned integer"), QStringLiteral("32-bits integer"),
            QStringLiteral("32-bits floating-point"), QStringLiteral("64-bits floating-point")};
}
