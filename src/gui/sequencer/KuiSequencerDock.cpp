#include "KuiSequencerDock.h"

#include "KuiSeqFile.h"
#include "KuiSeqWidget.h"
#include "KuiSequencer.h"
#include "data/KDataFormats.h"
#include "gui/CorvaneApp/KuiDialogs.h"
#include "gui/CorvaneApp/KuiFileFormats.h"
#include "gui/system/KuiSystemMgr.h"
#include "operation/KcOperation.h"
#include "util/KAppOptions.h"
#include "util/KLog.h"
#include "util/KSafeWrite.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QMenu>
#include <QPointer>
#include <QSettings>
#include <QTabWidget>

namespace {
const QString kuiSequencerDockTitle = QStringLiteral(" Sequencer");
}

KuiSequencerDock::KuiSequencerDock(QWidget* parent) : QDockWidget(kuiSequencerDockTitle, parent)
{
    setObjectName(kuiSequencerDockTitle);
    KuiSystemMgr::instance();
    m_tabs = new QTabWidget(this);
    m_tabs->setTabsClosable(true);
    setWidget(m_tabs);
    // The add tab: an empty page whose selection opens a new sequence.
    auto* addPage = new QWidget(m_tabs);
    m_tabs->addTab(addPage, QIcon(QStringLiteral(":/seqAdd_Ico")), QString());
    m_tabs->setTabToolTip(0, QStringLiteral("Add a new sequence"));
    connect(m_tabs, &QTabWidget::currentChanged, this, &KuiSequencerDock::slotTabChanged);
    connect(m_tabs, &QTabWidget::tabCloseRequested, this, &KuiSequencerDock::slotCloseTab);
    // A system taken or given back by any run (a calibration, a set-up step, another tab's).
    connect(KuiSystemMgr::instance(), &KuiSystemMgr::sigSystemInUseChanged, this,
            [this](const KcComponentId& id) { slotSystemInUse(id, false); });
    // Node requests of the systems (their menu entries, their proxies) go to the tab this dock
    // chooses, never straight to an editor that may be running.
    connect(KuiSystemMgr::instance(), &KuiSystemMgr::sigAddSeqSystemNode, this, &KuiSequencerDock::slotAddSystemNode);
    connect(KuiSystemMgr::instance(), &KuiSystemMgr::sigAddSeqSystemSetupNode, this,
            &KuiSequencerDock::slotAddSystemSetupNode);
    addSequencer(new KuiSequencer());
}

KuiSequencerDock::~KuiSequencerDock()
{
    disconnect(m_tabs, nullptr, this, nullptr);
    // Each editor aborts a run of its own and waits for its end.
    const QList<KuiSequencer*> editors = m_editors;
    m_editors.clear();
    qDeleteAll(editors);
}

KuiSequencer* KuiSequencerDock::currentEditor() const
{
    return m_editors.value(m_tabs->currentIndex(), nullptr);
}

void KuiSequencerDock::giveSystemEntries(KuiSequencer* editor, const KcComponentId& id) const
{
    QList<QAction*> actions;
    for (QMenu* menu : KuiSystemMgr::instance()->systemMenus(id))
        if (menu)
            actions << menu->menuAction();
    editor->addSystemNodeActions(actions);
}

void KuiSequencerDock::addSequencer(KuiSequencer* editor)
{
    if (!editor)
        return;
    if (KuiSequencer* model = m_editors.value(m_currentIndex, nullptr)) {
        // The new tab starts with the layout of the tab in use.
        QSettings store(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("TmpSeqState"), QString());
        model->saveState(store);
        editor->restoreState(store);
        store.clear();
    }
    for (const KcComponentId& id : KuiSystemMgr::instance()->systemIds())
        giveSystemEntries(editor, id);
    // A tab opened while another run holds a system does not offer Run until it is free.
    editor->setSystemInUse(KuiSystemMgr::instance()->isAnySystemInUse());
    m_editors.append(editor);
    connect(editor, &KuiSequencer::sigSystemInUse, this, &KuiSequencerDock::slotSystemInUse);
    connect(editor, &KuiSequencer::sigFileStateChanged, this, &KuiSequencerDock::slotSequenceChanged);
    const int index = m_editors.size() - 1;
    m_adding = true;
    m_tabs->insertTab(index, editor, tabText(editor));
    m_adding = false;
    m_tabs->setTabToolTip(index, editor->filePath());
    if (m_tabs->currentIndex() == index)
        slotTabChanged(index);
    else
        m_tabs->setCurrentIndex(index);
}

