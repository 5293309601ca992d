#ifndef KUISCALEWIDGET_H
#define KUISCALEWIDGET_H

#include "data/KcScaleData.h"

#include <QList>
#include <QPointer>
#include <QWidget>

class QFont;
class QHBoxLayout;
class QIcon;
class QLabel;
class QLineEdit;
class QScrollArea;

// The display-scale editor of the View Utility toolbar: "(relative %) [min;max]" of the active
// image window's scale model. Every keystroke is checked against the model's bounds and
// decimals; with Shift held, applied values go to every image window's model.
class KuiScaleWidget : public QWidget
{
    Q_OBJECT
public:
    explicit KuiScaleWidget(QWidget* parent = nullptr, Qt::WindowFlags flags = Qt::WindowFlags());

    void setIcon(const QString& path);
    void setIcon(const QIcon& icon);
    // The model belongs to its window; a window closed while bound unbinds itself.
    void setScaleData(KcScaleData* data);
    KcScaleData* scaleData() const { return bound; }
    void setScaleEnabled(bool enabled);

    QLineEdit* relativeEdit() const { return relEdit; }
    QLineEdit* minimumEdit() const { return minEdit; }
    QLineEdit* maximumEdit() const { return maxEdit; }

    // Shortens the text one character before the cursor at a time until it is acceptable
    // (or empty); the cursor follows.
    static void validateText(QString& text, int& cursor, int decimals, double minimum, double maximum);

signals:
    void sigScaleEnableChanged(bool enabled);
    void sigScopeEnableChanged(bool enabled);
    void sigScaleAbsoluteChanged(bool absolute);
    void sigScaleScopeChanged();

public slots:
    void slotEnableScaleAbsolute(bool absolute);
    void slotSetScaleScope(ScaleScope_t scope);
    void slotScaleModeChanged();
    void slotAbsoluteScaleChanged();
    void slotRelativeScaleChanged();
    void slotValidateRelativeText(const QString& text);
    void slotValidateAbsoluteMaxText(const QString& text);
    void slotValidateAbsoluteMinText(const QString& text);
    void slotRelativeTextDone();
    void slotAbsoluteMinDone();
    void slotAbsoluteMaxDone();
    void slotAbsMinReturnPressed();
    void slotAbsMaxReturnPressed();

private:
    void applyFont(const QFont& font);
    static int editWidth(const QFont& font, const QString& text);
    void fitEditWidth(const QFont& font, const QString& text, QLineEdit* edit);
    void fitWidth();
    void validateEdit(QLineEdit* edit, const QString& typed, int decimals, double minimum, double maximum);
    QList<KcScaleData*> targets() const;
    QString absoluteText(double value) const;
    void applyBound(bool minimum);
    bool scopeOffered() const;

    QPointer<KcScaleData> bound;
    QScrollArea* panel = nullptr;
    QHBoxLayout* line = nullptr;
    QLabel* iconLabel = nullptr;
    QLabel* openLabel = nullptr;
    QLineEdit* relEdit = nullptr;
    QLabel* percentLabel = nullptr;
    QLabel* bracketLabel = nullptr;
    QLineEdit* minEdit = nullptr;
    QLabel* separatorLabel = nullptr;
    QLineEdit* maxEdit = nullptr;
    QLabel* closeLabel = nullptr;
};

// The scale models of every image window of the main window's area, in creation order.
QList<KcScaleData*> imageWindowScaleData();

#endif // KUISCALEWIDGET_H
