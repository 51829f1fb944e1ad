// The service program started by socket activation, with this process as its client: frames
// drawn, scheduled and captured through shared memory, audio written and read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <random>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProcessSupport.h"
#include "ProgramSupport.h"
#include "RawPeer.h"
#include "TransferSupport.h"
#include "WireBuilder.h"
#include "hardware/CardDriver.h"

namespace qmh::xpcservice::test {
namespace {

using namespace qmh::xpc::testing;
using S = CardSelector;

// One reply taken apart into plain values, so a test can compare them after the message itself is
// gone.
struct Answer {
    // Starts at all ones, so a request that got no reply cannot pass for success, which is 0.
    std::uint64_t code = ~0ull;
    std::vector<std::uint8_t> data, samples;
};

// Sends the request and copies both byte fields into the Answer before releasing the reply, so the
// result does not depend on the message's lifetime.
Answer ask(ProgramClient& c, IOKitMessage* request) {
    Answer a;
    IOKitMessage* reply = c.send(request);
    // Without a reply the two vectors stay empty and the code stays ~0, which fails the
    // comparisons with 0 further down.
    if (reply == nullptr) {
        return a;
    }
    reply->getValue(kIOReturnKey, a.code);
    a.data = dataBytes(reply, kReadStructDataKey);
    a.samples = dataBytes(reply, kSampleBufferKey);
    reply->Release();
    return a;
}

// A file that cannot be opened reads as an empty string, because the failed stream yields no
// characters. TearDown's comparison with "" therefore also holds when no violation log was ever
// written.
std::string readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The card of the service program: its output dump and its violation log.
struct ProgramCard {
    std::string dump, violations;
    // One NAME=value setting for the service's environment, handed over by -E in SetUp. For a
    // directory /tmp/x it reads
    // QMH_SIM_DEVICES=pellorin:dump=/tmp/x/frame.raw:violations=/tmp/x/violations.log.
    std::string devices() const {
        return "QMH_SIM_DEVICES=pellorin:dump=" + dump + ":violations=" + violations;
    }
};

// One pass of a well-behaved client; every answer is checked.
void goodLoop(ProgramClient& c, const ProgramCard& card) {
    // Each pass opens the driver here and closes it at the end, so the same client can run the
    // loop again. A failed ASSERT leaves this function only, which is why the looping caller asks
    // HasFatalFailure itself.
    ASSERT_EQ(c.status(IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0)),
              0u);
    ASSERT_EQ(c.status(scalarsRequest(S::VideoOutputOn, {kMode1080, 0})), 0u);

    // Drawn now: the card holds the picture byte for byte (its dump is written at output off).
    ClientFrame drawn(kFrame2vuy);
    // The low byte of the process id seeds the pattern, so a dump left by another process would
    // rarely match.
    drawn.fillPattern(static_cast<std::uint8_t>(::getpid()));
    ASSERT_EQ(ask(c, drawNowRequest(outputRecord(0, false), &drawn)).code, 0u);
    ASSERT_EQ(c.status(IOKitMessage::CreateCallRequest(sel(S::VideoOutputOff))), 0u);
    const std::string dump = readFile(card.dump);
    // The dump is one text line followed by the raw picture, and `header` counts that line with
    // its newline. If there is no newline, npos + 1 wraps to 0, and an empty file then fails the
    // size check.
    const std::size_t header = dump.find('\n') + 1;
    ASSERT_EQ(dump.size() - header, kFrame2vuy);
    EXPECT_EQ(std::memcmp(dump.data() + header, drawn.bytes(), kFrame2vuy), 0);

