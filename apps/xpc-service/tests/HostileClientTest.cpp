// The service program against well-formed clients that race, park and hang up: no client's
// picture lands in another's memory, a hang-up frees everything, parked calls starve no new
// client, and nothing a client reads back is an address of the service.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ProcessSupport.h"
#include "ProgramSupport.h"
#include "SurfaceSupport.h"
#include "TransferSupport.h"
#include "hardware/CardDriver.h"

namespace qmh::xpcservice::test {
namespace {

using namespace qmh::xpc::testing;
using namespace std::chrono_literals;
using S = CardSelector;
using Pending = std::shared_ptr<PendingReply>;

// 720 x 486 '2vuy' at 59.94 frames a second: small frames, many input interrupts.
constexpr std::uint32_t kModeSD60 = 3;
constexpr std::uint64_t kRowSD = rowBytesForFormat(qmhFormat8BitYUV, 720);
constexpr std::uint64_t kFrameSD = kRowSD * 486;
// An event mask no card raises here: its waits park until they are ended.
const unsigned long long kNeverMask[] = {0x1000};

IOKitMessage* openRequest() {
    return IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0);
}

IOKitMessage* parkedWait() {
    return IOKitMessage::CreateWriteScalarReadScalarRequest(sel(S::WaitForNotificationEvents),
                                                            kNeverMask, 1, 1);
}

IOKitMessage* plainCall() {
    return IOKitMessage::CreateReadScalarRequest(sel(S::GetVideoOutputDownconversionMode), 1);
}

bool allCame(const std::vector<Pending>& replies, std::chrono::milliseconds cap) {
    const auto deadline = std::chrono::steady_clock::now() + cap;
    for (const Pending& p : replies) {
        if (!p->wait(std::chrono::duration_cast<std::chrono::milliseconds>(
                deadline - std::chrono::steady_clock::now()))) {
            return false;
        }
    }
    return true;
}

class HostileClients : public ::testing::Test {
protected:
    ServiceDir dir_;
    std::string socket_ = dir_.socket(kPellorinHardwareXPCServiceName);
    std::unique_ptr<Child> service_;
    Holdings baseline_;

    void SetUp() override {
        service_ = std::make_unique<Child>(
            std::vector<std::string>{"/usr/bin/systemd-socket-activate", "-l", socket_,
                                     "--fdname=" + std::string(kPellorinHardwareXPCServiceName),
                                     "-E", "QMH_XPC_DIR=" + dir_.path(), SERVICE_PATH});
        ASSERT_TRUE(pollUntil([&] { return listening(socket_); }));
        {
            ProgramClient first;
            ASSERT_EQ(first.status(openRequest()), 0u);
        }
        const std::optional<Holdings> settled = settledHoldings(service_->pid());
        ASSERT_TRUE(settled);
        baseline_ = *settled;
    }

    void TearDown() override {
        if (service_->pid() > 0) {
            ::kill(service_->pid(), SIGTERM);
            EXPECT_EQ(service_->waitFor(15s), 0);
        }
    }

    // Back to what it held before the clients came: descriptors and mappings exactly, threads
    // within a small margin (pool threads retire on their own timer, slowly on a loaded
    // machine). Fails once what it holds has stopped falling for `stall`.
    bool backToBaseline(std::chrono::milliseconds stall) {
        Holdings least = holdings(service_->pid());
        auto lastFall = std::chrono::steady_clock::now();
        for (;;) {
            const Holdings now = holdings(service_->pid());
            if (now.fds == baseline_.fds && now.memfdMaps == baseline_.memfdMaps &&
                now.threads <= baseline_.threads + 4) {
                return true;
            }
            if (now.fds < least.fds || now.memfdMaps < least.memfdMaps ||
                now.threads < least.threads) {
                least = {std::min(now.fds, least.fds), std::min(now.memfdMaps, least.memfdMaps),
                         std::min(now.threads, least.threads)};
                lastFall = std::chrono::steady_clock::now();
            } else if (std::chrono::steady_clock::now() - lastFall > stall) {
                return false;
            }
            std::this_thread::sleep_for(10ms);
        }
    }
};

// --- A picture never lands in memory the card's frame no longer owns ---

// A client whose output frames are surfaces mapped by the service; none may change.
class Victim {
public:
    Victim() {
        EXPECT_EQ(client_.status(openRequest()), 0u);
        client_.status(scalarsRequest(S::VideoOutputOn, {kModeSD60, 0}));
    }
    ~Victim() { dropSurfaces(); }

