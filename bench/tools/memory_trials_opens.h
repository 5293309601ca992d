// The memory trials' opens: a cube file opened through File > Open, as a lab opens it. See
// memory_trials.cpp.
#ifndef CORVANE_MEMORY_TRIALS_OPENS_H
#define CORVANE_MEMORY_TRIALS_OPENS_H

#include "memory_trials_kinds.h"

#include <QString>

#include <atomic>
#include <functional>

class KcProcessor;
class KuiDataMgr;

namespace trials {

// The file the open kind opens (the HDF5 cube as Options::hdfStorage stores it).
QString openedFile(const Kind& kind, const Options& o);

// Opens the file through File > Open; the id of its window once its cube of `planes` planes is
// in and its window no longer locked, else -1: at the time out, or as soon as givenUp() (a box
// said the open failed).
int openThroughMenu(KuiDataMgr* manager, const QString& path, int planes, qint64 timeoutMs,
                    const std::function<bool()>& givenUp = {});

// Once the file handler is done, what its open's check counted (KcProcessor::admittedBytes)
// goes into *largest when it is more than what is there (an open's handlers, the largest).
void keepLargestCounted(KcProcessor* handler, std::atomic<qint64>* largest);

// Whether any data window is still locked (its work not over).
bool anyLocked(KuiDataMgr* manager);

} // namespace trials

#endif // CORVANE_MEMORY_TRIALS_OPENS_H
