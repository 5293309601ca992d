#ifndef KUISYSTEMACQMENU_H
#define KUISYSTEMACQMENU_H

#include "operation/KcComponentId.h"

class QAction;
class QMenu;

// The "Acquisitions" menu of a connected system: the acquisition entries of its components'
// menus (camera video and property series, spectrometer spectra, XY maps and multipoint
// scans, analyser traces, power-meter series, spectral power and filter scans), one submenu
// per component. Each entry asks for the node of its acquisition in the current sequence tab.
namespace KuiSystemAcqMenu {

// The menu, its action holding the system's id in the property kSystemProperty; null when the
// system offers no acquisition entry. The caller owns the menu.
QMenu* acquisitionMenu(const KcComponentId& systemId);
// The system whose acquisitions a menu action opens (empty id for any other action).
KcComponentId menuSystem(const QAction* action);
constexpr const char* kSystemProperty = "acquisitionSystem";

} // namespace KuiSystemAcqMenu

#endif // KUISYSTEMACQMENU_H