    // 60 scheduled frames with ancillary data; every id comes back through completed entries.
    ASSERT_EQ(c.status(scalarsRequest(S::VideoOutputOn, {kMode1080, 0})), 0u);
    // The buffers stay alive until the function ends, well past the moment their ids come back,
    // since frames[0] is scheduled a second time.
    std::vector<std::unique_ptr<ClientFrame>> frames;
    // The id doubles as the slot, so frame 0 is due at time 0, frame 1 at 1001, frame 2 at 2002,
    // and so on in units of 1/30000 s.
    for (std::uint8_t id = 0; id < 60; ++id) {
        frames.push_back(std::make_unique<ClientFrame>(kFrame2vuy));
        const std::vector<std::uint8_t> vanc(64, id);
        const Answer a =
            ask(c, scheduleRequest(outputRecord(id, true, id), frames.back().get(), vanc, vanc));
        ASSERT_EQ(a.code, 0u) << int(id);
        ASSERT_EQ(a.data.size(), kDriverReplyWordSize);
    }
    ASSERT_EQ(c.status(startPlaybackRequest()), 0u);
    // Guards the count against an id reported twice: only its first appearance raises `count`, so
    // 60 means sixty different ids.
    std::vector<bool> released(60, false);
    std::size_t count = 0;
    // Each poll asks for up to 128 bytes, room for 64 two-byte entries, so all 60 could arrive at
    // once or spread over many replies.
    ASSERT_TRUE(pollUntil([&] {
        const Answer a =
            ask(c, IOKitMessage::CreateReadStructRequest(sel(S::GetCompletedPlaybackFrames), 128));
        // An entry is two bytes with the id first. The bound skips an odd byte at the end: {3, 0,
        // 4} releases 3 and ignores 4. A failing code reads nothing.
        for (std::size_t i = 0; a.code == 0 && i + 1 < a.data.size(); i += 2) {
            if (a.data[i] < 60 && !released[a.data[i]]) {
                released[a.data[i]] = true;
                ++count;
            }
        }
        return count == 60;
    }));
    // Released ids are free again.
    EXPECT_EQ(ask(c, scheduleRequest(outputRecord(0, true, 1000), frames[0].get())).code, 0u);
    ASSERT_EQ(c.status(IOKitMessage::CreateCallRequest(sel(S::VideoOutputOff))), 0u);

    // 30 input frames arrive in the client's memory with the card's ramp.
    ASSERT_EQ(
        c.status(scalarsRequest(S::SetVideoInputDisplayMode, {kMode1080, qmhFormat8BitYUV, 0})),
        0u);
    std::vector<std::unique_ptr<ClientFrame>> inputs;
    // Id 100 + n belongs to inputs[n], which is how a completed record is matched to its buffer
    // below. Thirty also stays under the 32 buffers that the "all 256 ids" case finds accepted.
    for (std::uint8_t id = 100; id < 130; ++id) {
        inputs.push_back(std::make_unique<ClientFrame>(kFrame2vuy));
        ASSERT_EQ(ask(c, provideRequest(id, inputs.back().get())).code, 0u);
    }
    // Input starts after all 30 buffers are queued, so the card has a buffer for each frame this
    // loop waits for.
    ASSERT_EQ(c.status(scalarsRequest(S::VideoInputOn, {0})), 0u);
    std::size_t captured = 0;
    // False means "ask again", both when no frame is ready and when one was checked but is not yet
    // the thirtieth.
    ASSERT_TRUE(pollUntil([&] {
        const Answer a =
            ask(c, IOKitMessage::CreateReadStructRequest(sel(S::GetCompletedInputFrame),
                                                         sizeof(CompletedInputFrameRec)));
        if (a.code != 0 || a.data.size() != sizeof(CompletedInputFrameRec)) {
            return false;
        }
        CompletedInputFrameRec done;
        std::memcpy(&done, a.data.data(), sizeof done);
        // The subtraction is unsigned, so an id below 100 turns into a huge index and at() throws
        // instead of reading some other memory.
        const ClientFrame& f = *inputs.at(done.frameID - 100u);
        // Three probes stand for the picture: the first byte, byte 5 of the second row and the
        // last byte of the frame.
        for (std::size_t i : {std::size_t(0), std::size_t(kRow2vuy + 5), kFrame2vuy - 1}) {
            // The ramp is row plus column plus driverWord8, cut to a byte. At index kRow2vuy + 5
            // that is 1 + 5 + driverWord8.
            EXPECT_EQ(f.bytes()[i], std::uint8_t(i / kRow2vuy + i % kRow2vuy + done.driverWord8));
        }
        return ++captured == 30;
    }));
    // An empty list shows that none of the thirty buffers came back unfilled.
    EXPECT_TRUE(ask(c, IOKitMessage::CreateReadStructRequest(sel(S::GetFlushedInputFrames), 64))
                    .data.empty());
    ASSERT_EQ(c.status(IOKitMessage::CreateCallRequest(sel(S::VideoInputOff))), 0u);