    // A new driver connection and eight new surfaces queued on it, never played.
    void refresh() {
        EXPECT_EQ(client_.status(openRequest()), 0u);
        dropSurfaces();
        for (std::uint8_t id = 0; id < 8; ++id) {
            IOSurfaceRef s = makeSurface(720, 486, 2, kFill);
            QuillmarshOutputFrameParamRec r{};
            r.rowBytes = r.activeRowBytes = static_cast<std::uint32_t>(kRowSD);
            r.width = 720;
            r.height = 486;
            r.pixelFormat = qmhFormat8BitYUV;
            r.frameID = id;
            r.displayTimeScale = 30000;
            r.displayDuration = 1001;
            r.displayTime = 1001u * 1000000u;
            EXPECT_EQ(client_.status(OmbrelstreamMessage::CreateScheduleVideoFrameRequest(
                          sel(S::ScheduleFrame), &r, sizeof r, kDriverReplyWordSize, s, nullptr, 0,
                          nullptr, 0)),
                      0u);
            surfaces_.push_back(s);
        }
    }

    // Bytes of its surfaces that are no longer its own.
    std::size_t changedBytes() const {
        std::size_t changed = 0;
        for (IOSurfaceRef s : surfaces_) {
            const auto* p = static_cast<const std::uint8_t*>(IOSurfaceGetBaseAddress(s));
            for (std::size_t i = 0; i < IOSurfaceGetAllocSize(s); ++i) {
                changed += p[i] != kFill ? 1 : 0;
            }
        }
        return changed;
    }

private:
    static constexpr std::uint8_t kFill = 0x5A;
    void dropSurfaces() {
        for (IOSurfaceRef s : surfaces_) {
            CFRelease(s);
        }
        surfaces_.clear();
    }
    ProgramClient client_;
    std::vector<IOSurfaceRef> surfaces_;
};

// What ends the card's use of a client's input frames, raced against the frames it provides.
struct Race {
    const char* name;
    const char* id;
    std::function<IOKitMessage*()> request;
};

const Race kRaces[] = {
    {"input off", "InputOff",
     [] { return IOKitMessage::CreateCallRequest(sel(S::VideoInputOff)); }},
    {"a second open", "SecondOpen", [] { return openRequest(); }},
};

// The ids the card reports flushed to this client (they leave the service's table).
std::vector<std::uint8_t> flushed(ProgramClient& c) {
    IOKitMessage* r =
        c.send(IOKitMessage::CreateReadStructRequest(sel(S::GetFlushedInputFrames), 256));
    std::vector<std::uint8_t> ids;
    if (r != nullptr) {
        ids = dataBytes(r, kReadStructDataKey);
        r->Release();
    }
    return ids;
}

// Input interrupts so far.
unsigned long long interrupts(ProgramClient& c) {
    IOKitMessage* r = c.send(
        IOKitMessage::CreateReadScalarRequest(sel(S::VideoInputGetCurrentInterruptTimestamp), 4));
    unsigned long long v[4] = {};
    if (r != nullptr) {
        r->getArrayElements(kReadScalarArrayKey, v, 4);
        r->Release();
    }
    return v[0];
}

class FrameRaces : public HostileClients, public ::testing::WithParamInterface<Race> {};

// Input frames provided while the race request runs. Then either the card gives back every
// frame it kept (an input reset): the service maps exactly those frames; or input runs until
// each kept frame had an interrupt: every frame completes with its picture in the client's own
// memory, none is lost on the way, and the victim's surfaces stay as they were.
TEST_P(FrameRaces, NoFrameOutlivesItsMapping) {
    constexpr int kProvides = 12;
    constexpr int kCapturePeriod = 4;  // every fourth round runs input
    std::vector<std::unique_ptr<ClientFrame>> frames;
    for (int i = 0; i < kProvides; ++i) {
        frames.push_back(std::make_unique<ClientFrame>(kFrameSD));
    }
    const Race& race = GetParam();
    {
        ProgramClient hostile;
        ASSERT_EQ(hostile.status(openRequest()), 0u);
        ASSERT_EQ(hostile.status(scalarsRequest(S::SetVideoInputDisplayMode,
                                                {kModeSD60, qmhFormat8BitYUV, 0})),
                  0u);
        Victim victim;
        victim.refresh();
        const long otherMaps = holdings(service_->pid()).memfdMaps;
        int tries = 0, rounds = 0;
        bool failed = false;
        const auto deadline = std::chrono::steady_clock::now() + 10s;
        while (tries < 2000 && std::chrono::steady_clock::now() < deadline && !failed) {
            const bool capture = ++rounds % kCapturePeriod == 0;
            // A race request after every third frame: each is a chance of the race.
            std::vector<Pending> replies;
            for (int i = 0; i < kProvides; ++i) {
                std::memset(frames[i]->bytes(), 0xEE, 4096);
                replies.push_back(
                    hostile.ask(provideRequest(static_cast<std::uint8_t>(i), frames[i].get())));
                if (i % 3 == 1) {
                    replies.push_back(hostile.ask(race.request()));
                }
            }
            tries += kProvides;
            ASSERT_TRUE(allCame(replies, 60s));
            if (!capture) {
                const long mapped = holdings(service_->pid()).memfdMaps - otherMaps;
                ASSERT_EQ(hostile.status(IOKitMessage::CreateCallRequest(sel(S::ResetVideoInput))),
                          0u);
                const std::size_t kept = flushed(hostile).size();
                EXPECT_EQ(static_cast<std::size_t>(mapped), kept)
                    << "frames the card kept against frames the service maps, round " << rounds;
                failed = static_cast<std::size_t>(mapped) != kept;
                continue;
            }
            ASSERT_EQ(hostile.status(scalarsRequest(S::VideoInputOn, {0})), 0u);
            const unsigned long long start = interrupts(hostile);
            ASSERT_TRUE(pollUntil([&] { return interrupts(hostile) >= start + kProvides + 1; }));
            for (;;) {
                IOKitMessage* r = hostile.send(IOKitMessage::CreateReadStructRequest(
                    sel(S::GetCompletedInputFrame), sizeof(CompletedInputFrameRec)));
                ASSERT_NE(r, nullptr);
                std::uint64_t code = ~0ull;
                r->getValue(kIOReturnKey, code);
                CompletedInputFrameRec done{};
                std::size_t length = sizeof done;
                r->copyDataValue(kReadStructDataKey, &done, length);
                r->Release();
                if (code != 0) {
                    break;
                }
                ASSERT_LT(done.frameID, kProvides);
                const std::uint8_t* p = frames[done.frameID]->bytes();
                for (std::uint64_t k = 0; k < kRowSD; ++k) {
                    ASSERT_EQ(p[k], std::uint8_t(k / kRowSD + k % kRowSD + done.driverWord8))
                        << "frame " << int(done.frameID) << " byte " << k;
                }
            }
            const std::size_t lost = flushed(hostile).size();
            EXPECT_EQ(lost, 0u) << "frames the card could not fill, round " << rounds;
            ASSERT_EQ(hostile.status(IOKitMessage::CreateCallRequest(sel(S::VideoInputOff))), 0u);
            const std::size_t changed = victim.changedBytes();
            EXPECT_EQ(changed, 0u) << "round " << rounds;
            failed = lost != 0 || changed != 0;
            victim.refresh();
        }
        std::fprintf(stderr, "%s: %d rounds, %d frames provided\n", race.name, rounds, tries);
    }
}

INSTANTIATE_TEST_SUITE_P(Races, FrameRaces, ::testing::ValuesIn(kRaces),
                         [](const auto& info) { return std::string(info.param.id); });

// --- A hang-up frees everything ---

// 32 clients each park 16 waits and queue 24 requests behind them (some with a frame's
// memory), then hang up: the service is back to what it held, serves a new client, and ends
// on SIGTERM.
TEST_F(HostileClients, HangUpsWithParkedWaitsAndQueuedRequestsFreeEverything) {
    {
        ClientFrame frame(4096);
        std::vector<std::unique_ptr<ProgramClient>> clients;
        std::vector<Pending> replies;
        for (int c = 0; c < kMaxClients; ++c) {
            clients.push_back(std::make_unique<ProgramClient>());
            ProgramClient& client = *clients.back();
            ASSERT_EQ(client.status(openRequest()), 0u);
            for (int i = 0; i < 16; ++i) {
                replies.push_back(client.ask(parkedWait()));
            }
            for (int i = 0; i < 24; ++i) {
                replies.push_back(client.ask(i % 3 == 0 ? static_cast<IOKitMessage*>(provideRequest(
                                                              static_cast<std::uint8_t>(i), &frame))
                                                        : plainCall()));
            }
        }
        // The service has taken every request in once what it holds stops changing.
        ASSERT_TRUE(settledHoldings(service_->pid(), 100ms));
    }
    EXPECT_TRUE(backToBaseline(15s))
        << "fds " << holdings(service_->pid()).fds << " vs " << baseline_.fds << ", threads "
        << holdings(service_->pid()).threads << " vs " << baseline_.threads;
    {
        ProgramClient next;
        Pending opened = next.ask(openRequest());
        ASSERT_TRUE(opened->wait(15s));
        EXPECT_EQ(opened->code(), 0u);
    }
    ::kill(service_->pid(), SIGTERM);
    EXPECT_EQ(service_->waitFor(15s), 0);
}

// SIGTERM ends the service while clients park waits and hold requests back.
TEST_F(HostileClients, SigtermEndsTheServiceWhateverItsClientsDo) {
    std::vector<std::unique_ptr<ProgramClient>> clients;
    for (int c = 0; c < 8; ++c) {
        clients.push_back(std::make_unique<ProgramClient>());
        ASSERT_EQ(clients.back()->status(openRequest()), 0u);
        for (int i = 0; i < 40; ++i) {
            clients.back()->post(i < 16 ? parkedWait() : plainCall());
        }
    }
    ASSERT_TRUE(settledHoldings(service_->pid(), 100ms));
    ::kill(service_->pid(), SIGTERM);
    EXPECT_EQ(service_->waitFor(15s), 0);
    for (auto& c : clients) {
        EXPECT_TRUE(c->waitUntilInterrupted());
    }
}

// --- Parked calls starve no new client ---

TEST_F(HostileClients, ParkedWaitsStarveNoNewClient) {
    constexpr int kParking = 16;
    std::vector<std::unique_ptr<ProgramClient>> parking;
    std::vector<Pending> waits;
    for (int c = 0; c < kParking; ++c) {
        parking.push_back(std::make_unique<ProgramClient>());
        ASSERT_EQ(parking.back()->status(openRequest()), 0u);
        for (int i = 0; i < 16; ++i) {
            waits.push_back(parking.back()->ask(parkedWait()));
        }
    }
    // Held for longer than an idle thread waits before it retires.
    std::this_thread::sleep_for(5s);
    std::vector<std::unique_ptr<ProgramClient>> fresh;
    for (int c = 0; c < kMaxClients - kParking; ++c) {
        fresh.push_back(std::make_unique<ProgramClient>());
        Pending hello = fresh.back()->ask(IOKitMessage::CreateHandshakeRequest());
        ASSERT_TRUE(hello->wait(10s)) << "client " << c << " got no handshake reply";
        Pending call = fresh.back()->ask(plainCall());
        ASSERT_TRUE(call->wait(10s)) << "client " << c << " got no reply to a plain call";
    }
    for (const Pending& w : waits) {
        EXPECT_FALSE(w->came());
    }
}

// --- Nothing a client reads back is an address of the service ---

struct Range {
    std::uint64_t begin, end;
};

// The service's readable mappings, less the sanitizers' reservations (a gibibyte or more).
std::vector<Range> serviceRanges(pid_t pid) {
    std::vector<Range> ranges;
    std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
    for (std::string line; std::getline(maps, line);) {
        unsigned long long begin = 0, end = 0;
        char perms[8] = {};
        if (std::sscanf(line.c_str(), "%llx-%llx %7s", &begin, &end, perms) == 3 &&
            perms[0] == 'r' && end - begin < (1ull << 30)) {
            ranges.push_back({begin, end});
        }
    }
    return ranges;
}

// Every number, and every 8-byte word of every data value, of a message.
void collectValues(xpc_object_t object, std::vector<std::uint64_t>& out) {
    const xpc_type_t type = xpc_get_type(object);
    if (type == XPC_TYPE_DICTIONARY) {
        xpc_dictionary_apply(object, [&](const char*, xpc_object_t v) {
            collectValues(v, out);
            return true;
        });
    } else if (type == XPC_TYPE_ARRAY) {
        for (std::size_t i = 0; i < xpc_array_get_count(object); ++i) {
            collectValues(xpc_array_get_value(object, i), out);
        }
    } else if (type == XPC_TYPE_UINT64) {
        out.push_back(xpc_uint64_get_value(object));
    } else if (type == XPC_TYPE_DATA) {
        const auto* p = static_cast<const std::uint8_t*>(xpc_data_get_bytes_ptr(object));
        for (std::size_t i = 0; i + 8 <= xpc_data_get_length(object); i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, p + i, 8);
            out.push_back(word);
        }
    }
}

