#ifndef KUISEQENTRYWIDGET_H
#define KUISEQENTRYWIDGET_H

#include "KuiSeqEntry.h"

#include <QWidget>

#include <functional>

class QComboBox;
class QGridLayout;

// The editor of one node parameter. It works on its own copy of the entry: every change is
// written into the copy at once and validated live; the node takes the copy back after its
// dialog was accepted, so a cancelled dialog changes nothing.
class KuiSeqEntryWidget : public QWidget
{
    Q_OBJECT
public:
    explicit KuiSeqEntryWidget(QWidget* parent = nullptr);
    ~KuiSeqEntryWidget() override;

    // Validity of the edited copy, with its message when asked for.
    virtual KuiSeqEntry::t_entryValidity validate(QString* message) const = 0;
    // The validity last reported through sigEntryValidityChanged.
    KuiSeqEntry::t_entryValidity lastValidity() const { return m_lastValidity; }

signals:
    void sigEntryValidityChanged(KuiSeqEntry::t_entryValidity validity, QString message);
    void sigEntryChanged();

protected:
    // The single combo box of the simple editors, in a grid without margins or spacing at
    // row 0, column 0.
    QComboBox* createCombo(bool editable, bool minAndMaxSize);
    // The editable combo of a text input: the "$" items of the variables of the type, the
    // entry's input as its text.
    QComboBox* createTextCombo(const KuiSeqEntry& entry, t_varType type, bool minAndMaxSize);
    // Sends every item picked and every text typed in the combo to apply (the kind's slot).
    void connectCombo(const std::function<void(const QString&)>& apply);
    QComboBox* combo() const { return m_combo; }
    QGridLayout* gridLayout() const { return m_grid; }

    // "$" followed by the name of each variable of the type, in list order.
    static QStringList variableItems(const KuiSeqEntry& entry, t_varType type);

    // Validates the copy; emits sigEntryValidityChanged when the result differs from the last
    // one reported, or always when asked to.
    void reportValidity(bool always);
    // Stores the current validity as reported, without a signal.
    void storeValidity();
    // After a change of the copy: sigEntryChanged, then the validity when it changed.
    void entryEdited();

private:
    QComboBox* m_combo = nullptr;
    QGridLayout* m_grid = nullptr;
    KuiSeqEntry::t_entryValidity m_lastValidity = KuiSeqEntry::Valid;
};

#endif // KUISEQENTRYWIDGET_H