    // Audio out, then audio in read back with the card's pattern (word k*16+ch).
    AudioOutputStartParamRec start{};
    ASSERT_EQ(c.status(IOKitMessage::CreateWriteStructRequest(sel(S::AudioOutputStart), &start,
                                                              sizeof start)),
              0u);
    const std::vector<std::uint8_t> samples(4096, 0x11);
    // The record counts exactly the 4096 bytes that are sent; a larger count would be refused.
    const Answer written = ask(c, audioWriteRequest(samples, 4096));
    ASSERT_EQ(written.code, 0u);
    ASSERT_EQ(c.status(IOKitMessage::CreateCallRequest(sel(S::AudioOutputStop))), 0u);
    ASSERT_EQ(c.status(scalarsRequest(S::AudioInputStart, {0, 0, 0})), 0u);
    std::vector<std::uint8_t> got;
    std::uint64_t firstFrame = 0;
    // The card fills its audio over time, so early reads may hold little; the poll repeats until
    // one read brings enough to check.
    ASSERT_TRUE(pollUntil([&] {
        const Answer a = ask(c, audioReadRequest(4096));
        if (a.code != 0 || a.data.size() != sizeof(AudioInputReadReplyRec)) {
            return false;
        }
        AudioInputReadReplyRec r;
        std::memcpy(&r, a.data.data(), sizeof r);
        // At least 256 bytes are wanted: 64 words of four bytes, or four audio frames of 16
        // channels.
        if (r.value8 < 64 * 4) {
            return false;
        }
        // value0 numbers the first audio frame of this read, so the pattern is checked from there
        // even if earlier polls consumed some frames.
        firstFrame = r.value0;
        got.assign(a.samples.begin(), a.samples.begin() + r.value8);
        // The sample field must have the full 4096 bytes that were asked for, while value8 tells
        // how many of them hold captured audio.
        return a.samples.size() == 4096;
    }));
    for (std::size_t w = 0; w < got.size() / 4; ++w) {
        std::uint32_t v = 0;
        std::memcpy(&v, &got[w * 4], 4);
        // Word w lies in frame firstFrame + w / 16 at channel w % 16. With firstFrame 10, word 17
        // must be (10 + 1) * 16 + 1 = 177.
        ASSERT_EQ(v, std::uint32_t((firstFrame + w / 16) * 16 + w % 16)) << w;
    }
    ASSERT_EQ(c.status(IOKitMessage::CreateCallRequest(sel(S::AudioInputStop))), 0u);
    EXPECT_EQ(c.status(IOKitMessage::CreateCloseDriverConnectionRequest()), 0u);
}

// Each test gets its own directory, socket and service process. `dir_` has to stay the first
// member, because the card's paths and the socket path are built from it.
class TransferProgram : public ::testing::Test {
protected:
    ServiceDir dir_;
    ProgramCard card_{dir_.path() + "/frame.raw", dir_.path() + "/violations.log"};
    std::string socket_ = dir_.socket(kPellorinHardwareXPCServiceName);
    std::unique_ptr<Child> service_;
    // What the idle service holds once its first client has left; TearDown compares against it.
    Holdings baseline_;

    void SetUp() override {
        // systemd-socket-activate listens on the socket itself and turns into the service on the
        // first connection, keeping its process id. That is why service_->pid() can be used for
        // the service later.
        service_ = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/systemd-socket-activate", "-l", socket_,
            "--fdname=" + std::string(kPellorinHardwareXPCServiceName), "-E",
            "QMH_XPC_DIR=" + dir_.path(), "-E", card_.devices(), SERVICE_PATH});
        // The activator needs a moment to create the socket; a client that connects earlier would
        // fail.
        ASSERT_TRUE(pollUntil([&] { return listening(socket_); }));
        {
            // This connection is what starts the service. Without it the baseline would be
            // measured on the activator instead.
            ProgramClient first;
            ASSERT_EQ(first.status(IOKitMessage::CreateHandshakeRequest()), ~0ull);
        }
        // The first client has gone out of scope here, but the service lets go of it in its own
        // time, so the count is taken once it holds still.
        const std::optional<Holdings> settled = settledHoldings(service_->pid());
        ASSERT_TRUE(settled);
        baseline_ = *settled;
    }

    void TearDown() override {
        // Nothing of the clients that left stays, and the card saw no call it does not take.
        EXPECT_TRUE(pollUntil([&] {
            // Polled, because the service notices departed clients asynchronously. Descriptors and
            // memfd maps must match exactly, while up to four more threads are tolerated. This has
            // to happen before SIGTERM, while the process can still be inspected.
            const Holdings now = holdings(service_->pid());
            return now.fds == baseline_.fds && now.memfdMaps == baseline_.memfdMaps &&
                   now.threads <= baseline_.threads + 4;
        })) << "fds "
            << holdings(service_->pid()).fds << " vs " << baseline_.fds << ", memfd maps "
            << holdings(service_->pid()).memfdMaps << " vs " << baseline_.memfdMaps;
        EXPECT_EQ(readFile(card_.violations), "");
        ::kill(service_->pid(), SIGTERM);
        // Exit status 0 requires that the service ends in order on SIGTERM rather than being
        // killed by it.
        EXPECT_EQ(service_->wait(), 0);
    }
};

