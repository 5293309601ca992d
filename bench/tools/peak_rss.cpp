// Runs a program and prints its peak resident memory in bytes on the last line of standard
// error: "peak_rss <bytes>". The comparison scripts measure memory through it because a
// program started straight from a Python process that already holds large arrays inherits
// that process's high-water mark (the kernel keeps it across fork and exec); started from this
// small process, the figure is the program's own.
//   corvane_peak_rss <program> [arguments...]
// The exit status is the program's (128 + signal when a signal ended it).

#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>

int main(int argc, char** argv)
{
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <program> [arguments...]\n", argv[0]);
        return 2;
    }
    const pid_t child = fork();
    if (child < 0) {
        std::perror("fork");
        return 2;
    }
    if (child == 0) {
        execvp(argv[1], argv + 1);
        std::perror(argv[1]);
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    pid_t done;
    do {
        done = wait4(child, &status, 0, &usage);
    } while (done < 0 && errno == EINTR);
    if (done < 0) {
        std::perror("wait4");
        return 2;
    }
    std::fprintf(stderr, "peak_rss %lld\n", static_cast<long long>(usage.ru_maxrss) * 1024);
    if (WIFSIGNALED(status))
        return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
