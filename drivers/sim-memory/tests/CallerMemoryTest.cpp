// Copies in and out of caller memory: whole ranges of live memory arrive, ranges that reach
// memory the caller cannot hand over fail without a fault, through process_vm calls and
// through the pipe the copies fall back to.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim-memory/CallerMemory.h"

#if defined(__SANITIZE_ADDRESS__)
#define QMH_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QMH_TEST_ASAN 1
#endif
#endif

namespace qmh::simmemory {
namespace {

constexpr size_t kPage = 4096;
constexpr uint8_t kUntouched = 0xEE;

uint64_t addressOf(const void* p) {
    return uint64_t(uintptr_t(p));
}

uint8_t callerByte(size_t i) {
    return uint8_t(i * 7 + 3);
}

uint8_t driverByte(size_t i) {
    return uint8_t(i * 13 + 1);
}

// Pages of one mapping, each with its own protection, unmapped at the end.
class Pages {
public:
    explicit Pages(std::vector<int> protections) : count_(protections.size()) {
        void* p = ::mmap(nullptr, count_ * kPage, PROT_READ | PROT_WRITE,
                         MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        base_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t*>(p);
        if (base_ != nullptr) {
            for (size_t i = 0; i < count_ * kPage; ++i) {
                base_[i] = callerByte(i);
            }
            for (size_t i = 0; i < count_; ++i) {
                ::mprotect(base_ + i * kPage, kPage, protections[i]);
            }
        }
    }
    ~Pages() {
        if (base_ != nullptr) {
            ::munmap(base_, count_ * kPage);
        }
    }
    Pages(const Pages&) = delete;
    Pages& operator=(const Pages&) = delete;

    uint8_t* base() const { return base_; }

private:
    size_t count_;
    uint8_t* base_ = nullptr;
};

// The caller's side: a read-only page, two writable pages, a guard page.
constexpr size_t kReadOnly = 0, kWritable = 1, kGuard = 3;
std::vector<int> callerLayout() {
    return {PROT_READ, PROT_READ | PROT_WRITE, PROT_READ | PROT_WRITE, PROT_NONE};
}

// The driver's side: three pages for what it copies, then a guard that stops a copy running
// past the length it was given.
std::vector<int> driverLayout() {
    return {PROT_READ | PROT_WRITE, PROT_READ | PROT_WRITE, PROT_READ | PROT_WRITE, PROT_NONE};
}

enum class Copies { kProcessVm, kPipe };

std::string copiesName(const ::testing::TestParamInfo<Copies>& info) {
    return info.param == Copies::kProcessVm ? "ProcessVmCalls" : "Pipe";
}

class CallerMemory : public ::testing::TestWithParam<Copies> {
protected:
    void SetUp() override {
        ASSERT_EQ(size_t(::sysconf(_SC_PAGESIZE)), kPage);
        ASSERT_NE(caller_.base(), nullptr);
        ASSERT_NE(driver_.base(), nullptr);
        useProcessVmCalls(GetParam() == Copies::kProcessVm);
    }
    void TearDown() override { useProcessVmCalls(true); }

    // Lays the caller's writable pages and the driver's pages out afresh.
    void refill(uint8_t driverFill) {
        for (size_t i = kWritable * kPage; i < kGuard * kPage; ++i) {
            caller_.base()[i] = callerByte(i);
        }
        std::memset(driver_.base(), driverFill, 3 * kPage);
    }

    // The caller's readable pages as they were laid out, `from` bytes on.
    bool callerBytesAt(size_t from, size_t size) const {
        for (size_t i = 0; i < size; ++i) {
            if (caller_.base()[from + i] != callerByte(from + i)) {
                return false;
            }
        }
        return true;
    }

    bool callerWritableUntouched() const {
        return callerBytesAt(kWritable * kPage, (kGuard - kWritable) * kPage);
    }

    // Where a table row's range starts: `offset` as it is, or `offset` bytes on from the
    // caller's page `page` (negative going back).
    template <class Row>
    uint64_t startOf(const Row& r) const {
        return r.absolute ? uint64_t(r.offset)
                          : addressOf(caller_.base()) + r.page * kPage + uint64_t(r.offset);
    }

    bool driverUntouched(size_t from = 0) const {
        for (size_t i = from; i < 3 * kPage; ++i) {
            if (driver_.base()[i] != kUntouched) {
                return false;
            }
        }
        return true;
    }

