// Frames and round trips through PellorinHardwareXPCService, in one run: a copy of this program
// serves (virtual card), others are its clients.
//  - 1080 '2vuy' frames drawn now from a client process through the service, against the same
//    frames drawn by HardwareDrawFrameNow in this process on a card of the same kind; the
//    service's own time per frame in copies of the frame, and its page faults per frame.
//  - Read-scalars round trips (method 104) with 1, 2, 4 and 8 client processes; beside them the
//    same clients each with a service of its own, which share nothing: what the machine gives
//    when the service is not what limits them.
//  - A good client's median round trip while 4 hostile clients flood the service, against
//    its median alone.
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "ServiceClient.h"
#include "TransferSupport.h"
#include "bench/ServiceCopy.h"
#include "hardware/CardDriver.h"
#include "hardware/HardwareUserlandAccess.h"
#include "hardware/PellorinInstance.h"
#include "iokit/Driver.h"
#include "pellorin-sim/PellorinSim.h"
#include "xpc-service/OmbrelstreamIOKitService.h"

// Times a service from outside by running copies of its own program, the first argument choosing
// what a copy does. A child prints "ready" when its setup is done; a timed client then waits for a
// "go" line and answers with one line of numbers, so setup stays out of the times. QMH_XPC_DIR in
// the parent's environment at the moment of the spawn decides which service a child reaches, so
// the parent sets it, starts the child and puts it back.
extern char** environ;

