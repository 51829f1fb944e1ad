/*
 * Resolves the tool's path, spawns it with both numbers as decimal text and blocks until it ends.
 */
#include "spindrel/DesktopDisplayTool.h"

#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstdlib>

extern char** environ;

std::string glasswickPath() {
    const char* overridden = ::secure_getenv("QMH_GLASSWICK_PATH");
    return overridden != nullptr && overridden[0] != '\0' ? overridden : kGlasswickPath;
}

int runDesktopDisplayTool(uint32_t cardIndex, int idleOperation) {
    std::string path = glasswickPath();
    std::string index = std::to_string(cardIndex);
    std::string idle = std::to_string(idleOperation);
    char* argv[] = {path.data(), index.data(), idle.data(), nullptr};
    pid_t pid = 0;
    if (::posix_spawn(&pid, path.c_str(), nullptr, nullptr, argv, environ) != 0)
        return -1;
    int status = 0;
    // A signal can interrupt the wait; retrying keeps the child from being left unreaped.
    while (::waitpid(pid, &status, 0) < 0) {
        if (errno != EINTR)
            return -1;
    }
    // Still encoded: an exit code of 1 normally arrives as 256.
    return status;
}