TEST_F(TransferProgram, ClientDrawsSchedulesCapturesAndMovesAudio) {
    ProgramClient client;
    goodLoop(client, card_);
}

// --- Hostile clients ---

// A request frame: header, then the body.
std::vector<std::uint8_t> frame(const Wire& body, std::uint64_t id, std::uint32_t fds) {
    // The header carries the length of the body alone. `fds` is just the declared number; the
    // descriptors themselves are passed to sendWithFds.
    Wire w = Wire::header(2, id, 0, static_cast<std::uint32_t>(body.bytes.size()), fds);
    w.append(body);
    return w.bytes;
}

// A type 24 request whose shared frame is descriptor 0, declared `size` bytes.
Wire scheduleBody(std::uint64_t size) {
    // dict(5) has to equal the number of key and value pairs that follow, so a key added here
    // needs the count raised too.
    const auto rec = outputRecord(1, true);
    return Wire()
        .dict(5)
        .key(kMessageTypeKey)
        .uint64(24)
        .key(kMethodKey)
        .uint64(14)
        .key(kReadStructDataSizeKey)
        .uint64(4)
        .key(kWriteStructDataKey)
        .data(std::string(reinterpret_cast<const char*>(&rec), sizeof rec))
        .key(kSharedFrameKey)
        .shmem(0, 0, size);
}

// `name` labels the trace and the progress line. Cases that speak through ProgramClient ignore the
// socket path; the others connect to it and write raw bytes.
struct Hostile {
    const char* name;
    std::function<void(const std::string& socket)> run;
};

// A failed ASSERT returns from this helper, not from the case that called it.
void openCard(ProgramClient& c) {
    ASSERT_EQ(c.status(IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0)),
              0u);
}

