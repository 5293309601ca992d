#ifndef KUISEQNODEREQUEST_H
#define KUISEQNODEREQUEST_H

#include "system/KNodeType.h"

class QMenu;

// Where a component's node request comes from. A component's acquisition entries ask for a
// node of their kind through one registry request, and the same entries sit both in a sequence
// editor's "Add Node..." menu, where they add a node, and in the menus that run the acquisition
// at once. Each menu puts its own entries in front of the component's (takeEntries): triggering
// one triggers the component's entry inside a scope of the menu's origin, so that each receiver
// of the request knows whether it is its own. A request from anywhere else has no origin and
// keeps going to every receiver.
class KuiSeqNodeRequest
{
public:
    typedef int t_origin;
    enum : t_origin { Anywhere = 0, SequenceEditor = 1, AcquisitionMenu = 2 };

    // The origin of the requests made while it lives (GUI thread; scopes nest).
    class Scope
    {
    public:
        explicit Scope(t_origin origin);
        ~Scope();
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;

    private:
        t_origin m_previous;
    };

    static t_origin origin();
    // A request the sequence editor takes: any but those of the acquisition menus, of a kind
    // the node factory builds.
    static bool isForSequence(t_NodeType type);
    // A request an acquisition launcher takes: any but those of a sequence editor's menu for a
    // kind the factory builds (kinds that are no sequence nodes yet stay with the launchers).
    static bool isForLauncher(t_NodeType type);

    // Puts an entry of the menu's own in place of every component entry of the menu and its
    // submenus; each triggers the component's entry (kept as a hidden child of the menu) in a
    // scope of the origin.
    static void takeEntries(QMenu* menu, t_origin origin);
};

#endif // KUISEQNODEREQUEST_H
