#ifndef KUIPROCCUBENORMALIZATIONDIALOG_H
#define KUIPROCCUBENORMALIZATIONDIALOG_H

#include <QDialog>

class KuiDataMgr;
class QComboBox;
class QDialogButtonBox;
class QFrame;
class QGridLayout;
class QGroupBox;
class QHBoxLayout;
class QLabel;

namespace Ui {

// The widgets of the normalisation parameters, by object name.
class NormalizationDialog
{
public:
    QGridLayout* gL_MasterLayout = nullptr;
    QGroupBox* gB_Data = nullptr;
    QHBoxLayout* hL_DataLayout = nullptr;
    QLabel* lB_DataDark = nullptr;
    QComboBox* cB_DataDark = nullptr;
    QGroupBox* gB_Reference = nullptr;
    QGridLayout* gL_ReferenceLayout = nullptr;
    QLabel* lB_ReferenceFlatField = nullptr;
    QComboBox* cB_ReferenceFlatField = nullptr;
    QLabel* lB_ReferenceDark = nullptr;
    QComboBox* cB_ReferenceDark = nullptr;
    QLabel* lB_OutputType = nullptr;
    QComboBox* cB_OutputType = nullptr;
    QFrame* line = nullptr;
    QDialogButtonBox* buttonBox = nullptr;

    void setupUi(QDialog* dialog);
};

} // namespace Ui

// Choice of the dark images and the reference cube among the open data windows, and of
// the output pixel type, for the normalisation of a cube.
class KuiProcCubeNormalizationDialog : public QDialog, public Ui::NormalizationDialog
{
    Q_OBJECT

public:
    KuiProcCubeNormalizationDialog(KuiDataMgr* dataMgr, int defaultOutputType);

    // Window ids of the chosen windows; 0 when the list is empty.
    int getReferenceId() const;
    int getDataDarkId() const;
    int getReferenceDarkId() const;
    // Pixel-type code of the chosen output type.
    int getOutputType() const;
};

#endif // KUIPROCCUBENORMALIZATIONDIALOG_H
