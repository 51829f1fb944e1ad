/*
 * Turns captured diagnostics into comparable text, looks up source lines, makes unique names and
 * runs code in forked children. DiagLines drops the line number from each diagnostic, while
 * ReportedLine reads that number from the same text, on the 1-based scale SourceLine uses.
 * RunInChild and RunAsNobody pass the body's result back through the exit status, which
 * WaitForChild decodes.
 */
#include "TestSupport.h"

#include <fcntl.h>
#include <grp.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>

namespace qmh_test {

// Parses "*** <function>[<line>]: <text>" into "<function>: <text>"; empty when malformed.
static std::string ParseDiag(const std::string& line) {
    const std::string prefix = "*** ";
    // For "*** Init[42]: text", open is 8 and close is 11, so the name is "Init", the number "42"
    // and the text starts at 14.
    size_t open = line.find('[', prefix.size());
    size_t close = open == std::string::npos ? open : line.find("]: ", open);
    if (line.compare(0, prefix.size(), prefix) != 0 || close == std::string::npos ||
        open == prefix.size() || close == open + 1) {
        return "";
    }
    std::string function = line.substr(prefix.size(), open - prefix.size());
    std::string number = line.substr(open + 1, close - open - 1);
    // The digit check comes before std::stol, which throws on text that is not a number.
    if (function.find_first_of("[] ") != std::string::npos ||
        number.find_first_not_of("0123456789") != std::string::npos || std::stol(number) <= 0) {
        return "";
    }
    return function + ": " + line.substr(close + 3);
}

std::vector<std::string> DiagLines(const std::string& captured) {
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < captured.size()) {
        size_t end = captured.find('\n', start);
        std::string line =
            captured.substr(start, end == std::string::npos ? std::string::npos : end - start);
        start = end == std::string::npos ? captured.size() : end + 1;
        if (line.rfind("***", 0) != 0) {
            lines.push_back(line);
        } else {
            std::string parsed = ParseDiag(line);
            // A malformed "***" line is kept with a leading "!", so it shows up in a comparison
            // instead of vanishing.
            lines.push_back(parsed.empty() ? "!" + line : parsed);
        }
    }
    return lines;
}

int ReportedLine(const std::string& captured, size_t index) {
    size_t start = 0;
    for (size_t i = 0; i < index && start != std::string::npos; ++i) {
        start = captured.find('\n', start);
        start = start == std::string::npos ? start : start + 1;
    }
    if (start == std::string::npos) {
        return 0;
    }
    size_t open = captured.find('[', start);
    size_t close = captured.find(']', start);
    if (open == std::string::npos || close == std::string::npos || close < open) {
        return 0;
    }
    return std::atoi(captured.substr(open + 1, close - open - 1).c_str());
}

// Returns 0 when no line contains the needle or the file cannot be opened.
int SourceLine(const char* file, const char* needle) {
    const char* root = std::getenv("QMH_SOURCE_DIR");
    std::ifstream source(std::string(root != nullptr ? root : ".") + "/lib/core/src/" + file);
    std::string line;
    for (int number = 1; std::getline(source, line); ++number) {
        if (line.find(needle) != std::string::npos) {
            return number;
        }
    }
    return 0;
}

std::string UniqueKey(const char* tag) {
    static std::atomic<int> counter{0};
    std::string key =
        "qmh-" + std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + tag;
    // The tag comes last, so the cut shortens it before the pid and counter: "qmh-12345-0-" leaves
    // it 19 characters.
    return key.substr(0, 31);
}

ShmName::~ShmName() {
    shm_unlink(mName.c_str());
}

namespace {

// Gives -1 for a failed fork or wait, and 128 plus the signal number for a killed child, such as
// 139 for signal 11.
int WaitForChild(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid) {
        return -1;
    }
    if (WIFSIGNALED(status)) {
        return 128 + WTERMSIG(status);
    }
    return WEXITSTATUS(status);
}

}  // namespace

// Children leave with _exit: the sanitizers' exit-time checks belong to the parent.
int RunAsNobody(const std::function<int()>& body) {
    // Output still buffered at the fork would be copied into the child and written twice.
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        const uid_t nobody = 65534;
        // Groups go first, because after setuid the process may no longer change them.
        if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0 ||
            getuid() != nobody) {
            _exit(kCannotDropPrivileges);
        }
        // Changing the user ID can clear the dumpable flag, which limits access to the process
        // through ptrace and /proc.
        prctl(PR_SET_DUMPABLE, 1);
        int code = body();
        std::fflush(nullptr);
        _exit(code);
    }
    return WaitForChild(pid);
}

int RunInChild(const std::function<int()>& body) {
    std::fflush(nullptr);
    pid_t pid = fork();
    if (pid == 0) {
        int code = body();
        // _exit does not flush stdio, so the body's output would be lost without this.
        std::fflush(nullptr);
        _exit(code);
    }
    return WaitForChild(pid);
}

}  // namespace qmh_test
