#include "KuiSequencer.h"

#include "KuiSeqFile.h"
#include "KuiSeqModel.h"
#include "KuiSeqSystemHold.h"
#include "KuiSeqView.h"
#include "KuiSeqWidget.h"
#include "gui/CorvaneApp/KuiCorvaneApp.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "node/KuiSeqNode.h"
#include "node/KuiSeqNodeFactory.h"
#include "variable/KuiSeqVarWidget.h"
#include "gui/sequencer/node/flow/KuiSeqNodeVarEdit.h"
#include "operation/KcOperation.h"
#include "util/KLog.h"
#include "util/KFailureCapture.h"
#include "util/KPoolTask.h"

#include <QAction>
#include <QApplication>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFileInfo>
#include <QFrame>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QMenu>
#include <QPointer>
#include <QProgressDialog>
#include <QSettings>
#include <QSpacerItem>
#include <QSplitter>
#include <QThread>
#include <QToolButton>
#include <QVBoxLayout>
#include <QThreadPool>

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <memory>
#include <new>

const QString KuiSequencer::defaultFileName = QStringLiteral("New Sequence");

namespace {
// How long destroying a running editor waits for the run to end after its abort.
constexpr qint64 kuiSequencerAbortWaitMs = 10000;

QToolButton* kuiSequencerButton(QWidget* parent, const QString& icon, const QString& tip)
{
    auto* button = new QToolButton(parent);
    button->setIcon(QIcon(icon));
    button->setIconSize(QSize(20, 20));
    if (!tip.isEmpty())
        button->setToolTip(tip);
    return button;
}
// Deletes a system entry of the menu together with its submenu, which the editor owns. The
// entry may be the submenu's own action, which goes with the submenu.
void kuiSequencerDeleteEntry(QAction* action)
{
    QMenu* submenu = action ? action->menu() : nullptr;
    if (!submenu) {
        delete action;
        return;
    }
    // A submenu's own action is its child and goes with it; another action showing the
    // submenu is deleted first.
    if (action->parent() != submenu)
        delete action;
    delete submenu;
}

// The modal dialog of a long read or save: shown once the delay has passed, with the share done;
// while it shows, each step lets the events through.
class KuiSeqProgress
{
public:
    KuiSeqProgress(QWidget* owner, const QString& title, const QString& label, int delayMs)
        : m_owner(owner), m_title(title), m_label(label), m_delayMs(delayMs)
    {
        m_timer.start();
    }
    bool isShown() const { return m_dialog != nullptr; }
    void step(double fraction)
    {
        if (!m_dialog) {
            if (m_timer.elapsed() < m_delayMs)
                return;
            QWidget* parent = m_owner && m_owner->isVisible() ? m_owner->window() : QApplication::activeWindow();
            m_dialog = std::make_unique<QProgressDialog>(m_label, QString(), 0, 1000, parent);
            m_dialog->setWindowTitle(m_title);
            m_dialog->setWindowModality(Qt::ApplicationModal);
            m_dialog->setMinimumDuration(0);
            m_dialog->setAutoClose(false);
            m_dialog->setAutoReset(false);
            m_dialog->show();
        }
        m_dialog->setValue(int(std::lround(1000.0 * std::min(1.0, std::max(0.0, fraction)))));
        QCoreApplication::processEvents();
    }
    void close() { m_dialog.reset(); }

private:
    QPointer<QWidget> m_owner;
    QString m_title;
    QString m_label;
    int m_delayMs;
    QElapsedTimer m_timer;
    std::unique_ptr<QProgressDialog> m_dialog;
};
} // namespace

