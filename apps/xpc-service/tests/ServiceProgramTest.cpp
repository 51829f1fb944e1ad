// PellorinHardwareXPCService as a program, with this process as its client: started by
// systemd-socket-activate and on its own, ended by SIGTERM.
#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ProcessSupport.h"
#include "ProgramSupport.h"
#include "hardware/CardDriver.h"
#include "pellorin-sim/PellorinSim.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/IOKitProxyXPCService.h"
#include "xpc-service/OmbrelstreamIOCTLs.h"

namespace {

using namespace qmh::xpc::testing;
using namespace qmh::xpcservice::test;

// Runs the service program as a child and checks its replies, the memory it shares, what it still
// holds after clients leave, and its exit status. A session goes through the handshake, the driver
// calls and the read-only check of the status page in a fixed order. The tests that start the
// service wait until its socket listens before a client connects, then end it with SIGTERM and
// expect status 0. The last test starts no service and reads the symbol table of the program file
// instead.
std::uint64_t handshake(ProgramClient& client) {
    IOKitMessage* reply = client.send(IOKitMessage::CreateHandshakeRequest());
    if (reply == nullptr) {
        // No reply gives 0, which fails the callers' comparison with 1.
        return 0;
    }
    std::uint64_t version = 0;
    reply->getValue(kVersionKey, version);
    reply->Release();
    return version;
}

// The status page is the card's to write: this process neither writes its mapping nor gets a
// writable one, not even through a descriptor reopened for writing.
void expectReadOnly(void* page, std::size_t size) {
    std::ifstream maps("/proc/self/maps");
    char start[32];
    // Lines in the maps file begin with the start address in plain hex and a dash. A page at
    // 0x7f1200000000 is found by "7f1200000000-"; the dash keeps a longer address with the same
    // leading digits from matching.
    std::snprintf(start, sizeof start, "%lx-", reinterpret_cast<unsigned long>(page));
    std::string perms;
    for (std::string line; std::getline(maps, line);) {
        if (line.rfind(start, 0) == 0) {
            // The four permission letters follow the first space. Without a matching line perms
            // stays empty and the comparison below fails.
            perms = line.substr(line.find(' ') + 1, 4);
        }
    }
    EXPECT_EQ(perms, "r--s");
    // A shared mapping made from a read-only descriptor can't be raised to writable later, so this
    // call has to fail.
    EXPECT_NE(::mprotect(page, size, PROT_READ | PROT_WRITE), 0);
    int given = 0;
    if (DIR* d = ::opendir("/proc/self/fd")) {
        while (dirent* e = ::readdir(d)) {
            const std::string path = std::string("/proc/self/fd/") + e->d_name;
            // readlink adds no terminator; the zeroed buffer and the byte held back supply it for
            // strstr.
            char target[256] = {};
            if (::readlink(path.c_str(), target, sizeof target - 1) <= 0 ||
                std::strstr(target, "memfd:pellorin-status") == nullptr) {
                continue;
            }
            ++given;
            // Opening the /proc link opens the file anew with its own access mode, so a read-only
            // original doesn't by itself prevent a writable descriptor. If the open succeeds, both
            // mapping and writing must still fail.
            const int rw = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
            if (rw < 0) {
                continue;  // not even reopened
            }
            void* w = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, rw, 0);
            EXPECT_EQ(w, MAP_FAILED);
            if (w != MAP_FAILED) {
                ::munmap(w, size);
            }
            const char byte = 0;
            EXPECT_LT(::pwrite(rw, &byte, 1, 0), 0);
            ::close(rw);
        }
        ::closedir(d);
    }
    // Without this count the loop would pass when it found no descriptor of the page at all.
    EXPECT_GT(given, 0);
}