namespace {

using namespace qmh::xpcservice::test;
using Clock = std::chrono::steady_clock;
using S = CardSelector;
using qmh::bench::connect;
using qmh::bench::readScalarsRequest;
using qmh::bench::seconds;
using qmh::bench::status;

// Sorts its own copy. An even count gives the upper middle value: of 4 it is v[2], the third. An
// empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Only standard output is redirected here, to a pipe whose read end the caller gets in *out and
// must close. Standard input is whatever descriptor 0 is at the time of the call, which start()
// relies on.
pid_t spawn(const char* self, std::vector<std::string> args, int* out) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) {
        return -1;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, p[1], 1);
    args.insert(args.begin(), self);
    // These pointers lead into the strings of args, so args must not change before the spawn.
    std::vector<char*> argv;
    for (auto& a : args) {
        argv.push_back(a.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    ::posix_spawn(&pid, self, &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(p[1]);
    *out = p[0];
    return pid;
}

// Reads single bytes so that nothing after the newline is taken from the pipe and lost to the next
// call. End of file or an error also ends the line, so a dead child gives an empty or cut string.
std::string readLine(int fd) {
    std::string line;
    char c = 0;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

long pageFaults(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string s((std::istreambuf_iterator<char>(in)), {});
    // The program name stands in parentheses and may itself hold spaces or ')', so splitting
    // starts after the last one. That makes f[0] the record's third field, hence f[7] its tenth
    // and f[9] its twelfth.
    const auto close = s.rfind(')');
    std::vector<std::string> f;
    std::string field;
    for (char c : s.substr(close + 2)) {
        if (c == ' ') {
            f.push_back(field);
            field.clear();
        } else {
            field += c;
        }
    }
    return f.size() > 9 ? std::stol(f[7]) + std::stol(f[9]) : 0;  // minflt, majflt
}

// ---- child processes ----

int serve() {
    qmh::iokit::setUpDevices({qmh::pellorinsim::driver()});
    // Queued, not printed here: the block cannot run before the main thread serves the main queue,
    // and this thread goes on to the call below first.
    dispatch_async(dispatch_get_main_queue(), [] {
        std::printf("ready\n");
        std::fflush(stdout);
    });
    XPCEndPoint::RunMachBasedXPCService(kPellorinHardwareXPCServiceName,
                                        &OmbrelstreamIOKitService::HandleNewRemotePeer);
}

// Round trips of method 104; prints each one's time in microseconds, one line, after "go".
int roundTrips(int count) {
    xpc_connection_t c = connect();
    status(c, IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0));
    IOKitMessage* request = readScalarsRequest();
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    std::string times;
    for (int i = 0; i < count; ++i) {
        const auto t0 = Clock::now();
        xpc_object_t reply =
            xpc_connection_send_message_with_reply_sync(c, request->getXPCDictionary());
        // The clock is read before the text is built and the reply released, so neither counts in
        // this trip. Printing waits until the last trip is over.
        times += std::to_string(seconds(Clock::now() - t0) * 1e6) + " ";
        xpc_release(reply);
    }
    std::printf("%s\n", times.c_str());
    std::fflush(stdout);
    request->Release();
    return 0;
}

// A hostile client: fuzzed requests of every type, replies never waited for.
int flood() {
    xpc_connection_t c = connect();
    std::printf("ready\n");
    std::fflush(stdout);
    // Runs until the parent kills it. The remainders bound each field while n varies them: n = 31
    // gives type 0, method 31 * 2654435761 % 300 = 91, read size 31 and 31 bytes of junk.
    for (std::uint64_t n = 0;; ++n) {
        auto* m = new OmbrelstreamMessage();
        m->setMessageType(n % 31);
        m->setValue(kMethodKey, n * 2654435761u % 300);
        m->setValue(kReadStructDataSizeKey, n % 5000);
        const std::string junk(n % 300, 'x');
        m->setDataValue(kWriteStructDataKey, junk.data(), junk.size());
        xpc_connection_send_message_with_reply(c, m->getXPCDictionary(), nullptr,
                                               [](xpc_object_t) {});
        m->Release();
    }
}

// Draws `count` 1080 '2vuy' frames now through the service; prints the frames per second.
int drawThroughService(int count) {
    xpc_connection_t c = connect();
    status(c, IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0));
    status(c, scalarsRequest(S::VideoOutputOn, {kMode1080, 0}));
    ClientFrame frame(kFrame2vuy);
    frame.fillPattern(9);
    const auto rec = outputRecord(0, false);
    // One draw before "ready" keeps the cost of the first frame out of both the rate and the
    // page-fault count; measure() does the same before timing its own card.
    status(c, drawNowRequest(rec, &frame));
    std::printf("ready\n");
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    const auto t0 = Clock::now();
    bool ok = true;
    for (int i = 0; i < count; ++i) {
        // The draw stands left of && so that it is made even after a failure; the other way round,
        // one failed frame would stop the drawing and inflate the rate.
        ok = status(c, drawNowRequest(rec, &frame)) == 0 && ok;
    }
    std::printf("%f %d\n", count / seconds(Clock::now() - t0), ok ? 1 : 0);
    std::fflush(stdout);
    return 0;
}

// ---- the measuring process ----

struct Child {
    pid_t pid = -1;
    int out = -1;
    FILE* in = nullptr;
};

// Puts the new pipe on this process's own descriptor 0 while the child is spawned, since the child
// inherits it from there, then restores the old one. Nothing else may read standard input or start
// a process meanwhile. Returns after the child's first line, or when its output ends without one.
Child start(const char* self, std::vector<std::string> args) {
    int toChild[2];
    ::pipe2(toChild, O_CLOEXEC);
    int saved = ::dup(0);
    ::dup2(toChild[0], 0);
    Child c;
    c.pid = spawn(self, std::move(args), &c.out);
    ::dup2(saved, 0);
    ::close(saved);
    ::close(toChild[0]);
    c.in = ::fdopen(toChild[1], "w");
    readLine(c.out);  // "ready"
    return c;
}

void go(Child& c) {
    // The stream is buffered, so without the flush the child would go on waiting in getline.
    std::fputs("go\n", c.in);
    std::fflush(c.in);
}

// Waits for the exit before closing the pipes, so without `kill` the child must be about to leave
// by itself: a client already told to go, or a service already sent SIGTERM. A client still
// waiting for its go would block this call for good.
void end(Child& c, bool kill) {
    if (kill) {
        ::kill(c.pid, SIGKILL);
    }
    int status = 0;
    ::waitpid(c.pid, &status, 0);
    std::fclose(c.in);
    ::close(c.out);
}

// Turns "9.5 12.0 " into 9.5 and 12.0. The inner loop skips the spaces after each number, because
// stod throws on the lone trailing one that roundTrips() prints. An empty line gives an empty
// list.
std::vector<double> numbers(const std::string& line) {
    std::vector<double> v;
    std::size_t at = 0;
    while (at < line.size()) {
        std::size_t used = 0;
        v.push_back(std::stod(line.substr(at), &used));
        at += used;
        while (at < line.size() && line[at] == ' ') {
            ++at;
        }
    }
    return v;
}

int measure(const char* self) {
    ::signal(SIGPIPE, SIG_IGN);
    const qmh::bench::XpcDir dir("transfer-bench");
    if (!dir.made()) {
        return 1;
    }
    Child service = start(self, {"--serve"});
    constexpr int kFrames = 200;

    // Draw now through the service, then in process.
    Child drawer = start(self, {"--draw", std::to_string(kFrames)});
    const long faults0 = pageFaults(service.pid);
    go(drawer);
    const auto viaService = numbers(readLine(drawer.out));
    const long faults = pageFaults(service.pid) - faults0;
    end(drawer, false);

    auto card = qmh::pellorinsim::publishCard({});
    PellorinInstanceRec* instance = nullptr;
    ConnectToDriverCore(&instance, nullptr);
    HardwareVideoOutputOn(instance, kMode1080, 0);
    ClientFrame frame(kFrame2vuy);
    frame.fillPattern(9);
    auto rec = outputRecord(0, false);
    rec.frameBuffer = reinterpret_cast<std::uintptr_t>(frame.bytes());
    HardwareDrawFrameNow(instance, &rec);
    auto t0 = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        HardwareDrawFrameNow(instance, &rec);
    }
    const double inProcess = kFrames / seconds(Clock::now() - t0);
    CloseDriverConnectionCore(instance);
    std::vector<std::uint8_t> copy(kFrame2vuy);
    t0 = Clock::now();
    for (int i = 0; i < kFrames; ++i) {
        std::memcpy(copy.data(), frame.bytes(), kFrame2vuy);
        // Tells the compiler that the copied bytes may be read, so it cannot drop the copy.
        asm volatile("" : : "r"(copy.data()) : "memory");
    }
    const double memcpyTime = seconds(Clock::now() - t0) / kFrames;
    // Seconds per frame through the service less those in process, so transport is included. With
    // 400 and 500 frames/s it is 0.0025 - 0.0020 = 0.0005 s; if one memcpy takes 0.00025 s, that
    // prints as 2.00 copies.
    const double serviceOwn = 1 / viaService.at(0) - 1 / inProcess;

    // Round trips with 1, 2, 4 and 8 client processes, on the one service.
    constexpr int kTrips = 5000;
    // Lowest share over the shared-service rounds only. It starts above any real share; a lone
    // client's share is 1, so it ends at 1 or less.
    double minShare = 1e9;
    // `dirs` empty: every client to the one service; else client i to a service in dirs[i].
    const auto roundTrips = [&](int n, const std::vector<std::string>& dirs) {
        std::vector<Child> clients;
        for (int i = 0; i < n; ++i) {
            if (!dirs.empty()) {
                ::setenv("QMH_XPC_DIR", dirs[i].c_str(), 1);
            }
            clients.push_back(start(self, {"--trips", std::to_string(kTrips)}));
        }
        ::setenv("QMH_XPC_DIR", dir.path(), 1);
        // Every client is ready by now, so the wall clock runs from just before the first go until
        // the last result line is read. From here on the name hides the function start().
        const auto start = Clock::now();
        for (auto& c : clients) {
            go(c);
        }
        std::vector<double> perClient;
        for (auto& c : clients) {
            const auto times = numbers(readLine(c.out));
            // The times are in microseconds: 5000 trips of 20 us sum to 100000, or 0.1 s, which
            // gives 50000 trips/s.
            perClient.push_back(kTrips / (std::accumulate(times.begin(), times.end(), 0.0) / 1e6));
        }
        const double total = n * kTrips / seconds(Clock::now() - start);
        const double mean = std::accumulate(perClient.begin(), perClient.end(), 0.0) / n;
        if (dirs.empty()) {
            for (double r : perClient) {
                minShare = std::min(minShare, r / mean);
            }
        }
        for (auto& c : clients) {
            end(c, false);
        }
        return total;
    };
    // The same clients, each with a service of its own.
    std::vector<std::string> ownDirs;
    std::vector<Child> ownServices;
    // Client i uses ownDirs[i], so there must be at least as many services as the largest number
    // in ownCounts.
    for (int i = 0; i < 8; ++i) {
        ownDirs.push_back(std::string(dir.path()) + "/own" + std::to_string(i));
        std::filesystem::create_directory(ownDirs.back());
        ::setenv("QMH_XPC_DIR", ownDirs.back().c_str(), 1);
        ownServices.push_back(start(self, {"--serve"}));
    }
    ::setenv("QMH_XPC_DIR", dir.path(), 1);
    // Rounds of every count, one after the other, so that a change of the machine's load falls
    // on all of them alike; the median round of each is kept.
    constexpr int kRounds = 5;
    // The order matters: the ratios below pick results by position, rates[2] and rates[3] for 4
    // and 8 clients, ownRates[1] and ownRates[2] for the same.
    const int counts[] = {1, 2, 4, 8}, ownCounts[] = {1, 4, 8};
    std::vector<std::vector<double>> shared(4), own(3);
    for (int round = 0; round < kRounds; ++round) {
        for (int i = 0; i < 4; ++i) {
            shared[i].push_back(roundTrips(counts[i], {}));
        }
        for (int i = 0; i < 3; ++i) {
            own[i].push_back(roundTrips(ownCounts[i], ownDirs));
        }
    }
    std::vector<std::pair<int, double>> rates, ownRates;
    for (int i = 0; i < 4; ++i) {
        rates.push_back({counts[i], median(shared[i])});
    }
    for (int i = 0; i < 3; ++i) {
        ownRates.push_back({ownCounts[i], median(own[i])});
    }
    for (auto& s : ownServices) {
        ::kill(s.pid, SIGTERM);
        end(s, false);
    }

    // A good client alone, then beside 4 hostile ones.
    Child alone = start(self, {"--trips", std::to_string(kTrips)});
    go(alone);
    const double medianAlone = median(numbers(readLine(alone.out)));
    end(alone, false);
    std::vector<Child> hostile;
    for (int i = 0; i < 4; ++i) {
        // The flooding begins straight after "ready", so the good client also connects and opens
        // the driver under load.
        hostile.push_back(start(self, {"--flood"}));
    }
    Child good = start(self, {"--trips", std::to_string(kTrips)});
    go(good);
    const double medianFlooded = median(numbers(readLine(good.out)));
    end(good, false);
    for (auto& h : hostile) {
        end(h, true);
    }
    ::kill(service.pid, SIGTERM);
    end(service, false);

    const auto met = [](bool ok) { return ok ? "met" : "NOT met"; };
    std::printf("PellorinHardwareXPCService transfers (%u cores)\n",
                std::thread::hardware_concurrency());
    std::printf(
        "  1080 '2vuy' draw now: through the service %.1f frames/s%s, in process %.1f "
        "frames/s\n",
        viaService.at(0), viaService.at(1) == 1 ? "" : " (requests failed!)", inProcess);
    std::printf(
        "  service's own time per frame: %.1f us = %.2f copies of the frame "
        "(one copy %.1f us); service page faults per frame: %.2f\n",
        serviceOwn * 1e6, serviceOwn / memcpyTime, memcpyTime * 1e6,
        double(faults) / (kFrames + 0.0));
    for (auto [n, r] : rates) {
        std::printf("  read-scalars round trips, %d client process(es): %.0f /s\n", n, r);
    }
    for (auto [n, r] : ownRates) {
        std::printf("  the same, %d client(s) each with a service of its own: %.0f /s\n", n, r);
    }
    double load[3] = {};
    ::getloadavg(load, 3);
    std::printf("  load average at the end: %.1f (%u cores)\n", load[0],
                std::thread::hardware_concurrency());
    std::printf(
        "  good client's median round trip: alone %.1f us, beside 4 hostile clients "
        "%.1f us\n",
        medianAlone, medianFlooded);
    std::printf("Ratios\n");
    const double draw = viaService.at(0) / inProcess;
    std::printf("  %-52s %6.2f   (>= 0.6: %s)\n", "draw now, service / in process", draw,
                met(draw >= 0.6));
    const double r4 = rates[2].second / rates[0].second, r8 = rates[3].second / rates[0].second;
    std::printf("  %-52s %6.2f   (>= 2.5: %s)\n", "round trips, 4 clients / 1", r4, met(r4 >= 2.5));
    std::printf("  %-52s %6.2f   (>= 3: %s)\n", "round trips, 8 clients / 1", r8, met(r8 >= 3));
    const double own4 = ownRates[1].second / ownRates[0].second;
    const double own8 = ownRates[2].second / ownRates[0].second;
    std::printf("  %-52s %6.2f   (the machine's own scaling)\n",
                "round trips, 4 clients / 1, a service each", own4);
    std::printf("  %-52s %6.2f\n", "round trips, 8 clients / 1, a service each", own8);
    // Both sides have the same number of clients, so the machine's own scaling largely cancels out
    // and the cost of sharing one service remains.
    std::printf("  %-52s %6.2f\n", "one service / a service each, 4 clients",
                rates[2].second / ownRates[1].second);
    std::printf("  %-52s %6.2f\n", "one service / a service each, 8 clients",
                rates[3].second / ownRates[2].second);
    std::printf("  %-52s %6.2f   (>= 0.5: %s)\n", "slowest client / mean", minShare,
                met(minShare >= 0.5));
    const double flood = medianFlooded / medianAlone;
    std::printf("  %-52s %6.2f   (<= 3: %s)\n", "good median beside hostile / alone", flood,
                met(flood <= 3));
    // The exit code tells only whether the drawing requests succeeded; a missed target is printed
    // but does not fail the run.
    return viaService.at(1) == 1 ? 0 : 1;
}

}  // namespace

// An unknown mode, or --trips or --draw without its count, falls through to the full measurement.
// argv[0] goes to posix_spawn, which does not search PATH, so the program has to be started by a
// path.
int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode == "--serve") {
        return serve();
    }
    if (mode == "--trips" && argc > 2) {
        return roundTrips(std::atoi(argv[2]));
    }
    if (mode == "--draw" && argc > 2) {
        return drawThroughService(std::atoi(argv[2]));
    }
    if (mode == "--flood") {
        return flood();
    }
    return measure(argv[0]);
}
