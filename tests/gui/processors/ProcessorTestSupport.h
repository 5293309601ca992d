#ifndef PROCESSORTESTSUPPORT_H
#define PROCESSORTESTSUPPORT_H

#include "TestSupport.h"
#include "data/KcCube.h"
#include "gui/CorvaneApp/KuiDataMgr.h"
#include "gui/data-viewer/mdi/KuiMdiChildImageViewer.h"
#include "gui/processors/KuiProcessor.h"
#include "processor/KcProcessor.h"

#include <QThread>

#include <atomic>
#include <functional>

// (No Q_OBJECT: neither class adds signals or slots.)
// A worker that reports progress and a description, then waits until it is released or
// aborted (bounded), and ends with the given code and cube (-1000 and no cube when aborted).
class ScriptedWorker : public KcProcessor
{
public:
    ScriptedWorker(KError code, KcCubeCPtr cube) : m_code(code), m_cube(std::move(cube)) {}
    ~ScriptedWorker() override { stopAndWait(); }

    std::atomic<bool> release {false};

protected:
    void process() override
    {
        emit sigDescription(QStringLiteral("Scripted step"));
        emit sigProgress(0.25);
        for (int i = 0; i < testsupport::kGenerousWaitMs / 10 && !release && !isAbortRequested(); ++i)
            QThread::msleep(10);
        if (isAbortRequested())
            emit sigProcessDone(KErr::Aborted, KcCubeCPtr());
        else
            emit sigProcessDone(m_code, m_cube);
    }

private:
    KError m_code;
    KcCubeCPtr m_cube;
};

// A command that works on the cube of its data window, as every cube command does, with a
// scripted worker in place of a real one.
class ScriptedCommand : public KuiProcessor
{
public:
    ScriptedCommand(KuiDataMgr* dataMgr, KuiProgressExplorer* explorer, KError code, bool cancelDialog = false)
        : KuiProcessor(QStringLiteral("Scripted"), dataMgr, explorer)
        , m_code(code)
        , m_cancel(cancelDialog)
    {
    }

    void start(KuiSeqNode* node) override
    {
        setNode(node);
        KuiMdiChildImageViewer* window = dataMgr()->imageViewerById(getMdiId());
        if (!window || !window->getData()) {
            slotProcessDone(-1);
            return;
        }
        lockData(getMdiId());
        if (m_cancel) {
            slotProcessDone(KErr::Aborted);
            return;
        }
        worker = new ScriptedWorker(m_code, window->getData());
        attachWorker(worker);
        startWorker();
    }

    void setNodeForTest(KuiSeqNode* node) { setNode(node); }

    ScriptedWorker* worker = nullptr;

private:
    KError m_code;
    bool m_cancel;
};

#endif // PROCESSORTESTSUPPORT_H
