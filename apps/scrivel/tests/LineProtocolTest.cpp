// The command channel's two ends: lines read and split, acknowledgements written, and the
// client's sender with its refusals and its reading of the reply.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "scrivel/SimpleIPC.h"

namespace {

using qmh_test::diagLines;
using qmh_test::StderrCapture;

// An empty optional stands for a null pointer from ReadLine, "" for an empty string. The two
// differ: "Exit\n" gives a null argument, "Begin \n" an empty one.
struct ReadResult {
    int status;
    std::optional<std::string> cmd;
    std::optional<std::string> arg;
    bool operator==(const ReadResult&) const = default;
};

// gtest prints a mismatch through this operator. A null goes out without quotes, so it can't be
// taken for an empty string.
std::ostream& operator<<(std::ostream& out, const ReadResult& r) {
    return out << r.status << " cmd=" << (r.cmd ? "\"" + *r.cmd + "\"" : "null")
               << " arg=" << (r.arg ? "\"" + *r.arg + "\"" : "null");
}

// Every line of input as the endpoint reads it, up to and including end of input.
std::vector<ReadResult> readAll(const std::string& input) {
    // fmemopen takes a writable buffer and reads from it directly, so the copy has to outlive the
    // stream.
    std::string copy = input;
    FILE* in = fmemopen(copy.data(), copy.size(), "r");
    if (copy.empty()) {
        in = fopen("/dev/null", "r");
    }
    QMH::SimpleEndpointIPC endpoint;
    endpoint.Init(in, stdout);
    std::vector<ReadResult> results;
    // EIO is recorded before the loop ends, so each expected list closes with kEnd. EINVAL, the
    // answer to an overlong line, doesn't end the loop, because the lines behind it must still
    // come out in step.
    for (;;) {
        const char* cmd = nullptr;
        const char* arg = nullptr;
        int status = endpoint.ReadLine(cmd, arg);
        // The strings are copied before the next ReadLine call, so the results don't depend on how
        // long its pointers stay valid.
        results.push_back({status, cmd ? std::optional<std::string>(cmd) : std::nullopt,
                           arg ? std::optional<std::string>(arg) : std::nullopt});
        if (status == EIO) {
            break;
        }
    }
    fclose(in);
    return results;
}

const std::string kWord32(32, 'W');
const std::string kArg4096(4096, 'a');
const ReadResult kEnd{EIO, std::nullopt, std::nullopt};

TEST(ReadLine, SplitsLinesAtTheFirstBlank) {
    struct Case {
        std::string input;
        std::vector<ReadResult> expected;
    };
    // With its newline the longest line counts 32 + 1 + 4096 + 1 = 4130 characters, and one more
    // gives EINVAL. A refused line still yields its command word as far as those 4130 characters
    // reach, so 5000 times 'z' without a blank comes back as 4130 of them. Later blanks and a '\r'
    // stay part of the text.
    const std::vector<Case> cases = {
        {"Exit\n", {{0, "Exit", std::nullopt}, kEnd}},
        {"Begin \n", {{0, "Begin", ""}, kEnd}},
        {"SetFilePath /Movies/My Take 1.mov\n",
         {{0, "SetFilePath", "/Movies/My Take 1.mov"}, kEnd}},
        {"\n", {{0, "", std::nullopt}, kEnd}},
        {"Stop\r\n", {{0, "Stop\r", std::nullopt}, kEnd}},
        {"MapVideo 12\r\n", {{0, "MapVideo", "12\r"}, kEnd}},
        {"Exit", {{0, "Exit", std::nullopt}, kEnd}},
        {"A\n\nB\n", {{0, "A", std::nullopt}, {0, "", std::nullopt}, {0, "B", std::nullopt}, kEnd}},
        {"", {kEnd}},
        // The longest line a sender writes, newline included, comes in one piece.
        {kWord32 + " " + kArg4096 + "\n", {{0, kWord32, kArg4096}, kEnd}},
        // The same length without a newline at the very end of the input is a line too.
        {kWord32 + " " + kArg4096 + "x", {{0, kWord32, kArg4096 + "x"}, kEnd}},
        // One character more: thrown away up to its newline, answered once, in step after.
        {kWord32 + " " + kArg4096 + "x\nExit\n",
         {{EINVAL, kWord32, std::nullopt}, {0, "Exit", std::nullopt}, kEnd}},
        {"SetFilePath " + std::string(9000, 'p') + "\nStop\n",
         {{EINVAL, "SetFilePath", std::nullopt}, {0, "Stop", std::nullopt}, kEnd}},
        {std::string(5000, 'z'), {{EINVAL, std::string(4130, 'z'), std::nullopt}, kEnd}},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(readAll(c.input), c.expected) << "input of " << c.input.size() << " bytes";
    }
}

// A pipe whose reading end is closed: writes to it fail with EPIPE.
struct BrokenPipe {
    BrokenPipe() {
        int fds[2];
        if (pipe(fds) != 0) {
            std::abort();
        }
        close(fds[0]);
        out = fdopen(fds[1], "w");
    }
    ~BrokenPipe() { fclose(out); }
    FILE* out;
};

TEST(Acknowledge, WritesWordBlankAndNumber) {
    char* text = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&text, &size);
    QMH::SimpleEndpointIPC endpoint;
    endpoint.Init(stdin, out);
    EXPECT_EQ(endpoint.Acknowledge("Stop", 0), 0);
    // The blank is written after an empty word too, so a reader can still split word from number.
    EXPECT_EQ(endpoint.Acknowledge("", 22), 0);
    EXPECT_EQ(endpoint.Acknowledge("GetCodecManufacturer", -2147483648L), 0);
    // Closing the memory stream brings text and size up to date; the buffer then belongs to the
    // test, which frees it after the comparison.
    fclose(out);
    EXPECT_EQ(std::string(text, size), "Stop 0\n 22\nGetCodecManufacturer -2147483648\n");
    free(text);
}