KuiSequencer::KuiSequencer(Qt::WindowFlags flags)
    : QWidget(KuiCorvaneApp::instance(), flags), m_fileName(defaultFileName)
{
    m_sequencePanel = new KuiSeqWidget(this);
    m_variablePanel = new KuiSeqVarWidget(&m_variables, this);
    connect(m_variablePanel, &KuiSeqVarWidget::sigAddVariable, this, &KuiSequencer::slotAddVariable);
    connect(m_variablePanel, &KuiSeqVarWidget::sigRemoveVariable, this, &KuiSequencer::slotRemoveVariable);
    connect(m_variablePanel, &KuiSeqVarWidget::sigRenameVariable, this, &KuiSequencer::slotRenameVariable);
    connect(m_variablePanel, &KuiSeqVarWidget::sigChangeVariableValue, this, &KuiSequencer::slotChangeVariableValue);

    auto* layout = new QGridLayout(this);
    m_splitter = new QSplitter(Qt::Horizontal, this);
    layout->addWidget(m_splitter, 0, 0);
    m_splitter->addWidget(m_variablePanel);

    auto* right = new QWidget(m_splitter);
    auto* rightLayout = new QVBoxLayout(right);
    rightLayout->setContentsMargins(0, 0, 0, 0);
    rightLayout->addWidget(m_sequencePanel);
    auto* row = new QHBoxLayout();
    row->setSpacing(1);
    m_addButton = kuiSequencerButton(right, QStringLiteral(":/seqAdd_Ico"), QString());
    m_removeButton = kuiSequencerButton(right, QStringLiteral(":/seqRemove_Ico"), QStringLiteral("Remove item"));
    m_duplicateButton =
        kuiSequencerButton(right, QStringLiteral(":/seqDuplicate_Ico"), QStringLiteral("Duplicate item"));
    m_moveUpButton = kuiSequencerButton(right, QStringLiteral(":/seqMoveUp_Ico"), QStringLiteral("Move Up Item"));
    m_moveDownButton =
        kuiSequencerButton(right, QStringLiteral(":/seqMoveDown_Ico"), QStringLiteral("Move Down Item"));
    m_runNodeButton =
        kuiSequencerButton(right, QStringLiteral(":/runNode_Ico"), QStringLiteral("Execute Current Node"));
    m_runAllButton =
        kuiSequencerButton(right, QStringLiteral(":/runSeq_Ico"), QStringLiteral("Execute Whole Sequence"));
    m_abortButton = kuiSequencerButton(right, QStringLiteral(":/stopSeq_Ico"), QStringLiteral("Abort Execution"));
    row->addWidget(m_addButton);
    row->addWidget(m_removeButton);
    row->addWidget(m_duplicateButton);
    row->addWidget(m_moveUpButton);
    row->addWidget(m_moveDownButton);
    row->addItem(new QSpacerItem(20, 20, QSizePolicy::Expanding, QSizePolicy::Fixed));
    row->addWidget(m_runNodeButton);
    row->addWidget(m_runAllButton);
    row->addWidget(m_abortButton);
    rightLayout->addLayout(row);
    m_splitter->addWidget(right);

    // The handle shows a raised line so the user sees where to drag.
    if (QSplitterHandle* handle = m_splitter->handle(1)) {
        auto* handleLayout = new QHBoxLayout(handle);
        handleLayout->setSpacing(0);
        handleLayout->setContentsMargins(0, 0, 0, 0);
        auto* line = new QFrame(handle);
        line->setFrameShape(QFrame::VLine);
        line->setFrameShadow(QFrame::Raised);
        line->setLineWidth(3);
        handleLayout->addWidget(line);
    }

    auto* runAll = new QAction(QIcon(QStringLiteral(":/runSeq_Ico")), QStringLiteral("Execute Whole Sequence"), this);
    runAll->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+P")));
    runAll->setShortcutContext(Qt::ApplicationShortcut);
    runAll->setStatusTip(QStringLiteral("Execute Whole Sequence [") + runAll->shortcut().toString() + QStringLiteral("]"));
    m_runAllButton->setDefaultAction(runAll);
    connect(runAll, &QAction::triggered, this, &KuiSequencer::slotExecuteAllNode);
    auto* abort = new QAction(QIcon(QStringLiteral(":/stopSeq_Ico")), QStringLiteral("Abort Execution"), this);
    abort->setShortcut(QKeySequence(QStringLiteral("Ctrl+Shift+A")));
    abort->setShortcutContext(Qt::ApplicationShortcut);
    abort->setStatusTip(QStringLiteral("Abort Execution [") + abort->shortcut().toString() + QStringLiteral("]"));
    m_abortButton->setDefaultAction(abort);
    connect(abort, &QAction::triggered, this, &KuiSequencer::slotAbort);

    connect(m_removeButton, &QToolButton::clicked, this, &KuiSequencer::slotRemove);
    connect(m_duplicateButton, &QToolButton::clicked, this, &KuiSequencer::slotDuplicate);
    connect(m_moveUpButton, &QToolButton::clicked, this, &KuiSequencer::slotMoveUp);
    connect(m_moveDownButton, &QToolButton::clicked, this, &KuiSequencer::slotMoveDown);
    connect(m_runNodeButton, &QToolButton::clicked, this, &KuiSequencer::slotExecuteSingleNode);

    createMenus();
    m_addButton->setMenu(m_addMenu);
    m_addButton->setPopupMode(QToolButton::InstantPopup);

    connect(abortRelay(), &KuiSeqAbortRelay::sigAbort, this, &KuiSequencer::sigAbort);
    connect(m_sequencePanel, &KuiSeqWidget::sigExecutionComplete, this, &KuiSequencer::slotExecutionComplete);
    connect(m_sequencePanel, &KuiSeqWidget::sigActiveNodeChange, this, &KuiSequencer::slotActiveNodeChanged);
    connect(m_sequencePanel, &KuiSeqWidget::sigSequenceChanged, this, &KuiSequencer::slotSequenceChanged);
    connect(m_sequencePanel, &KuiSeqWidget::sigSystemInUse, this, &KuiSequencer::sigSystemInUse);
    updateButtons();
}

