/*
 * Turns mouse and keyboard input on the curve table into calls on the model and its container.
 * Deleting, copying and freezing act on a row at once, while a style edit spans the life of a
 * dialog: slotDoubleClicked() remembers the cell and its curve, and slotStyleChanged() writes each
 * reported style through the model as long as the two still match. The menu and the Delete key
 * need a KuiGraphTreeModel; with another model they fall back to the QTreeView behaviour.
 */
#include "KuiGraphTreeView.h"

#include "data/KuiGraphContainer.h"
#include "KuiGraphStyleDialog.h"
#include "KuiGraphTreeModel.h"
#include "gui/CorvaneApp/KuiDialogs.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QCursor>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLocale>
#include <QMenu>

KuiGraphTreeView::KuiGraphTreeView(QWidget* parent)
    : QTreeView(parent)
{
    setExpandsOnDoubleClick(false);
    setItemsExpandable(false);
    // Single cells are selected, which removeSelected() depends on: one selected cell stands for
    // one curve.
    setSelectionBehavior(QAbstractItemView::SelectItems);
    setRootIsDecorated(false);
    setAlternatingRowColors(true);
    header()->setStretchLastSection(true);
    setTextElideMode(Qt::ElideMiddle);
    connect(this, &QTreeView::doubleClicked, this, &KuiGraphTreeView::slotDoubleClicked);
}

QSize KuiGraphTreeView::sizeHint() const
{
    const int rows = model() ? model()->rowCount() : 0;
    // With a header of 24 pixels, 4 rows give 24 + 22 * 7 = 178, while 20 rows would give 530 and
    // are cut to 400.
    const int h = header()->height() + 22 * (rows + 3);
    return QSize(QAbstractScrollArea::sizeHint().width(), h < 400 ? h : 400);
}

QString KuiGraphTreeView::pointsText(const KuiGraphData* curve)
{
    QString text;
    // A null curve or one without a spectrum gives an empty text. A point (1.5, 2) becomes "1.5",
    // a tab, "2" and a line feed.
    if (!curve || !curve->spectrum())
        return text;
    for (const QPointF& p : curve->points())
        text += QString::number(p.x(), 'g', QLocale::FloatingPointShortest) + QLatin1Char('\t')
                + QString::number(p.y(), 'g', QLocale::FloatingPointShortest) + QLatin1Char('\n');
    return text;
}

void KuiGraphTreeView::keyPressEvent(QKeyEvent* event)
{
    auto* graphModel = qobject_cast<KuiGraphTreeModel*>(model());
    // The key is consumed even when the selection is not a single cell and nothing gets removed.
    if (event->key() == Qt::Key_Delete && graphModel) {
        graphModel->removeSelected(selectedIndexes());
        event->accept();
        return;
    }
    QTreeView::keyPressEvent(event);
}

void KuiGraphTreeView::contextMenuEvent(QContextMenuEvent* event)
{
    auto* graphModel = qobject_cast<KuiGraphTreeModel*>(model());
    KuiGraphContainer* container = graphModel ? graphModel->container() : nullptr;
    const QModelIndex index = indexAt(event->pos());
    if (container && index.model() && index.row() >= 0 && index.column() >= 0) {
        const int row = index.row();
        // Only curves that are not GraphPlain can be frozen; for the others both freeze entries
        // are greyed out.
        const bool linked = row < container->count() && container->at(row)->type() != GraphPlain;
        QMenu menu;
        QAction* copy = menu.addAction(QStringLiteral("Copy Data to Clipboard"));
        QAction* rename = menu.addAction(QStringLiteral("Rename"));
        QAction* remove = menu.addAction(QStringLiteral("Delete"));
        QAction* freeze = menu.addAction(QStringLiteral("Freeze"));
        QAction* freezeRecolor = menu.addAction(QStringLiteral("Freeze and Change Color"));
        freeze->setEnabled(linked);
        freezeRecolor->setEnabled(linked);
        // exec() blocks in an event loop of its own and returns null when the menu is dismissed,
        // which matches none of the branches below.
        QAction* chosen = menu.exec(event->globalPos());
        if (chosen == copy) {
            // The list can shrink while the menu is open, so the row is checked again before at().
            if (row < container->count())
                QApplication::clipboard()->setText(pointsText(container->at(row)));
        } else if (chosen == rename) {
            // The posted key press is handled after this handler has returned and reaches
            // QTreeView through keyPressEvent(). It concerns the current cell, whichever column
            // that is in. The event queue takes ownership of the event.
            QApplication::postEvent(this, new QKeyEvent(QEvent::KeyPress, Qt::Key_F2, Qt::NoModifier));
        } else if (chosen == remove) {
            container->remove(row);
        } else if (chosen == freeze) {
            container->freeze(row, false);
        } else if (chosen == freezeRecolor) {
            container->freeze(row, true);
        }
    }
    QTreeView::contextMenuEvent(event);
}

void KuiGraphTreeView::slotDoubleClicked(const QModelIndex& index)
{
    if (index.column() != KuiGraphTreeModel::StyleColumn)
        return;
    const auto* curve = static_cast<const KuiGraphData*>(index.internalPointer());
    if (!curve)
        return;
    KuiGraphStyleDialog dialog(this);
    dialog.move(QCursor::pos());
    // The style is set before the signal is connected, otherwise filling the widgets would write
    // half-set styles into the curve.
    dialog.setStyle(curve->style());
    connect(&dialog, &KuiGraphStyleDialog::sigStyleChanged, this, &KuiGraphTreeView::slotStyleChanged);
    // Both members must be set before the dialog runs, because slotStyleChanged() drops styles
    // without them. They are cleared afterwards, since a plain QModelIndex does not follow later
    // changes of the list.
    styleIndex = index;
    styleCurve = const_cast<KuiGraphData*>(curve);
    KuiDialogs::exec(&dialog);
    styleIndex = QModelIndex();
    styleCurve = nullptr;
}

// The remembered row must still hold the remembered curve. If the curve was in row 2 and row 0 is
// removed meanwhile, row 2 holds another curve or none, and the style is dropped instead of
// landing on the wrong curve. The QPointer turns null if the curve is deleted.
void KuiGraphTreeView::slotStyleChanged(t_GraphDataStyle style)
{
    // The curve may have been removed from the graph while the dialog was open.
    auto* graphModel = qobject_cast<KuiGraphTreeModel*>(model());
    KuiGraphContainer* container = graphModel ? graphModel->container() : nullptr;
    if (!container || !styleCurve || styleIndex.row() < 0 || styleIndex.row() >= container->count()
        || container->at(styleIndex.row()) != styleCurve)
        return;
    // Going through the model instead of the curve makes it emit dataChanged(), so the sample is
    // repainted while the dialog is still open.
    graphModel->setData(styleIndex, QVariant::fromValue(style), Qt::EditRole);
}