// One whole session: open, describe, output on with the status page mapped, events, close.
void session(ProgramClient& client) {
    EXPECT_EQ(handshake(client), 1u);
    ASSERT_EQ(
        client.status(IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0)),
        0u);
    IOKitMessage* description = client.send(IOKitMessage::CreateReadStructRequest(
        selectorValue(CardSelector::GetDeviceHardwareDescription), 88));
    ASSERT_NE(description, nullptr);
    const void* bytes = nullptr;
    std::size_t length = 0;
    description->getDataValue(kReadStructDataKey, bytes, length);
    ASSERT_EQ(length, 88u);
    const auto expected = qmh::pellorinsim::descriptionBytes({});
    EXPECT_EQ(std::memcmp(bytes, expected.data(), 88), 0);
    description->Release();

    // Notifications are enabled before the output goes on, so that the start event isn't missed.
    ASSERT_EQ(client.status(IOKitMessage::CreateEnableDeviceNotificationRequest()), 0u);
    IOKitMessage* map =
        client.send(IOKitMessage::CreateMapDriverMemoryRequest(kStatusPageMemoryType, 0));
    ASSERT_NE(map, nullptr);
    void* page = nullptr;
    std::size_t mapped = 0;
    if (xpc_object_t shmem = xpc_dictionary_get_value(map->getXPCDictionary(), kSharedDrvMemKey)) {
        mapped = xpc_shmem_map(shmem, &page);
        if (page != nullptr) {
            // The check looks for an open descriptor of the page, so it runs before the reply that
            // brought the page is released.
            expectReadOnly(page, mapped);
        }
    }
    std::uint64_t handle = 0;
    map->getValue(kServiceMappingUIDKey, handle);
    map->Release();
    // Page is still null when the reply had no shared memory or the mapping failed; both cases
    // stop here, before the page is read.
    ASSERT_NE(page, nullptr);
    const unsigned long long on[] = {19, 0};
    ASSERT_EQ(client.status(IOKitMessage::CreateWriteScalarRequest(
                  selectorValue(CardSelector::VideoOutputOn), on, 2)),
              0u);
    // The counter is changed from outside this process. Without volatile the compiler could reuse
    // one loaded value and the poll below might never see a change.
    const auto* status = static_cast<const volatile PellorinStatusPage*>(page);
    const std::uint32_t first = status->outputInterruptCounter;
    EXPECT_TRUE(pollUntil([&] { return status->outputInterruptCounter != first; }));
    ASSERT_EQ(
        client.status(IOKitMessage::CreateCallRequest(selectorValue(CardSelector::VideoOutputOff))),
        0u);
    // Output started, then stopped: two device events, in order.
    EXPECT_TRUE(pollUntil([&] { return client.notifications().size() >= 2; }));
    const auto events = client.notifications();
    // A failed poll is recorded but doesn't end the session, so the size is asserted before
    // events[0] and events[1] are read.
    ASSERT_GE(events.size(), 2u);
    std::uint32_t type0 = 0, type1 = 0;
    // The type sits at an offset inside a byte vector, and memcpy reads it whatever its alignment.
    std::memcpy(&type0, events[0].data() + kDeviceNotificationEventOffset, 4);
    std::memcpy(&type1, events[1].data() + kDeviceNotificationEventOffset, 4);
    EXPECT_EQ(type0, qmh::pellorinsim::kDeviceEventOutputStarted);
    EXPECT_EQ(type1, qmh::pellorinsim::kDeviceEventOutputStopped);
    // The service drops its mapping by the handle it gave out; this process's own mapping stays
    // until unmapShmem, which takes the size that xpc_shmem_map returned.
    IOKitMessage* unmap = client.send(IOKitMessage::CreateUnmapDriverMemoryRequest(handle, 2));
    ASSERT_NE(unmap, nullptr);
    unmap->Release();
    qmh::xpc::unmapShmem(page, mapped);
    EXPECT_EQ(client.status(IOKitMessage::CreateCloseDriverConnectionRequest()), 0u);
}

TEST(ServiceProgram, SocketActivatedServesAClientEndToEnd) {
    ServiceDir dir;
    const std::string socket = dir.socket(kPellorinHardwareXPCServiceName);
    // systemd-socket-activate passes on only a few environment variables by itself, so QMH_XPC_DIR
    // is handed over with -E.
    Child service({"/usr/bin/systemd-socket-activate", "-l", socket,
                   "--fdname=" + std::string(kPellorinHardwareXPCServiceName), "-E",
                   "QMH_XPC_DIR=" + dir.path(), SERVICE_PATH});
    ASSERT_GT(service.pid(), 0);
    ASSERT_TRUE(pollUntil([&] { return listening(socket); }));
    {
        // The activator starts the program on the first connection, in its own process and so
        // under the same pid. This short client makes sure the baseline is measured on the running
        // service and not on the waiting activator.
        ProgramClient first;
        EXPECT_EQ(handshake(first), 1u);
    }
    // What the service holds with no client, once it has settled.
    const std::optional<Holdings> settled = settledHoldings(service.pid());
    ASSERT_TRUE(settled);
    const Holdings baseline = *settled;
    {
        ProgramClient client;
        session(client);
    }
    // The service notices the client's leaving in its own time, hence the poll. Descriptors and
    // memfd mappings must return to the exact baseline, but threads may be fewer: with a baseline
    // of 4, 3 passes and 5 doesn't.
    EXPECT_TRUE(pollUntil([&] {
        const Holdings now = holdings(service.pid());
        return now.fds == baseline.fds && now.memfdMaps == baseline.memfdMaps &&
               now.threads <= baseline.threads;
    })) << "fds "
        << holdings(service.pid()).fds << " vs " << baseline.fds;
    ::kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

TEST(ServiceProgram, StandaloneEndsOnSigtermTellingItsClients) {
    ServiceDir dir;
    const std::string socket = dir.socket(kPellorinHardwareXPCServiceName);
    // Nothing hands over a socket here, so the poll waits for the one the service makes itself.
    Child service({SERVICE_PATH});
    ASSERT_TRUE(pollUntil([&] { return listening(socket); }));
    ProgramClient client;
    EXPECT_EQ(handshake(client), 1u);
    ASSERT_EQ(
        client.status(IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0)),
        0u);
    ::kill(service.pid(), SIGTERM);
    // The client is still connected with the driver open, so this also shows that an open session
    // doesn't hold up the exit.
    EXPECT_EQ(service.wait(), 0);
    EXPECT_TRUE(client.waitUntilInterrupted());
}

