#ifndef KUIPENSTYLECOMBOBOX_H
#define KUIPENSTYLECOMBOBOX_H

#include <QComboBox>
#include <QMap>

// A combo box of the six line dash patterns (no line, solid, dash, dot, dash-dot,
// dash-dot-dot), each drawn as a picture.
class KuiPenStyleComboBox : public QComboBox
{
    Q_OBJECT
public:
    explicit KuiPenStyleComboBox(QWidget* parent = nullptr);

    // A style without an entry selects the solid line.
    void setPenStyle(int style);
    // The style of the selected entry; 0 when none matches.
    int penStyle() const;

private:
    // Pen style -> entry index, shared by every box.
    static QMap<int, int> styleIndex;
};

#endif // KUIPENSTYLECOMBOBOX_H
