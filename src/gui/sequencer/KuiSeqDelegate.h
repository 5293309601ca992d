#ifndef KUISEQDELEGATE_H
#define KUISEQDELEGATE_H

#include <QStyledItemDelegate>

// Paints the two columns of a sequence: the state (an icon, nothing, or a progress bar while
// the node runs) and the description, indented by loop depth with dotted guides that bracket
// every loop. No cell is ever edited in place.
class KuiSeqDelegate : public QStyledItemDelegate
{
    Q_OBJECT
public:
    // Indentation of one loop level, in pixels.
    static constexpr int indentStep = 20;

    explicit KuiSeqDelegate(QObject* parent = nullptr);
    ~KuiSeqDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                          const QModelIndex& index) const override;

    // The picture of a state; empty for the states that show none (ready, running, done).
    static QString stateIcon(int state);

private:
    void paintState(QPainter* painter, const QStyleOptionViewItem& option, int state, double progress) const;
    void paintDescription(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const;
};

#endif // KUISEQDELEGATE_H
