/*
 * Builds the "Acquisitions" menu of one system by cutting down the component menus that
 * KuiSystemMgr supplies: entries outside a fixed list of texts are taken out, menus left empty are
 * deleted and the rest become submenus. The system's id travels as a property of the menu's
 * action, and menuSystem() reads it back from there.
 */
#include "KuiSystemAcqMenu.h"

#include "KuiSystemMgr.h"

#include <QAction>
#include <QMenu>
#include <QStringList>
#include <QVariant>

namespace {

// The entries of the proxies' menus that ask for an acquisition node; set-up entries stay in
// the components' own menus.
const QStringList& acqMenuEntryTexts()
{
    static const QStringList texts{"Video record",
                                   "@Variable time video record",
                                   "@Property Acquisition",
                                   "Spectrum Acquisition",
                                   "Acquisition",
                                   "Temporal acquisition",
                                   "Spectral Power Acquisition",
                                   "Filter Scan",
                                   "Multi-Spectrum Acquisition",
                                   "Multipoint Spectrum Acquisition - Mode A",
                                   "Multipoint Spectrum Acquisition - Mode B"};
    return texts;
}

} // namespace

QMenu* KuiSystemAcqMenu::acquisitionMenu(const KcComponentId& systemId)
{
    auto* menu = new QMenu(QStringLiteral("Acquisitions"));
    menu->menuAction()->setProperty(kSystemProperty, QVariant::fromValue(systemId));
    for (QMenu* component : KuiSystemMgr::instance()->systemMenus(systemId)) {
        for (QAction* action : component->actions()) {
            // The whole text must match, so a renamed entry disappears from this menu until the
            // list above is updated.
            if (!acqMenuEntryTexts().contains(action->text()))
                component->removeAction(action);
        }
        if (component->actions().isEmpty()) {
            delete component;
            continue;
        }
        // The parent makes the new menu own the submenu, which addMenu() alone would not do; the
        // flags keep it a popup.
        component->setParent(menu, component->windowFlags());
        menu->addMenu(component);
    }
    if (menu->actions().isEmpty()) {
        delete menu;
        return nullptr;
    }
    return menu;
}

KcComponentId KuiSystemAcqMenu::menuSystem(const QAction* action)
{
    // A null action or a missing property fails the type test and yields an empty id.
    const QVariant id = action ? action->property(kSystemProperty) : QVariant();
    return id.userType() == qMetaTypeId<KcComponentId>() ? id.value<KcComponentId>() : KcComponentId();
}