KuiSequencer::~KuiSequencer()
{
    requestAbort();
    // The run ends through the nodes' finished signals, which this loop lets through. A node
    // whose work never answers the abort must not hang the program: the wait is bounded.
    QElapsedTimer timer;
    timer.start();
    while (m_running && timer.elapsed() < kuiSequencerAbortWaitMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        if (m_running)
            QThread::msleep(50);
    }
    if (m_running)
        KLOG_FAILURE(QStringLiteral("Sequence still running when its editor closed: ") + m_fileName);
    // Its systems go back with it (a node's run that did not stop keeps its own copy).
    m_systemHold.reset();
    removeAllSystemNodes();
    // The panel's nodes reach this editor through their sequencer pointer: they go first.
    delete m_sequencePanel;
    m_sequencePanel = nullptr;
}

QList<QToolButton*> KuiSequencer::buttons() const
{
    return {m_addButton,     m_removeButton,  m_duplicateButton, m_moveUpButton,
            m_moveDownButton, m_runNodeButton, m_runAllButton,    m_abortButton};
}

QAction* KuiSequencer::addMenuEntry(QMenu* menu, const QString& text, const QString& tip, const QString& icon,
                                    t_NodeType type, void (KuiSequencer::*slot)())
{
    auto* action = icon.isEmpty() ? new QAction(text, menu) : new QAction(QIcon(icon), text, menu);
    action->setStatusTip(tip);
    action->setToolTip(tip);
    // A kind this program does not build yet is shown but cannot be chosen.
    action->setEnabled(KuiSeqNodeFactory::isAvailable(type));
    connect(action, &QAction::triggered, this, slot);
    menu->addAction(action);
    return action;
}

void KuiSequencer::createMenus()
{
    m_addMenu = new QMenu(QStringLiteral("Add Node..."), this);
    m_addMenu->setToolTip(QStringLiteral("Add Node..."));
    m_addMenu->setToolTipsVisible(true);
    m_separator = m_addMenu->addSeparator();
    QMenu* data = m_addMenu->addMenu(QIcon(QStringLiteral(":/opDataManip_Ico")), QStringLiteral("Data Manipulation"));
    addMenuEntry(data, QStringLiteral("Import Data"), QStringLiteral("Import data into Corvane environment"), QString(),
                 KNodeType::ImportData, &KuiSequencer::slotAddImportData);
    addMenuEntry(data, QStringLiteral("Export Cube"), QStringLiteral("Export cube on storage device"), QString(),
                 KNodeType::ExportCube, &KuiSequencer::slotAddExportCube);
    addMenuEntry(data, QStringLiteral("Export Image"), QStringLiteral("Export image on storage device"), QString(),
                 KNodeType::ExportImage, &KuiSequencer::slotAddExportImage);
    addMenuEntry(data, QStringLiteral("Export Graph"), QStringLiteral("Export graph on storage device"), QString(),
                 KNodeType::ExportGraph, &KuiSequencer::slotAddExportGraph);
    addMenuEntry(data, QStringLiteral("Create New Graph"), QStringLiteral("Create a new graph window"), QString(),
                 KNodeType::CreateNewGraph, &KuiSequencer::slotAddCreateNewGraph);
    addMenuEntry(data, QStringLiteral("Unload Data"), QStringLiteral("Unload Corvane data"), QString(),
                 KNodeType::UnloadData, &KuiSequencer::slotAddUnloadData);
    QMenu* processing = m_addMenu->addMenu(QIcon(QStringLiteral(":/opProcessing_Ico")), QStringLiteral("Processings"));
    addMenuEntry(processing, QStringLiteral("Remove Dark"), QStringLiteral("Remove a Dark from the cube"), QString(),
                 KNodeType::RemoveDark, &KuiSequencer::slotAddRemoveDark);
    addMenuEntry(processing, QStringLiteral("Binary Operators"),
                 QStringLiteral("Operators such as add, subtract, multiply or divide"), QString(),
                 KNodeType::Arithmetic, &KuiSequencer::slotAddArithmetic);
    addMenuEntry(processing, QStringLiteral("Wavelength Rectification"), QStringLiteral("Rectify the cube"),
                 QString(), KNodeType::Rectify, &KuiSequencer::slotAddRectification);
    addMenuEntry(processing, QStringLiteral("Registration"),
                 QStringLiteral("Register the cube from pre-characterized parameters"), QString(),
                 KNodeType::Register, &KuiSequencer::slotAddRegistration);
    addMenuEntry(m_addMenu, QStringLiteral("Directive"),
                 QStringLiteral("Give directive to the operator and wait for its input"),
                 QStringLiteral(":/opOperator_Ico"), KNodeType::OpInstr, &KuiSequencer::slotAddOpInstruction);
    addMenuEntry(m_addMenu, QStringLiteral("Delay"), QStringLiteral("Delay the execution"),
                 QStringLiteral(":/opWait_Ico"), KNodeType::Delay, &KuiSequencer::slotAddDelay);
    addMenuEntry(m_addMenu, QStringLiteral("For-Loop"),
                 QStringLiteral("Loop a block a operator until a condition is met"),
                 QStringLiteral(":/opForLoop_Ico"), KNodeType::For, &KuiSequencer::slotAddForLoop);
    addMenuEntry(m_addMenu, QStringLiteral("Variable Edition"), QStringLiteral("Runtime sequencer's variables edition"),
                 QStringLiteral(":/opVarEdit_Ico"), KNodeType::VarEdit, &KuiSequencer::slotAddVarEdit);
}

