#ifndef KUIDELAYEDCOMBO_H
#define KUIDELAYEDCOMBO_H

#include <QComboBox>
#include <QElapsedTimer>

// The combo box of a choice row. The view opens it with its list already shown; the release
// of the click that opened the editor must not close that list again, so a hide request
// within the first second after construction leaves a shown list open. A choice by the user
// always closes it.
class KuiDelayedCombo : public QComboBox
{
    Q_OBJECT
public:
    explicit KuiDelayedCombo(QWidget* parent);
    ~KuiDelayedCombo() override;

    void showPopup() override;
    void hidePopup() override;

public slots:
    void slotUserChose();

protected:
    // Milliseconds since construction (tests replace the clock).
    virtual double elapsedMs() const;

private:
    struct State
    {
        QElapsedTimer timer;
        bool popupShown = false;
    };
    State m_state;
};

#endif // KUIDELAYEDCOMBO_H