TEST(Acknowledge, ToAVanishedReaderFailsWithEpipe) {
    // Ignoring SIGPIPE turns the failed write into an EPIPE result; otherwise the signal could end
    // the test program. The old disposition is put back at the end for the tests that follow.
    auto previous = signal(SIGPIPE, SIG_IGN);
    BrokenPipe pipe;
    QMH::SimpleEndpointIPC endpoint;
    endpoint.Init(stdin, pipe.out);
    StderrCapture capture;
    EXPECT_EQ(endpoint.Acknowledge("Stop", 0), EPIPE);
    EXPECT_EQ(diagLines(capture.text()),
              std::vector<std::string>{"Acknowledge: fflush returned 32 (Broken pipe)"});
    signal(SIGPIPE, previous);
}

// Counts the calls of the two virtual hooks instead of locking anything. The table test expects
// one of each per command, also for refused ones, so an early return that skips Unlock would show
// up.
class CountingClient : public QMH::SimpleClientIPC {
public:
    void Lock() override { ++locks; }
    void Unlock() override { ++unlocks; }
    int locks = 0;
    int unlocks = 0;
};

// A missing arg is passed as a null pointer, which sends no blank; "" sends the blank alone. An
// empty sent means the command was refused before a byte was written. diag holds one entry per
// output line, so a quoted text with a line end in it fills two entries.
struct SendCase {
    const char* cmd;
    std::optional<std::string> arg;
    std::string reply;
    long result;
    std::string sent;
    std::vector<std::string> diag;
};