const Hostile kHostiles[] = {
    {"random bytes",
     [](const std::string& socket) {
         const int s = connectRaw(socket);
         // The fixed seed sends the same junk on each run, so a failure can be repeated.
         std::mt19937 rng(1);
         std::vector<std::uint8_t> junk(4096);
         for (auto& b : junk) {
             b = static_cast<std::uint8_t>(rng());
         }
         sendWithFds(s, junk, {});
         EXPECT_TRUE(closedByPeer(s));
         ::close(s);
     }},
    {"a body over the limit",
     [](const std::string& socket) {
         const int s = connectRaw(socket);
         // Only the header is sent, declaring a body of 64 MiB. The service must therefore close
         // on the declared length, without waiting for the body.
         sendWithFds(s, Wire::header(2, 1, 0, 64u << 20, 0).bytes, {});
         EXPECT_TRUE(closedByPeer(s));
         ::close(s);
     }},
    {"a frame cut off and left hanging",
     [](const std::string& socket) {
         const int s = connectRaw(socket);
         auto bytes = frame(scheduleBody(kFrame2vuy), 1, 0);
         // The header still promises the whole body, so the service is left waiting for the rest
         // until this side closes after 200 ms.
         bytes.resize(bytes.size() / 2);
         sendWithFds(s, bytes, {});
         std::this_thread::sleep_for(std::chrono::milliseconds(200));
         ::close(s);
     }},
    {"pipes as descriptors",
     [](const std::string& socket) {
         int p[2];
         ASSERT_EQ(::pipe(p), 0);
         const int s = connectRaw(socket);
         // The number of descriptors is as declared, but a pipe is no memory file that could be
         // mapped as a frame.
         sendWithFds(s, frame(scheduleBody(kFrame2vuy), 1, 1), {p[0]});
         EXPECT_TRUE(closedByPeer(s));
         ::close(s);
         ::close(p[0]);
         ::close(p[1]);
     }},
    {"unsealed, too short and 1 TiB sparse memfds",
     [](const std::string& socket) {
         // Each file breaks one rule: the first has the right size but no seal, the second is
         // sealed but shorter than declared, and the sparse one is sealed and as long as declared
         // but far too large.
         ClientFrame unsealed(kFrame2vuy, false), shortFile(4096);
         const int sparse = ::memfd_create("sparse", MFD_CLOEXEC | MFD_ALLOW_SEALING);
         ASSERT_EQ(::ftruncate(sparse, off_t(1) << 40), 0);
         ::fcntl(sparse, F_ADD_SEALS, F_SEAL_SHRINK);
         for (auto [fd, size] : {std::pair{unsealed.fd(), kFrame2vuy},
                                 {shortFile.fd(), kFrame2vuy},
                                 {sparse, std::uint64_t(1) << 40}}) {
             // A new connection for each file, since the service closes the one that carried the
             // last.
             const int s = connectRaw(socket);
             sendWithFds(s, frame(scheduleBody(size), 1, 1), {fd});
             EXPECT_TRUE(closedByPeer(s));
             ::close(s);
         }
         ::close(sparse);
     }},
    {"a 4 KiB memfd behind a 1080 record",
     [](const std::string&) {
         ProgramClient c;
         openCard(c);
         ClientFrame small(4096);
         // Here the memory is declared honestly, so the request is well formed; it is the record
         // that describes more than 4096 bytes. The answer is an error code and the connection
         // stays usable for the second request.
         EXPECT_EQ(ask(c, scheduleRequest(outputRecord(1, true), &small)).code,
                   IOReturnValue(kIOReturnBadArgument));
         EXPECT_EQ(ask(c, drawNowRequest(outputRecord(1, false), &small)).code,
                   IOReturnValue(kIOReturnBadArgument));
     }},
    {"every type with fuzzed keys",
     [](const std::string&) {
         ProgramClient c;
         std::mt19937_64 rng(7);
         const char* keys[] = {
             kMethodKey,  kReadStructDataSizeKey, kWriteStructDataKey, kReadScalarElemCountKey,
             kMemTypeKey, kServiceMappingUIDKey,  kSampleBufferKey,    kVANCField1Key,
             kInstanceKey};
         for (int round = 0; round < 4; ++round) {
             for (std::uint64_t type = 0; type <= 30; ++type) {
                 if (type == kIOKitOpenDriverServiceRequest) {
                     continue;  // no card: nothing a fuzzed call could change for the others
                 }
                 auto* m = new OmbrelstreamMessage();
                 m->setMessageType(type);
                 for (const char* key : keys) {
                     // Each key gets a number or bytes at random, whatever type it normally has.
                     // Numbers are full 64-bit values one time in three and below 300 otherwise.
                     if (rng() % 2 == 0) {
                         m->setValue(key, rng() % 3 == 0 ? rng() : rng() % 300);
                     } else {
                         const std::string bytes(rng() % 200, static_cast<char>(rng()));
                         m->setDataValue(key, bytes.data(), bytes.size());
                     }
                 }
                 const unsigned long long values[] = {rng(), rng() % 64};
                 // Zero, one or two of the values are appended, so calls with too few scalars
                 // occur as well.
                 m->appendArrayElements(kWriteScalarArrayKey, values, rng() % 3);
                 c.post(m);  // many types get no reply at all
             }
         }
         // Sent on the same connection after all the fuzzed messages, so an answer shows that the
         // service still serves this client.
         IOKitMessage* alive = c.send(IOKitMessage::CreateHandshakeRequest());
         EXPECT_NE(alive, nullptr);
         if (alive != nullptr) {
             alive->Release();
         }
     }},
    {"10,000 requests with replies unread",
     [](const std::string& socket) {
         const int s = connectRaw(socket);
         const Wire body = Wire().dict(1).key(kMessageTypeKey).uint64(2);
         int sent = 0;
         // Without the two-second limit the blocked send would never return and the test would
         // hang.
         const timeval tv{2, 0};
         ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
         // The service stops reading a client that never reads its replies: sending then
         // blocks, and the client gives up.
         for (std::uint64_t id = 1; id <= 10000 && sendWithFds(s, frame(body, id, 0), {}); ++id) {
             ++sent;
         }
         // How many requests fit before the sender blocks depends on socket buffers, so no exact
         // number is expected.
         EXPECT_GT(sent, 0);
         ::close(s);
     }},
    {"17 blocking waits",
     [](const std::string&) {
         ProgramClient c;
         openCard(c);
         const unsigned long long mask[] = {0x100};
         for (int i = 0; i < 17; ++i) {
             // Posted, not sent: nothing raises this event, so waiting for a reply would block the
             // thread.
             c.post(IOKitMessage::CreateWriteScalarReadScalarRequest(
                 sel(S::WaitForNotificationEvents), mask, 1, 1));
         }
         // Gives the waits time to reach the service before the client goes out of scope with them
         // still pending.
         std::this_thread::sleep_for(std::chrono::milliseconds(100));
     }},
    {"65 maps",
     [](const std::string&) {
         ProgramClient c;
         openCard(c);
         for (int i = 0; i < 65; ++i) {
             IOKitMessage* r =
                 c.send(IOKitMessage::CreateMapDriverMemoryRequest(kStatusPageMemoryType, 0));
             ASSERT_NE(r, nullptr);
             std::uint64_t code = ~0ull;
             r->getValue(kIOReturnKey, code);
             // Maps 0 to 63 succeed and the 65th, at i = 64, is refused. Nothing is unmapped in
             // between, so the limit counts what is held at once.
             EXPECT_EQ(code, i < 64 ? 0u : IOReturnValue(kIOReturnNoMemory)) << i;
             r->Release();
         }
     }},
    {"all 256 ids",
     [](const std::string&) {
         ProgramClient c;
         openCard(c);
         ClientFrame frame(kFrame2vuy);
         int taken = 0;
         for (int id = 0; id < 256; ++id) {
             // All ids share one buffer, so the refusals of the other 224 come from the queue and
             // not from a lack of client memory.
             taken += ask(c, provideRequest(static_cast<std::uint8_t>(id), &frame)).code == 0;
         }
         EXPECT_EQ(taken, 32);  // the card's queue of one program
     }},
    {"SIGKILL during 24, 27, 28 and a wait",
     [](const std::string&) {
         Child client({TRANSFER_CLIENT});
         // The client prints this after its posts and an answered handshake, so the kill lands on
         // a connection whose requests are already on their way.
         EXPECT_EQ(client.readLine(), "ready");
         ::kill(client.pid(), SIGKILL);
         client.wait();
     }},
    {"SIGKILL during a wait",
     [](const std::string&) {
         Child client({TRANSFER_CLIENT, "wait"});
         // With "wait" the client skips its transfer loop, leaving the blocking wait as the single
         // request in flight.
         EXPECT_EQ(client.readLine(), "ready");
         ::kill(client.pid(), SIGKILL);
         client.wait();
     }},
};

