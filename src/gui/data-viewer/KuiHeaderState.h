#ifndef KUIHEADERSTATE_H
#define KUIHEADERSTATE_H

#include <QByteArray>
#include <QHeaderView>
#include <QSettings>
#include <QString>

// A list's column layout in the workspace: key "State" of the sub-group "Header" of group.
inline void saveHeaderState(QSettings& settings, const QString& group, const QHeaderView* header)
{
    settings.beginGroup(group);
    settings.beginGroup(QStringLiteral("Header"));
    settings.setValue(QStringLiteral("State"), header->saveState());
    settings.endGroup();
    settings.endGroup();
}

// Restores the layout when the store holds one; otherwise the columns stay as they are.
inline void loadHeaderState(QSettings& settings, const QString& group, QHeaderView* header)
{
    settings.beginGroup(group);
    settings.beginGroup(QStringLiteral("Header"));
    if (settings.contains(QStringLiteral("State")))
        header->restoreState(settings.value(QStringLiteral("State")).toByteArray());
    settings.endGroup();
    settings.endGroup();
}

#endif // KUIHEADERSTATE_H
