#include "gui/processors/cube/KuiProcCubeNormalizationDialog.h"

#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiArea.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "gui/processors/KuiOutputTypes.h"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QSpacerItem>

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

KuiProcCubeNormalizationDialog::KuiProcCubeNormalizationDialog(KuiDataMgr* dataMgr, int defaultOutputType)
    : QDialog(dataMgr ? dataMgr->mdiArea() : nullptr)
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
