// PellorinHardwareXPCService: performs card-driver calls for client programs. Started by
// systemd socket activation or on its own; ends on SIGTERM after telling every client.
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

#include "diag/Diagnostics.h"
#include "iokit/Driver.h"
#include "pellorin-sim/PellorinSim.h"
#include "xpc-service/OmbrelstreamIOKitService.h"

namespace {

// SIGTERM arrives on the main queue as a readable descriptor, never in a handler.
void watchTermination() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    const int fd = ::signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
    if (fd < 0) {
        QMH_DIAG("signalfd failed: SIGTERM ends the service at once");
        pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
        return;
    }
    dispatch_source_t source =
        dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fd, 0, dispatch_get_main_queue());
    dispatch_source_set_event_handler(source, [fd] {
        signalfd_siginfo info;
        if (::read(fd, &info, sizeof info) != sizeof info) {
            return;
        }
        // Whatever a client's calls hold, the service ends: telling the clients gets a second.
        std::thread([] {
            std::this_thread::sleep_for(std::chrono::seconds(1));
            QMH_DIAG("clients not told within a second: ending all the same");
            std::fflush(nullptr);
            ::_exit(EXIT_SUCCESS);
        }).detach();
        IOKitProxyXPCService::terminateAllClients();
        std::fflush(nullptr);
        ::_exit(EXIT_SUCCESS);
    });
    dispatch_resume(source);
}

}  // namespace

int main() {
    // Blocked before any thread starts, so every thread inherits the mask.
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    qmh::iokit::setUpDevices({qmh::pellorinsim::driver()});
    watchTermination();
    XPCEndPoint::RunMachBasedXPCService(kPellorinHardwareXPCServiceName,
                                        &OmbrelstreamIOKitService::HandleNewRemotePeer);
}