    Pages caller_{callerLayout()};
    Pages driver_{driverLayout()};
};

// A range the caller hands over: inside the caller's pages (`page`, `offset` bytes on,
// negative going back) or, with `absolute`, at `offset` as it is.
struct Range {
    const char* name;
    bool absolute;
    size_t page;
    int64_t offset;
    size_t size;
    bool reads;
    bool writes;
    // A copy that fails before its first byte (or on the arithmetic of the range) leaves
    // both sides as they were; one that fails further on may have copied the bytes before.
    bool failsWhole;
};

constexpr uint64_t kTop = UINT64_MAX;

const Range kRanges[] = {
    {"inside a live buffer", false, kWritable, 100, 200, true, true, false},
    {"both writable pages", false, kWritable, 0, 2 * kPage, true, true, false},
    {"read-only page", false, kReadOnly, 0, 64, true, false, true},
    {"read-only into writable", false, kReadOnly, kPage - 32, 64, true, false, true},
    {"ending at the guard page", false, kGuard, -64, 64, true, true, false},
    {"one byte into the guard page", false, kGuard, -63, 64, false, false, false},
    {"two pages and one byte into the guard", false, kWritable, 0, 2 * kPage + 1, false, false,
     false},
    {"starting on the guard page", false, kGuard, 0, 16, false, false, true},
    {"null", true, 0, 0, 16, false, false, true},
    {"low page that is never mapped", true, 0, 0x1000, 16, false, false, true},
    {"non-canonical", true, 0, int64_t(0x0000800000000000), 16, false, false, true},
    {"kernel half", true, 0, int64_t(0xffff800000000000), 16, false, false, true},
    {"end wraps past the top", true, 0, int64_t(kTop - 15), 32, false, false, true},
    {"live start, length wraps round to it", false, kWritable, 0, size_t(0) - kPage, false, false,
     true},
    {"live start, length beyond any memory", false, kWritable, 0, size_t(1) << 62, false, false,
     false},
    {"zero length, live", false, kWritable, 0, 0, true, true, true},
    {"zero length, null", true, 0, 0, 0, true, true, true},
    {"zero length, guard page", false, kGuard, 0, 0, true, true, true},
    {"zero length, top", true, 0, int64_t(kTop), 0, true, true, true},
};

TEST_P(CallerMemory, ReadsWholeRangesOrFailsCleanly) {
    for (const Range& r : kRanges) {
        SCOPED_TRACE(r.name);
        refill(kUntouched);
        const uint64_t at = startOf(r);
        EXPECT_EQ(copyFromCaller(driver_.base(), at, r.size), r.reads);
        if (r.reads) {
            const size_t from = size_t(at - addressOf(caller_.base()));
            EXPECT_TRUE(r.size == 0 ||
                        std::memcmp(driver_.base(), caller_.base() + from, r.size) == 0);
            EXPECT_TRUE(driverUntouched(r.size));
        } else if (r.failsWhole) {
            EXPECT_TRUE(driverUntouched());
        }
        EXPECT_TRUE(callerWritableUntouched());
    }
}

TEST_P(CallerMemory, WritesWholeRangesOrFailsCleanly) {
    for (const Range& r : kRanges) {
        SCOPED_TRACE(r.name);
        refill(0);
        for (size_t i = 0; i < 3 * kPage; ++i) {
            driver_.base()[i] = driverByte(i);
        }
        const uint64_t at = startOf(r);
        EXPECT_EQ(copyToCaller(at, driver_.base(), r.size), r.writes);
        if (r.writes && r.size != 0) {
            const size_t from = size_t(at - addressOf(caller_.base()));
            EXPECT_EQ(std::memcmp(caller_.base() + from, driver_.base(), r.size), 0);
            EXPECT_TRUE(callerBytesAt(kWritable * kPage, from - kWritable * kPage));
            EXPECT_TRUE(callerBytesAt(from + r.size, kGuard * kPage - from - r.size));
        } else if (r.writes || r.failsWhole) {
            EXPECT_TRUE(callerWritableUntouched());
        }
        EXPECT_TRUE(callerBytesAt(kReadOnly * kPage, kPage));
    }
}

// Lines of a picture `stride` apart, packed on arrival.
struct Rows {
    const char* name;
    bool absolute;
    size_t page;
    int64_t offset;
    uint64_t stride;
    size_t rowSize;
    size_t rows;
    bool reads;
};

const Rows kRows[] = {
    {"lines in the writable pages", false, kWritable, 8, 300, 64, 20, true},
    {"every readable page, one line each", false, kReadOnly, 0, kPage, kPage, 3, true},
    {"lines closer than their length", false, kWritable, 0, 16, 64, 10, true},
    {"one stride of zero", false, kWritable, 5, 0, 32, 4, true},
    {"last line one byte into the guard", false, kWritable, 0, 1024, 1025, 8, false},
    {"a line starting on the guard", false, kWritable, 0, kPage, 16, 3, false},
    {"first line on the guard", false, kGuard, 0, 64, 16, 2, false},
    {"stride wraps back below the start", false, kWritable, 0, kTop - kPage + 1, 64, 2, false},
    {"stride wraps onto the start", false, kWritable, 0, uint64_t(1) << 63, 64, 3, false},
    {"line wraps past the top", true, 0, int64_t(kTop - 100), 0, 200, 1, false},
    {"live start, line length wraps round to it", false, kWritable, 0, 0, size_t(0) - kPage, 1,
     false},
    {"no lines, null", true, 0, 0, 64, 64, 0, true},
    {"empty lines, null", true, 0, 0, 64, 0, 5, true},
};

TEST_P(CallerMemory, ReadsLinesWholeOrFailsCleanly) {
    for (const Rows& r : kRows) {
        SCOPED_TRACE(r.name);
        refill(kUntouched);
        const uint64_t at = startOf(r);
        EXPECT_EQ(copyRowsFromCaller(driver_.base(), at, r.stride, r.rowSize, r.rows), r.reads);
        if (r.reads) {
            const size_t from = size_t(at - addressOf(caller_.base()));
            for (size_t line = 0; r.rowSize != 0 && line < r.rows; ++line) {
                EXPECT_EQ(std::memcmp(driver_.base() + line * r.rowSize,
                                      caller_.base() + from + line * r.stride, r.rowSize),
                          0)
                    << "line " << line;
            }
            EXPECT_TRUE(driverUntouched(r.rows * r.rowSize));
        } else if (r.rowSize > 3 * kPage || r.stride > kTop / 2) {
            // Ranges the arithmetic rejects are never started.
            EXPECT_TRUE(driverUntouched());
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, CallerMemory, ::testing::Values(Copies::kProcessVm, Copies::kPipe),
                         copiesName);

#ifdef QMH_TEST_ASAN
// Heap bytes around and after a live allocation are mapped, but not the caller's to hand over.
TEST_P(CallerMemory, RefusesMemoryTheSanitizerMarksAsNotTheCallers) {
    constexpr size_t kSize = 64;
    auto live = std::make_unique<uint8_t[]>(kSize);
    auto* freed = new uint8_t[kSize];
    delete[] freed;
    struct Case {
        const char* name;
        const uint8_t* at;
        size_t size;
        bool reachable;
    };
    const Case cases[] = {
        {"the allocation", live.get(), kSize, true},
        {"one byte past its end", live.get(), kSize + 1, false},
        {"just past its end", live.get() + kSize, 1, false},
        {"freed memory", freed, kSize, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        refill(kUntouched);
        EXPECT_EQ(copyFromCaller(driver_.base(), addressOf(c.at), c.size), c.reachable);
        EXPECT_EQ(copyToCaller(addressOf(c.at), driver_.base(), c.size), c.reachable);
        EXPECT_EQ(copyRowsFromCaller(driver_.base(), addressOf(c.at), 0, c.size, 2), c.reachable);
    }
}
#endif

// Runs `body` in a forked child and returns what it reported, or nothing when the child did
// not finish with a report. The wait ends when the child closes its end; a minute is only a
// guard against a hang.
std::optional<std::string> reportFromChild(const std::function<std::string()>& body) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        return std::nullopt;
    }
    const pid_t child = ::fork();
    if (child == 0) {
        ::close(p[0]);
        const std::string report = body();
        const bool sent = ::write(p[1], report.data(), report.size()) == ssize_t(report.size());
        ::_exit(sent ? 0 : 1);
    }
    ::close(p[1]);
    std::string report;
    bool closed = child < 0;
    while (!closed) {
        pollfd fd{p[0], POLLIN, 0};
        if (::poll(&fd, 1, 60'000) != 1) {
            break;
        }
        char buffer[256];
        const ssize_t n = ::read(p[0], buffer, sizeof buffer);
        closed = n == 0;
        report.append(buffer, size_t(n > 0 ? n : 0));
        if (n < 0 && errno != EINTR) {
            break;
        }
    }
    ::close(p[0]);
    if (child < 0) {
        return std::nullopt;
    }
    if (!closed) {
        ::kill(child, SIGKILL);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    if (!closed || !WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        return std::nullopt;
    }
    return report;
}

std::string flag(const char* name, bool value) {
    return std::string(name) + (value ? "=yes " : "=no ");
}

// A forked child holds its own copy of the caller's bytes: its copies reach that copy and
// never the parent's.
TEST_P(CallerMemory, ForkedChildCopiesItsOwnMemory) {
    std::array<uint8_t, 256> held{};
    for (size_t i = 0; i < held.size(); ++i) {
        held[i] = callerByte(i);
    }
    std::array<uint8_t, 256> fromDriver{};
    for (size_t i = 0; i < fromDriver.size(); ++i) {
        fromDriver[i] = driverByte(i);
    }
    const auto report = reportFromChild([&] {
        std::array<uint8_t, 256> back{};
        const bool wrote = copyToCaller(addressOf(held.data()), fromDriver.data(), held.size());
        const bool landed = held == fromDriver;
        const bool read = copyFromCaller(back.data(), addressOf(held.data()), back.size());
        return flag("wrote", wrote) + flag("landed", landed) + flag("read", read) +
               flag("readBack", back == fromDriver);
    });
    ASSERT_TRUE(report.has_value());
    EXPECT_EQ(*report, flag("wrote", true) + flag("landed", true) + flag("read", true) +
                           flag("readBack", true));
    for (size_t i = 0; i < held.size(); ++i) {
        ASSERT_EQ(held[i], callerByte(i)) << "parent byte " << i;
    }
}

// Installs a filter that answers process_vm_readv/writev with `error`, as a sandbox does.
bool refuseProcessVmCalls(int error) {
    sock_filter filter[] = {
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, arch)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_readv, 2, 0),
        BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_process_vm_writev, 1, 0),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | (uint32_t(error) & SECCOMP_RET_DATA)),
    };
    sock_fprog program{sizeof filter / sizeof filter[0], filter};
    return ::prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
           ::prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &program) == 0;
}

class RefusedProcessVmCalls : public ::testing::TestWithParam<int> {};

// Where the system refuses process_vm calls, the copies carry on through the pipe, good
// ranges arriving and bad ones failing as before.
TEST_P(RefusedProcessVmCalls, CopiesFallBackToThePipe) {
    Pages caller(callerLayout());
    ASSERT_NE(caller.base(), nullptr);
    const int error = GetParam();
    const auto report = reportFromChild([&] {
        if (!refuseProcessVmCalls(error)) {
            return std::string("no filter");
        }
        useProcessVmCalls(true);
        uint8_t probe = 0;
        iovec local{&probe, 1};
        iovec remote{caller.base(), 1};
        const bool refused =
            ::process_vm_readv(::getpid(), &local, 1, &remote, 1, 0) < 0 && errno == error;
        std::array<uint8_t, 300> bytes{};
        const uint8_t* live = caller.base() + kWritable * kPage + 7;
        const bool read = copyFromCaller(bytes.data(), addressOf(live), bytes.size()) &&
                          std::memcmp(bytes.data(), live, bytes.size()) == 0;
        for (size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = driverByte(i);
        }
        const bool wrote = copyToCaller(addressOf(live), bytes.data(), bytes.size()) &&
                           std::memcmp(bytes.data(), live, bytes.size()) == 0;
        const uint64_t pastGuard = addressOf(caller.base() + kGuard * kPage - 8);
        const bool badRead = copyFromCaller(bytes.data(), pastGuard, 16);
        const bool badWrite = copyToCaller(addressOf(caller.base()), bytes.data(), 16);
        return flag("refused", refused) + flag("read", read) + flag("wrote", wrote) +
               flag("badRead", badRead) + flag("badWrite", badWrite);
    });
    ASSERT_TRUE(report.has_value());
    if (*report == "no filter") {
        GTEST_SKIP() << "this system lets no process filter its calls";
    }
    EXPECT_EQ(*report, flag("refused", true) + flag("read", true) + flag("wrote", true) +
                           flag("badRead", false) + flag("badWrite", false));
}

INSTANTIATE_TEST_SUITE_P(Errors, RefusedProcessVmCalls, ::testing::Values(EPERM, ENOSYS),
                         [](const ::testing::TestParamInfo<int>& info) {
                             return std::string(info.param == EPERM ? "EPERM" : "ENOSYS");
                         });

}  // namespace
}  // namespace qmh::simmemory
