/*
 * Gives the data windows their common identity and close behaviour. Each construction raises one
 * counter, and the id it yields is sent with the minimise signal and handed to the data manager
 * when a close needs confirming. The plain close handler accepts at once; a window that wants the
 * question calls closeIfConfirmed from its own handler.
 */
#include "KuiMdiChild.h"

#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"

#include <QCloseEvent>
#include <QWindowStateChangeEvent>

namespace {
// Touched only in the GUI thread, where every window is built.
int windowCounter = 0;
}

KuiMdiChild::KuiMdiChild(QWidget* parent, Qt::WindowFlags flags)
    : QMainWindow(parent, flags)
    , mdiId(++windowCounter)
{
}

KuiMdiChild::~KuiMdiChild() = default;

int KuiMdiChild::lastId()
{
    return windowCounter;
}

QString KuiMdiChild::paddedId(int id)
{
    QString text = QString::number(id);
    // The tests add up: 7 meets both and becomes "007", 42 meets only the first and becomes "042",
    // 100 stays as it is.
    if (id < 100)
        text.prepend(QLatin1Char('0'));
    if (id < 10)
        text.prepend(QLatin1Char('0'));
    return text;
}

QString KuiMdiChild::displayTitle() const
{
    QString title = windowTitle();
    if (!title.startsWith(QLatin1String("[*]")))
        return title;
    title.remove(0, 3);
    if (isWindowModified())
        title.prepend(QLatin1Char('*'));
    return title;
}

void KuiMdiChild::changeEvent(QEvent* event)
{
    if (event->type() == QEvent::WindowStateChange) {
        const auto* change = static_cast<QWindowStateChangeEvent*>(event);
        const bool wasMinimized = change->oldState().testFlag(Qt::WindowMinimized);
        // Maximising also arrives as a state change, so the signal goes out only when the
        // minimised state has flipped.
        if (isMinimized() != wasMinimized)
            emit sigMinimized(mdiId, isMinimized());
    }
    QWidget::changeEvent(event);
}

void KuiMdiChild::closeEvent(QCloseEvent* event)
{
    event->accept();
}

void KuiMdiChild::closeIfConfirmed(QCloseEvent* event, bool ask)
{
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    KuiDataMgr* manager = app ? app->dataMgr() : nullptr;
    // Without an application or data manager there is nobody to ask, and the window closes.
    if (ask && manager && !manager->confirmClose(mdiId)) {
        event->ignore();
        return;
    }
    event->accept();
}
