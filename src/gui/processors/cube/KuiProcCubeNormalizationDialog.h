#ifndef KUIPROCCUBENORMALIZATIONDIALOG_H
#define KUIPROCCUBENORMALIZATIONDIALOG_H

#include <QDialog>
#include <QStringList>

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
//
// Given the window of the cube to normalise, the dialog proposes a flat field and darks of
// that cube's image size where such windows are open, and OK keeps the dialog open, with a
// box naming the choice to change, while the choice cannot normalise that cube.
class KuiProcCubeNormalizationDialog : public QDialog, public Ui::NormalizationDialog
{
    Q_OBJECT

public:
    KuiProcCubeNormalizationDialog(KuiDataMgr* dataMgr, int defaultOutputType, int dataId = 0);

    // Window ids of the chosen windows; 0 when the list is empty.
    int getReferenceId() const;
    int getDataDarkId() const;
    int getReferenceDarkId() const;
    // Pixel-type code of the chosen output type.
    int getOutputType() const;

    // Why the chosen windows cannot normalise the data window's cube, one sentence each that
    // names the window to change and what it needs; empty when they can. A window missing or
    // without images is left to the command, which names it.
    QStringList mismatches() const;

public slots:
    void accept() override;

private:
    KuiDataMgr* m_dataMgr;
    int m_dataId;
};

#endif // KUIPROCCUBENORMALIZATIONDIALOG_H