QString KuiSequencerDock::tabText(const KuiSequencer* editor) const
{
    return editor->fileName() + (editor->fileState() != 0 ? QStringLiteral("*") : QString());
}

void KuiSequencerDock::slotTabChanged(int index)
{
    // Inserting a tab before the add tab moves the current index: the insertion handles it.
    if (m_adding || index < 0)
        return;
    if (index >= m_editors.size()) {
        addSequencer(new KuiSequencer());
        return;
    }
    slotSequenceChanged();
    m_currentIndex = index;
}

void KuiSequencerDock::addToIdleTab(const std::function<void(KuiSequencer*)>& add)
{
    const QPointer<KuiSequencer> current = currentEditor();
    if (current && !current->isRunning()) {
        add(current);
        return;
    }
    // The running sequence stays as it started; the user still gets the node asked for, in a
    // tab of its own.
    auto* fresh = new KuiSequencer();
    addSequencer(fresh);
    const QPointer<KuiSequencer> added(fresh);
    add(fresh);
    if (!added || !added->sequencePanel()->nodes().isEmpty())
        return;
    // Nothing was added (the dialog cancelled): the empty tab goes and the running one is
    // shown again.
    slotCloseTab(m_editors.indexOf(added));
    if (current && m_editors.contains(current))
        m_tabs->setCurrentIndex(m_editors.indexOf(current));
}

void KuiSequencerDock::slotAddSystemNode(t_NodeType type, const KcComponentId& id)
{
    addToIdleTab([type, id](KuiSequencer* editor) { editor->slotAddSystemNode(type, id); });
}

void KuiSequencerDock::slotAddSystemSetupNode(const KcComponentId& id, const KcOperation& operation)
{
    addToIdleTab([id, operation](KuiSequencer* editor) { editor->slotAddSystemSetupNode(id, operation); });
}

void KuiSequencerDock::slotCloseTab(int index)
{
    if (index < 0 || index >= m_editors.size())
        return;
    KuiSequencer* editor = m_editors.at(index);
    if (editor->isRunning())
        return;
    // A modified sequence is not thrown away without asking.
    if (!editor->confirmClose())
        return;
    if (m_tabs->currentIndex() >= m_editors.size() - 1 && m_editors.size() > 1)
        m_tabs->setCurrentIndex(m_tabs->currentIndex() - 1);
    m_editors.removeAt(index);
    m_adding = true;
    m_tabs->removeTab(index);
    m_adding = false;
    delete editor;
    if (m_currentIndex >= m_editors.size())
        m_currentIndex = qMax(0, m_editors.size() - 1);
    slotTabChanged(m_tabs->currentIndex());
}

void KuiSequencerDock::slotSystemInUse(const KcComponentId& id, bool inUse)
{
    // A run's late end must not offer Run while another run still holds a system.
    const bool used = inUse || KuiSystemMgr::instance()->isAnySystemInUse();
    for (int i = 0; i < m_editors.size(); ++i) {
        KuiSequencer* editor = m_editors.at(i);
        editor->setSystemInUse(used);
        m_tabs->setTabIcon(i, editor->isRunning() ? QIcon(QStringLiteral(":/runNode_Ico")) : QIcon());
    }
    emit sigSystemInUse(id, inUse);
}

void KuiSequencerDock::slotSequenceChanged()
{
    for (int i = 0; i < m_editors.size(); ++i) {
        m_tabs->setTabText(i, tabText(m_editors.at(i)));
        m_tabs->setTabToolTip(i, m_editors.at(i)->filePath());
    }
    const KuiSequencer* editor = currentEditor();
    if (!editor)
        return;
    const QString name = editor->directory().isEmpty() ? editor->fileName() : editor->filePath();
    setWindowTitle(kuiSequencerDockTitle + QStringLiteral(" (") + name
                   + (editor->fileState() != 0 ? QStringLiteral("*") : QString()) + QStringLiteral(")"));
}

KError KuiSequencerDock::saveSequence()
{
    KuiSequencer* editor = currentEditor();
    if (!editor)
        return -1;
    // A new sequence is proposed in the folder the user last worked in.
    const QString proposed = editor->directory().isEmpty()
                                 ? searchPathOption() + editor->fileName() + QStringLiteral(".seq")
                                 : editor->filePath();
    const QString path = KuiDialogs::getSaveFileName(this, QStringLiteral("Save Sequence"), proposed,
                                                     fileTypeFilters().value(KDataFormat::Sequence));
    if (path.isEmpty())
        return -2;
    setSearchPathOption(QFileInfo(path).absolutePath());
    if (editor->saveToFile(path) != 0)
        return -3;
    slotSequenceChanged();
    return 0;
}

