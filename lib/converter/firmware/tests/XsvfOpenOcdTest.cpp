// OpenOCD plays the fixtures it accepts through its remote_bitbang adapter into a TAP served
// here; its instruction and data scans must be ours.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "PlaySupport.h"
#include "XsvfFixtures.h"
#include "testsupport/TempFolder.h"
#include "vantrelwood-sim/JtagRecorder.h"

// Handed to posix_spawnp so that openocd runs with this process's environment. POSIX leaves the
// declaration to the program.
extern char** environ;

namespace qmh::converter::test {
namespace {

using qmh::vantrelwoodsim::JtagRecorder;
using qmh::vantrelwoodsim::TapState;

// The same number is written out in the -expected-id argument, in the log check of the test and in
// the idcode fixture; they have to change together.
constexpr uint32_t kIdcode = 0x13631093;
constexpr uint32_t kIdcodeInstruction = 0x09;
// Must agree with the -irlen argument given to OpenOCD.
constexpr int kIrLength = 6;

// One TAP with a 6-bit instruction register, IDCODE and BYPASS: enough for OpenOCD's chain
// and instruction-capture checks.
class TapModel {
public:
    // Registers shift out lowest bit first, so the bit on TDO is bit 0.
    int tdo() const { return static_cast<int>(shift_ & 1); }

    // One rising TCK edge. The work done belongs to the state the TAP is in before the edge, and
    // only then does TMS choose the next state. Capture thus loads the register on the edge that
    // leaves it, and the first shift happens one edge later.
    void edge(int tms, int tdi) {
        switch (state_) {
            case TapState::kDRCapture:
                if (ir_ == kIdcodeInstruction) {
                    shift_ = kIdcode;
                    length_ = 32;
                } else {
                    shift_ = 0;  // BYPASS and everything else: one bit
                    length_ = 1;
                }
                break;
            case TapState::kIRCapture:
                // The JTAG standard fixes the two lowest captured bits at 01, which is what
                // OpenOCD's instruction-capture check looks for.
                shift_ = 0x01;
                length_ = kIrLength;
                break;
            case TapState::kDRShift:
            case TapState::kIRShift:
                // TDI enters at the top of the current register. With length 6 it lands in bit 5,
                // and after six edges the first bit sent has reached bit 0. The 64-bit cast keeps
                // a shift by 31 within range.
                shift_ = shift_ >> 1 | uint64_t(tdi) << (length_ - 1);
                break;
            case TapState::kIRUpdate:
                ir_ = static_cast<uint32_t>(shift_ & ((1u << kIrLength) - 1));
                break;
            default:
                break;
        }
        state_ = next(state_, tms);
        // Reset selects IDCODE, so a data scan right after it reads the identity without any
        // instruction scan.
        if (state_ == TapState::kReset) {
            ir_ = kIdcodeInstruction;
        }
    }

private:
    // Rows follow the numeric order of TapState and columns are TMS, which must be 0 or 1. From
    // kIdle, TMS 1, 0, 0 leads through kDRSelect and kDRCapture to kDRShift. Reordering the enum
    // would break the table silently.
    static TapState next(TapState s, int tms) {
        static constexpr TapState kNext[16][2] = {
            {TapState::kIdle, TapState::kReset},         {TapState::kIdle, TapState::kDRSelect},
            {TapState::kDRCapture, TapState::kIRSelect}, {TapState::kDRShift, TapState::kDRExit1},
            {TapState::kDRShift, TapState::kDRExit1},    {TapState::kDRPause, TapState::kDRUpdate},
            {TapState::kDRPause, TapState::kDRExit2},    {TapState::kDRShift, TapState::kDRUpdate},
            {TapState::kIdle, TapState::kDRSelect},      {TapState::kIRCapture, TapState::kReset},
            {TapState::kIRShift, TapState::kIRExit1},    {TapState::kIRShift, TapState::kIRExit1},
            {TapState::kIRPause, TapState::kIRUpdate},   {TapState::kIRPause, TapState::kIRExit2},
            {TapState::kIRShift, TapState::kIRUpdate},   {TapState::kIdle, TapState::kDRSelect},
        };
        return kNext[static_cast<int>(s)][tms];
    }

