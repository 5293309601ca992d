#ifndef KPROCESSORS_H
#define KPROCESSORS_H

// How many processors the program counts on. Every pool the program sizes, and every estimate
// of working memory that counts a buffer for each of a pool's threads, uses usable(): a process
// that a cpuset, a container or taskset keeps to two processors of a large machine runs two
// threads at a time, and a pool or an estimate sized for the whole machine would start, and
// count memory for, threads that cannot run.
namespace KProcessors {

// The processors the calling thread may run on (its affinity mask, however many processors the
// machine has), at least 1; the processors online when the mask cannot be read. A thread starts
// with the mask of the thread that started it, so, called from any of the program's threads, this
// is the mask the process was started with (or was given since): no thread of the program narrows
// its own.
int usable();

// The processors the machine has online, whatever this process may run on (0 when unknown): what
// the health report tells of the machine.
int machine();

} // namespace KProcessors

#endif // KPROCESSORS_H
