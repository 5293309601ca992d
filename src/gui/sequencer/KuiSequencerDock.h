#ifndef KUISEQUENCERDOCK_H
#define KUISEQUENCERDOCK_H

#include "operation/KcComponentId.h"
#include "system/proxy/KNodeType.h"
#include "util/KError.h"

#include <QDockWidget>
#include <QHash>
#include <QList>

#include <functional>

class KcOperation;
class KuiSequencer;
class QSettings;
class QTabWidget;

// The Sequencer dock: one sequence editor per tab and, last, a tab that opens a new empty
// sequence. It saves the current sequence and imports sequence files into new tabs, hands the
// layout of the tab in use to every new tab, keeps the system entries of every editor's
// "Add Node..." menu in step with the connected systems, routes the registry's node requests to
// the current tab only, marks running tabs and relays the system-in-use state. Building it
// creates the system registry.
// A running sequence is never changed by a node request: when the current tab runs, the node
// goes to a new tab (opened as the add tab opens one), which goes again if no node was added.
class KuiSequencerDock : public QDockWidget
{
    Q_OBJECT
public:
    explicit KuiSequencerDock(QWidget* parent = nullptr);
    ~KuiSequencerDock() override;

    // Number of sequence tabs (the add tab not counted).
    int tabCount() const { return m_editors.size(); }
    KuiSequencer* editor(int index) const { return m_editors.value(index, nullptr); }
    KuiSequencer* currentEditor() const;
    QTabWidget* tabWidget() const { return m_tabs; }

    // Takes a new editor into a tab before the add tab and makes it current.
    void addSequencer(KuiSequencer* editor);
    // 0 saved; -1 no sequence tab is current; -2 the user cancelled the file dialog; -3 the
    // file could not be written (reported; the sequence stays unsaved).
    KError saveSequence();
    // 0 imported into a new tab; -1 the file cannot be read as a sequence (reported).
    KError importSequence(const QString& path);

    // Workspace: the current tab's layout, inside the group "Sequencer".
    void saveSettings(QSettings& settings) const;
    void loadSettings(QSettings& settings);

    void addSystemNodes(const KcComponentId& id);
    void removeSystemNodes(const KcComponentId& id);

    // Whether a sequence of any tab runs; asks every running one to stop (as its Abort does).
    bool isRunning() const;
    void abortAll();

    // Before the program closes: asks about every modified sequence, in tab order and its tab
    // made current, as closing that tab asks (save, discard, or keep it). False as soon as the
    // user keeps one (Cancel, or a save that did not happen); nothing else is asked then, and
    // every sequence stays as it is. againAfterSaves: the close is asked again once the saves
    // that the last one waited for have succeeded; a sequence whose changes were discarded then,
    // and that has not changed since, is not asked about a second time.
    bool confirmCloseAll(bool againAfterSaves = false);
    // Closing without questions: every modified sequence is written (safely) into folder
    // under a name of its own, "sequence-<date>-<time>-<n>.seq" with the first n whose file
    // nothing else holds (takeNewFileName), which the log gives; the tabs keep their own file
    // and state. Returns how many could not be written (each logged as discarded).
    int keepModifiedSequences(const QString& folder);

signals:
    // A running node starts (true) or stops (false) using a system.
    void sigSystemInUse(const KcComponentId& id, bool inUse);

public slots:
    void slotTabChanged(int index);
    void slotCloseTab(int index);
    void slotSystemInUse(const KcComponentId& id, bool inUse);
    void slotSequenceChanged();
    // A node request of a system (its menu entries, its proxies): into the current tab, or a
    // new one while the current tab runs.
    void slotAddSystemNode(t_NodeType type, const KcComponentId& id);
    void slotAddSystemSetupNode(const KcComponentId& id, const KcOperation& operation);

private:
    // Calls add on the tab a node request goes to (see slotAddSystemNode).
    void addToIdleTab(const std::function<void(KuiSequencer*)>& add);
    QString tabText(const KuiSequencer* editor) const;
    void giveSystemEntries(KuiSequencer* editor, const KcComponentId& id) const;

    QTabWidget* m_tabs = nullptr;
    QList<KuiSequencer*> m_editors;
    // The sequences whose changes the last confirmCloseAll was told to discard, as they were then.
    QHash<const KuiSequencer*, QByteArray> m_discardedAtClose;
    int m_currentIndex = 0;
    bool m_adding = false;
};

#endif // KUISEQUENCERDOCK_H
