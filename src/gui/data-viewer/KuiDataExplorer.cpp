/*
 * Lists the open data windows as rows and passes what the user does with a row back to the data
 * manager. updateData brings the rows in line with the manager's window ids, and showInfo turns a
 * row's t_DataItemInfo into icon and texts. Selection, double click and Delete go the other way,
 * from the rows' ids to the manager or to a close request. Ids are the link between rows and
 * windows, with -1 for no window, and m_currentId remembers which row is to be bold.
 */
#include "KuiDataExplorer.h"

#include "KuiHeaderState.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChild.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QFileInfo>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMenu>

KuiDataExplorerItem::KuiDataExplorerItem(const t_DataItemInfo& info)
    : itemInfo(info)
{
}

KuiDataExplorerItem::~KuiDataExplorerItem() = default;

// Reads only itemInfo and the title, so after a change of the window's state setInfo must come
// first; updateData keeps that order.
void KuiDataExplorerItem::showInfo(const QString& title)
{
    const t_DataItemInfo& info = itemInfo;
    QString icon;
    QString key;
    // The key orders rows by type when column 0 is sorted: Cub, Cub_, Grap, Grap_, Img, Img_, so
    // the locked rows of a type follow its unlocked ones.
    switch (info.objectType) {
    case 0:
        icon = info.locked ? ":/imageLocked_Ico" : ":/image_Ico";
        key = info.locked ? "Img_" : "Img";
        setToolTip(0, QStringLiteral("Image"));
        break;
    case 1:
        icon = info.locked ? ":/cubeLocked_Ico" : ":/cube_Ico";
        key = info.locked ? "Cub_" : "Cub";
        break;
    default:
        icon = info.locked ? ":/graphicLocked_Ico" : ":/graphic_Ico";
        key = info.locked ? "Grap_" : "Grap";
        break;
    }
    setIcon(0, QIcon(icon));
    setText(0, key);
    // Alpha 0 hides the key, leaving just the icon to be seen.
    setForeground(0, QColor(0, 0, 0, 0));
    const QColor textColor = info.locked ? QColor(80, 80, 80) : QColor(Qt::black);
    for (int column = 1; column <= 4; ++column)
        setForeground(column, textColor);

    // Item texts are plain text: names from files are never interpreted.
    QString name = title.startsWith(QLatin1String("[*]")) ? title.mid(3) : title;
    // A window without a title is named after its file: /d/a.b.raw gives a.b, as only the last
    // suffix is cut.
    if (name.isEmpty())
        name = QFileInfo(info.location).completeBaseName();
    // The star replaces the title's [*] placeholder, removed above: [*]a.raw with fileState 1
    // becomes a.raw*.
    if (info.fileState != 0)
        name += QLatin1Char('*');
    setText(1, name);
    setText(2, info.dateTime.isValid() ? info.dateTime.date().toString("yyyy/MM/dd") : QString());
    setText(3, info.dateTime.isValid() ? info.dateTime.time().toString("hh:mm:ss ap") : QString());
    setText(4, info.fileState == 2 ? QStringLiteral("Not On Disk") : info.location);
}

KuiDataExplorer::KuiDataExplorer(QWidget* parent)
    : QTreeWidget(parent)
{
    setHeaderLabels({QStringLiteral("Type"), QStringLiteral("Name"), QStringLiteral("Date (y/m/d)"),
                     QStringLiteral("Time"), QStringLiteral("Location")});
    setIndentation(0);
    setRootIsDecorated(true);
    setUniformRowHeights(true);
    setSortingEnabled(true);
    sortByColumn(1, Qt::AscendingOrder);
    header()->setMinimumSectionSize(40);
    setColumnWidth(0, 40);
    setColumnHidden(2, true);
    setColumnHidden(3, true);
    setAlternatingRowColors(true);
    setSelectionMode(QAbstractItemView::ExtendedSelection);
    setIconSize(QSize(32, 16));
    setTextElideMode(Qt::ElideMiddle);
    connect(this, &QTreeWidget::itemSelectionChanged, this, &KuiDataExplorer::slotCurrentChanged);
    connect(this, &QTreeWidget::itemDoubleClicked, this, &KuiDataExplorer::slotItemDoubleClicked);
}

// A manager given to setDataMgr wins over the application's; the result is null when there is
// neither, so callers test it.
KuiDataMgr* KuiDataExplorer::dataMgr() const
{
    if (m_dataMgr)
        return m_dataMgr;
    KuiCorvaneApp* app = KuiCorvaneApp::instance();
    return app ? app->dataMgr() : nullptr;
}

void KuiDataExplorer::saveSettings(QSettings& settings) const
{
    saveHeaderState(settings, QStringLiteral("DataExplorer"), header());
}

void KuiDataExplorer::loadSettings(QSettings& settings)
{
    loadHeaderState(settings, QStringLiteral("DataExplorer"), header());
}

KuiDataExplorerItem* KuiDataExplorer::itemById(int id) const
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* row = static_cast<KuiDataExplorerItem*>(topLevelItem(i));
        if (row->id() == id)
            return row;
    }
    return nullptr;
}