// ---- File and state ---------------------------------------------------------------------

void KuiSequencer::setFilePath(const QString& path)
{
    const QFileInfo info(path);
    m_fileName = info.completeBaseName();
    QString folder = info.absolutePath();
    if (!folder.isEmpty() && !folder.endsWith(QLatin1Char('/')))
        folder += QLatin1Char('/');
    m_directory = folder;
}

void KuiSequencer::setFileState(int state)
{
    if (state == m_fileState)
        return;
    m_fileState = state;
    emit sigFileStateChanged();
}

void KuiSequencer::markModified()
{
    if (m_fileState == 0)
        setFileState(1);
}

KError KuiSequencer::serialize(QByteArray& out) const
{
    return KuiSeqFile::serialize(m_variables, m_sequencePanel->nodes(), out);
}

KError KuiSequencer::unserialize(const QByteArray& data, QString* refusal)
{
    QList<KuiSeqVar> variables;
    QList<KuiSeqNode*> nodes;
    // Tens of thousands of nodes take a second or more: past the delay, a modal dialog shows
    // how far the read is, and events go through at each step so that the windows repaint and
    // cameras, runs and timers go on; the user can act on nothing else meanwhile. The editor
    // is untouched until the read ends.
    KuiSeqProgress progress(this, QStringLiteral("Open Sequence"), QStringLiteral("Reading the sequence..."),
                            m_progressDelayMs);
    const KError result = KuiSeqFile::unserialize(
        this, data, variables, nodes, [&progress](double fraction) { progress.step(fraction); }, refusal);
    progress.close();
    m_variables = variables;
    variableListChanged();
    m_sequencePanel->setNodes(nodes);
    for (KuiSeqNode* node : nodes)
        connectVariableEdition(node);
    // One index and one pass over the nodes for the whole file, after its last node.
    afterVariableChange();
    return result;
}

