#ifndef KUISEQNODESTART_H
#define KUISEQNODESTART_H

#include "gui/sequencer/KuiSeqSystemHold.h"

#include <memory>
#include <new>

class KuiSeqNode;

// The start of the work a node hands to another thread (a delay, a set-up step, an
// acquisition). Such a start makes objects (a worker, an acquisition), connects them, lends
// them the sequence's lease and sends them a queued signal: each step allocates, and fails
// while the memory is exhausted. The run then ends in error; what the node keeps must not
// make the node's next run wait for good, refuse it as still running, or hold the system
// after the run. So the node takes what it made only once it is whole, and marks itself
// running only once the start was sent.
namespace KuiSeqNodeStart {

// The points where the tests make a start find no memory.
enum class Step {
    WorkerMade, // a node's worker is constructed (KcSeqNodeWorker)
    WorkerSlot, // a node's worker receives a queued call in its thread
    StartSent,  // the node sends the start to its worker or acquisition
};

// Throws std::bad_alloc, as a failed allocation would, while a RefusedMemory refuses step.
void failIfRefused(Step step);

// Sends a node's start (emitStart: the emission of its queued start signal).
template <class Emit>
void send(Emit&& emitStart)
{
    failIfRefused(Step::StartSent);
    emitStart();
}

// Makes acq, made, set and connected to the node, the node's (in owner, where it replaces
// the previous one) under the lease the node's sequence holds, and sends its start. A start
// that cannot be sent drops the acquisition again, and with it the lease: an acquisition
// that never began would otherwise keep the sequence's system claimed after the run ended,
// until the node ran again or went. The failure then goes on to the run.
template <class Owned, class Acq, class Emit>
Acq* startAcquisition(const KuiSeqNode& node, std::unique_ptr<Owned>& owner, std::unique_ptr<Acq> acq,
                      Emit&& emitStart)
{
    Acq* started = acq.get();
    KuiSeqSystemHold::lendTo(node, *started);
    owner = std::move(acq);
    try {
        send(emitStart);
    } catch (const std::bad_alloc&) {
        owner.reset();
        throw;
    }
    return started;
}

// While one lives, the first `times` passes through step find no memory. For the tests; one
// at a time.
class RefusedMemory
{
public:
    explicit RefusedMemory(Step step, int times = 1);
    ~RefusedMemory();
    RefusedMemory(const RefusedMemory&) = delete;
    RefusedMemory& operator=(const RefusedMemory&) = delete;
    // Passes refused so far.
    int refused() const;
};

} // namespace KuiSeqNodeStart

#endif // KUISEQNODESTART_H
