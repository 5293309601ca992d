#ifndef KCOBJECTIVE_H
#define KCOBJECTIVE_H

#include <QString>
#include <QStringList>

// The objectives a microscope offers and the one in use; talks to no instrument.
class KcObjective
{
public:
    KcObjective(const QString& name, const QStringList& objectiveNames);
    ~KcObjective();

    QString name() const { return m_name; }
    // 0 when the name is one of the objectives (exact comparison), else -1 and no change.
    int setObjective(const QString& name);
    QString getCurrentObjective() const { return m_current; }
    QStringList objectiveNames() const { return m_names; }

private:
    QString m_name;
    QStringList m_names;
    QString m_current;
};

#endif // KCOBJECTIVE_H