// Last, while the good client still holds its connection: more clients than the service takes.
void manyConnections() {
    // Holds all clients until the end, so their connections exist side by side instead of one
    // after the other.
    std::vector<std::unique_ptr<ProgramClient>> many;
    int served = 0;
    for (int i = 0; i < 33; ++i) {
        many.push_back(std::make_unique<ProgramClient>());
        IOKitMessage* r = many.back()->send(IOKitMessage::CreateHandshakeRequest());
        served += r != nullptr ? 1 : 0;
        if (r != nullptr) {
            r->Release();
        }
    }
    // At least one of the 33 must go without an answer; the exact number depends on which
    // connections are open at that moment.
    EXPECT_LT(served, 33);
}

TEST_F(TransferProgram, HostileClientsBesideAGoodOne) {
    std::atomic<bool> stop{false};
    // Plain int is enough: the good client's thread alone changes it, and this thread reads it
    // after the join.
    int passes = 0;
    std::thread good([&] {
        ProgramClient client;
        // Runs at least two passes and then until `stop`, so good traffic overlaps with the
        // hostile cases however fast they finish. A fatal failure ends the loop early.
        while (!::testing::Test::HasFatalFailure() && (passes < 2 || !stop)) {
            goodLoop(client, card_);
            ++passes;
        }
    });
    std::vector<std::thread> hostile;
    for (const Hostile& h : kHostiles) {
        // All cases start at once, each on a thread of its own, beside the good client.
        hostile.emplace_back([&, h] {
            SCOPED_TRACE(h.name);
            h.run(socket_);
            std::fprintf(stderr, "hostile client done: %s\n", h.name);
        });
    }
    // The hostile cases end first, so the connection limit is then tried with the good client as
    // the other user.
    for (auto& t : hostile) {
        t.join();
    }
    manyConnections();
    // Set after manyConnections, because the good client has to keep its connection while the
    // limit is tried.
    stop = true;
    good.join();
    EXPECT_GE(passes, 2);
    // The service lives.
    ProgramClient after;
    EXPECT_EQ(
        after.status(IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0)),
        0u);
}

}  // namespace
}  // namespace qmh::xpcservice::test
