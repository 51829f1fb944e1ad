// The plain text command channel: one command line in, one acknowledgement line out.
// The server reads, executes and acknowledges; the client sends one command and waits for its
// acknowledgement. Both sides share the endpoint's line buffer and line format.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <cstdio>

namespace QMH {

class SimpleEndpointIPC {
public:
    static constexpr int kMaxCommandLength = 32;
    static constexpr int kMaxArgumentLength = 4096;
    // Command, blank, argument and newline.
    static constexpr int kMaxLineLength = kMaxCommandLength + 1 + kMaxArgumentLength + 1;

    SimpleEndpointIPC() = default;
    virtual ~SimpleEndpointIPC() = default;
    SimpleEndpointIPC(const SimpleEndpointIPC&) = delete;
    SimpleEndpointIPC& operator=(const SimpleEndpointIPC&) = delete;

    virtual int Init(FILE* in, FILE* out);
    // Reads one line and splits it at its first blank; cmd and arg point into mLine until the
    // next call. 0, 5 at end of input or on a read error, or 22 for a line longer than
    // kMaxLineLength: the rest of it is read and thrown away, and cmd still names its word.
    virtual int ReadLine(const char*& cmd, const char*& arg);
    virtual int Acknowledge(const char* cmd, long status);

protected:
    FILE* mIn = nullptr;
    FILE* mOut = nullptr;
    char mLine[kMaxLineLength + 1] = {};
};

class SimpleServerIPC : public SimpleEndpointIPC {
public:
    // Serves lines until a command sets the exit flag (0), or returns the first failure.
    virtual int Run();
    virtual long Execute(const char* cmd, const char* arg, bool* exit) = 0;
};

class SimpleClientIPC : public SimpleEndpointIPC {
public:
    // Called around every command; a subclass shared between threads serialises them here.
    virtual void Lock() {}
    virtual void Unlock() {}

    // The number of the acknowledgement, or a local failure: 22 for a command or argument
    // that cannot travel on one line or a reply that does not answer it, 5 when the server
    // is gone.
    long SendCommandSync(const char* cmd, const char* arg);
    long SendCommandSync(const char* cmd, long long value);
    long SendCommandSync(const char* cmd, unsigned long long value);
};

}  // namespace QMH
// NOLINTEND(readability-identifier-naming)
