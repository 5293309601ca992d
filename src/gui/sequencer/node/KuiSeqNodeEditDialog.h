#ifndef KUISEQNODEEDITDIALOG_H
#define KUISEQNODEEDITDIALOG_H

#include <QDialog>
#include <QList>
#include <QMap>
#include <QPair>
#include <QString>

#include <functional>

class KuiSeqEntry;
class KuiSeqEntryWidget;
class QDialogButtonBox;
class QLabel;
class QPushButton;

// The dialog in which the user sets a node's visible parameters: one row per parameter with
// its name, its editor and a live validity mark (a red "X" for an invalid text, a blue "?" for
// an undefined variable). OK is enabled while no editor holds an invalid text; an undefined
// variable does not block it. A row may carry a further check of the node's on the value
// its entry holds (a wavelength the node's filter cannot reach): a value it refuses is marked
// and blocks OK as an invalid text does, with the check's reason as the mark's tool tip.
class KuiSeqNodeEditDialog : public QDialog
{
    Q_OBJECT
public:
    // A row: the label text and the editor, which the dialog takes over.
    typedef QPair<QString, KuiSeqEntryWidget*> t_row;
    // A node's further check of an edited entry (a copy holding what the editor holds): the
    // reason it cannot be run, empty when it can.
    typedef std::function<QString(const KuiSeqEntry& edited)> t_valueCheck;

    // One parameter of a node as the edit sees it: its name and unit, whether it is shown,
    // its entry (not owned) and the node's further check of its value, if any.
    struct t_propertyRow
    {
        QString name;
        QString unit;
        bool visible = true;
        KuiSeqEntry* entry = nullptr;
        t_valueCheck check = t_valueCheck();
    };

    KuiSeqNodeEditDialog(const QList<t_row>& rows, QWidget* parent = nullptr);
    ~KuiSeqNodeEditDialog() override;

    // What became of an edit: the user cancelled, accepted, or there was nothing to edit.
    enum t_editOutcome { EditRejected = 0, EditAccepted = 1, NothingToEdit = 2 };

    // The edit of a node: builds a row for every visible property that has an entry with an
    // editor, runs the dialog with the title, and when it is accepted reads every editor back
    // into its entry; valid then tells whether every edited entry validates (after OK only an
    // undefined variable can fail). Without a row no dialog is shown and valid is left alone.
    // The node rebuilds its description and sets its state only after EditAccepted.
    static t_editOutcome editProperties(const QList<t_propertyRow>& properties, const QString& title,
                                        QWidget* parent, bool* valid);
    // The label of a property: the name, then " (unit):" or ":".
    static QString rowLabel(const QString& name, const QString& unit);

    // Shows a validity in a mark: nothing when valid (0), a red "X" for an invalid text (1),
    // a blue "?" for an undefined variable (any other value); the message as its tool tip.
    static void showValidityMark(QLabel* mark, int validity, const QString& message);

    // Applies the check to the row's edited value from now on (entry: the row's entry, which
    // reads the editor back into a copy; not owned) and refreshes its mark and OK.
    void setValueCheck(int row, const KuiSeqEntry* entry, const t_valueCheck& check);
    // The row's validity as marked: its editor's, or an invalid text when the value check
    // refuses a value the editor accepts; the message, when asked for, goes with it.
    int rowValidity(int row, QString* message) const;

    int rowCount() const { return m_rows.size(); }
    KuiSeqEntryWidget* editor(int row) const;
    QLabel* nameLabel(int row) const;
    QLabel* validityLabel(int row) const;
    QPushButton* okButton() const;

public slots:
    // Refreshes the validity mark of a row and the OK button.
    void slotEntryChanged(int row);

private:
    // Gives the keyboard to the editor's first field, its text selected.
    static void focusInput(QWidget* editor);

    QList<t_row> m_rows;
    QList<QLabel*> m_nameLabels;
    QList<QLabel*> m_validityLabels;
    QDialogButtonBox* m_buttons = nullptr;
    // By row: the entry that reads the editor back, and the check of its value.
    QMap<int, QPair<const KuiSeqEntry*, t_valueCheck>> m_valueChecks;
};

#endif // KUISEQNODEEDITDIALOG_H
