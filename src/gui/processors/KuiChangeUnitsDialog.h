#ifndef KUICHANGEUNITSDIALOG_H
#define KUICHANGEUNITSDIALOG_H

#include "data/KDataTypes.h"
#include "util/KError.h"

#include <QDialog>
#include <QString>
#include <QStringList>

class KuiDataMgr;
class QComboBox;

// Chooses, for the active image, cube or camera window, which stored description of the X and
// Y axes is in use ("Camera/XAxis", "Camera/YAxis" and their numbered alternatives) and which
// per-plane value is the Z axis ("Cube/ZAxis"). The dialog works on its own copy of the
// window's cube: every change of a choice rewrites the copy's metadata and hands the window a
// fresh copy, so the cube the window held before is never touched. GUI thread only.
class KuiChangeUnitsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit KuiChangeUnitsDialog(KuiDataMgr* dataMgr);
    ~KuiChangeUnitsDialog() override;

    // 0 when there is something to choose; -1 no window, no data or unreadable planes; -2 a
    // camera window that is not idle; -3 no axis with an alternative.
    KError init();

    int windowId() const { return m_windowId; }
    // The dialog's working copy (null before init).
    KcCubeCPtr cubeCopy() const { return m_cube; }

public slots:
    void slotXAxisChanged();
    void slotYAxisChanged();
    void slotXYAxisChanged();
    void slotZAxisChanged();

private:
    // Names of an axis's alternatives as offered (with its pixel-position entry), after
    // completing the copy so that the pixel position and the description in use are among
    // them; current receives the name in use (empty when none).
    QStringList readAxisNames(const QString& axisKey, QString* current);
    // Fills the Z choice from plane 0's keys; -1 when they cannot be read.
    KError setupZChoice();
    QComboBox* makeChoice(const QString& objectName, const QStringList& names, const QString& current);
    void applyAlternative(int index, const QString& axisKey);
    void updateCameraContext();
    void refreshWindow();

    KuiDataMgr* m_dataMgr;
    int m_windowId = -1;
    KcCubePtr m_cube;
    QComboBox* m_xAxis = nullptr;
    QComboBox* m_yAxis = nullptr;
    QComboBox* m_xyAxis = nullptr;
    QComboBox* m_zAxis = nullptr;
};

#endif // KUICHANGEUNITSDIALOG_H