KError KuiSequencer::saveToFile(const QString& path)
{
    // A save of tens of thousands of nodes takes seconds: past the delay it shows the modal
    // dialog a read shows, and events go through while the text is made (a slice of nodes at a
    // time, here, where the nodes live) and while another thread writes it, so that the windows
    // repaint and the runs of other tabs go on. The dialog keeps the user from changing the
    // sequence meanwhile; before it shows, no event goes through.
    KuiSeqProgress progress(this, QStringLiteral("Save Sequence"), QStringLiteral("Saving the sequence..."),
                            m_progressDelayMs);
    const QPointer<KuiSequencer> self(this);
    QByteArray data;
    KuiSeqFile::serialize(m_variables, m_sequencePanel->nodes(), data,
                          [&progress](double fraction) { progress.step(0.9 * fraction); });
    if (!self)
        return -1;
    auto reason = std::make_shared<QString>();
    auto written = std::make_shared<KError>(-1);
    try {
        // A pool that cannot take the write (the system refused its thread) leaves it to this
        // thread: the window waits for it then, and the file is written all the same.
        const KPoolTask writing =
            KPoolTask::run(QThreadPool::globalInstance(), [path, bytes = std::move(data), reason, written] {
                *written = KuiSeqFile::writeFile(path, bytes, reason.get());
            });
        while (writing.takenByPool() && !writing.isFinished() && !progress.isShown()) {
            QThread::msleep(2);
            progress.step(0.9);
        }
        writing.waitWithEvents();
    } catch (const std::bad_alloc&) {
        *written = -1;
        *reason = QString::fromLocal8Bit(std::strerror(ENOMEM));
    }
    progress.close();
    if (!self)
        return -1;
    if (*written != 0) {
        KuiDialogs::warning(this, QStringLiteral("Save Sequence"),
                            QStringLiteral("The sequence could not be saved to %1: %2").arg(path, *reason),
                            QMessageBox::Ok);
        return -1;
    }
    setFilePath(path);
    setFileState(0);
    return 0;
}

KError KuiSequencer::openFile(const QString& path)
{
    QByteArray data;
    QString reason;
    KError result = 0;
    {
        // The reader's own failure (a line and column, an unknown node type) tells the user why.
        const KFailureCause failure;
        result = KuiSeqFile::readFile(path, data, &reason);
        QString refusal;
        if (result == 0)
            result = unserialize(data, &refusal);
        // The file itself may be small: the refusal names the part that passes its bound, and
        // that bound.
        if (result == KuiSeqFile::tooLargePart)
            reason = QStringLiteral("The sequence file %1 cannot be opened: %2.").arg(path, refusal);
        if (reason.isEmpty())
            reason = failure.first();
    }
    if (result != 0) {
        // A file refused for its size, or for a part larger than a sequence holds, may be a
        // sound sequence: the reason, which names the size and the bound, says so rather than
        // calling it invalid.
        KuiDialogs::warning(
            this, QStringLiteral("Importation failure"),
            result == KuiSeqFile::tooLargeFile || result == KuiSeqFile::tooLargePart
                ? reason
                : KuiDialogs::withCause(path + QStringLiteral(" is not a valid file and cannot be imported!"), reason),
            QMessageBox::Ok);
        return result;
    }
    setFilePath(path);
    setFileState(0);
    return 0;
}

bool KuiSequencer::isModified() const
{
    // A new sequence with nothing in it has nothing to lose.
    return m_fileState == 1 || (m_fileState == 2 && (!m_variables.isEmpty() || !m_sequencePanel->nodes().isEmpty()));
}

bool KuiSequencer::confirmClose()
{
    if (!isModified())
        return true;
    const QMessageBox::StandardButton answer = KuiDialogs::question(
        this, QStringLiteral("Close Sequence"),
        QStringLiteral("The sequence %1 has been modified.\nDo you want to save your changes?").arg(m_fileName),
        QMessageBox::Save | QMessageBox::Discard | QMessageBox::Cancel, QMessageBox::Save);
    if (answer == QMessageBox::Discard)
        return true;
    if (answer != QMessageBox::Save)
        return false;
    QString path = m_directory.isEmpty() ? QString() : filePath();
    if (path.isEmpty()) {
        path = KuiDialogs::getSaveFileName(this, QStringLiteral("Save Sequence"), m_fileName + QStringLiteral(".seq"),
                                           QStringLiteral("Sequence (*.seq)"));
        if (path.isEmpty())
            return false;
    }
    return saveToFile(path) == 0;
}

void KuiSequencer::saveState(QSettings& settings) const
{
    settings.setValue(QStringLiteral("Splitter"), m_splitter->saveState());
    m_variablePanel->saveState(settings);
    m_sequencePanel->saveState(settings);
}

void KuiSequencer::restoreState(QSettings& settings)
{
    const QByteArray splitter = settings.value(QStringLiteral("Splitter")).toByteArray();
    if (!splitter.isEmpty())
        m_splitter->restoreState(splitter);
    m_variablePanel->restoreState(settings);
    m_sequencePanel->restoreState(settings);
}

// ---- Running ----------------------------------------------------------------------------