TEST(SendCommandSync, SendsOneLineAndReadsItsAcknowledgement) {
    // One character over the limit of 32. The table stores just the pointer to this text, so the
    // string must live as long as the table does.
    const std::string long33(33, 'C');
    // The status is read as strtol would read it: "abc" gives 0, "   -12x" gives -12, and a number
    // too large gives LONG_MAX. EINVAL can come from a refusal or from a bad acknowledgement, so
    // the result alone doesn't tell them apart; sent and diag do.
    const std::vector<SendCase> cases = {
        {"Stop", std::nullopt, "Stop 0\n", 0, "Stop\n", {}},
        {"Begin", "", "Begin 0\n", 0, "Begin \n", {}},
        {"MapVideo", "5529600", "MapVideo 7\n", 7, "MapVideo 5529600\n", {}},
        {"SetFilePath", "/a b/c.mov", "SetFilePath -2\n", -2, "SetFilePath /a b/c.mov\n", {}},
        {"Stop",
         std::nullopt,
         "Stop\n",
         EINVAL,
         "Stop\n",
         {"SendCommandSync: Missing acknowledgement status"}},
        {"Stop",
         std::nullopt,
         "Begin 0\n",
         EINVAL,
         "Stop\n",
         {"SendCommandSync: Bad acknowledgement \"Begin\" for command \"Stop\""}},
        {"Stop",
         std::nullopt,
         "stop 0\n",
         EINVAL,
         "Stop\n",
         {"SendCommandSync: Bad acknowledgement \"stop\" for command \"Stop\""}},
        {"Stop", std::nullopt, "Stop abc\n", 0, "Stop\n", {}},
        {"Stop", std::nullopt, "Stop   -12x\n", -12, "Stop\n", {}},
        {"Stop", std::nullopt, "Stop 99999999999999999999\n", LONG_MAX, "Stop\n", {}},
        {"Stop", std::nullopt, "", EIO, "Stop\n", {"SendCommandSync: ReadLine returned 5"}},
        {kWord32.c_str(), std::nullopt, kWord32 + " 1\n", 1, kWord32 + "\n", {}},
        {long33.c_str(),
         std::nullopt,
         "",
         EINVAL,
         "",
         {"SendCommandSync: Command string \"" + long33 + "\" too long (max 32)"}},
        {"X", kArg4096, "X 0\n", 0, "X " + kArg4096 + "\n", {}},
        {"X",
         kArg4096 + "b",
         "",
         EINVAL,
         "",
         {"SendCommandSync: Argument string \"" + kArg4096 + "b\" too long (max 4096)"}},
        {nullptr, std::nullopt, "", EINVAL, "", {"SendCommandSync: NULL command string"}},
        {"Set Width",
         std::nullopt,
         "",
         EINVAL,
         "",
         {"SendCommandSync: Command string \"Set Width\" holds a blank or a line end"}},
        {"Stop\nExit",
         std::nullopt,
         "",
         EINVAL,
         "",
         {"SendCommandSync: Command string \"Stop", "Exit\" holds a blank or a line end"}},
        {"SetFilePath",
         "/a\nExit",
         "",
         EINVAL,
         "",
         {"SendCommandSync: Argument string \"/a", "Exit\" holds a line end"}},
    };
    for (const SendCase& c : cases) {
        std::string reply = c.reply;
        FILE* in =
            reply.empty() ? fopen("/dev/null", "r") : fmemopen(reply.data(), reply.size(), "r");
        char* sent = nullptr;
        size_t size = 0;
        FILE* out = open_memstream(&sent, &size);
        CountingClient client;
        client.Init(in, out);
        StderrCapture capture;
        long result = client.SendCommandSync(c.cmd, c.arg ? c.arg->c_str() : nullptr);
        std::string diag = capture.text();
        fclose(out);
        fclose(in);
        std::string what = c.cmd ? c.cmd : "(null)";
        EXPECT_EQ(result, c.result) << what;
        EXPECT_EQ(std::string(sent, size), c.sent) << what;
        EXPECT_EQ(diagLines(diag), c.diag) << what;
        EXPECT_EQ(client.locks, 1) << what;
        EXPECT_EQ(client.unlocks, 1) << what;
        free(sent);
    }
}

TEST(SendCommandSync, NumbersTravelAsDecimalText) {
    // One acknowledgement per command, in the order of sending, since a word that doesn't match
    // gives EINVAL.
    std::string reply = "A 0\nB 0\nC 0\nD 0\n";
    FILE* in = fmemopen(reply.data(), reply.size(), "r");
    char* sent = nullptr;
    size_t size = 0;
    FILE* out = open_memstream(&sent, &size);
    QMH::SimpleClientIPC client;
    client.Init(in, out);
    EXPECT_EQ(client.SendCommandSync("A", LLONG_MIN), 0);
    EXPECT_EQ(client.SendCommandSync("B", -1LL), 0);
    // The largest unsigned value must not pass through a signed type on its way, or it would be
    // sent as -1 like the line before.
    EXPECT_EQ(client.SendCommandSync("C", ULLONG_MAX), 0);
    EXPECT_EQ(client.SendCommandSync("D", 0ULL), 0);
    fclose(out);
    fclose(in);
    EXPECT_EQ(std::string(sent, size),
              "A -9223372036854775808\nB -1\nC 18446744073709551615\nD 0\n");
    free(sent);
}

TEST(SendCommandSync, ADeadServerGivesFiveAndNoSignal) {
    // With the default disposition a SIGPIPE would end this test program.
    auto previous = signal(SIGPIPE, SIG_DFL);
    BrokenPipe pipe;
    FILE* in = fopen("/dev/null", "r");
    QMH::SimpleClientIPC client;
    client.Init(in, pipe.out);
    StderrCapture capture;
    // The caller gets EIO while the diagnostic keeps the cause, 32. An end of input on the reply
    // side would give EIO as well, so the diagnostics below are what prove that the write failed.
    EXPECT_EQ(client.SendCommandSync("Stop", nullptr), EIO);
    EXPECT_EQ(client.SendCommandSync("Exit", nullptr), EIO);
    EXPECT_EQ(diagLines(capture.text()),
              (std::vector<std::string>{
                  "SendCommandSync: Sending \"Stop\" failed with 32 (Broken pipe)",
                  "SendCommandSync: Sending \"Exit\" failed with 32 (Broken pipe)"}));
    // A sender that merely blocked SIGPIPE while writing would leave the signal pending, to strike
    // once it is unblocked. None may be left behind.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    fclose(in);
    signal(SIGPIPE, previous);
}

}  // namespace
