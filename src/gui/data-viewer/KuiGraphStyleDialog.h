#ifndef KUIGRAPHSTYLEDIALOG_H
#define KUIGRAPHSTYLEDIALOG_H

#include "data/KuiGraphData.h"

#include <QDialog>

class KuiColorButton;
class KuiPenStyleComboBox;
class KuiSymbolComboBox;
class QComboBox;
class QSpinBox;

// A small fixed-size dialog editing the drawing style of one curve: line width, colour and
// dash pattern, symbol size, colour and marker. Every change is reported at once.
class KuiGraphStyleDialog : public QDialog
{
    Q_OBJECT
public:
    explicit KuiGraphStyleDialog(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    // Shows a style; each widget that changes reports the style, so connect afterwards.
    void setStyle(const t_GraphDataStyle& style);
    // The style the widgets show. Symbol sizes are 5, 7 or 9 pixels square.
    t_GraphDataStyle style() const;

    QSpinBox* widthBox() const { return penWidth; }
    KuiColorButton* lineColorButton() const { return lineColor; }
    KuiPenStyleComboBox* penStyleBox() const { return penStyle; }
    QComboBox* symbolSizeBox() const { return symbolSize; }
    KuiColorButton* symbolColorButton() const { return symbolColor; }
    KuiSymbolComboBox* symbolBox() const { return symbol; }

public slots:
    void slotStyleChanged();

signals:
    void sigStyleChanged(t_GraphDataStyle style);

private:
    QSpinBox* penWidth;
    KuiColorButton* lineColor;
    KuiPenStyleComboBox* penStyle;
    QComboBox* symbolSize;
    KuiColorButton* symbolColor;
    KuiSymbolComboBox* symbol;
};

#endif // KUIGRAPHSTYLEDIALOG_H