namespace {
t_DataItemInfo infoOf(const KuiMdiChild* window)
{
    t_DataItemInfo info;
    info.id = window->getId();
    info.objectType = window->getObjectType();
    // A window without data keeps the defaults: no location, state 0 and not locked.
    if (window->hasData()) {
        info.location = window->dataFullPath();
        info.fileState = window->dataFileState();
        info.locked = window->isDataLocked();
    }
    return info;
}
}

// Works in two passes: existing rows are refreshed or deleted and their ids noted, then windows
// not yet listed get a row. Without a manager ids stays empty, so rows are only removed and none
// are added.
void KuiDataExplorer::updateData()
{
    KuiDataMgr* manager = dataMgr();
    const QList<int> ids = manager ? manager->mdiIds() : QList<int>();
    QList<int> listed;
    for (int i = topLevelItemCount() - 1; i >= 0; --i) {
        auto* row = static_cast<KuiDataExplorerItem*>(topLevelItem(i));
        KuiMdiChild* window = ids.contains(row->id()) ? manager->mdiChildById(row->id()) : nullptr;
        if (!window) {
            // takeTopLevelItem gives up ownership of the row, so it has to be deleted here.
            delete takeTopLevelItem(i);
            continue;
        }
        listed << row->id();
        row->setInfo(infoOf(window));
        row->showInfo(window->windowTitle());
    }
    for (int id : ids) {
        if (listed.contains(id))
            continue;
        KuiMdiChild* window = manager->mdiChildById(id);
        if (!window || window->getObjectType() == 2)
            continue;
        auto* row = new KuiDataExplorerItem(infoOf(window));
        addTopLevelItem(row);
        row->showInfo(window->windowTitle());
    }
    // New rows start without the bold mark, so it is set again for the remembered id.
    slotMarkCurrent(m_currentId);
    // Names are read whole: the column grows to the longest (never shrinks under the user's
    // width) in the font at hand.
    const int nameWidth = sizeHintForColumn(1);
    if (nameWidth > columnWidth(1))
        setColumnWidth(1, nameWidth);
    viewport()->update();
}

void KuiDataExplorer::slotCurrentChanged()
{
    KuiDataMgr* manager = dataMgr();
    const QList<QTreeWidgetItem*> selected = selectedItems();
    // Only a single selected row names a window; none or several give -1.
    if (manager)
        manager->setCurrentMdi(selected.size() == 1 ? static_cast<KuiDataExplorerItem*>(selected.first())->id() : -1);
    setFocus(Qt::OtherFocusReason);
}

void KuiDataExplorer::slotItemDoubleClicked()
{
    const QList<QTreeWidgetItem*> selected = selectedItems();
    KuiDataMgr* manager = dataMgr();
    if (selected.size() != 1 || !manager)
        return;
    const int id = static_cast<KuiDataExplorerItem*>(selected.first())->id();
    manager->setCurrentMdi(id);
    manager->setMdiMinimized(id, false);
    setFocus(Qt::OtherFocusReason);
}

// The id is stored even when no row has it, so that updateData can mark the row once it is added.
void KuiDataExplorer::slotMarkCurrent(int id)
{
    for (int i = 0; i < topLevelItemCount(); ++i) {
        auto* row = static_cast<KuiDataExplorerItem*>(topLevelItem(i));
        QFont font = row->font(1);
        font.setWeight(row->id() == id ? 75 : 50);
        row->setFont(1, font);
    }
    m_currentId = id;
}

void KuiDataExplorer::slotMinimizedChange(int id, bool minimized)
{
    if (KuiDataExplorerItem* row = itemById(id)) {
        QFont font = row->font(1);
        font.setItalic(minimized);
        row->setFont(1, font);
    }
}

void KuiDataExplorer::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete) {
        QList<int> ids;
        // The ids are gathered before anything is closed, because updateData deletes rows and
        // pointers to them would then dangle.
        for (QTreeWidgetItem* item : selectedItems())
            ids << static_cast<KuiDataExplorerItem*>(item)->id();
        if (!ids.isEmpty()) {
            emit sigCloseFiles(ids);
            closeFiles(ids);
        }
    }
    // The base class still gets the key, which is how Ctrl+A selects all rows.
    QTreeWidget::keyPressEvent(event);
}

void KuiDataExplorer::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    QAction* all = menu.addAction(QStringLiteral("Select All"));
    all->setShortcut(QKeySequence(QStringLiteral("Ctrl+A")));
    QAction* remove = menu.addAction(QStringLiteral("Delete"));
    remove->setShortcut(QKeySequence(Qt::Key_Delete));
    QAction* chosen = menu.exec(event->globalPos());
    // The choice is replayed as a key press, so menu and keyboard share keyPressEvent. Posting
    // runs it after this handler has returned, and the event queue deletes the event.
    if (chosen == all)
        QApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, Qt::Key_A, Qt::ControlModifier));
    else if (chosen == remove)
        QApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, Qt::Key_Delete, Qt::NoModifier));
    QTreeWidget::contextMenuEvent(event);
}