void KuiSequencer::updateButtons()
{
    const bool idle = !m_running;
    m_addButton->setEnabled(idle);
    m_removeButton->setEnabled(idle);
    m_duplicateButton->setEnabled(idle);
    m_moveUpButton->setEnabled(idle);
    m_moveDownButton->setEnabled(idle);
    m_runAllButton->defaultAction()->setEnabled(idle && !m_systemInUse);
    m_runNodeButton->setEnabled(idle && !m_systemInUse && m_currentNodeRunnable);
    m_abortButton->defaultAction()->setEnabled(m_running);
    m_sequencePanel->setEditable(idle);
    // The variables can be read but not changed while a sequence runs.
    m_variablePanel->setEditable(idle);
}

void KuiSequencer::setSystemInUse(bool inUse)
{
    if (m_running)
        return;
    m_systemInUse = inUse;
    updateButtons();
}

void KuiSequencer::setRunning(bool running)
{
    m_running = running;
    updateButtons();
}

QString KuiSequencer::runHolderName() const
{
    return QStringLiteral("Sequence '%1'").arg(m_fileName);
}

QSharedPointer<KcSystemLease> KuiSequencer::runLease(const KcProxy* proxy)
{
    return m_systemHold ? m_systemHold->leaseFor(proxy) : QSharedPointer<KcSystemLease>();
}

bool KuiSequencer::holdSystemsFor(const QList<KuiSeqNode*>& nodes, const QString& boxTitle)
{
    if (!m_systemHold)
        m_systemHold = std::make_unique<KuiSeqSystemHold>();
    // Disconnect and quitting stop the sequence through its systems; the editor may be gone.
    const QPointer<KuiSequencer> self(this);
    QString refusal;
    const auto abortRun = [self] {
        if (self)
            self->slotAbort();
    };
    if (m_systemHold->take(nodes, runHolderName(), abortRun, &refusal))
        return true;
    KuiDialogs::warning(this, boxTitle, refusal);
    return false;
}

void KuiSequencer::slotExecuteAllNode()
{
    if (m_running)
        return;
    // Before any node runs: a sequence never starts on a system another run holds.
    if (!holdSystemsFor(m_sequencePanel->nodes(), QStringLiteral("Sequence Error")))
        return;
    setAbortRequested(false);
    setRunning(true);
    m_sequencePanel->executeAllNodes();
}

void KuiSequencer::slotExecuteSingleNode()
{
    if (m_running)
        return;
    KuiSeqNode* node = m_sequencePanel->currentNode();
    if (!holdSystemsFor(node ? QList<KuiSeqNode*>{node} : QList<KuiSeqNode*>(), QStringLiteral("Node Error")))
        return;
    setAbortRequested(false);
    setRunning(true);
    m_sequencePanel->executeSingleNode();
}

void KuiSequencer::slotAbort()
{
    requestAbort();
}

void KuiSequencer::slotExecutionComplete()
{
    // Whatever ended the run (its last node, an error, an abort, a refused start).
    if (m_systemHold)
        m_systemHold->release();
    setRunning(false);
}

void KuiSequencer::slotActiveNodeChanged(const KuiSeqNode* node)
{
    static const QList<t_NodeType> notAlone = {0, KNodeType::Delay, KNodeType::OpInstr, KNodeType::VarEdit,
                                               KNodeType::For, KNodeType::ForEnd};
    m_currentNodeRunnable = node && !notAlone.contains(node->getType());
    updateButtons();
}

// ---- Nodes ------------------------------------------------------------------------------

void KuiSequencer::connectVariableEdition(KuiSeqNode* node)
{
    if (auto* edition = qobject_cast<KuiSeqNodeVarEdit*>(node))
        connect(edition, &KuiSeqNodeVarEdit::sigChangeVariableValue, this, &KuiSequencer::slotChangeVariableValue,
                Qt::UniqueConnection);
}

bool KuiSequencer::refuseWhileRunning()
{
    if (!m_running)
        return false;
    KuiDialogs::warning(this, QStringLiteral("Add Node"),
                        QStringLiteral("The sequence '%1' is running: no node can be added to it before it ends.")
                            .arg(m_fileName),
                        QMessageBox::Ok);
    return true;
}

KuiSeqNode* KuiSequencer::editAndInsert(KuiSeqNode* node)
{
    if (!node)
        return nullptr;
    // A running sequence does not change under its run; the dialog's own event loop cannot
    // start one, but the check is made again once it is closed.
    if (refuseWhileRunning() || !node->edit(this) || refuseWhileRunning()) {
        delete node;
        return nullptr;
    }
    m_sequencePanel->addNode(node);
    connectVariableEdition(node);
    return node;
}

