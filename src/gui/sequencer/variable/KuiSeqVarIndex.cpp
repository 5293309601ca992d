/*
 * Fills three hash tables in one pass over a variable list: names folded for case, exact names
 * with their types, and the lowered names of Numeric variables. The look-ups only read these
 * tables and give list positions, -1 for a missing name. Two counters shared by all instances
 * record the building work.
 */
#include "KuiSeqVarIndex.h"

std::atomic<quint64> KuiSeqVarIndex::s_builds{0};
std::atomic<quint64> KuiSeqVarIndex::s_names{0};

namespace {
// The types of one exact name are OR-ed together: a Numeric and a Textual "a" give 1 | 2 = 3.
int kuiSeqVarTypeBit(t_varType type)
{
    return type == KVarType::Numeric ? 1 : 2;
}
}

KuiSeqVarIndex::KuiSeqVarIndex(const QList<KuiSeqVar>& list) : m_size(list.size())
{
    m_caseless.reserve(list.size());
    m_exact.reserve(list.size());
    for (int i = 0; i < list.size(); ++i) {
        const KuiSeqVar& variable = list.at(i);
        const QString& name = variable.getName();
        // The first of a name wins, as a walk from the start of the list finds it.
        const QString key = caseKey(name);
        if (!m_caseless.contains(key))
            m_caseless.insert(key, i);
        // operator[] inserts a missing name with first at -1, which marks it as new; a later
        // duplicate keeps the first position and adds only its type.
        Exact& exact = m_exact[name];
        if (exact.first < 0)
            exact.first = i;
        exact.types |= kuiSeqVarTypeBit(variable.getType());
        if (variable.getType() == KVarType::Numeric) {
            // Textual variables take no place here: a Textual "X" at 0 and a Numeric "x" at 1 give
            // 1 for "x".
            const QString lowered = name.toLower();
            if (!m_numericLowered.contains(lowered))
                m_numericLowered.insert(lowered, i);
        }
    }
    s_builds.fetch_add(1, std::memory_order_relaxed);
    s_names.fetch_add(quint64(list.size()), std::memory_order_relaxed);
}

int KuiSeqVarIndex::find(const QString& name) const
{
    return m_caseless.value(caseKey(name), -1);
}

int KuiSeqVarIndex::findExact(const QString& name) const
{
    const auto at = m_exact.constFind(name);
    return at != m_exact.constEnd() ? at->first : -1;
}

bool KuiSeqVarIndex::hasExact(const QString& name, t_varType type) const
{
    const auto at = m_exact.constFind(name);
    return at != m_exact.constEnd() && (at->types & kuiSeqVarTypeBit(type)) != 0;
}

int KuiSeqVarIndex::findNumericLowered(const QString& lowered) const
{
    return m_numericLowered.value(lowered, -1);
}

QString KuiSeqVarIndex::caseKey(const QString& name)
{
    // Character by character, a surrogate pair as one character: the folding that a
    // comparison ignoring case applies to each side.
    QString key;
    key.reserve(name.size());
    const int size = name.size();
    for (int i = 0; i < size; ++i) {
        const QChar c = name.at(i);
        // A surrogate without its partner goes to the else branch and is folded as a unit of its
        // own.
        if (c.isHighSurrogate() && i + 1 < size && name.at(i + 1).isLowSurrogate()) {
            const uint folded = QChar::toCaseFolded(QChar::surrogateToUcs4(c, name.at(i + 1)));
            if (QChar::requiresSurrogates(folded)) {
                key += QChar(QChar::highSurrogate(folded));
                key += QChar(QChar::lowSurrogate(folded));
            } else {
                key += QChar(folded);
            }
            ++i;
        } else {
            key += QChar(QChar::toCaseFolded(c.unicode()));
        }
    }
    return key;
}
