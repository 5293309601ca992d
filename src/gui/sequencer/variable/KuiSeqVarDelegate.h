#ifndef KUISEQVARDELEGATE_H
#define KUISEQVARDELEGATE_H

#include <QItemDelegate>

// Draws a variable's type as a bold italic mark ("#" Numeric, "A" Textual) and edits its value
// in place: a spin box for a number, a line edit for a text of at most maxEditedTextLength
// characters. Names are not edited here.
class KuiSeqVarDelegate : public QItemDelegate
{
    Q_OBJECT
public:
    // The most a line edit holds.
    static constexpr int maxEditedTextLength = 32767;

    explicit KuiSeqVarDelegate(QObject* parent = nullptr);
    ~KuiSeqVarDelegate() override;

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option, const QModelIndex& index) const override;
    void setEditorData(QWidget* editor, const QModelIndex& index) const override;

    void setEditable(bool editable) { m_editable = editable; }
    bool isEditable() const { return m_editable; }

private:
    bool m_editable = true;
};

#endif // KUISEQVARDELEGATE_H
