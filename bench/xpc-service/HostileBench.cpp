// PellorinHardwareXPCService under hostile clients, timed on the service program (its path is
// the first argument, else the one built beside this benchmark), each figure beside the same
// figure with well-behaved clients in the same run:
//  - hang-up to baseline: 32 clients park 16 waits and queue 24 requests each, then hang up;
//    the time until the service holds its descriptors and mappings, and its threads, again;
//  - SIGTERM to exit while 8 such clients are connected;
//  - a new client's connection and handshake while 16 clients park 16 waits each (p50, p99).
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProcessSupport.h"
#include "ProgramSupport.h"
#include "TransferSupport.h"
#include "bench/ServiceCopy.h"
#include "hardware/CardDriver.h"

namespace {

using namespace qmh::xpcservice::test;
using namespace std::chrono_literals;
using qmh::bench::Clock;
using qmh::bench::percentile;
using qmh::bench::seconds;
using qmh::xpc::testing::Child;
using S = CardSelector;

constexpr auto kCap = 10s;  // a figure not reached by then is reported as not reached
const unsigned long long kNeverMask[] = {0x1000};

const char* gServicePath = SERVICE_PATH;

IOKitMessage* openRequest() {
    return IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0);
}

// The service program on this run's socket directory, with what it holds once a first client
// has come and gone.
struct Service {
    std::unique_ptr<Child> child;
    Holdings baseline;
};

Service start() {
    Service s;
    s.child = std::make_unique<Child>(std::vector<std::string>{gServicePath});
    const std::string socket =
        std::string(qmh::xpc::serviceDirectory()) + "/" + kPellorinHardwareXPCServiceName;
    pollUntil([&] { return listening(socket); });
    {
        ProgramClient first;
        first.status(openRequest());
    }
    pollUntil([&] {
        s.baseline = holdings(s.child->pid());
        std::this_thread::sleep_for(100ms);
        return s.baseline == holdings(s.child->pid());
    });
    return s;
}

void stop(Service& s) {
    if (s.child->pid() > 0) {
        ::kill(s.child->pid(), SIGTERM);
        if (s.child->waitFor(kCap) < 0) {
            ::kill(s.child->pid(), SIGKILL);
            s.child->wait();
        }
    }
}

// Clients that open the card and, when hostile, park 16 waits and queue 24 requests (every
// third with a frame's memory); returns once the service has taken all of it in.
std::vector<std::unique_ptr<ProgramClient>> connectClients(Service& s, int count, bool hostile,
                                                           const ClientFrame& frame) {
    std::vector<std::unique_ptr<ProgramClient>> clients;
    for (int c = 0; c < count; ++c) {
        clients.push_back(std::make_unique<ProgramClient>());
        clients.back()->status(openRequest());
        for (int i = 0; hostile && i < 40; ++i) {
            if (i < 16) {
                clients.back()->post(IOKitMessage::CreateWriteScalarReadScalarRequest(
                    sel(S::WaitForNotificationEvents), kNeverMask, 1, 1));
            } else if (i % 3 == 0) {
                clients.back()->post(provideRequest(static_cast<std::uint8_t>(i), &frame));
            } else {
                clients.back()->post(IOKitMessage::CreateReadScalarRequest(
                    sel(S::GetVideoOutputDownconversionMode), 1));
            }
        }
    }
    pollUntil([&] {
        const Holdings h = holdings(s.child->pid());
        std::this_thread::sleep_for(100ms);
        return h == holdings(s.child->pid());
    });
    return clients;
}

std::string figure(double t) {
    char text[64];
    if (t < 0) {
        std::snprintf(text, sizeof text, "not within %llds",
                      static_cast<long long>(std::chrono::seconds(kCap).count()));
    } else {
        std::snprintf(text, sizeof text, "%.3f s", t);
    }
    return text;
}

struct HangUp {
    double held = -1;     // descriptors and mappings back
    double threads = -1;  // threads back (idle pool threads retire after 2 s)
    bool served = false;  // a new client is served afterwards
};

HangUp measureHangUp(bool hostile) {
    Service s = start();
    HangUp h;
    {
        ClientFrame frame(4096);
        auto clients = connectClients(s, kMaxClients, hostile, frame);
        const auto t0 = Clock::now();
        clients.clear();
        const pid_t pid = s.child->pid();
        pollUntil(
            [&] {
                const Holdings now = holdings(pid);
                const double t = seconds(Clock::now() - t0);
                if (h.held < 0 && now.fds == s.baseline.fds &&
                    now.memfdMaps == s.baseline.memfdMaps) {
                    h.held = t;
                }
                if (h.threads < 0 && now.threads <= s.baseline.threads + 4) {
                    h.threads = t;
                }
                return h.held >= 0 && h.threads >= 0;
            },
            kCap);
    }
    {
        ProgramClient next;
        auto opened = next.ask(openRequest());
        h.served = opened->wait(2s) && opened->code() == 0;
    }
    stop(s);
    return h;
}

