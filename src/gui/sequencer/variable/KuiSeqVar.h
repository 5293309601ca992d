#ifndef KUISEQVAR_H
#define KUISEQVAR_H

#include <QDomNode>
#include <QList>
#include <QMetaType>
#include <QString>
#include <QStringList>

// Type of a sequencer variable: 0 Numeric, 1 Textual.
typedef int t_varType;

namespace KVarType {
constexpr t_varType Numeric = 0;
constexpr t_varType Textual = 1;
}

// A named sequence variable, Numeric (a double) or Textual (a string), held by value. Both
// value fields travel with the record; only the one of its type is its value.
class KuiSeqVar
{
public:
    // Longest text a Textual variable holds, in characters (1 Mi). A sequence can double a
    // text at every pass of a loop; past this bound the step that would make it fails, so no
    // sequence or file can fill the memory with one variable or freeze the window showing it.
    static constexpr int maxTextLength = 1 << 20;
    // Most characters the texts of one sequence's variables hold together (32 Mi, 64 MiB):
    // hundreds of variables, each within its own bound, would still fill the memory.
    static constexpr qint64 maxTotalTextLength = qint64(1) << 25;

    // An empty Textual record, a target for unserialize.
    KuiSeqVar() = default;
    KuiSeqVar(const QString& name, const QString& text);
    KuiSeqVar(const QString& name, double number);

    const QString& getName() const { return m_name; }
    t_varType getType() const { return m_type; }
    const QString& getText() const { return m_text; }
    double getNumber() const { return m_number; }
    void setName(const QString& name) { m_name = name; }
    void setText(const QString& text) { m_text = text; }
    void setNumber(double number) { m_number = number; }

    // Appends "Name", "Type" and "Value" to the given "Variable" element. Always 0.
    int serialize(QDomNode element) const;
    // Reads a variable from its "Variable" element: 0, or -1 (logged) when a child is
    // missing or a Textual value is longer than maxTextLength, out then untouched. A type
    // other than "Textual" reads as Numeric, and a value that is no number as 0.
    static int unserialize(const QDomNode element, KuiSeqVar& out);

    bool operator==(const KuiSeqVar& other) const;

private:
    QString m_name;
    t_varType m_type = KVarType::Textual;
    QString m_text;
    double m_number = 0.0;
};

// A text as a window shows it: at most length characters and, when cut, "..." and the text's
// length after them. Laying out a megabyte of text holds a window for a minute.
QString cutText(const QString& text, int length);
// The most of a text a message box shows.
constexpr int boxTextLength = 1000;

// The characters the texts of the variables hold together.
qint64 totalTextLength(const QList<KuiSeqVar>& list);

// Index of the first variable whose name equals name ignoring case, -1 when none.
int findVariable(const QList<KuiSeqVar>& list, const QString& name);
// Names of the variables of one type, in list order.
QStringList getVariableNames(const QList<KuiSeqVar>& list, t_varType type);

Q_DECLARE_METATYPE(KuiSeqVar)

#endif // KUISEQVAR_H
