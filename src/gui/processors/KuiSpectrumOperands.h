#ifndef KUISPECTRUMOPERANDS_H
#define KUISPECTRUMOPERANDS_H

#include "data/KDataTypes.h"

#include <QIcon>
#include <QList>
#include <QString>

class KuiDataMgr;
class KuiGraphContainer;

// Where the arithmetic commands find the curves of the open graph windows. The data manager
// names graph windows by id; what a graph window holds is read through this interface, so
// the commands do not depend on the graph window class. Until graph windows are opened by
// the data manager the installed source lists none.
class KuiGraphWindowSource
{
public:
    struct Window {
        int id = 0;
        QString title;                          // the window's display title
        const KuiGraphContainer* curves = nullptr; // never null in a listed window
    };

    virtual ~KuiGraphWindowSource() = default;

    // The graph windows of the data manager, in the order the manager lists windows of the
    // graph object type.
    virtual QList<Window> windows(const KuiDataMgr* manager) const;
    // The graph window with this id; false when there is none.
    virtual bool find(const KuiDataMgr* manager, int id, Window* out) const;

    // The source the commands use; installSource replaces it (null restores the built-in one)
    // and returns the previous one. Tests install a fake.
    static const KuiGraphWindowSource& source();
    static const KuiGraphWindowSource* installSource(const KuiGraphWindowSource* source);
};

// One entry of a spectrum operand list: one curve of one graph window.
struct KuiSpectrumOperand {
    QString text; // "<window title>: <curve name> (<curve info>)"
    QIcon icon;   // the curve's icon
    int windowId = 0;
    int curveIndex = 0;
};

// Every curve of every graph window, windows in the source's order, curves in container order.
QList<KuiSpectrumOperand> spectrumOperands(const KuiGraphWindowSource& source, const KuiDataMgr* manager);

// The spectrum of one curve. 0 with the curve's spectrum (which may be null) in out;
// -1 when no graph window has this id; -2 when the curve index is outside the window's curves.
int spectrumOperand(const KuiGraphWindowSource& source, const KuiDataMgr* manager, int windowId, int curveIndex,
                    KcSpectrumCPtr* out);

#endif // KUISPECTRUMOPERANDS_H
