#include "scrivel/SimpleIPC.h"

#include <signal.h>

#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "diag/Diagnostics.h"

namespace QMH {

namespace {

const char* orNull(const char* text) {
    return text != nullptr ? text : "(null)";
}

// Keeps a write to a vanished reader from killing the calling process: SIGPIPE is blocked on
// this thread for the scope, and one that the write raised is taken back so that it never
// arrives. A SIGPIPE pending from before can only exist when it was blocked already, and is
// then left alone.
class PipeSignalBlock {
public:
    PipeSignalBlock() {
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipeOnly, &saved_);
        wasBlocked_ = sigismember(&saved_, SIGPIPE) == 1;
    }
    ~PipeSignalBlock() {
        if (wasBlocked_) {
            return;
        }
        pthread_sigmask(SIG_SETMASK, &saved_, nullptr);
    }
    // After a write failed with EPIPE: takes back the signal it raised.
    void discard() {
        if (wasBlocked_) {
            return;
        }
        sigset_t pipeOnly;
        sigemptyset(&pipeOnly);
        sigaddset(&pipeOnly, SIGPIPE);
        const timespec now{0, 0};
        int saved = errno;
        sigtimedwait(&pipeOnly, nullptr, &now);
        errno = saved;
    }
    PipeSignalBlock(const PipeSignalBlock&) = delete;
    PipeSignalBlock& operator=(const PipeSignalBlock&) = delete;

private:
    sigset_t saved_;
    bool wasBlocked_ = false;
};

}  // namespace

int SimpleEndpointIPC::Init(FILE* in, FILE* out) {
    mIn = in;
    mOut = out;
    return 0;
}

int SimpleEndpointIPC::ReadLine(const char*& cmd, const char*& arg) {
    cmd = nullptr;
    arg = nullptr;
    int length = 0;
    bool ended = false;
    bool overlong = false;
    flockfile(mIn);
    while (length < kMaxLineLength) {
        int c = getc_unlocked(mIn);
        if (c == EOF) {
            break;
        }
        mLine[length++] = static_cast<char>(c);
        if (c == '\n') {
            ended = true;
            break;
        }
    }
    if (!ended && length == kMaxLineLength) {
        // A full buffer without its newline: either the input's last line, or a line that
        // no sender may write. The rest of an overlong one must not run as a command.
        int c = getc_unlocked(mIn);
        if (c != EOF) {
            overlong = true;
            while (c != EOF && c != '\n') {
                c = getc_unlocked(mIn);
            }
        }
    }
    bool failed = length == 0 && (feof(mIn) != 0 || ferror(mIn) != 0);
    funlockfile(mIn);
    if (failed) {
        return EIO;
    }
    if (ended) {
        --length;
    }
    mLine[length] = '\0';
    cmd = mLine;
    char* blank = static_cast<char*>(std::memchr(mLine, ' ', static_cast<size_t>(length)));
    if (blank != nullptr) {
        *blank = '\0';
        arg = blank + 1;
    }
    if (overlong) {
        arg = nullptr;
        return EINVAL;
    }
    return 0;
}

int SimpleEndpointIPC::Acknowledge(const char* cmd, long status) {
    errno = 0;
    if (std::fprintf(mOut, "%s %ld\n", cmd, status) < 0 && errno != 0) {
        long error = errno;
        QMH_DIAG("fprintf returned %ld (%s)", error, std::strerror(static_cast<int>(error)));
        return static_cast<int>(error);
    }
    errno = 0;
    if (std::fflush(mOut) != 0 && errno != 0) {
        long error = errno;
        QMH_DIAG("fflush returned %ld (%s)", error, std::strerror(static_cast<int>(error)));
        return static_cast<int>(error);
    }
    return 0;
}

int SimpleServerIPC::Run() {
    bool exit = false;
    for (;;) {
        const char* cmd = nullptr;
        const char* arg = nullptr;
        long result;
        int status = ReadLine(cmd, arg);
        if (status == EINVAL && cmd != nullptr) {
            QMH_DIAG("Discarding line longer than %d characters, command \"%s\"", kMaxLineLength,
                     cmd);
            result = EINVAL;
        } else if (status != 0) {
            QMH_DIAG("ReadLine returned %ld", static_cast<long>(status));
            return status;
        } else {
            result = Execute(cmd, arg, &exit);
        }
        status = Acknowledge(cmd, result);
        if (status != 0) {
            QMH_DIAG("acknowledge(\"%s\") returned %ld", cmd, static_cast<long>(status));
            return status;
        }
        if (exit) {
            return 0;
        }
    }
}

long SimpleClientIPC::SendCommandSync(const char* cmd, const char* arg) {
    // Unlock on every path out.
    struct Hooks {
        explicit Hooks(SimpleClientIPC& c) : client(c) { client.Lock(); }
        ~Hooks() { client.Unlock(); }
        SimpleClientIPC& client;
    } hooks(*this);
    if (cmd == nullptr) {
        QMH_DIAG("NULL command string");
        return EINVAL;
    }
    if (std::strlen(cmd) > kMaxCommandLength) {
        QMH_DIAG("Command string \"%s\" too long (max %d)", cmd, kMaxCommandLength);
        return EINVAL;
    }
    if (arg != nullptr && std::strlen(arg) > kMaxArgumentLength) {
        QMH_DIAG("Argument string \"%s\" too long (max %d)", arg, kMaxArgumentLength);
        return EINVAL;
    }
    // The server splits at the first blank and ends the line at the first newline: anything
    // else would run as another command than the one asked for.
    if (std::strpbrk(cmd, " \n") != nullptr) {
        QMH_DIAG("Command string \"%s\" holds a blank or a line end", cmd);
        return EINVAL;
    }
    if (arg != nullptr && std::strchr(arg, '\n') != nullptr) {
        QMH_DIAG("Argument string \"%s\" holds a line end", arg);
        return EINVAL;
    }
    {
        PipeSignalBlock block;
        errno = 0;
        int written = std::fprintf(mOut, "%s%s%s\n", cmd, arg != nullptr ? " " : "",
                                   arg != nullptr ? arg : "");
        if (written < 0 || std::fflush(mOut) != 0) {
            long error = errno;
            if (error == EPIPE) {
                block.discard();
            }
            QMH_DIAG("Sending \"%s\" failed with %ld (%s)", cmd, error,
                     std::strerror(static_cast<int>(error)));
            std::clearerr(mOut);
            return EIO;
        }
    }
    const char* word = nullptr;
    const char* number = nullptr;
    int status = ReadLine(word, number);
    if (status != 0) {
        QMH_DIAG("ReadLine returned %ld", static_cast<long>(status));
        return status;
    }
    if (word == nullptr || std::strcmp(word, cmd) != 0) {
        QMH_DIAG("Bad acknowledgement \"%s\" for command \"%s\"", orNull(word), cmd);
        return EINVAL;
    }
    if (number == nullptr) {
        QMH_DIAG("Missing acknowledgement status");
        return EINVAL;
    }
    return std::strtol(number, nullptr, 10);
}

long SimpleClientIPC::SendCommandSync(const char* cmd, long long value) {
    char text[kMaxArgumentLength + 1];
    std::snprintf(text, sizeof text, "%lld", value);
    return SendCommandSync(cmd, text);
}

long SimpleClientIPC::SendCommandSync(const char* cmd, unsigned long long value) {
    char text[kMaxArgumentLength + 1];
    std::snprintf(text, sizeof text, "%llu", value);
    return SendCommandSync(cmd, text);
}

}  // namespace QMH