TEST_F(HostileClients, RepliesAndNotificationsHoldNoAddressOfTheService) {
    ProgramClient c;
    std::vector<std::uint64_t> values;
    // The service's mappings as each reply came: a frame's mapping goes once it is done.
    std::vector<Range> ranges;
    const auto see = [&](xpc_object_t reply) {
        collectValues(reply, values);
        const std::vector<Range> now = serviceRanges(service_->pid());
        ranges.insert(ranges.end(), now.begin(), now.end());
    };
    const auto keep = [&](IOKitMessage* request) {
        Pending p = c.ask(request);
        EXPECT_TRUE(p->wait());
        if (p->reply() != nullptr) {
            see(p->reply());
        }
        return p->code();
    };
    ASSERT_EQ(keep(openRequest()), 0u);
    keep(IOKitMessage::CreateEnableDeviceNotificationRequest());
    keep(IOKitMessage::CreateMapDriverMemoryRequest(kStatusPageMemoryType, 0));
    keep(IOKitMessage::CreateReadStructRequest(sel(S::GetDeviceHardwareDescription),
                                               sizeof(HardwareDescriptionRec)));
    // Output: a frame drawn, frames scheduled and played.
    ASSERT_EQ(keep(scalarsRequest(S::VideoOutputOn, {kModeSD60, 0})), 0u);
    ClientFrame out(kFrameSD);
    QuillmarshOutputFrameParamRec rec{};
    rec.rowBytes = rec.activeRowBytes = static_cast<std::uint32_t>(kRowSD);
    rec.width = 720;
    rec.height = 486;
    rec.pixelFormat = qmhFormat8BitYUV;
    EXPECT_EQ(keep(drawNowRequest(rec, &out)), 0u);
    rec.displayTimeScale = 30000;
    rec.displayDuration = 1001;
    for (std::uint8_t id = 0; id < 4; ++id) {
        rec.frameID = id;
        rec.displayTime = 1001u * id;
        const std::vector<std::uint8_t> vanc(32, id);
        EXPECT_EQ(keep(scheduleRequest(rec, &out, vanc, vanc)), 0u);
    }
    EXPECT_EQ(keep(startPlaybackRequest()), 0u);
    int played = 0;
    ASSERT_TRUE(pollUntil([&] {
        IOKitMessage* r =
            c.send(IOKitMessage::CreateReadStructRequest(sel(S::GetCompletedPlaybackFrames), 64));
        if (r != nullptr) {
            see(r->getXPCDictionary());
            played += static_cast<int>(dataBytes(r, kReadStructDataKey).size() / 2);
            r->Release();
        }
        return played == 4;
    }));
    // Frames scheduled and then let go at output off come back as notifications.
    for (std::uint8_t id = 10; id < 12; ++id) {
        rec.frameID = id;
        rec.displayTime = 1001u * 100000u;
        EXPECT_EQ(keep(scheduleRequest(rec, &out)), 0u);
    }
    EXPECT_EQ(keep(IOKitMessage::CreateCallRequest(sel(S::VideoOutputOff))), 0u);
    // Input: frames captured and flushed.
    EXPECT_EQ(keep(scalarsRequest(S::SetVideoInputDisplayMode, {kModeSD60, qmhFormat8BitYUV, 0})),
              0u);
    ClientFrame in[3] = {ClientFrame(kFrameSD), ClientFrame(kFrameSD), ClientFrame(kFrameSD)};
    for (std::uint8_t id = 0; id < 3; ++id) {
        EXPECT_EQ(keep(provideRequest(id, &in[id])), 0u);
    }
    EXPECT_EQ(keep(scalarsRequest(S::VideoInputOn, {0})), 0u);
    int captured = 0;
    ASSERT_TRUE(pollUntil([&] {
        IOKitMessage* r = c.send(IOKitMessage::CreateReadStructRequest(
            sel(S::GetCompletedInputFrame), sizeof(CompletedInputFrameRec)));
        std::uint64_t code = ~0ull;
        if (r != nullptr) {
            see(r->getXPCDictionary());
            r->getValue(kIOReturnKey, code);
            r->Release();
        }
        captured += code == 0 ? 1 : 0;
        return captured == 3;
    }));
    EXPECT_EQ(keep(provideRequest(7, &in[0])), 0u);
    EXPECT_EQ(keep(IOKitMessage::CreateCallRequest(sel(S::ResetVideoInput))), 0u);
    keep(IOKitMessage::CreateReadStructRequest(sel(S::GetFlushedInputFrames), 64));
    EXPECT_EQ(keep(IOKitMessage::CreateCallRequest(sel(S::VideoInputOff))), 0u);
    // Audio both ways.
    AudioOutputStartParamRec start{};
    EXPECT_EQ(keep(IOKitMessage::CreateWriteStructRequest(sel(S::AudioOutputStart), &start,
                                                          sizeof start)),
              0u);
    EXPECT_EQ(keep(audioWriteRequest(std::vector<std::uint8_t>(4096, 0x11), 4096)), 0u);
    EXPECT_EQ(keep(IOKitMessage::CreateCallRequest(sel(S::AudioOutputStop))), 0u);
    EXPECT_EQ(keep(scalarsRequest(S::AudioInputStart, {0, 0, 0})), 0u);
    keep(audioReadRequest(4096));
    EXPECT_EQ(keep(IOKitMessage::CreateCallRequest(sel(S::AudioInputStop))), 0u);

    ASSERT_TRUE(pollUntil([&] { return c.notifications().size() >= 2; }));
    for (const auto& n : c.notifications()) {
        for (std::size_t i = 0; i + 8 <= n.size(); i += 8) {
            std::uint64_t word = 0;
            std::memcpy(&word, n.data() + i, 8);
            values.push_back(word);
        }
    }
    ASSERT_FALSE(ranges.empty());
    int inside = 0;
    for (std::uint64_t v : values) {
        for (const Range& r : ranges) {
            if (v >= r.begin && v < r.end) {
                ADD_FAILURE() << std::hex << "0x" << v << " lies in the service's 0x" << r.begin
                              << "-0x" << r.end;
                ++inside;
                break;
            }
        }
    }
    EXPECT_EQ(inside, 0);
    EXPECT_GT(values.size(), 100u);
}

}  // namespace
}  // namespace qmh::xpcservice::test