KuiSeqNode* KuiSequencer::addNodeOfType(t_NodeType type)
{
    return editAndInsert(KuiSeqNode::createNode(this, type));
}

void KuiSequencer::slotAddImportData() { addNodeOfType(KNodeType::ImportData); }
void KuiSequencer::slotAddExportCube() { addNodeOfType(KNodeType::ExportCube); }
void KuiSequencer::slotAddExportImage() { addNodeOfType(KNodeType::ExportImage); }
void KuiSequencer::slotAddExportGraph() { addNodeOfType(KNodeType::ExportGraph); }
void KuiSequencer::slotAddCreateNewGraph() { addNodeOfType(KNodeType::CreateNewGraph); }
void KuiSequencer::slotAddUnloadData() { addNodeOfType(KNodeType::UnloadData); }
void KuiSequencer::slotAddRemoveDark() { addNodeOfType(KNodeType::RemoveDark); }
void KuiSequencer::slotAddArithmetic() { addNodeOfType(KNodeType::Arithmetic); }
void KuiSequencer::slotAddRectification() { addNodeOfType(KNodeType::Rectify); }
void KuiSequencer::slotAddRegistration() { addNodeOfType(KNodeType::Register); }
void KuiSequencer::slotAddOpInstruction() { addNodeOfType(KNodeType::OpInstr); }
void KuiSequencer::slotAddDelay() { addNodeOfType(KNodeType::Delay); }
void KuiSequencer::slotAddVarEdit() { addNodeOfType(KNodeType::VarEdit); }

void KuiSequencer::slotAddForLoop()
{
    KuiSeqNode* opener = addNodeOfType(KNodeType::For);
    if (!opener)
        return;
    KuiSeqNode* closer = addNodeOfType(KNodeType::ForEnd);
    if (!closer) {
        // Without its End For the loop cannot stand: take the For out again.
        m_sequencePanel->view()->selectRow(m_sequencePanel->model()->rowOf(opener));
        m_sequencePanel->removeCurrentNode();
        return;
    }
    opener->setLinkedNode(closer);
    closer->setLinkedNode(opener);
}

void KuiSequencer::slotAddSystemNode(t_NodeType type, const KcComponentId& id)
{
    // A request of a kind this program does not know adds nothing.
    if (!KuiSeqNodeFactory::isAvailable(type))
        return;
    editAndInsert(KuiSeqNode::createSystemNode(this, type, id.componentName()));
}

void KuiSequencer::slotAddSystemSetupNode(const KcComponentId& id, const KcOperation& operation)
{
    editAndInsert(KuiSeqNode::createSystemSetupNode(this, id.componentName(), operation));
}

void KuiSequencer::slotRemove()
{
    if (m_running)
        return;
    m_sequencePanel->removeCurrentNode();
}

void KuiSequencer::slotDuplicate()
{
    KuiSeqNode* node = m_sequencePanel->currentNode();
    if (!node || m_running)
        return;
    bool isCloser = false;
    KuiSeqNode* linked = node->getLinkedNode(&isCloser);
    KuiSeqNode* copy = node->clone();
    if (!copy)
        return;
    if (linked) {
        KuiSeqNode* linkedCopy = linked->clone();
        if (!linkedCopy) {
            delete copy;
            return;
        }
        KuiSeqNode* opener = isCloser ? linkedCopy : copy;
        KuiSeqNode* closer = isCloser ? copy : linkedCopy;
        opener->setLinkedNode(closer);
        closer->setLinkedNode(opener);
        m_sequencePanel->addNode(opener);
        m_sequencePanel->addNode(closer);
        return;
    }
    m_sequencePanel->addNode(copy);
    connectVariableEdition(copy);
}

void KuiSequencer::slotMoveUp()
{
    if (!m_running)
        m_sequencePanel->moveUp();
}

void KuiSequencer::slotMoveDown()
{
    if (!m_running)
        m_sequencePanel->moveDown();
}

void KuiSequencer::slotSequenceChanged()
{
    m_sequencePanel->resetStates();
    markModified();
}

// ---- Variables --------------------------------------------------------------------------

void KuiSequencer::variableListChanged()
{
    m_variableIndex = KuiSeqVarIndex(m_variables);
    m_variablesTextLength = totalTextLength(m_variables);
}

void KuiSequencer::afterVariableChange()
{
    m_variablePanel->refresh();
    m_sequencePanel->updateValidity();
    m_sequencePanel->resetStates();
}

