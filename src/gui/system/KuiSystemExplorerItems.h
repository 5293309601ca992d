#ifndef KUISYSTEMEXPLORERITEMS_H
#define KUISYSTEMEXPLORERITEMS_H

#include "operation/KcComponentId.h"

#include <QString>

class IKuiSystemProxies;
class KuiSystemModel;

// The rows a connected system gives its components in the explorer while it is built: the
// last step of every component loader. With a null model nothing is looked up or made.
class KuiSystemExplorerItems
{
public:
    // Row of an ordinary proxy, made only when one of its operations is visible. 0, or -6
    // with "Failure to get proxy model for id:[name]" logged and written to the message when
    // the system has no proxy of that name.
    static int addExplorerItem(IKuiSystemProxies& system, const KcComponentId& id, KuiSystemModel* model,
                               QString* message);
    // Composite row of a camera, whatever its operations' flags. 0, or -6 with "Failure to
    // create camera model for name" logged (not written to the message) and no row added.
    static int addCameraExplorerItem(IKuiSystemProxies& system, const KcComponentId& id, KuiSystemModel* model,
                                     QString* message);
    // A composite that stands for one of its parts removes the part's row (and the row goes
    // with it, no longer following its proxy).
    static void removePartItem(KuiSystemModel* model, const QString& partName);
};

#endif // KUISYSTEMEXPLORERITEMS_H