KError KuiSequencerDock::importSequence(const QString& path)
{
    auto* editor = new KuiSequencer();
    if (editor->openFile(path) != 0) {
        delete editor;
        return -1;
    }
    addSequencer(editor);
    return 0;
}

void KuiSequencerDock::saveSettings(QSettings& settings) const
{
    const KuiSequencer* editor = m_editors.value(m_currentIndex, nullptr);
    if (!editor)
        return;
    settings.beginGroup(QStringLiteral("Sequencer"));
    editor->saveState(settings);
    settings.endGroup();
}

void KuiSequencerDock::loadSettings(QSettings& settings)
{
    KuiSequencer* editor = m_editors.value(m_currentIndex, nullptr);
    if (!editor)
        return;
    settings.beginGroup(QStringLiteral("Sequencer"));
    editor->restoreState(settings);
    settings.endGroup();
}

void KuiSequencerDock::addSystemNodes(const KcComponentId& id)
{
    for (KuiSequencer* editor : qAsConst(m_editors))
        giveSystemEntries(editor, id);
}

void KuiSequencerDock::removeSystemNodes(const KcComponentId& id)
{
    for (KuiSequencer* editor : qAsConst(m_editors))
        editor->removeSystemNodes(id);
}

bool KuiSequencerDock::isRunning() const
{
    for (const KuiSequencer* editor : m_editors) {
        if (editor->isRunning())
            return true;
    }
    return false;
}

bool KuiSequencerDock::confirmCloseAll(bool againAfterSaves)
{
    QHash<const KuiSequencer*, QByteArray> discarded;
    discarded.swap(m_discardedAtClose);
    if (!againAfterSaves)
        discarded.clear();
    const QList<QPointer<KuiSequencer>> editors(m_editors.begin(), m_editors.end());
    for (const QPointer<KuiSequencer>& editor : editors) {
        if (!editor || !m_editors.contains(editor) || !editor->isModified())
            continue;
        QByteArray now;
        const auto asDiscarded = discarded.constFind(editor.data());
        if (asDiscarded != discarded.constEnd() && editor->serialize(now) == 0 && now == asDiscarded.value()) {
            m_discardedAtClose.insert(editor.data(), now);
            continue;
        }
        // The user sees which sequence the question is about.
        m_tabs->setCurrentIndex(m_editors.indexOf(editor));
        const bool mayClose = editor->confirmClose();
        slotSequenceChanged();
        if (!mayClose)
            return false;
        // Still modified once it may close: its changes were discarded.
        QByteArray bytes;
        if (editor && editor->isModified() && editor->serialize(bytes) == 0)
            m_discardedAtClose.insert(editor.data(), bytes);
    }
    return true;
}

int KuiSequencerDock::keepModifiedSequences(const QString& folder)
{
    int discarded = 0;
    const QString stem = QDir(folder).filePath(
        QStringLiteral("sequence-") + QDateTime::currentDateTime().toString(QStringLiteral("yyyyMMdd-hhmmss")));
    const auto name = [&stem](int n) { return stem + QStringLiteral("-%1.seq").arg(n); };
    constexpr int maxNames = 1000;
    for (const KuiSequencer* editor : qAsConst(m_editors)) {
        if (!editor->isModified())
            continue;
        QString path;
        QString reason;
        QByteArray bytes;
        if (folder.isEmpty() || !QDir().mkpath(folder)) {
            reason = QStringLiteral("no data folder");
        } else if (editor->serialize(bytes) == 0) {
            // Another program closing into the same folder in the same second takes its names
            // there too: a name is taken by creating its file.
            path = takeNewFileName(name, maxNames, &reason);
            if (!path.isEmpty() && KuiSeqFile::writeFile(path, bytes, &reason) != 0) {
                giveBackNewFileName(path);
                path.clear();
            }
        }
        if (!path.isEmpty()) {
            KLog::instance()->log(
                1, QStringLiteral("Closing without questions: the unsaved sequence '%1' was saved to %2.")
                       .arg(editor->fileName(), path));
        } else {
            KLOG_FAILURE(QStringLiteral("Closing without questions: the unsaved sequence '%1' was discarded%2.")
                             .arg(editor->fileName(), reason.isEmpty() ? QString() : " (" + reason + ")"));
            ++discarded;
        }
    }
    return discarded;
}

void KuiSequencerDock::abortAll()
{
    for (KuiSequencer* editor : qAsConst(m_editors)) {
        if (editor->isRunning())
            editor->slotAbort();
    }
}