// A client in another language, written from the wire format alone.
TEST(ServiceProgram, ServesAPythonClient) {
    ServiceDir dir;
    const std::string socket = dir.socket(kPellorinHardwareXPCServiceName);
    Child service({SERVICE_PATH});
    ASSERT_TRUE(pollUntil([&] { return listening(socket); }));
    Child client({"/usr/bin/python3", PYTHON_CLIENT, socket});
    EXPECT_EQ(client.readLine(), "ok");
    EXPECT_EQ(client.wait(), 0);
    ::kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

// Only listed users are served: another user's connection is closed before a request is read.
TEST(ServiceProgram, ServesListedUsersOnly) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "running clients as other users needs root";
    }
    ServiceDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string socket = dir.socket(kPellorinHardwareXPCServiceName);
    Child service({SERVICE_PATH}, {"QMH_XPC_ALLOWED_PEERS=65534"});
    ASSERT_TRUE(pollUntil([&] { return listening(socket); }));
    ::chmod(socket.c_str(), 0666);  // the users' own rights reach the socket; the list decides
    // The command changes user and group and clears the extra groups, so that none of root's group
    // rights stay with the client.
    const auto as = [&](const char* uid) {
        return std::vector<std::string>{"/usr/bin/setpriv",
                                        std::string("--reuid=") + uid,
                                        std::string("--regid=") + uid,
                                        "--clear-groups",
                                        "/usr/bin/python3",
                                        PYTHON_CLIENT,
                                        socket};
    };
    Child unlisted(as("65533"));
    // An empty line means the client ended without printing "ok".
    EXPECT_EQ(unlisted.readLine(), "");
    EXPECT_NE(unlisted.wait(), 0);
    // The same service instance has to serve this client after turning the other away.
    Child listed(as("65534"));
    EXPECT_EQ(listed.readLine(), "ok");
    EXPECT_EQ(listed.wait(), 0);
    ::kill(service.pid(), SIGTERM);
    EXPECT_EQ(service.wait(), 0);
}

// The method table is data the program exports.
TEST(ServiceProgram, ExportsTheMethodTable) {
    // -D lists the dynamic symbols, -S adds their sizes and --defined-only leaves out imports, so
    // a match is something the program itself exports.
    FILE* nm = ::popen("nm -D -S --defined-only " SERVICE_PATH, "r");
    ASSERT_NE(nm, nullptr);
    std::string line, found;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, nm) != nullptr) {
        line = buffer;
        // The leading space ties the match to the start of the symbol name, so a longer name that
        // merely contains this one further in is passed over.
        if (line.find(" OmbrelstreamIOCTLs") != std::string::npos) {
            found = line;
        }
    }
    ::pclose(nm);
    ASSERT_FALSE(found.empty());
    unsigned long long address = 0, size = 0;
    char kind = 0;
    ASSERT_EQ(std::sscanf(found.c_str(), "%llx %llx %c", &address, &size, &kind), 3);
    // nm prints the size in hex, read with %llx; it must equal 194 whole entries, so adding or
    // removing a method changes this number.
    EXPECT_EQ(size, 194 * sizeof(OmbrelstreamIOCTL));
    EXPECT_TRUE(kind == 'R' || kind == 'D') << kind;  // data, not code
}

}  // namespace
