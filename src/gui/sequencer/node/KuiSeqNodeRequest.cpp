#include "KuiSeqNodeRequest.h"

#include "KuiSeqNodeFactory.h"

#include <QAction>
#include <QMenu>

namespace {

KuiSeqNodeRequest::t_origin& seqNodeRequestOrigin()
{
    static KuiSeqNodeRequest::t_origin origin = KuiSeqNodeRequest::Anywhere;
    return origin;
}

} // namespace

// The old origin is saved before the body overwrites it, so nested scopes restore in reverse
// order.
KuiSeqNodeRequest::Scope::Scope(t_origin origin) : m_previous(seqNodeRequestOrigin())
{
    seqNodeRequestOrigin() = origin;
}

KuiSeqNodeRequest::Scope::~Scope()
{
    seqNodeRequestOrigin() = m_previous;
}

KuiSeqNodeRequest::t_origin KuiSeqNodeRequest::origin()
{
    return seqNodeRequestOrigin();
}

bool KuiSeqNodeRequest::isForSequence(t_NodeType type)
{
    // With an available kind, Anywhere passes both this test and isForLauncher, SequenceEditor
    // just this one, and AcquisitionMenu just the other.
    return origin() != AcquisitionMenu && KuiSeqNodeFactory::isAvailable(type);
}

bool KuiSeqNodeRequest::isForLauncher(t_NodeType type)
{
    return origin() != SequenceEditor || !KuiSeqNodeFactory::isAvailable(type);
}

void KuiSeqNodeRequest::takeEntries(QMenu* menu, t_origin origin)
{
    if (!menu)
        return;
    // A copy of the list, because the loop inserts and removes actions in the menu.
    const QList<QAction*> entries = menu->actions();
    for (QAction* original : entries) {
        if (original->isSeparator())
            continue;
        if (original->menu()) {
            takeEntries(original->menu(), origin);
            continue;
        }
        auto* entry = new QAction(original->icon(), original->text(), menu);
        entry->setData(original->data());
        entry->setStatusTip(original->statusTip());
        entry->setToolTip(original->toolTip());
        entry->setEnabled(original->isEnabled());
        entry->setVisible(original->isVisible());
        // The original leaves the menu but still does the work, so the menu becomes its owner and
        // keeps it alive.
        if (original->parent() != menu)
            original->setParent(menu);
        // Inserted before the removal, since the original marks the position.
        menu->insertAction(original, entry);
        menu->removeAction(original);
        // The entry follows what the component makes of its own (enabled, shown, named).
        QObject::connect(original, &QAction::changed, entry, [entry, original]() {
            entry->setEnabled(original->isEnabled());
            entry->setVisible(original->isVisible());
            entry->setText(original->text());
        });
        QObject::connect(entry, &QAction::triggered, original, [original, origin]() {
            // Lasts through trigger(), so directly connected slots see this origin.
            const Scope scope(origin);
            original->trigger();
        });
    }
}
