/*
 * Makes one chosen step of a node's start throw std::bad_alloc a set number of times, through
 * process-wide atomics that RefusedMemory sets and failIfRefused reads.
 */
#include "KuiSeqNodeStart.h"

#include <atomic>

namespace {

// Refusals left for the step being refused; the step is read from the workers' threads too.
std::atomic<int> nodeStartRefusedStep{-1};
std::atomic<int> nodeStartRefusalsLeft{0};
std::atomic<int> nodeStartRefused{0};

} // namespace

void KuiSeqNodeStart::failIfRefused(Step step)
{
    if (nodeStartRefusedStep.load() != int(step))
        return;
    int left = nodeStartRefusalsLeft.load();
    while (left > 0) {
        // A failed exchange reloads left: with one refusal left and two threads here, one throws
        // and the other sees 0 and returns.
        if (nodeStartRefusalsLeft.compare_exchange_weak(left, left - 1)) {
            ++nodeStartRefused;
            throw std::bad_alloc();
        }
    }
}

KuiSeqNodeStart::RefusedMemory::RefusedMemory(Step step, int times)
{
    nodeStartRefused = 0;
    nodeStartRefusalsLeft = times;
    nodeStartRefusedStep = int(step);
}

KuiSeqNodeStart::RefusedMemory::~RefusedMemory()
{
    nodeStartRefusedStep = -1;
    nodeStartRefusalsLeft = 0;
}

int KuiSeqNodeStart::RefusedMemory::refused() const
{
    return nodeStartRefused.load();
}
