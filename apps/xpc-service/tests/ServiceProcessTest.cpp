// The endpoint across two processes: a socket-activated service (EchoService) and this
// process as its client.
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "ProcessSupport.h"
#include "SurfaceSupport.h"
#include "WireBuilder.h"
#include "testsupport/Process.h"
#include "xpc-service/XPCEndPoint.h"
#include "xpc-service/XPCMessage.h"

namespace {

using namespace qmh::xpc::testing;

// Starts a service in a child process on a socket bound beforehand, then checks what comes back
// over that socket and how the child winds down. ActivatedService owns the listening side and the
// child. The endpoint here ignores incoming messages and errors, so replies are seen only through
// sendMessageWithReply. Both tests wait for the child's "ready" line before connecting. The first
// then reads the child's later lines as the record of its peer's lifecycle, while the second
// connects a raw socket as another user and judges the answer by an exit code.
class Client : public XPCEndPoint {
public:
    explicit Client(const std::string& name) : XPCEndPoint(name.c_str(), true, false) {}
    void handleIncomingMessage(XPCMessage*) override {}
    void handleConnectionError(XPCEndPointError) override {}
};

// Binds the service's socket as systemd would and starts the service on it.
class ActivatedService {
public:
    ActivatedService(const ServiceDir& dir, const std::string& name, mode_t mode,
                     const std::vector<std::string>& env = {}) {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, dir.socket(name).c_str());
        EXPECT_EQ(::bind(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        ::chmod(addr.sun_path, mode);
        // The socket listens before the child exists, so a connection made early waits in the
        // backlog instead of being refused.
        EXPECT_EQ(::listen(s, 16), 0);
        // LISTEN_PID must hold the pid of the process that takes the socket. The shell writes its
        // own pid ($$) and then execs $0, the path given after the command string; exec keeps the
        // pid, so the variable stays right for the service.
        const std::string command =
            "export LISTEN_PID=$$ LISTEN_FDS=1 LISTEN_FDNAMES=" + name + "; exec \"$0\" " + name;
        child = std::make_unique<Child>(
            std::vector<std::string>{"/bin/sh", "-c", command, ECHO_SERVICE}, env, s);
        ::close(s);
    }
    std::unique_ptr<Child> child;
};

TEST(XPCServiceProcess, ActivatedServiceAndClientExchangeEveryTypeAndThePeerEndsClean) {
    ServiceDir dir;
    // The pid in the name keeps test runs at the same time apart.
    const std::string name = "test.endpoint." + std::to_string(::getpid());
    ActivatedService service(dir, name, 0660);
    ASSERT_EQ(service.child->readLine(), "ready");

    auto* client = new Client(name);
    client->resumeConnection();
    // The client is still used after this Release, so from here until cancelConnection it lives on
    // the reference of the resumed connection.
    client->Release();

    constexpr std::size_t kShmem = 64u << 20;
    void* region =
        ::mmap(nullptr, kShmem, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    // The first byte is for the service to report back as "shmemFirst". The other direction is
    // checked on the last byte, which must read 0x77 here after the reply.
    static_cast<std::uint8_t*>(region)[0] = 0x42;
    IOSurfaceRef surface = qmh::xpc::testing::makeSurface(64, 32, 4, 0x5A);

    auto* request = new XPCMessage;
    // The value needs all 64 bits, so a cut to 32 bits would show. The service answers with one
    // more: ...02BD comes back as ...02BE.
    request->setValue("n", std::uint64_t{0xFFFFFFFFE00002BDull});
    request->setValue("s", "text");
    request->setValue("b", true);
    request->setDataValue("d", "\x01\x02\x03", 3);
    const unsigned long long values[] = {4, 5, 6, 7, 8, 9};
    request->appendArrayElements("a", values, 6);
    request->setSharedMemory("m", region, kShmem);
    request->setValue("f", surface);
    ASSERT_TRUE(request->hasKey("m"));
    ASSERT_TRUE(request->hasKey("f"));

    dispatch_queue_t replies = dispatch_queue_create("test.replies", DISPATCH_QUEUE_SERIAL);
    XPCMessage* reply = nullptr;
    ASSERT_EQ(client->sendMessageWithReply(request, &reply, replies), kXPCEndPointMessage);
    ASSERT_NE(reply, nullptr);
    std::uint64_t n = 0, first = 0, size = 0, surfaceFirst = 0, surfaceUse = 0;
    const char* s = nullptr;
    bool b = false;
    reply->getValue("n", n);
    reply->getValue("s", s);
    reply->getValue("b", b);
    reply->getValue("shmemFirst", first);
    reply->getValue("shmemSize", size);
    reply->getValue("surfaceFirst", surfaceFirst);
    reply->getValue("surfaceUse", surfaceUse);
    EXPECT_EQ(n, 0xFFFFFFFFE00002BEull);
    EXPECT_STREQ(s, "text");
    EXPECT_TRUE(b);
    EXPECT_EQ(first, 0x42u);
    EXPECT_EQ(size, kShmem);
    EXPECT_EQ(static_cast<std::uint8_t*>(region)[kShmem - 1], 0x77);
    EXPECT_EQ(surfaceFirst, 0x5Au);
    EXPECT_EQ(surfaceUse, 1u);
    unsigned long long back[6] = {};
    EXPECT_TRUE(reply->getArrayElements("a", back, 6));
    EXPECT_EQ(std::vector<unsigned long long>(back, back + 6),
              std::vector<unsigned long long>(values, values + 6));
    char data[3] = {};
    std::size_t length = 3;
    reply->copyDataValue("d", data, length);
    EXPECT_EQ(length, 3u);
    EXPECT_EQ(std::memcmp(data, "\x01\x02\x03", 3), 0);
    reply->Release();

    // The client leaves; the service's peer endpoint goes through its lifecycle.
    client->cancelConnection();
    // The lines are compared one by one, so their order counts as well as their text. The request,
    // the surface and the region are released only after the last line, so the zero counts are
    // reached while this process still holds its own side.
    const std::vector<std::string> expected = {
        "created 0", "active 1", "error 1 state 2", "destroyed 3", "left fds 0 maps 0 threads 0",
    };
    for (const std::string& line : expected) {
        EXPECT_EQ(service.child->readLine(), line);
    }
    request->Release();
    CFRelease(surface);
    ::munmap(region, kShmem);
    dispatch_release(replies);
}

// A frame a raw client sends, and whether anything came back before the end.
bool answeredAsNobody(const std::string& path, int* exitCode) {
    *exitCode = qmh::testsupport::runAsNobody([&] {
        const int s = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un addr{};
        addr.sun_family = AF_UNIX;
        std::strcpy(addr.sun_path, path.c_str());
        // Each outcome has its own exit code: 3 for no connection, 4 for a short send, 1 for
        // closed unanswered, 0 for answered. A failed setup therefore can't pass for a refusal.
        if (::connect(s, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
            return 3;
        }
        // The body is built first because the header carries its size.
        const Wire body = Wire().dict(1).key("n").uint64(1);
        Wire frame = Wire::header(2, 1, 0, static_cast<std::uint32_t>(body.bytes.size()), 0);
        frame.append(body);
        // A refused client may find the socket closed before its frame is out: that is the
        // same "closed unanswered" as an end after it, not a signal.
        const ssize_t sent = ::send(s, frame.bytes.data(), frame.bytes.size(), MSG_NOSIGNAL);
        if (sent < 0 && (errno == EPIPE || errno == ECONNRESET)) {
            return 1;
        }
        if (sent != static_cast<ssize_t>(frame.bytes.size())) {
            return 4;
        }
        char c;
        // End of file (0) and a read error (-1) both count as closed unanswered; one byte is
        // enough to prove an answer.
        return ::read(s, &c, 1) == 1 ? 0 : 1;  // 0: answered, 1: closed unanswered
    });
    return *exitCode == 0;
}

TEST(XPCServiceProcess, OnlyAllowedPeersAreServed) {
    if (::geteuid() != 0) {
        GTEST_SKIP() << "needs to run a client as another user";
    }
    ServiceDir dir;
    ::chmod(dir.path().c_str(), 0755);
    const std::string name = "test.peers." + std::to_string(::getpid());
    int code = 0;
    {
        // Mode 0666 lets every user connect, so a refusal must come from the service and not from
        // the file's permissions. That is why code has to be 1 and not 3.
        ActivatedService service(dir, name, 0666);
        ASSERT_EQ(service.child->readLine(), "ready");
        EXPECT_FALSE(answeredAsNobody(dir.socket(name), &code));
        EXPECT_EQ(code, 1);
    }
    ::unlink(dir.socket(name).c_str());
    {
        // The old socket file was unlinked just before, since bind fails on a path that exists.
        // Only the peer list differs from the first run.
        ActivatedService service(dir, name, 0666, {"QMH_XPC_ALLOWED_PEERS=65534"});
        ASSERT_EQ(service.child->readLine(), "ready");
        EXPECT_TRUE(answeredAsNobody(dir.socket(name), &code)) << code;
    }
}

}  // namespace
