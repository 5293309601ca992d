#ifndef KUIPROCCUBEEDITMETA_H
#define KUIPROCCUBEEDITMETA_H

#include "KuiProcCubeCommand.h"

#include "operation/KcComponentId.h"

#include <QList>
#include <QStringList>

// Replaces the calibration and registration information in the metadata of a cube window's
// cube by that of a tunable filter of a connected system. Works in the GUI thread: the
// modified copy replaces the window's data under its own name.
class KuiProcCubeEditMeta : public KuiProcCubeCommand
{
    Q_OBJECT
public:
    KuiProcCubeEditMeta(KuiDataMgr* dataMgr, KuiProgressExplorer* progressExplorer);
    void start(KuiSeqNode* node) override;

    // The tunable filters of the connected systems, in connection order, and the text shown
    // for each: its system name when it is named like its system, else "filter ( system ) ".
    static QList<KcComponentId> filterList();
    static QString filterDisplayName(const KcComponentId& filter);
};

#endif // KUIPROCCUBEEDITMETA_H
