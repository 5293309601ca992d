#ifndef KUISEQUENCER_H
#define KUISEQUENCER_H

#include "IKuiSequencer.h"
#include "system/proxy/KNodeType.h"
#include "operation/KcComponentId.h"
#include "util/KError.h"

#include <QList>
#include <QWidget>

#include <memory>

class KcOperation;
class KuiSeqNode;
class KuiSeqSystemHold;
class KuiSeqWidget;
class KuiSeqVarWidget;
class QAction;
class QMenu;
class QSettings;
class QSplitter;
class QToolButton;

// The editor of one sequence: its variables (held here, by value), the panel of its nodes, a
// row of commands (add, remove, duplicate, move, run the current node or all, abort), the
// "Add Node..." menu with the generic node kinds and the entries of connected systems, and the
// sequence's file name, folder and state (0 saved, 1 modified, 2 new). It is the sequencer
// every node and entry of the sequence reaches for variables and the abort request.
class KuiSequencer : public QWidget, public IKuiSequencer
{
    Q_OBJECT
public:
    static const QString defaultFileName;

    explicit KuiSequencer(Qt::WindowFlags flags = Qt::WindowFlags());
    ~KuiSequencer() override;

    // ---- File and state -----------------------------------------------------------------
    void setFilePath(const QString& path);
    QString fileName() const { return m_fileName; }
    QString directory() const { return m_directory; }
    QString filePath() const { return m_directory + m_fileName + QStringLiteral(".seq"); }
    int fileState() const { return m_fileState; }
    void setFileState(int state);

    KError serialize(QByteArray& out) const;
    // Replaces variables and nodes by those of the document; on failure the editor ends
    // with neither. The codes are the sequence file's. A read that lasts beyond the progress
    // delay shows a modal "Open Sequence" progress dialog and lets the windows repaint and
    // the other work of the program go on while it reads. *refusal, when given, gets why a
    // file beyond what a sequence holds was refused (KuiSeqFile::tooLargePart).
    KError unserialize(const QByteArray& data, QString* refusal = nullptr);
    static constexpr int defaultProgressDelayMs = 400;
    // The delay before the progress dialog shows (tests shorten it).
    void setProgressDelayMs(int ms) { m_progressDelayMs = ms; }
    // Writes the sequence to path through the safe writer. On success the editor takes the
    // path and the saved state; on failure the user is told why and the sequence keeps its
    // path and state (still unsaved). 0 or -1.
    KError saveToFile(const QString& path);
    // Reads a sequence file into this editor, which takes its path and the saved state.
    // 0, -1 unreadable, or the sequence file's codes; the failure is shown to the user.
    KError openFile(const QString& path);
    // Whether closing it loses work: changed since it was read or saved, or new and not empty.
    bool isModified() const;
    // Asks before a modified sequence goes: save (to its own file, or one the user chooses
    // when it never had one), discard, or keep it open. True when it may close.
    bool confirmClose();

    void saveState(QSettings& settings) const;
    void restoreState(QSettings& settings);

    // ---- Sequencer context --------------------------------------------------------------
    const QList<KuiSeqVar>& variables() const override { return m_variables; }
    const KuiSeqVarIndex& variableIndex() const override { return m_variableIndex; }
    qint64 variablesTextLength() const override { return m_variablesTextLength; }
    KuiSeqVarWidget* variablePanel() const { return m_variablePanel; }

    // ---- Running ------------------------------------------------------------------------
    bool isRunning() const { return m_running; }
    void setSystemInUse(bool inUse);
    // A run holds every system its nodes drive from its start to its end, under this name.
    QString runHolderName() const;
    QSharedPointer<KcSystemLease> runLease(const KcProxy* proxy) override;

    // ---- Nodes --------------------------------------------------------------------------
    // Creates a node of the kind, lets the user edit it and inserts the accepted node after
    // the current row; returns it, or null when none was created or the edit was refused.
    KuiSeqNode* addNodeOfType(t_NodeType type);
    void addSystemNodeActions(QList<QAction*> actions);
    void removeSystemNodes(const KcComponentId& id);
    void removeAllSystemNodes();