    TapState state_ = TapState::kReset;
    uint32_t ir_ = kIdcodeInstruction;
    uint64_t shift_ = 0;
    // At least 1 at all times, so the shift count length_ - 1 in edge() cannot go negative.
    int length_ = 1;
};

// Owns one descriptor and closes it on every return path. Copying is off because two owners would
// close the same number twice; a negative value means there is none.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd = -1) : fd_(fd) {}
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    ~FileDescriptor() {
        if (fd_ >= 0) {
            close(fd_);
        }
    }
    int get() const { return fd_; }

private:
    int fd_;
};

struct OpenOcdRun {
    // The raw status from waitpid, to be read with WIFEXITED and WEXITSTATUS. It stays -1 when
    // OpenOCD was never started.
    int exitStatus = -1;
    std::string log;
    std::vector<std::string> scans;  // from OpenOCD's clocks, as our recorder reads them
};

// Scans that shift bits; paths through Capture without a shift differ between players.
std::vector<std::string> shiftingScans(const std::vector<std::string>& events) {
    std::vector<std::string> scans;
    for (const auto& e : events) {
        // rfind with position 0 matches only at the start of the event, so RESET, RUNTEST and
        // pause events fall out.
        const bool scan = e.rfind("SIR ", 0) == 0 || e.rfind("SDR ", 0) == 0;
        if (scan && e != "SIR 0" && e != "SDR 0") {
            scans.push_back(e);
        }
    }
    return scans;
}

// Serves one OpenOCD session on a fresh socket; every wait ends on what the peer does
// (connects, exits, closes).
OpenOcdRun runOpenOcd(const qmh::testsupport::TempFolder& dir, const std::string& xsvfPath) {
    OpenOcdRun run;
    const std::string socketPath = (dir.path() / "bitbang").string();
    // Close-on-exec keeps the listening socket out of the spawned openocd.
    FileDescriptor listener(socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    // Equal length is refused too, since the path needs a terminating zero. The copy below does
    // not write one; it comes from the zeroed address.
    if (socketPath.size() >= sizeof address.sun_path) {
        ADD_FAILURE() << "socket path too long: " << socketPath;
        return run;
    }
    socketPath.copy(address.sun_path, socketPath.size());
    // Listening starts before OpenOCD does, so its connection attempt finds the socket ready.
    if (bind(listener.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(listener.get(), 1) != 0) {
        ADD_FAILURE() << "cannot listen on " << socketPath;
        return run;
    }

    const std::string logPath = (dir.path() / "openocd.log").string();
    // OpenOCD runs these commands in order. The server ports are off so that parallel runs cannot
    // collide, and port 0 makes remote_bitbang take the host as a Unix socket path.
    std::vector<std::string> args{"openocd",
                                  "-c",
                                  "gdb_port disabled",
                                  "-c",
                                  "telnet_port disabled",
                                  "-c",
                                  "tcl_port disabled",
                                  "-c",
                                  "adapter driver remote_bitbang",
                                  "-c",
                                  "remote_bitbang port 0",
                                  "-c",
                                  "remote_bitbang host " + socketPath,
                                  "-c",
                                  "jtag newtap chip tap -irlen 6 -expected-id 0x13631093",
                                  "-c",
                                  "init",
                                  "-c",
                                  "xsvf plain " + xsvfPath,
                                  "-c",
                                  "shutdown"};
    // The pointers lead into the strings of args, which must stay unchanged until the spawn.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.path().c_str());
    posix_spawn_file_actions_addopen(&actions, 1, logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                     0600);
    // Has to follow the opening of descriptor 1, or errors would go to the test's own output
    // instead of the log.
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    pid_t pid = -1;
    const int spawned = posix_spawnp(&pid, "openocd", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) {
        ADD_FAILURE() << "cannot start openocd (scripts/install-deps installs it)";
        return run;
    }

    // Wait for the connection, or for OpenOCD to give up without one.
    int connection = -1;
    // Without the look at the child after each 100 ms, an openocd that exits before connecting
    // would leave this loop waiting forever.
    while (connection < 0) {
        pollfd p{listener.get(), POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            connection = accept4(listener.get(), nullptr, nullptr, SOCK_CLOEXEC);
        } else if (int status = 0; waitpid(pid, &status, WNOHANG) == pid) {
            run.exitStatus = status;
            // Marks the child as already reaped, so the waitpid further down is skipped.
            pid = -1;
            break;
        }
    }
    FileDescriptor peer(connection);

    TapModel tap;
    JtagRecorder recorder;
    recorder.beginSession();
    std::vector<uint8_t> nibbles;
    int tck = 0;
    char buffer[4096];
    ssize_t got = 0;
    // Ends when OpenOCD closes its side. Without a connection the loop is skipped and the log is
    // still collected.
    while (peer.get() >= 0 && (got = read(peer.get(), buffer, sizeof buffer)) > 0) {
        std::string replies;
        for (ssize_t i = 0; i < got; ++i) {
            const char c = buffer[i];
            // The digit carries TCK in bit 2, TMS in bit 1 and TDI in bit 0: '6' is TCK high, TMS
            // 1, TDI 0.
            if (c >= '0' && c <= '7') {
                const int bits = c - '0';
                const int newTck = bits >> 2 & 1;
                const int tms = bits >> 1 & 1;
                const int tdi = bits & 1;
                // Only a rise of TCK is a clock; '2' followed by '6' counts once. The nibble is in
                // the form the recorder reads, TMS in bit 3 and TDI in bit 1, so that '6' becomes
                // 9.
                if (newTck && !tck) {
                    tap.edge(tms, tdi);
                    nibbles.push_back(static_cast<uint8_t>(tms << 3 | tdi << 1 | 1));
                }
                tck = newTck;
            } else if (c == 'R') {
                // Sampled at this point in the input, because a later edge in the same read would
                // already have moved the register.
                replies += static_cast<char>('0' + tap.tdo());
            }
        }
        if (!replies.empty() && write(peer.get(), replies.data(), replies.size()) < 0) {
            break;
        }
    }
    // The recorder takes whole bytes, so an odd count is filled by repeating the last clock.
    if (nibbles.size() % 2 != 0) {
        nibbles.push_back(nibbles.back());
    }
    std::vector<uint8_t> stream;
    for (size_t i = 0; i < nibbles.size(); i += 2) {
        // The earlier clock goes into the high nibble: 9 then 1 gives 0x91.
        stream.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
    }
    recorder.segment(stream.data(), stream.size());
    run.scans = shiftingScans(recorder.endSession().events);

    if (pid > 0) {
        int status = 0;
        waitpid(pid, &status, 0);
        run.exitStatus = status;
    }
    // Read only after the child has exited, when the log is complete.
    std::ifstream log(logPath);
    std::stringstream text;
    text << log.rdbuf();
    run.log = text.str();
    return run;
}

TEST(XsvfOpenOcdTest, OpenOcdScansEqualOurTrace) {
    int played = 0;
    for (const auto& fixture : scanFixtures()) {
        if (!fixture.forOpenOcd) {
            continue;
        }
        SCOPED_TRACE(fixture.name);
        ++played;
        qmh::testsupport::TempFolder dir("qmh-xsvf");
        ASSERT_FALSE(dir.path().empty());
        const std::string xsvfPath = (dir.path() / "fixture.xsvf").string();
        {
            // The inner scope closes the file, so all bytes are written before OpenOCD opens it.
            std::ofstream out(xsvfPath, std::ios::binary);
            const auto& bytes = fixture.program.bytes();
            out.write(reinterpret_cast<const char*>(bytes.data()),
                      static_cast<std::streamsize>(bytes.size()));
        }
        const OpenOcdRun openocd = runOpenOcd(dir, xsvfPath);
        ASSERT_TRUE(WIFEXITED(openocd.exitStatus) && WEXITSTATUS(openocd.exitStatus) == 0)
            << openocd.log;
        EXPECT_NE(openocd.log.find("tap/device found: 0x13631093"), std::string::npos)
            << openocd.log;
        EXPECT_NE(openocd.log.find("XSVF file programmed successfully"), std::string::npos)
            << openocd.log;

        const auto ours = shiftingScans(play(fixture.program.bytes()).trace.events);
        // An empty list would equal an empty tail and prove nothing.
        ASSERT_FALSE(ours.empty());
        // Before the program, OpenOCD's own chain checks scan too: ours are its last scans.
        ASSERT_GE(openocd.scans.size(), ours.size()) << openocd.log;
        // The size check above keeps this start from falling before the beginning of the list.
        const std::vector<std::string> tail(openocd.scans.end() - ours.size(), openocd.scans.end());
        EXPECT_EQ(tail, ours) << openocd.log;
    }
    // Three fixtures are marked forOpenOcd. Without this count the test would pass having played
    // none.
    EXPECT_GE(played, 3);
}

}  // namespace
}  // namespace qmh::converter::test
