#ifndef KUISEQVARINDEX_H
#define KUISEQVARINDEX_H

#include "KuiSeqVar.h"

#include <QHash>
#include <QList>
#include <QString>

#include <atomic>

// The names of one variable list, looked up without a walk over the list. It is built once
// per change of the list (a variable added, removed or renamed, a file read) and shared by
// every validation and expression until the next one: a sequence of thousands of variables
// checks its expressions after every change, and walking the whole list at each look-up made
// a run's cost grow with the square of the number of variables. A new value changes no name
// or type, so it keeps the index. Positions are those of the list it was built from.
class KuiSeqVarIndex
{
public:
    KuiSeqVarIndex() = default;
    explicit KuiSeqVarIndex(const QList<KuiSeqVar>& list);

    // Position of the first variable whose name equals name ignoring case (as findVariable),
    // -1 when none.
    int find(const QString& name) const;
    // Position of the first variable whose name is exactly name, case included; -1 when none.
    int findExact(const QString& name) const;
    // True when a variable of that type has exactly that name, case included.
    bool hasExact(const QString& name, t_varType type) const;
    // Position of the first Numeric variable whose name, lowered, is lowered; -1 when none.
    // An expression's names are lowered before they are looked up.
    int findNumericLowered(const QString& lowered) const;
    int size() const { return m_size; }

    // A name with each character in the form that a comparison ignoring case gives it: two
    // names equal ignoring case have equal keys, and only those.
    static QString caseKey(const QString& name);

    // Counts for tests that check how the work grows: indexes built, and the names they
    // went over, since the start of the program.
    static quint64 buildCount() { return s_builds.load(std::memory_order_relaxed); }
    static quint64 namesIndexed() { return s_names.load(std::memory_order_relaxed); }

private:
    QHash<QString, int> m_caseless;
    struct Exact {
        int first = -1;
        // A bit per type present: 1 Numeric, 2 Textual.
        int types = 0;
    };
    QHash<QString, Exact> m_exact;
    QHash<QString, int> m_numericLowered;
    int m_size = 0;

    static std::atomic<quint64> s_builds;
    static std::atomic<quint64> s_names;
};

#endif // KUISEQVARINDEX_H