    KuiSeqWidget* sequencePanel() const { return m_sequencePanel; }
    QMenu* addNodeMenu() const { return m_addMenu; }
    // The command buttons, in the order add, remove, duplicate, move up, move down, run
    // current node, run whole sequence, abort.
    QList<QToolButton*> buttons() const;

signals:
    void sigSystemInUse(const KcComponentId& id, bool inUse);
    void sigFileStateChanged();
    void sigAbort();

public slots:
    void slotAddImportData();
    void slotAddExportCube();
    void slotAddExportImage();
    void slotAddExportGraph();
    void slotAddCreateNewGraph();
    void slotAddUnloadData();
    void slotAddRemoveDark();
    void slotAddArithmetic();
    void slotAddRectification();
    void slotAddRegistration();
    void slotAddOpInstruction();
    void slotAddDelay();
    void slotAddForLoop();
    void slotAddVarEdit();
    void slotAddSystemNode(t_NodeType type, const KcComponentId& id);
    void slotAddSystemSetupNode(const KcComponentId& id, const KcOperation& operation);
    void slotRemove();
    void slotDuplicate();
    void slotMoveUp();
    void slotMoveDown();
    void slotExecuteAllNode();
    void slotExecuteSingleNode();
    void slotAbort();
    void slotExecutionComplete();
    void slotActiveNodeChanged(const KuiSeqNode* node);
    void slotSequenceChanged();
    void slotAddVariable(KuiSeqVar variable);
    void slotRemoveVariable(const QString& name);
    void slotRenameVariable(const QString& oldName, const QString& newName);
    void slotChangeVariableValue(const KuiSeqVar& variable);

private:
    void createMenus();
    QAction* addMenuEntry(QMenu* menu, const QString& text, const QString& tip, const QString& icon, t_NodeType type,
                          void (KuiSequencer::*slot)());
    void updateButtons();
    void markModified();
    // Steps 2-3 of adding: edit, then insert or delete. Refused (and told) while it runs.
    KuiSeqNode* editAndInsert(KuiSeqNode* node);
    // True, after telling the user, when the sequence runs and so takes no new node.
    bool refuseWhileRunning();
    void connectVariableEdition(KuiSeqNode* node);
    // Builds the index of the variable list again, at once after each change of the list (not
    // of a value), before anything looks a name up.
    void variableListChanged();
    // The four steps after a change of the variables.
    void afterVariableChange();
    void setRunning(bool running);
    // Takes the systems of the nodes a run is about to drive; false (told to the user) when
    // another run holds one of them, and the run does not start.
    bool holdSystemsFor(const QList<KuiSeqNode*>& nodes, const QString& boxTitle);

    QList<KuiSeqVar> m_variables;
    // Built once per change of the list (never per value), shared by every look-up.
    KuiSeqVarIndex m_variableIndex;
    // Kept up to date at each new value, so that a text's bound is checked without a walk.
    qint64 m_variablesTextLength = 0;
    KuiSeqWidget* m_sequencePanel = nullptr;
    // Left of the splitter; its requests come back through the four variable slots.
    KuiSeqVarWidget* m_variablePanel = nullptr;
    QString m_directory;
    QString m_fileName;
    int m_fileState = 2;
    int m_progressDelayMs = defaultProgressDelayMs;
    bool m_running = false;
    bool m_currentNodeRunnable = false;
    bool m_systemInUse = false;
    QToolButton* m_addButton = nullptr;
    QToolButton* m_removeButton = nullptr;
    QToolButton* m_duplicateButton = nullptr;
    QToolButton* m_moveUpButton = nullptr;
    QToolButton* m_moveDownButton = nullptr;
    QToolButton* m_runNodeButton = nullptr;
    QToolButton* m_runAllButton = nullptr;
    QToolButton* m_abortButton = nullptr;
    QSplitter* m_splitter = nullptr;
    QMenu* m_addMenu = nullptr;
    QAction* m_separator = nullptr;
    std::unique_ptr<KuiSeqSystemHold> m_systemHold;
};

#endif // KUISEQUENCER_H
