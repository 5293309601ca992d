#ifndef KUISYMBOLCOMBOBOX_H
#define KUISYMBOLCOMBOBOX_H

#include <QComboBox>
#include <QMap>

// A combo box of six point markers (none, ellipse, rectangle, cross, diagonal cross, star),
// each drawn as a picture. Values are Qwt symbol styles.
class KuiSymbolComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit KuiSymbolComboBox(QWidget* parent = nullptr);

    // A style without an entry selects "no symbol".
    void setSymbol(int style);
    // The style of the selected entry; 0 when none matches.
    int symbol() const;

    // The marker styles offered, in entry order.
    static const QList<int>& symbolStyles();

private:
    // Symbol style -> entry index, shared by every box.
    static QMap<int, int> styleIndex;
};

#endif // KUISYMBOLCOMBOBOX_H
