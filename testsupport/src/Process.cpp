/*
 * Forks, runs the callable in the child and hands its result to the parent as an exit status, so
 * only the low 8 bits of the returned int arrive.
 */
#include "testsupport/Process.h"

#include <grp.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

namespace qmh::testsupport {
namespace {

// Gives -1 when the fork or the wait failed; a child killed by SIGKILL (9) gives 137.
int waitForChild(pid_t pid) {
    int status = 0;
    if (pid < 0 || ::waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

}  // namespace

// Children leave with _exit: the sanitizers' exit-time checks belong to the parent.
int runAsNobody(const std::function<int()>& body) {
    // Empties the stdio buffers first, or the child would inherit pending output and write it a
    // second time.
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const uid_t nobody = 65534;
        // Groups go first: once the user ID is dropped, the process may no longer change them.
        if (::setgroups(0, nullptr) != 0 || ::setgid(nobody) != 0 || ::setuid(nobody) != 0 ||
            ::getuid() != nobody) {
            ::_exit(kCannotDropPrivileges);
        }
        ::prctl(PR_SET_DUMPABLE, 1);
        const int code = body();
        std::fflush(nullptr);
        ::_exit(code);
    }
    return waitForChild(pid);
}

int runInChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    const pid_t pid = ::fork();
    if (pid == 0) {
        const int code = body();
        // _exit does not flush stdio, so the body's buffered output would be lost without this.
        std::fflush(nullptr);
        ::_exit(code);
    }
    return waitForChild(pid);
}

}  // namespace qmh::testsupport