double measureSigterm(bool hostile) {
    Service s = start();
    ClientFrame frame(4096);
    auto clients = connectClients(s, 8, hostile, frame);
    const auto t0 = Clock::now();
    ::kill(s.child->pid(), SIGTERM);
    const bool ended = s.child->waitFor(kCap) >= 0;
    const double t = seconds(Clock::now() - t0);
    if (!ended) {
        ::kill(s.child->pid(), SIGKILL);
        s.child->wait();
    }
    return ended ? t : -1;
}

struct Handshakes {
    double p50 = 0, p99 = 0;
    int unanswered = 0;
};

// New clients one after the other: connection, then a handshake answered.
Handshakes measureHandshakes(bool parked) {
    constexpr int kNewClients = 200;
    Service s = start();
    ClientFrame frame(4096);
    std::vector<std::unique_ptr<ProgramClient>> parking;
    if (parked) {
        for (int c = 0; c < 16; ++c) {
            parking.push_back(std::make_unique<ProgramClient>());
            parking.back()->status(openRequest());
            for (int i = 0; i < 16; ++i) {
                parking.back()->post(IOKitMessage::CreateWriteScalarReadScalarRequest(
                    sel(S::WaitForNotificationEvents), kNeverMask, 1, 1));
            }
        }
        // Longer than an idle thread of the service waits before it retires.
        std::this_thread::sleep_for(3s);
    }
    Handshakes h;
    std::vector<double> times;
    for (int i = 0; i < kNewClients && h.unanswered < 5; ++i) {
        const auto t0 = Clock::now();
        ProgramClient client;
        auto hello = client.ask(IOKitMessage::CreateHandshakeRequest());
        if (hello->wait(2s)) {
            times.push_back(seconds(Clock::now() - t0));
        } else {
            ++h.unanswered;
        }
    }
    if (!times.empty()) {
        h.p50 = percentile(times, 0.5);
        h.p99 = percentile(times, 0.99);
    }
    parking.clear();
    stop(s);
    return h;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc > 1) {
        gServicePath = argv[1];
    }
    ::signal(SIGPIPE, SIG_IGN);
    const qmh::bench::XpcDir dir("hostile-bench");
    if (!dir.made()) {
        return 1;
    }
    const HangUp calm = measureHangUp(false), hangUp = measureHangUp(true);
    const double calmTerm = measureSigterm(false), term = measureSigterm(true);
    const Handshakes alone = measureHandshakes(false), beside = measureHandshakes(true);

    const auto met = [](bool ok) { return ok ? "met" : "NOT met"; };
    std::printf("PellorinHardwareXPCService under hostile clients (%s)\n", gServicePath);
    std::printf(
        "  32 clients hang up: descriptors and mappings back after %s, threads after %s%s\n",
        figure(calm.held).c_str(), figure(calm.threads).c_str(),
        calm.served ? "" : ", next client NOT served");
    std::printf("  the same, each with 16 parked waits and 24 queued requests: %s and %s%s\n",
                figure(hangUp.held).c_str(), figure(hangUp.threads).c_str(),
                hangUp.served ? "" : ", next client NOT served");
    std::printf("  SIGTERM to exit: 8 idle clients %s; 8 hostile clients %s\n",
                figure(calmTerm).c_str(), figure(term).c_str());
    std::printf(
        "  new client's connection and handshake: alone p50 %.2f ms, p99 %.2f ms; beside "
        "16 x 16 parked waits p50 %.2f ms, p99 %.2f ms, %d unanswered within 2 s\n",
        alone.p50 * 1e3, alone.p99 * 1e3, beside.p50 * 1e3, beside.p99 * 1e3, beside.unanswered);
    std::printf("Ratios and bounds\n");
    const bool hangUpMet = hangUp.held >= 0 && hangUp.threads >= 0 && hangUp.threads <= 3 &&
                           hangUp.held <= 3 && hangUp.served;
    std::printf("  %-52s %s   (<= 3 s: %s)\n", "hang-up to baseline, all held things",
                figure(std::max(hangUp.held, hangUp.threads)).c_str(), met(hangUpMet));
    std::printf("  %-52s %s   (<= 2 s: %s)\n", "SIGTERM to exit, hostile clients",
                figure(term).c_str(), met(term >= 0 && term <= 2));
    const bool handshakeMet = beside.unanswered == 0 && beside.p99 <= 0.1;
    std::printf("  %-52s %6.2f   (p99 <= 100 ms: %s)\n",
                "handshake p99, beside parked waits / alone",
                alone.p99 > 0 ? beside.p99 / alone.p99 : 0.0, met(handshakeMet));
    return 0;
}
