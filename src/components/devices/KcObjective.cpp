/*
 * Keeps a current name that starts as the list's first, or empty without any, and changes only to
 * listed names.
 */
#include "KcObjective.h"

KcObjective::KcObjective(const QString& name, const QStringList& objectiveNames)
    : m_name(name), m_names(objectiveNames), m_current(objectiveNames.isEmpty() ? QString() : objectiveNames.first())
{
}

KcObjective::~KcObjective() = default;

int KcObjective::setObjective(const QString& name)
{
    if (!m_names.contains(name))
        return -1;
    m_current = name;
    return 0;
}
