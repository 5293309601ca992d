#ifndef KUISEQENTRY_H
#define KUISEQENTRY_H

#include "gui/sequencer/variable/KuiSeqVar.h"

#include <QDomNode>
#include <QString>
#include <QStringList>
#include <QVariant>

class IKuiSequencer;
class KcOpEntry;
class KuiSeqEntryWidget;
class QWidget;

// A parameter of a sequencer node: what the user typed or chose, its place in the sequence
// file, its validity against the sequence's variables and its value with references
// resolved. A text beginning with "$" refers to the variable named by the rest of it.
// A plain copyable value; entries live in the GUI thread.
class KuiSeqEntry
{
public:
    typedef int t_entryType;
    typedef int t_entryValidity;

    enum : t_entryType {
        BoolEntry = 1,
        ChoiceEntry = 2,
        DataRefEntry = 3,
        NumEntry = 4,
        IntEntry = 5,
        StringEntry = 6,
        VideoEntry = 7,
        ComponentIdEntry = 8
    };
    enum : t_entryValidity { Valid = 0, InvalidText = 1, UndefinedVariable = 2 };

    static const QString messageOk;
    static const QString messageInvalidText;
    static const QString messageUndefinedNumeric;
    static const QString messageUndefinedTextual;

    virtual ~KuiSeqEntry();

    // A new heap copy of the same kind, owned by the caller.
    virtual KuiSeqEntry* clone() const = 0;
    // A new operation value for a device proxy carrying the current value, owned by the
    // caller; null for kinds without one.
    virtual KcOpEntry* createOpEntry() const = 0;
    // Reads the kind's children from its "Entry" element: 0, or -1 (logged) when a field is
    // missing or unreadable.
    virtual int unserialize(const QDomNode& entry) = 0;
    // Appends a new "Entry" element to parent and writes the entry into it.
    virtual void serialize(QDomNode& parent) const = 0;
    // The text as entered, references not resolved.
    virtual QString getInputText() const = 0;
    // Replaces the entered text; kinds without one ignore it.
    virtual void setInputText(const QString& text);
    // The value, references resolved against the sequence's variables now.
    virtual QVariant getValue() const = 0;
    // Validity against the current variables; the message, when asked for, goes with it.
    virtual t_entryValidity validate(QString* message) const = 0;
    // Follows the renaming of a variable; may raise the node state to 1 (ready).
    virtual void renameVariable(const QString& oldName, const QString& newName, int* nodeState) = 0;
    // Folds the entry's reference check into a node state (0 invalid, 1 ready).
    virtual void checkVariables(int* nodeState) const = 0;
    // Appends the name of every variable the entry refers to, as written: a sequence keeps
    // them to find the nodes that show a variable's value without asking each node.
    virtual void collectReferences(QStringList& names) const;
    // A new editor working on a copy of the entry, owned by the caller (or by parent); null
    // for kinds without an editor.
    virtual KuiSeqEntryWidget* createWidget(QWidget* parent) const = 0;
    // Takes the edited value back from an editor that this entry's createWidget made; an
    // editor of another kind changes nothing.
    virtual void readWidget(const KuiSeqEntryWidget* widget) = 0;

    IKuiSequencer* getSequencer() const { return m_sequencer; }
    t_entryType getEntryType() const { return m_entryType; }

    // The entry kind named by the "EntryType" child, default-constructed for the sequencer;
    // null for an unknown or missing type. The caller then calls unserialize.
    static KuiSeqEntry* createEntry(IKuiSequencer* sequencer, const QDomNode& entry);
    // The "EntryType" text of a kind; "Unknown Type" outside the table.
    static QString typeText(t_entryType type);
    // A text is a reference when its first character is "$"; the rest, unchanged, is the name.
    static bool isReference(const QString& input);

protected:
    KuiSeqEntry(IKuiSequencer* sequencer, t_entryType type);
    KuiSeqEntry(const KuiSeqEntry&) = default;
    KuiSeqEntry& operator=(const KuiSeqEntry&) = default;

    // Appends the "Entry" element with its "EntryType" child to parent and hands it back.
    void createEntryElement(QDomNode& parent, QDomNode& entry) const;

    // The rules every kind with a text input shares for references, over variables of one type.
    t_entryValidity validateReference(const QString& input, t_varType type, QString* message) const;
    static void renameReference(QString& input, const QString& oldName, const QString& newName, int* nodeState);
    void checkReference(const QString& input, t_varType type, int* nodeState) const;
    // Looks the referenced variable up; false (logged) when it is missing or of another type.
    bool resolveReference(const QString& input, t_varType type, KuiSeqVar& out) const;

    // Compound kinds keep each embedded entry as a complete "Entry" element inside a wrapper
    // element named tag, a child of the kind's own "Entry" element.
    static void serializeWrapped(const QString& tag, const KuiSeqEntry& part, QDomNode& entry);
    // Reads part from the first "Entry" child of the first wrapper named tag; a missing
    // wrapper gives the part an empty node, which fails with the part's own log line.
    static int unserializeWrapped(const QString& tag, KuiSeqEntry& part, const QDomNode& entry);

    // The prefix of the log line of a field that cannot be read.
    static const QString fieldFailure;

private:
    IKuiSequencer* m_sequencer = nullptr;
    t_entryType m_entryType = 0;
};

#endif // KUISEQENTRY_H