void KuiSequencer::slotAddVariable(KuiSeqVar variable)
{
    m_variables.append(variable);
    variableListChanged();
    afterVariableChange();
    markModified();
}

void KuiSequencer::slotRemoveVariable(const QString& name)
{
    for (int i = 0; i < m_variables.size(); ++i) {
        if (m_variables.at(i).getName() == name) {
            m_variables.removeAt(i);
            break;
        }
    }
    variableListChanged();
    afterVariableChange();
    markModified();
}

void KuiSequencer::slotRenameVariable(const QString& oldName, const QString& newName)
{
    for (KuiSeqVar& variable : m_variables) {
        if (variable.getName() == oldName) {
            variable.setName(newName);
            break;
        }
    }
    variableListChanged();
    m_sequencePanel->renameVariable(oldName, newName);
    afterVariableChange();
    markModified();
}

void KuiSequencer::slotChangeVariableValue(const KuiSeqVar& variable)
{
    // A Variable Edition node reports every evaluation, a failed one too (with an empty or
    // unknown name): such a report changes nothing.
    const int index = m_variableIndex.find(variable.getName());
    if (index < 0 || index >= m_variables.size())
        return;
    KuiSeqVar& target = m_variables[index];
    m_variablesTextLength += qint64(variable.getText().size()) - target.getText().size();
    target.setNumber(variable.getNumber());
    target.setText(variable.getText());
    // A new value keeps every name and type, on which the validity of every node rests, and
    // so the index: no node is checked again, only the descriptions that show the value are
    // built again. Checking every node at every change of a run held the window for seconds,
    // and checking those that name the variable made one variable edited by N nodes cost N^2.
    m_variablePanel->refreshValue(index);
    m_sequencePanel->showNewValue(m_variables.at(index).getName());
    m_sequencePanel->resetStates();
    markModified();
}

// ---- System node entries ----------------------------------------------------------------

void KuiSequencer::addSystemNodeActions(QList<QAction*> actions)
{
    for (int i = actions.size() - 1; i >= 0; --i) {
        QAction* action = actions.at(i);
        if (!action || !action->menu() || action->menu()->isEmpty()) {
            kuiSequencerDeleteEntry(action);
            actions.removeAt(i);
        }
    }
    bool headerSeen = false;
    for (int i = 0; i < actions.size(); ++i) {
        QAction* action = actions.at(i);
        const KcComponentId id = action->data().value<KcComponentId>();
        if (id.componentName().isEmpty() && id.systemName().isEmpty())
            KLOG_FAILURE(QStringLiteral("Invalid KcComponentId"));
        QFont font = action->font();
        // The editor owns the entry and its submenu from now on.
        QMenu* submenu = action->menu();
        if (action->parent() != submenu)
            action->setParent(m_addMenu);
        submenu->setParent(m_addMenu, submenu->windowFlags());
        if (id.systemName() == id.componentName()) {
            font.setWeight(75);
            action->setFont(font);
            const QList<QAction*> entries = m_addMenu->actions();
            m_addMenu->insertAction(entries.isEmpty() ? nullptr : entries.first(), action);
            headerSeen = true;
        } else {
            font.setItalic(true);
            action->setFont(font);
            action->setText(QStringLiteral("    ") + action->text());
            const QList<QAction*> entries = m_addMenu->actions();
            m_addMenu->insertAction(i < entries.size() ? entries.at(i) : nullptr, action);
        }
    }
    if (!actions.isEmpty() && !headerSeen) {
        const KcComponentId id = actions.first()->data().value<KcComponentId>();
        auto* header = new QAction(id.systemName(), m_addMenu);
        header->setData(QVariant::fromValue(id));
        QFont font = header->font();
        font.setWeight(75);
        header->setFont(font);
        m_addMenu->insertAction(m_addMenu->actions().first(), header);
    }
}

void KuiSequencer::removeSystemNodes(const KcComponentId& id)
{
    const QList<QAction*> entries = m_addMenu->actions();
    for (QAction* action : entries) {
        if (action->data().userType() == qMetaTypeId<KcComponentId>()
            && action->data().value<KcComponentId>().isSameSystem(id))
            kuiSequencerDeleteEntry(action);
    }
}

void KuiSequencer::removeAllSystemNodes()
{
    const QList<QAction*> entries = m_addMenu->actions();
    for (QAction* action : entries) {
        if (action->data().userType() == qMetaTypeId<KcComponentId>())
            kuiSequencerDeleteEntry(action);
    }
}
