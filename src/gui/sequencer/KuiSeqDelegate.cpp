/*
 * Draws a sequence's cells, choosing the kind of drawing by the type of the display value. A node
 * state becomes a progress bar while running, otherwise a centred icon or nothing. Other values go
 * to the base class in a rectangle shifted right by loop depth, and the loop guides are then drawn
 * in the space freed on the left.
 */
#include "KuiSeqDelegate.h"

#include "KuiSeqModel.h"
#include "node/KuiSeqNode.h"

#include <QApplication>
#include <QPainter>
#include <QPixmap>
#include <QStyle>
#include <QStyleOptionProgressBar>

#include <cmath>

KuiSeqDelegate::KuiSeqDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

KuiSeqDelegate::~KuiSeqDelegate() = default;

QString KuiSeqDelegate::stateIcon(int state)
{
    switch (state) {
    case KExecState::Invalid:
        return QStringLiteral(":/stateInvalid_Ico");
    case KExecState::Error:
        return QStringLiteral(":/stateDynError_Ico");
    case KExecState::NodeError:
        return QStringLiteral(":/stateNodeError_Ico");
    case KExecState::Aborted:
        return QStringLiteral(":/stateOpAbort_Ico");
    default:
        return QString();
    }
}

void KuiSeqDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const
{
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.userType() == qMetaTypeId<t_NodeState>()) {
        const t_NodeState state = value.value<t_NodeState>();
        paintState(painter, option, state.state, state.progress);
        return;
    }
    paintDescription(painter, option, index);
}

QWidget* KuiSeqDelegate::createEditor(QWidget*, const QStyleOptionViewItem&, const QModelIndex&) const
{
    return nullptr;
}

void KuiSeqDelegate::paintState(QPainter* painter, const QStyleOptionViewItem& option, int state,
                                double progress) const
{
    const QRect& r = option.rect;
    if (state == KExecState::Running) {
        QStyleOptionProgressBar bar;
        bar.rect = r;
        bar.state = option.state;
        bar.minimum = 0;
        bar.maximum = 100;
        // NaN and infinity show as an empty bar, since neither can be rounded to a percentage.
        // Finite values are clamped, then rounded: 0.996 already gives 100.
        const double clamped = std::isfinite(progress) ? qBound(0.0, progress, 1.0) : 0.0;
        bar.progress = static_cast<int>(std::lround(clamped * 100.0));
        bar.textVisible = false;
        QStyle* style = option.widget ? option.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ProgressBar, &bar, painter, option.widget);
        return;
    }
    const QString path = stateIcon(state);
    if (path.isEmpty())
        return;
    const int height = r.bottom() - r.top() + 1;
    // An icon that cannot be loaded stays null when scaled, and the cell is left blank.
    const QPixmap pixmap = QPixmap(path).scaledToHeight(height, Qt::SmoothTransformation);
    if (pixmap.isNull())
        return;
    // QRect's right() is left + width - 1, hence the + 1. A cell from 10 to 49 is 40 wide, so a 16
    // pixel icon starts at 10 + 20 - 8 = 22.
    const int x = r.left() + (r.right() - r.left() + 1) / 2 - pixmap.width() / 2;
    const int y = r.top() + height / 2 - pixmap.height() / 2;
    painter->drawPixmap(x, y, pixmap);
}

void KuiSeqDelegate::paintDescription(QPainter* painter, const QStyleOptionViewItem& option,
                                      const QModelIndex& index) const
{
    const int depth = qMax(0, index.data(KuiSeqModel::DepthRole).toInt());
    const int loopRole = index.data(KuiSeqModel::LoopRole).toInt();
    const QRect& cell = option.rect;

    QStyleOptionViewItem narrowed(option);
    narrowed.rect.setLeft(cell.left() + depth * indentStep + 5);
    QStyledItemDelegate::paint(painter, narrowed, index);

    // The guides follow the base painting because the loop stroke reaches into the text rectangle,
    // where an item background would cover it. The pen is restored for the painter's next user.
    painter->save();
    painter->setPen(QPen(option.palette.color(QPalette::Text), 1, Qt::DotLine));
    // One guide per enclosing loop.
    for (int k = 0; k < depth; ++k) {
        const int x = cell.left() + 3 + indentStep * k;
        painter->drawLine(x, cell.top(), x, cell.bottom());
    }
    // A For starts its loop's guide downwards, an End For ends it upwards, at the x the
    // rows inside the loop draw their innermost guide.
    if (loopRole == 1 || loopRole == 2) {
        // For a loop row at depth 1, left is cell.left() + 25 and its vertical stroke lies at +
        // 23, the same x as guide k = 1 of a row at depth 2.
        const int left = narrowed.rect.left();
        const int height = cell.bottom() - cell.top() + 1;
        const int middle = cell.top() + height / 2;
        painter->drawLine(left - 2, middle, left + 1, middle);
        // In a cell from 0 to 19 the middle is 10: a For draws from 9 down to 19, an End For from
        // 10 up to 0, so both meet the guides of the neighbouring rows.
        if (loopRole == 1)
            painter->drawLine(left - 2, cell.bottom() - height / 2, left - 2, cell.bottom());
        else
            painter->drawLine(left - 2, middle, left - 2, cell.top());
    }
    painter->restore();
}
