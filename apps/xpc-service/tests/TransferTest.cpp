// Frames, ancillary data and audio through an in-process service object against a virtual
// card: each transfer's reply, the frame-id table and what the card was called with.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ProcessSupport.h"
#include "ProgramSupport.h"
#include "ServiceHarness.h"
#include "SurfaceSupport.h"
#include "TransferSupport.h"
#include "iokit/Testing.h"
#include "pellorin-sim/PellorinSim.h"
#include "testsupport/DiagLines.h"
#include "testsupport/StderrCapture.h"
#include "xpc-service/OmbrelstreamIOKitService.h"

namespace qmh::xpcservice::test {
namespace {

using S = CardSelector;
using qmh::pellorinsim::ScriptedReply;

// Both are named for the last two hex digits of their codes, as in the 0xe00002c2 of the
// diagnostic lines below.
constexpr std::uint64_t C2 = IOReturnValue(kIOReturnBadArgument);
constexpr std::uint64_t BD = IOReturnValue(kIOReturnNoMemory);

// Passed to Client, which builds its service through it. The downcast in Transfers::service
// depends on this being the type created.
IOKitProxyXPCService* makeService(xpc_connection_t c) {
    return new OmbrelstreamIOKitService(c);
}

// What the tests compare of a reply. The sample bytes are kept in full, but of the structure only
// the length; readStruct is there for its contents.
struct Reply {
    std::uint64_t type = 0;
    // All ones until a reply fills it in, so a lost reply does not look like success.
    std::uint64_t code = ~0ull;
    std::size_t structBytes = 0;
    std::size_t sampleBytes = 0;
    std::vector<std::uint8_t> samples;
};

// Services and card live in this process, so tests can inspect the frame-id table and the card's
// call log directly. `registry_` has to come before `card_`: it must exist when the card is
// published and outlive that member.
class Transfers : public ::testing::Test {
protected:
    qmh::iokit::testing::ScopedRegistry registry_;
    std::shared_ptr<qmh::pellorinsim::SimCard> card_ = qmh::pellorinsim::publishCard({});

    // Holds for clients made with makeService or with a factory for a class derived from the same
    // service.
    static OmbrelstreamIOKitService* service(Client& c) {
        return static_cast<OmbrelstreamIOKitService*>(c.service());
    }

    void openCard(Client& c) {
        ASSERT_EQ(
            c.status(IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0)),
            0u);
    }
    void outputOn(Client& c) {
        ASSERT_EQ(c.status(scalarsRequest(S::VideoOutputOn, {kMode1080, 0})), 0u);
    }
    // The display mode is set before input is switched on, the same order the program test uses.
    void inputOn(Client& c) {
        ASSERT_EQ(
            c.status(scalarsRequest(S::SetVideoInputDisplayMode, {kMode1080, qmhFormat8BitYUV, 0})),
            0u);
        ASSERT_EQ(c.status(scalarsRequest(S::VideoInputOn, {0})), 0u);
    }

    // Reports a lost reply as a failure but returns normally, so the caller goes on with code ~0.
    static Reply send(Client& c, IOKitMessage* request) {
        Reply r;
        IOKitMessage* reply = c.send(request);
        if (reply == nullptr) {
            ADD_FAILURE() << "no reply";
            return r;
        }
        r.type = reply->getMessageType();
        reply->getValue(kIOReturnKey, r.code);
        const void* data = nullptr;
        reply->getDataValue(kReadStructDataKey, data, r.structBytes);
        const void* samples = nullptr;
        reply->getDataValue(kSampleBufferKey, samples, r.sampleBytes);
        if (samples != nullptr) {
            // The pointer leads into the reply message, so the samples are copied before the
            // Release below.
            const auto* p = static_cast<const std::uint8_t*>(samples);
            r.samples.assign(p, p + r.sampleBytes);
        }
        reply->Release();
        return r;
    }

    // Returns the structure bytes and does not look at the return code, so a refused call and an
    // empty list can look the same to the caller.
    std::vector<std::uint8_t> readStruct(Client& c, S method, std::uint64_t capacity) {
        IOKitMessage* reply = c.send(IOKitMessage::CreateReadStructRequest(sel(method), capacity));
        std::vector<std::uint8_t> out;
        if (reply != nullptr) {
            const void* data = nullptr;
            std::size_t n = 0;
            reply->getDataValue(kReadStructDataKey, data, n);
            const auto* p = static_cast<const std::uint8_t*>(data);
            out.assign(p, p + n);
            reply->Release();
        }
        return out;
    }
};

// kTooSmall is shared memory like kShared, but of 4096 bytes behind a record that describes a full
// 1080 frame.
enum class Source { kShared, kSurface, kNone, kTooSmall };
// kInUse makes the test occupy the id with an earlier request before the row's own request is
// sent.
enum class IdState { kFree, kInUse };

// One transfer and everything it must leave behind.
struct Row {
    const char* name;
    std::uint64_t type;
    std::uint32_t method;
    std::size_t recordSize;  // 0: the record's own size
    Source source;
    IdState idState;
    bool cardFails;
    // What must come back and stay.
    std::uint64_t replyType;
    std::uint64_t code;  // ~0: the card's failure code
    std::size_t structBytes;
    std::size_t sampleBytes;
    // Ids are signed here, so a record's id 0xFF appears as -1.
    std::set<std::int8_t> ids;
    int mappingsAdded;  // service mappings of client memory after the reply
    // Calls of the row's own selector: 0 where the service must refuse by itself, 1 where the card
    // is asked, even if it then fails.
    std::size_t cardCalls;
    std::uint32_t extra = 0;  // type 25: samples beyond the count; 28: byte count
};

// Every row runs with a new client and service object but on the one card of the fixture, so the
// card's faults, calls and violations are reset by hand around each row.
TEST_F(Transfers, Table) {
    // The methods that belong to types 24, 26, 27, 25 and 28, in this order. A row that pairs a
    // type with another method expects a bad-argument code and no card call.
    constexpr std::uint32_t k14 = 14, k18 = 18, k37 = 37, k50 = 50, k57 = 57;
    constexpr std::int8_t kId = 7;
    // One row a line, in the order of Row's members.
    // clang-format off
    const Row rows[] = {
        {"schedule shared",                       24, k14, 0,   Source::kShared,   IdState::kFree,  false, 20, 0,     4,  0,    {kId}, 1, 1},
        {"schedule surface",                      24, k14, 0,   Source::kSurface,  IdState::kFree,  false, 20, 0,     4,  0,    {kId}, 0, 1},
        {"schedule without frame",                24, k14, 0,   Source::kNone,     IdState::kFree,  false, 20, C2,    0,  0,    {},    0, 0},
        {"schedule, 4 KiB behind 1080",           24, k14, 0,   Source::kTooSmall, IdState::kFree,  false, 20, C2,    0,  0,    {},    0, 0},
        {"schedule id in use",                    24, k14, 0,   Source::kShared,   IdState::kInUse, false, 20, BD,    0,  0,    {kId}, 0, 0},
        {"schedule card fails",                   24, k14, 0,   Source::kShared,   IdState::kFree,  true,  20, ~0ull, 0,  0,    {},    0, 1},
        {"schedule naming 57",                    24, k57, 0,   Source::kShared,   IdState::kFree,  false, 20, C2,    0,  0,    {},    0, 0},
        {"schedule record of 100",                24, k14, 100, Source::kShared,   IdState::kFree,  false, 20, C2,    0,  0,    {},    0, 0},
        {"schedule record of 169",                24, k14, 169, Source::kShared,   IdState::kFree,  false, 20, C2,    0,  0,    {},    0, 0},
        {"draw now shared",                       26, k18, 0,   Source::kShared,   IdState::kFree,  false, 1,  0,     0,  0,    {},    0, 1},
        {"draw now surface",                      26, k18, 0,   Source::kSurface,  IdState::kFree,  false, 1,  0,     0,  0,    {},    0, 1},
        {"draw now naming 14",                    26, k14, 0,   Source::kShared,   IdState::kFree,  false, 1,  C2,    0,  0,    {},    0, 0},
        {"draw now naming 57",                    26, k57, 0,   Source::kShared,   IdState::kFree,  false, 1,  C2,    0,  0,    {},    0, 0},
        {"draw now without frame",                26, k18, 0,   Source::kNone,     IdState::kFree,  false, 1,  C2,    0,  0,    {},    0, 0},
        {"draw now too small",                    26, k18, 0,   Source::kTooSmall, IdState::kFree,  false, 1,  C2,    0,  0,    {},    0, 0},
        {"draw now card fails",                   26, k18, 0,   Source::kShared,   IdState::kFree,  true,  1,  ~0ull, 0,  0,    {},    0, 1},
        {"provide input",                         27, k37, 0,   Source::kShared,   IdState::kFree,  false, 1,  0,     0,  0,    {kId}, 1, 1},
        {"provide without frame",                 27, k37, 0,   Source::kNone,     IdState::kFree,  false, 1,  C2,    0,  0,    {},    0, 0},
        {"provide id in use",                     27, k37, 0,   Source::kShared,   IdState::kInUse, false, 1,  BD,    0,  0,    {kId}, 0, 0},
        {"provide card fails",                    27, k37, 0,   Source::kShared,   IdState::kFree,  true,  1,  ~0ull, 0,  0,    {},    0, 1},
        {"provide naming 14",                     27, k14, 0,   Source::kShared,   IdState::kFree,  false, 1,  C2,    0,  0,    {},    0, 0},
        {"audio write",                           25, k50, 0,   Source::kNone,     IdState::kFree,  false, 20, 0,     4,  0,    {},    0, 1, 0},
        {"audio write counting past the samples", 25, k50, 0,   Source::kNone,     IdState::kFree,  false, 20, C2,    0,  0,    {},    0, 0, 1},
        {"audio write naming 57",                 25, k57, 0,   Source::kNone,     IdState::kFree,  false, 20, C2,    0,  0,    {},    0, 0, 0},
        {"audio read",                            28, k57, 0,   Source::kNone,     IdState::kFree,  false, 20, 0,     16, 4096, {},    0, 1, 4096},
        {"audio read of 0 bytes",                 28, k57, 0,   Source::kNone,     IdState::kFree,  false, 20, 0,     16, 0,    {},    0, 1, 0},
        {"audio read over 1 MiB",                 28, k57, 0,   Source::kNone,     IdState::kFree,  false, 20, BD,    0,  0,    {},    0, 0, (1u << 20) + 1},
        {"audio read card fails",                 28, k57, 0,   Source::kNone,     IdState::kFree,  true,  20, ~0ull, 0,  0,    {},    0, 1, 64},
        {"audio read naming 50",                  28, k50, 0,   Source::kNone,     IdState::kFree,  false, 20, C2,    0,  0,    {},    0, 0, 64},
    };
    // clang-format on
    const std::map<std::uint64_t, S> selectorOf = {{24, S::ScheduleFrame},
                                                   {26, S::DrawFrameNow},
                                                   {27, S::ProvideFrameForVideoInput},
                                                   {25, S::AudioOutputWriteSamples},
                                                   {28, S::AudioInputReadSamples}};
    // Injected in the rows with cardFails; ~0 in a row's code column stands for it.
    constexpr IOReturn kFailure = kIOReturnIOError;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // A fault that an earlier row did not use up would otherwise strike here.
        card_->clearFaults();
        Client client(makeService);
        openCard(client);
        outputOn(client);
        ClientFrame frame(row.source == Source::kTooSmall ? 4096 : kFrame2vuy);
        frame.fillPattern(1);
        // A buffer of its own for the request that occupies the id, so the row's frame is not
        // mapped before its turn.
        ClientFrame first(kFrame2vuy);
        const bool output = row.type == 24 || row.type == 26;
        // Done before the mapping count and clearCalls, so this request's mapping and card call
        // are not charged to the row. Its id does stay in the table, which is why the in-use rows
        // expect {kId} with no mapping added.
        if (row.idState == IdState::kInUse) {
            const Reply r = row.type == 24
                                ? send(client, scheduleRequest(outputRecord(kId, true), &first))
                                : send(client, provideRequest(kId, &first));
            ASSERT_EQ(r.code, 0u);
        }
        IOSurfaceRef surface = row.source == Source::kSurface
                                   ? qmh::xpc::testing::makeSurface(kWidth / 2, kHeight)
                                   : nullptr;
        // Taken once all client buffers exist, so any later increase is a mapping made by the
        // service.
        const int mappingsBefore = memfdMappings();
        card_->clearCalls();
        if (row.cardFails) {
            // The failure strikes once, then the card works again.
            card_->failSelector(selectorOf.at(row.type), kFailure, {.times = 1});
        }
        std::vector<std::uint8_t> record;
        if (output) {
            // Only type 24 gets display times; a frame drawn now has none.
            const auto r = outputRecord(kId, row.type == 24);
            record.assign(reinterpret_cast<const std::uint8_t*>(&r),
                          reinterpret_cast<const std::uint8_t*>(&r) + sizeof r);
        } else if (row.type == 27) {
            const auto r = inputRecord(kId);
            record.assign(reinterpret_cast<const std::uint8_t*>(&r),
                          reinterpret_cast<const std::uint8_t*>(&r) + sizeof r);
        } else if (row.type == 25) {
            // The request always carries 256 sample bytes. An `extra` of 1 claims 257, one more
            // than there are, and must be refused.
            const auto r = audioWriteRecord(256 + row.extra);
            record.assign(reinterpret_cast<const std::uint8_t*>(&r),
                          reinterpret_cast<const std::uint8_t*>(&r) + sizeof r);
        } else {
            // For a read, `extra` is the whole byte count: 0 is a valid read, while (1 << 20) + 1
            // is one byte over the limit.
            const auto r = audioReadRecord(row.extra);
            record.assign(reinterpret_cast<const std::uint8_t*>(&r),
                          reinterpret_cast<const std::uint8_t*>(&r) + sizeof r);
        }
        if (row.recordSize != 0) {
            // Cuts the record or pads it with zeros, so its length is the only thing wrong with
            // it.
            record.resize(row.recordSize);
        }
        // Stays null for rows with a surface or without a frame; the builders below then get
        // address null and size 0.
        const ClientFrame* shared =
            row.source == Source::kShared || row.source == Source::kTooSmall ? &frame : nullptr;
        OmbrelstreamMessage* request = nullptr;
        const std::vector<std::uint8_t> samples(256, 0x5A);
        switch (row.type) {
            case 24:
                // Requests are built here rather than by the shared helpers, because method and
                // record length vary by row. Two ancillary bytes go with the first field and none
                // with the second.
                request = surface != nullptr
                              ? OmbrelstreamMessage::CreateScheduleVideoFrameRequest(
                                    row.method, record.data(), record.size(), 4, surface, "v1", 2,
                                    nullptr, 0)
                              : OmbrelstreamMessage::CreateScheduleVideoFrameRequest(
                                    row.method, record.data(), record.size(), 4,
                                    shared ? shared->bytes() : nullptr, shared ? shared->size() : 0,
                                    "v1", 2, nullptr, 0);
                break;
            case 26:
                request = surface != nullptr
                              ? OmbrelstreamMessage::CreateDrawFrameNowRequest(
                                    row.method, record.data(), record.size(), surface, nullptr, 0,
                                    nullptr, 0)
                              : OmbrelstreamMessage::CreateDrawFrameNowRequest(
                                    row.method, record.data(), record.size(),
                                    shared ? shared->bytes() : nullptr, shared ? shared->size() : 0,
                                    nullptr, 0, nullptr, 0);
                break;
            case 27:
                request = OmbrelstreamMessage::CreateProvideFrameForVideoInputRequest(
                    row.method, record.data(), record.size(), shared ? shared->bytes() : nullptr,
                    shared ? shared->size() : 0);
                break;
            case 25:
                request = OmbrelstreamMessage::CreateAudioOutputWriteSamplesRequest(
                    row.method, record.data(), record.size(), 4, samples.data(), samples.size());
                break;
            default:
                request = OmbrelstreamMessage::CreateAudioInputReadSamplesRequest(
                    row.method, record.data(), record.size(), 16);
                break;
        }
        const Reply r = send(client, request);
        EXPECT_EQ(r.type, row.replyType);
        // The card's own failure code must reach the client unchanged.
        EXPECT_EQ(r.code, row.code == ~0ull ? IOReturnValue(kFailure) : row.code);
        EXPECT_EQ(r.structBytes, row.structBytes);
        EXPECT_EQ(r.sampleBytes, row.sampleBytes);
        if (row.type == 28 && row.sampleBytes > 0) {
            // Nothing captured yet: zeros, never the service's own memory.
            EXPECT_EQ(r.samples, std::vector<std::uint8_t>(row.sampleBytes, 0));
        }
        // A scheduled or provided frame stays in the table after its reply, because the card still
        // needs it. A frame drawn now is finished with the reply, and a refused or failed request
        // must leave no entry behind.
        EXPECT_EQ(service(client)->mappedFrameIds(), row.ids);
        // An entry in shared memory keeps one mapping. The surface row expects none although its
        // id is in the table.
        EXPECT_EQ(memfdMappings() - mappingsBefore, row.mappingsAdded);
        EXPECT_EQ(card_->callsOf(selectorOf.at(row.type)).size(), row.cardCalls);
        for (const auto& v : card_->violations()) {
            ADD_FAILURE() << "card violation: " << v.what;
        }
        // Cleared so that the next row does not report the same violations again.
        card_->clearViolations();
        if (surface != nullptr) {
            CFRelease(surface);
        }
    }
}

// The card is given the service's own mapping of the client's memory file, never a copy, and
// a frame drawn now is held byte for byte.
TEST_F(Transfers, ZeroCopy) {
    Client client(makeService);
    openCard(client);
    outputOn(client);
    ClientFrame frame(kFrame2vuy);
    frame.fillPattern(3);
    const std::vector<std::uint8_t> vanc(32, 0xA5);
    // Only the first ancillary field is filled; the second stays empty for the address check
    // below.
    ASSERT_EQ(send(client, scheduleRequest(outputRecord(1, true), &frame, vanc)).code, 0u);
    const auto calls = card_->callsOf(S::ScheduleFrame);
    ASSERT_EQ(calls.size(), 1u);
    QuillmarshOutputFrameParamRec given;
    // The record as it reached the card, with the addresses that the service filled in.
    std::memcpy(&given, calls[0].structIn.data(), sizeof given);
    struct stat st {};
    ASSERT_EQ(::fstat(frame.fd(), &st), 0);
    // Service and client share this process, so both mappings can be compared. A different address
    // with the same inode, checked next, means a second mapping of one file: a copy would lie in
    // other memory.
    EXPECT_NE(given.frameBuffer, reinterpret_cast<std::uintptr_t>(frame.bytes()));
    EXPECT_EQ(inodeAt(given.frameBuffer), st.st_ino);
    // Ancillary data is used in place inside the request; an empty field goes as address 0.
    ASSERT_NE(given.vancField1Buffer, 0u);
    // Readable here because the service runs in this process, and the table entry keeps the
    // request alive while the frame is scheduled.
    EXPECT_EQ(std::memcmp(reinterpret_cast<const void*>(given.vancField1Buffer), vanc.data(), 32),
              0);
    EXPECT_EQ(given.vancField2Buffer, 0u);

    // The same memory under another id. It works while id 1 is still scheduled, since entries are
    // told apart by id and not by buffer.
    ASSERT_EQ(send(client, drawNowRequest(outputRecord(2, false), &frame)).code, 0u);
    const auto shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(shown->bytes, std::vector<std::uint8_t>(frame.bytes(), frame.bytes() + kFrame2vuy));
}

// A frame record whose shape lets the card read past a line or the frame is refused by the
// service, scheduled or drawn now: the card never sees it.
TEST_F(Transfers, FrameShapesTheCardCannotReadAreRefused) {
    // A stride 8192 bytes longer than the picture's line, so that "one more stride" and "one more
    // line" differ by more than a page.
    constexpr std::uint32_t kWide = static_cast<std::uint32_t>(kRow2vuy) + 8192;
    // A buffer that ends where the last line's picture ends at a stride of kWide (its mapping
    // reaches to the end of that page, less than a stride further).
    constexpr std::size_t kTight = std::size_t(kHeight - 1) * kWide + kRow2vuy;
    // Each refused row changes as little as possible from an accepted one. The value near 2^32 is
    // large enough for a 32-bit sum with an offset to wrap round to a small, plausible number.
    const struct {
        const char* name;
        std::uint32_t width, height, rowBytes, activeRowBytes;
        std::size_t frameBytes;
        bool accepted;
    } rows[] = {
        {"the usual frame", kWidth, kHeight, kRow2vuy, kRow2vuy, kFrame2vuy, true},
        {"active bytes above the stride", kWidth, kHeight, kRow2vuy, kRow2vuy + 1, kFrame2vuy,
         false},
        {"active bytes near 2^32", kWidth, kHeight, kRow2vuy, 0xFFFFFFF0u, kFrame2vuy, false},
        {"stride below a line", kWidth, kHeight, kRow2vuy - 2, kRow2vuy - 2, kFrame2vuy, false},
        {"no pixels in a line", 0, kHeight, kRow2vuy, 0, kFrame2vuy, false},
        {"no lines", kWidth, 0, kRow2vuy, kRow2vuy, kFrame2vuy, false},
        {"wide stride, picture-long last line", kWidth, kHeight, kWide, kRow2vuy, kTight, true},
        {"wide stride, stride-long last line", kWidth, kHeight, kWide, kWide, kTight, false},
    };
    for (const auto& row : rows) {
        // Both routes to the card are tried with the same record, since each has a request handler
        // of its own.
        for (const bool scheduled : {true, false}) {
            SCOPED_TRACE(std::string(row.name) + (scheduled ? ", scheduled" : ", drawn now"));
            // A new client for each attempt, so id 3 is free even after an accepted schedule.
            Client client(makeService);
            openCard(client);
            outputOn(client);
            ClientFrame frame(row.frameBytes);
            card_->clearCalls();
            QuillmarshOutputFrameParamRec r = outputRecord(3, scheduled);
            // Overwrites the usual shape and leaves id, pixel format and times valid, so the shape
            // alone decides the answer.
            r.width = row.width;
            r.height = row.height;
            r.rowBytes = row.rowBytes;
            r.activeRowBytes = row.activeRowBytes;
            const Reply reply =
                send(client, scheduled ? scheduleRequest(r, &frame) : drawNowRequest(r, &frame));
            EXPECT_EQ(reply.code, row.accepted ? 0u : C2);
            // Checked besides the code, because a record that the card itself refused would also
            // give an error.
            EXPECT_EQ(card_->callsOf(scheduled ? S::ScheduleFrame : S::DrawFrameNow).size(),
                      row.accepted ? 1u : 0u);
            for (const auto& v : card_->violations()) {
                ADD_FAILURE() << "card violation: " << v.what;
            }
            card_->clearViolations();
        }
    }
}

TEST_F(Transfers, InputIdsLeaveByCompletionOnlyOnSuccess) {
    Client client(makeService);
    openCard(client);
    ClientFrame frame(kFrame2vuy);
    ASSERT_EQ(send(client, provideRequest(5, &frame)).code, 0u);
    std::vector<std::uint8_t> completed(sizeof(CompletedInputFrameRec), 0);
    // The frame id is the record's first byte. The rest stays zero, so the record names no second
    // field to merge or give back.
    completed[0] = 5;
    // The failing reply carries a filled-in record all the same. The service must go by the code
    // and keep id 5.
    card_->scriptReply(S::GetCompletedInputFrame, {kIOReturnError, std::nullopt, completed, 1});
    readStruct(client, S::GetCompletedInputFrame, sizeof(CompletedInputFrameRec));
    EXPECT_EQ(service(client)->mappedFrameIds(), (std::set<std::int8_t>{5}));
    // The same record with a success code, so the code alone makes the difference.
    card_->scriptReply(S::GetCompletedInputFrame, {kIOReturnSuccess, std::nullopt, completed, 1});
    readStruct(client, S::GetCompletedInputFrame, sizeof(CompletedInputFrameRec));
    EXPECT_TRUE(service(client)->mappedFrameIds().empty());
}

TEST_F(Transfers, CompletedPlaybackEntriesRemoveTheirIds) {
    Client client(makeService);
    openCard(client);
    outputOn(client);
    ClientFrame frame(kFrame2vuy);
    // Ids and slots are equal, which gives each frame a display time of its own.
    for (std::uint8_t id : {1, 2, 3, 4}) {
        ASSERT_EQ(send(client, scheduleRequest(outputRecord(id, true, id), &frame)).code, 0u);
    }
    // One byte is half an entry. The client still receives it, but the service must not read it as
    // id 4.
    card_->scriptReply(S::GetCompletedPlaybackFrames,
                       {0, std::nullopt, std::vector<std::uint8_t>{4}, 1});
    EXPECT_EQ(readStruct(client, S::GetCompletedPlaybackFrames, 8).size(), 1u);
    EXPECT_EQ(service(client)->mappedFrameIds().size(), 4u);
    // Three entries of two bytes: (1, 0), (2, 9) and (3, 0). The second byte has no say in the
    // removal, so 2 goes like the others, and 4 stays because no entry names it.
    card_->scriptReply(S::GetCompletedPlaybackFrames,
                       {0, std::nullopt, std::vector<std::uint8_t>{1, 0, 2, 9, 3, 0}, 1});
    EXPECT_EQ(readStruct(client, S::GetCompletedPlaybackFrames, 8).size(), 6u);
    EXPECT_EQ(service(client)->mappedFrameIds(), (std::set<std::int8_t>{4}));
}

TEST_F(Transfers, FlushedInputIdsAndNotifications) {
    Client client(makeService);
    openCard(client);
    ClientFrame frame(kFrame2vuy);
    for (std::uint8_t id : {1, 2, 3}) {
        ASSERT_EQ(send(client, provideRequest(id, &frame)).code, 0u);
    }
    // The flushed list has one byte for each id, unlike the two-byte entries of completed
    // playback, so {1, 2} names two frames.
    card_->scriptReply(S::GetFlushedInputFrames,
                       {0, std::nullopt, std::vector<std::uint8_t>{1, 2}, 1});
    readStruct(client, S::GetFlushedInputFrames, 16);
    EXPECT_EQ(service(client)->mappedFrameIds(), (std::set<std::int8_t>{3}));

    // A notification is 36 bytes long, with the event at byte 24 and the frame id at byte 28.
    std::uint8_t note[36] = {};
    note[24] = kDeviceEventFrameDone;
    note[28] = 3;
    // One byte short. Event and id both lie inside the 35 bytes, yet the table must not change for
    // an incomplete notification.
    service(client)->deviceNotificationCallback(note, 35);
    EXPECT_EQ(service(client)->mappedFrameIds(), (std::set<std::int8_t>{3}));
    service(client)->deviceNotificationCallback(note, 36);
    EXPECT_TRUE(service(client)->mappedFrameIds().empty());
    // Both reach the client, the short one too: the length decides about the table and not about
    // forwarding.
    ASSERT_TRUE(client.waitForNotifications(2));
    const auto notes = client.notifications();
    ASSERT_EQ(notes.size(), 2u);
    EXPECT_EQ(notes[0].size(), 35u);
    EXPECT_EQ(notes[1].size(), 36u);
}

// Each failure's lines, exactly: every line names the function it is reported for.
TEST_F(Transfers, Diagnostics) {
    const std::vector<std::uint8_t> samples(256, 0x5A);
    ClientFrame frame(kFrame2vuy);
    ClientFrame small(4096);
    // `act` makes the failing request and checks its result where needed; `lines` is everything it
    // may log.
    const struct {
        const char* name;
        std::optional<S> failing;  // the card fails this selector once
        std::function<void(Client&)> act;
        std::vector<std::string> lines;
    } cases[] = {
        {"schedule, id in use",
         std::nullopt,
         [&](Client& c) {
             // 0xFF checks the sign as well: the id is stored and logged as -1. The first request
             // succeeds and must log nothing.
             EXPECT_EQ(send(c, scheduleRequest(outputRecord(0xFF, true), &frame)).code, 0u);
             EXPECT_EQ(send(c, scheduleRequest(outputRecord(0xFF, true, 1), &frame)).code, BD);
             EXPECT_EQ(service(c)->mappedFrameIds(), (std::set<std::int8_t>{-1}));
         },
         {"addClientMemoryMapping: Memory mapping with ID '-1' already exists.",
          "handleScheduleVideoFrameRequest: Error adding mapping to list"}},
        {"removal of an id not in the table",
         std::nullopt,
         [](Client& c) { service(c)->removeClientMemoryMapping(42); },
         {"removeClientMemoryMapping: No mapping with ID '42'"}},
        {"no frame element",
         std::nullopt,
         [](Client& c) {
             // Without a frame element there is nothing to keep, so the result is false and no
             // entry is made for id 10.
             EXPECT_FALSE(service(c)->addClientMemoryMapping(nullptr, nullptr, nullptr, 10));
         },
         {"addClientMemoryMapping: NULL SharedMemoryElement"}},
        {"schedule refused",
         std::nullopt,
         [&](Client& c) {
             // Refused by the service itself. The line has the same form as for a failing card
             // call and differs only in the code.
             EXPECT_EQ(send(c, scheduleRequest(outputRecord(1, true), &small)).code, C2);
         },
         {"handleScheduleVideoFrameRequest: WriteStructReadStruct (ScheduleFrame) returned "
          "0xe00002c2"}},
        {"schedule, card fails",
         S::ScheduleFrame,
         [&](Client& c) { send(c, scheduleRequest(outputRecord(1, true), &frame)); },
         {"handleScheduleVideoFrameRequest: WriteStructReadStruct (ScheduleFrame) returned "
          "0xe00002ca"}},
        {"audio out refused",
         std::nullopt,
         [&](Client& c) { EXPECT_EQ(send(c, audioWriteRequest(samples, 257)).code, C2); },
         {"handleAudioOutputWriteSamplesRequest: WriteStructReadStruct (AudioOutputWriteSamples) "
          "returned 0xe00002c2"}},
        {"audio out, card fails",
         S::AudioOutputWriteSamples,
         [&](Client& c) { send(c, audioWriteRequest(samples, 256)); },
         {"handleAudioOutputWriteSamplesRequest: WriteStructReadStruct (AudioOutputWriteSamples) "
          "returned 0xe00002ca"}},
        {"input record too short",
         std::nullopt,
         [&](Client& c) {
             const ProvideInputFrameParamRec r = inputRecord(3);
             // One byte less than the record's size is enough for a refusal, though a whole frame
             // comes with it.
             EXPECT_EQ(send(c, OmbrelstreamMessage::CreateProvideFrameForVideoInputRequest(
                                   sel(S::ProvideFrameForVideoInput), &r, sizeof r - 1,
                                   frame.bytes(), frame.size()))
                           .code,
                       C2);
         },
         {"handleProvideFrameForVideoInput: WriteStruct (ProvideFrameForVideoInput) returned "
          "0xe00002c2"}},
        {"input, card fails",
         S::ProvideFrameForVideoInput,
         [&](Client& c) { send(c, provideRequest(3, &frame)); },
         {"handleProvideFrameForVideoInput: WriteStruct (ProvideFrameForVideoInput) returned "
          "0xe00002ca"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        card_->clearFaults();
        Client client(makeService);
        // Open and output on run before the fault is set and before the capture starts, so neither
        // can use up the fault or add lines.
        openCard(client);
        outputOn(client);
        if (c.failing) {
            card_->failSelector(*c.failing, kIOReturnIOError, {.times = 1});
        }
        std::string text;
        {
            // The text is taken while the capture is still alive; the scope then gives stderr back
            // before the comparison can print anything.
            qmh::testsupport::StderrCapture capture;
            c.act(client);
            text = capture.text();
        }
        EXPECT_EQ(qmh::testsupport::diagLines(text), c.lines) << text;
    }
}

// Input off releases the input frames only, and only when the card took it; closing the driver
// connection releases everything, so the ids are free again.
TEST_F(Transfers, InputOffAndClose) {
    Client client(makeService);
    openCard(client);
    outputOn(client);
    ClientFrame out(kFrame2vuy), in(kFrame2vuy);
    // One output and one input frame, so that input off can be seen to take just the second.
    ASSERT_EQ(send(client, scheduleRequest(outputRecord(1, true), &out)).code, 0u);
    ASSERT_EQ(send(client, provideRequest(2, &in)).code, 0u);
    // A refused "off" means that the card may still write to the input frame, so both ids have to
    // stay.
    card_->failSelector(S::VideoInputOff, kIOReturnBusy, {.times = 1});
    EXPECT_EQ(client.status(IOKitMessage::CreateCallRequest(sel(S::VideoInputOff))),
              IOReturnValue(kIOReturnBusy));
    EXPECT_EQ(service(client)->mappedFrameIds(), (std::set<std::int8_t>{1, 2}));
    // The injected failure is used up, so the same call now succeeds and releases id 2.
    EXPECT_EQ(client.status(IOKitMessage::CreateCallRequest(sel(S::VideoInputOff))), 0u);
    EXPECT_EQ(service(client)->mappedFrameIds(), (std::set<std::int8_t>{1}));
    // The card still has the output frame queued, which is why its entry must survive input off.
    EXPECT_EQ(card_->output().queuedFrames, 1u);

    EXPECT_EQ(client.status(IOKitMessage::CreateCloseDriverConnectionRequest()), 0u);
    EXPECT_TRUE(service(client)->mappedFrameIds().empty());
    openCard(client);
    outputOn(client);
    // Would fail with "already exists" if the close had left id 1 in the table.
    EXPECT_EQ(send(client, scheduleRequest(outputRecord(1, true), &out)).code, 0u);
    // A replacing open empties the table as well.
    openCard(client);
    // The second open comes without a close in between, so the old connection's entry for id 1 has
    // to go with it.
    EXPECT_TRUE(service(client)->mappedFrameIds().empty());
}

// Two clients with the same ids on one card each collect their own completed frames.
TEST_F(Transfers, TwoClientsSameIds) {
    // Two service objects on one card, each with a table of its own, so id 1 can be in use in
    // both.
    Client a(makeService), b(makeService);
    openCard(a);
    openCard(b);
    outputOn(a);
    ClientFrame frame(kFrame2vuy);
    ASSERT_EQ(send(a, scheduleRequest(outputRecord(1, true, 0), &frame)).code, 0u);
    ASSERT_EQ(send(a, scheduleRequest(outputRecord(2, true, 1), &frame)).code, 0u);
    // Follows a's frames at slot 2. Only `a` has turned output on and starts playback, yet b's
    // frame is played as well.
    ASSERT_EQ(send(b, scheduleRequest(outputRecord(1, true, 2), &frame)).code, 0u);
    ASSERT_EQ(a.status(startPlaybackRequest()), 0u);
    // Waits until all three frames have left the queue, so the lists read below are complete.
    ASSERT_TRUE(pollUntil([&] { return card_->output().queuedFrames == 0; }));
    const auto fromB = readStruct(b, S::GetCompletedPlaybackFrames, 16);
    // Two bytes are one entry: b's own frame and neither of a's.
    ASSERT_EQ(fromB.size(), 2u);
    EXPECT_EQ(fromB[0], 1);
    EXPECT_TRUE(service(b)->mappedFrameIds().empty());
    // Both sides used id 1, so b's completed entry must not have removed a's.
    EXPECT_EQ(service(a)->mappedFrameIds(), (std::set<std::int8_t>{1, 2}));
    // Two entries of two bytes, for ids 1 and 2.
    EXPECT_EQ(readStruct(a, S::GetCompletedPlaybackFrames, 16).size(), 4u);
    EXPECT_TRUE(service(a)->mappedFrameIds().empty());
}

// A failed request takes out its own entry only. Its card call is held while the id is
// released (a completed entry names it) and taken by another request of the same id; the
// failure then leaves the other request's entry, whose frame the card goes on to play.
TEST_F(Transfers, FailureRacingIdReuseRemovesOnlyItsOwnEntry) {
    Client client(makeService);
    openCard(client);
    outputOn(client);
    ClientFrame first(kFrame2vuy), second(kFrame2vuy);
    first.fillPattern(1);
    second.fillPattern(2);
    // The next schedule call stops inside the card and fails once it is let go; later calls pass.
    card_->holdNextCall(S::ScheduleFrame, kIOReturnError);
    Reply failed;
    // Needs a thread of its own, because the request does not return before releaseHeldCall.
    // `failed` may be read only after the join.
    std::thread held(
        [&] { failed = send(client, scheduleRequest(outputRecord(5, true, 0), &first)); });
    // Once the call is held, the entry for id 5 is already in the table, and the steps that follow
    // meet it there.
    ASSERT_TRUE(pollUntil([&] { return card_->callHeld(); }));
    ScriptedReply completed;
    // A completed entry for id 5 while its schedule call is still running. It frees the id in the
    // middle of the request.
    completed.structure = std::vector<std::uint8_t>{5, 0};
    completed.times = 1;
    card_->scriptReply(S::GetCompletedPlaybackFrames, completed);
    EXPECT_EQ(readStruct(client, S::GetCompletedPlaybackFrames, 16).size(), 2u);
    EXPECT_TRUE(service(client)->mappedFrameIds().empty());
    // Same id, other buffer. It is accepted because the id is free again, and this entry is the
    // one to survive.
    EXPECT_EQ(send(client, scheduleRequest(outputRecord(5, true, 0), &second)).code, 0u);
    card_->releaseHeldCall();
    held.join();
    EXPECT_EQ(failed.code, IOReturnValue(kIOReturnError));
    EXPECT_EQ(failed.structBytes, 0u);
    // A removal by id alone would have taken out the second entry here. The failed request has to
    // recognise its own entry.
    EXPECT_EQ(service(client)->mappedFrameIds(), (std::set<std::int8_t>{5}));

    ASSERT_EQ(client.status(startPlaybackRequest()), 0u);
    ASSERT_TRUE(pollUntil([&] { return card_->output().completedFrames == 1; }));
    const auto shown = card_->lastOutputFrame();
    ASSERT_TRUE(shown.has_value());
    // The picture on the output is the second buffer's, so its memory was still mapped when the
    // card played it.
    EXPECT_EQ(shown->bytes, std::vector<std::uint8_t>(second.bytes(), second.bytes() + kFrame2vuy));
    EXPECT_TRUE(card_->violations().empty());
    EXPECT_FALSE(service(client)->addClientMemoryMapping(nullptr, nullptr, nullptr, 10));
}

// A client killed while its wait blocks in the card: the wait ends, the service object goes
// with everything it held for the client, and the card saw no call it does not take.
TEST_F(Transfers, ClientKilledDuringAWait) {
    {
        Client warm(makeService);  // what the first client of a process sets up stays
        openCard(warm);
    }
    // The warm client's connection closes on its own queue: count once the count holds still.
    const std::optional<Holdings> settled = settledHoldings(::getpid());
    ASSERT_TRUE(settled);
    const long fds = settled->fds;
    int sv[2];
    // Close-on-exec keeps the service's end out of the client process; the client's end is handed
    // to Child separately.
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    xpc_connection_t serviceSide = qmh::xpc::connectionCreateFromSocket(sv[0]);
    auto* svc = new OmbrelstreamIOKitService(serviceSide);
    xpc_release(serviceSide);
    // Keeps the object readable after the connection is gone, so its count and table can still be
    // checked below.
    svc->Retain();  // the test's own reference
    svc->resumeConnection();
    svc->Release();
    {
        // The client gets sv[1] as descriptor 3. This process then closes its own copy; otherwise
        // the killed client's end would stay open and the service would never see it hang up.
        qmh::xpc::testing::Child client({TRANSFER_CLIENT, "wait", "--socket-3"}, {}, sv[1]);
        ::close(sv[1]);
        ASSERT_EQ(client.readLine(), "ready");
        // "ready" tells only that the handshake was answered. The kill has to wait until the card
        // really has a blocked waiter.
        ASSERT_TRUE(pollUntil([&] { return card_->eventWaiters() == 1; }));
        ::kill(client.pid(), SIGKILL);
        client.wait();
    }
    // Both must come true: the wait has left the card, and the test's reference is the last one,
    // so nothing on the service side still uses the object.
    EXPECT_TRUE(pollUntil([&] { return card_->eventWaiters() == 0 && svc->retainCount() == 1; }));
    EXPECT_TRUE(svc->mappedFrameIds().empty());
    svc->Release();
    // Polled with "at most", since descriptors are closed on the connection's own queue after the
    // last release.
    EXPECT_TRUE(pollUntil([&] { return holdings(::getpid()).fds <= fds; }))
        << holdings(::getpid()).fds << " descriptors open, " << fds << " before";
    EXPECT_TRUE(card_->violations().empty());
}

// The request bytes one client's entries keep alive stay under 64 MiB.
TEST_F(Transfers, HeldRequestBytesAreBounded) {
    Client client(makeService);
    auto* svc = service(client);
    static std::uint8_t stand[1];  // the elements only count lengths here
    // The elements have no owner, so destroying one releases no request.
    const auto vanc = [](std::size_t n) { return new SharedMemoryElement(stand, n, nullptr); };
    // Half the limit for the first entry, so the second can go over by exactly one byte.
    auto* half = vanc(kMaxHeldRequestBytes / 2);
    // Once the mapping is added the elements belong to the table, so they are not deleted here.
    ASSERT_TRUE(
        svc->addClientMemoryMapping(new SharedMemoryElement(stand, 1, nullptr), half, vanc(0), 1));
    auto* frame = new SharedMemoryElement(stand, 1, nullptr);
    auto* over = vanc(kMaxHeldRequestBytes / 2 + 1);
    auto* none = vanc(0);
    // Half plus half plus one is a byte over the limit. A refusal leaves the elements with the
    // caller, hence the three deletes.
    EXPECT_FALSE(svc->addClientMemoryMapping(frame, over, none, 2));
    delete frame;
    delete over;
    delete none;
    // The refused entry was not counted. Neither was the frame's own byte: the total covers the
    // ancillary data.
    EXPECT_EQ(svc->heldRequestBytes(), kMaxHeldRequestBytes / 2);
    svc->removeClientMemoryMapping(1);
    // Removal gives the bytes back, so a long-running client does not creep up to the limit.
    EXPECT_EQ(svc->heldRequestBytes(), 0u);
}

// The service with its table's own-entry removal and its lock open to the test. The lock is
// made error-checking, so the probe cannot be fooled by another thread's brief hold: taking it
// waits that out, and answers EDEADLK at once when this thread holds it.
class ProbedService : public OmbrelstreamIOKitService {
public:
    using OmbrelstreamIOKitService::addOwnMapping;
    using OmbrelstreamIOKitService::removeOwnMapping;
    explicit ProbedService(xpc_connection_t connection) : OmbrelstreamIOKitService(connection) {
        // No other thread knows the service before its connection is resumed.
        // The table's std::mutex is a POSIX mutex underneath: made again error-checking.
        pthread_mutexattr_t attributes;
        pthread_mutexattr_init(&attributes);
        pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ERRORCHECK);
        // A mutex has to be destroyed before it is initialised again; POSIX leaves doing the
        // second without the first undefined.
        pthread_mutex_destroy(mappingTableMutex_.native_handle());
        pthread_mutex_init(mappingTableMutex_.native_handle(), &attributes);
        pthread_mutexattr_destroy(&attributes);
    }
    // Whether this thread is outside the table's lock (false while it holds it).
    bool tableFree() {
        // On an error-checking mutex a second lock by the same thread returns an error instead of
        // deadlocking.
        if (pthread_mutex_lock(mappingTableMutex_.native_handle()) != 0) {
            return false;
        }
        pthread_mutex_unlock(mappingTableMutex_.native_handle());
        return true;
    }
};

// A request whose release runs `onRelease`: the owner of an ancillary element.
class ReleaseProbe : public XPCMessage {
public:
    explicit ReleaseProbe(std::function<void()> onRelease) : onRelease_(std::move(onRelease)) {}
    // Runs when the last reference goes, on the thread that drops it, so the callback sees the
    // locks that thread holds.
    ~ReleaseProbe() override { onRelease_(); }

private:
    std::function<void()> onRelease_;
};

// Each way an entry leaves the table destroys its elements after the entry is out and with
// the table's lock released: destroying them (an unmapping, a request's release) never runs
// under the lock.
TEST_F(Transfers, ElementsAreDestroyedOutsideTheTableLock) {
    using Remove = std::function<void(Client&, ProbedService&, std::uint64_t serial)>;
    // `input` picks the kind of entry to add. The input-off way needs an input one, because input
    // off leaves output entries alone.
    const struct {
        const char* name;
        bool input;
        Remove remove;
    } ways[] = {
        {"frame done", false,
         [](Client&, ProbedService& s, std::uint64_t) { s.removeClientMemoryMapping(7); }},
        {"own request failed", false,
         [](Client&, ProbedService& s, std::uint64_t serial) { s.removeOwnMapping(7, serial); }},
        {"input off", true,
         [](Client& c, ProbedService&, std::uint64_t) {
             EXPECT_EQ(c.status(IOKitMessage::CreateCallRequest(sel(S::VideoInputOff))), 0u);
         }},
        {"driver connection closed", false,
         [](Client& c, ProbedService&, std::uint64_t) {
             EXPECT_EQ(c.status(IOKitMessage::CreateCloseDriverConnectionRequest()), 0u);
         }},
    };
    static std::uint8_t stand[1];
    for (const auto& way : ways) {
        SCOPED_TRACE(way.name);
        // A new service for each way, made with the lock the test can probe.
        Client client([](xpc_connection_t c) { return new ProbedService(c); });
        openCard(client);
        auto& svc = static_cast<ProbedService&>(*client.service());
        // Set on the thread that destroys the element.
        std::atomic<bool> freeAtRelease{false}, goneAtRelease{false};
        std::atomic<int> released{0};
        // The lock is tried first. mappedFrameIds is asked only when this thread does not hold it,
        // so a failing case reports false instead of getting stuck.
        auto* owner = new ReleaseProbe([&] {
            freeAtRelease = svc.tableFree();
            goneAtRelease = freeAtRelease && svc.mappedFrameIds().empty();
            ++released;
        });
        // The element keeps `owner` alive, so the probe fires when the table destroys this
        // element.
        auto* held = new SharedMemoryElement(stand, 1, owner);
        owner->Release();  // the element holds the only reference
        auto* frame = new SharedMemoryElement(stand, 1, nullptr);
        std::uint64_t serial = 0;
        // An input frame's buffer is its frame element; an output frame's, an ancillary one.
        ASSERT_TRUE(way.input ? svc.addOwnMapping(held, nullptr, nullptr, 7, &serial)
                              : svc.addOwnMapping(frame, held, nullptr, 7, &serial));
        // The input way passes no separate frame element, so this one never reached the table.
        if (way.input) {
            delete frame;
        }
        // Adding must not destroy anything; otherwise the flags would tell about the wrong moment.
        EXPECT_EQ(released, 0);
        way.remove(client, svc, serial);
        // Once, and already done when the removal or the reply to the request has come back.
        EXPECT_EQ(released, 1);
        EXPECT_TRUE(freeAtRelease);
        EXPECT_TRUE(goneAtRelease);
    }
}

// Partial-pulldown capture through the service. Each frame's second field comes in a buffer of
// the card's, which the client cannot reach: it arrives merged into the client's frame, and
// every second-field buffer goes back to the card, so capture goes on past the buffers the
// card can hold.
TEST_F(Transfers, PulldownFramesArriveMergedAndTheirSecondFieldsGoBack) {
    constexpr std::uint32_t kMode720 = 18;  // 1280 x 720, 59.94
    constexpr std::size_t kRow = rowBytesForFormat(qmhFormat8BitYUV, 1280), kLines = 720;
    // More than the 32 second fields the card can hold. If the service kept them, capture could
    // not reach frame 40.
    constexpr int kFrames = 40;  // the card holds 32 second fields
    // Four buffers go round: each completed one is provided again under the same id.
    constexpr std::uint8_t kQueued = 4;
    Client client(makeService);
    openCard(client);
    ASSERT_EQ(
        client.status(scalarsRequest(S::SetVideoInputDisplayMode, {kMode720, qmhFormat8BitYUV, 0})),
        0u);
    for (int n = 0; n < kFrames; ++n) {
        qmh::pellorinsim::InputFrameScript script;
        script.secondField = true;
        script.frameFlags = n % 2 == 1 ? CompletedInputFlagSecondFieldOdd : 0;
        card_->scriptInputFrame(script);
    }
    std::vector<std::unique_ptr<ClientFrame>> frames;
    // The id is also the index into `frames`, which the completed record relies on below.
    for (std::uint8_t id = 0; id < kQueued; ++id) {
        frames.push_back(std::make_unique<ClientFrame>(kRow * kLines));
        ASSERT_EQ(send(client, provideRequest(id, frames.back().get())).code, 0u);
    }
    ASSERT_EQ(client.status(scalarsRequest(S::VideoInputOn, {0})), 0u);

    // The card's picture is a ramp moved by the frame's number, its second field the ramp
    // inverted: the merged frame has the inverted ramp on the second field's lines.
    std::vector<std::uint8_t> expected(kRow * kLines);
    // `provided` starts at the four already queued, so exactly 40 buffers are handed out for the
    // 40 scripted frames.
    int completed = 0, provided = kQueued;
    ASSERT_TRUE(pollUntil([&] {
        // A flushed frame would never complete, so the poll ends at once with a failure instead of
        // running out its time. The count check after the poll then fails too.
        if (!readStruct(client, S::GetFlushedInputFrames, 64).empty()) {
            ADD_FAILURE() << "frames flushed after " << completed << " completed";
            return true;
        }
        const auto bytes =
            readStruct(client, S::GetCompletedInputFrame, sizeof(CompletedInputFrameRec));
        if (bytes.size() != sizeof(CompletedInputFrameRec)) {
            return false;
        }
        CompletedInputFrameRec done;
        std::memcpy(&done, bytes.data(), sizeof done);
        // Both addresses belong to the service's side and mean nothing to a client, so the record
        // comes back with them zeroed.
        EXPECT_EQ(done.frameBuffer, 0u);
        EXPECT_EQ(done.secondFieldBuffer, 0u);
        const std::size_t odd = (done.frameFlags & CompletedInputFlagSecondFieldOdd) ? 1 : 0;
        for (std::size_t line = 0; line < kLines; ++line) {
            for (std::size_t x = 0; x < kRow; ++x) {
                const auto ramp = static_cast<std::uint8_t>(line + x + done.driverWord8);
                expected[line * kRow + x] =
                    line % 2 == odd ? static_cast<std::uint8_t>(~ramp) : ramp;
            }
        }
        const ClientFrame& frame = *frames.at(done.frameID);
        EXPECT_EQ(std::memcmp(frame.bytes(), expected.data(), expected.size()), 0)
            << "frame " << completed << " (id " << int(done.frameID) << ")";
        // The completion has just freed the id, so it can be provided again right away. Stopping
        // at 40 leaves no buffer waiting for a frame that was never scripted.
        if (provided < kFrames) {
            EXPECT_EQ(send(client, provideRequest(done.frameID, &frame)).code, 0u);
            ++provided;
        }
        return ++completed == kFrames;
    }));
    EXPECT_EQ(completed, kFrames);
    // Nothing may still be held, and the next check wants one release call for each frame, so none
    // is given back twice.
    EXPECT_TRUE(card_->heldSecondFields().empty());
    EXPECT_EQ(card_->callsOf(S::ReleasePartialPulldownInputFrame).size(), std::size_t(kFrames));
    EXPECT_EQ(client.status(IOKitMessage::CreateCallRequest(sel(S::VideoInputOff))), 0u);
    for (const auto& v : card_->violations()) {
        ADD_FAILURE() << "card violation: " << v.what;
    }
}

// A completed record whose frame does not lie in the client's buffer of that frame id (past its
// end, before it, another client's, an id the client has no frame under) makes the service
// write nothing: the frame is not merged, the line is logged, and the second field still goes
// back to the card. The first row is the record as the card gives it, merged.
TEST_F(Transfers, ACompletedRecordOutsideTheClientsFrameIsNotMerged) {
    constexpr std::size_t kRow = rowBytesForFormat(qmhFormat8BitYUV, 1280), kLines = 720;
    constexpr std::size_t kBytes = kRow * kLines;
    constexpr std::uint8_t kId = 5;
    constexpr std::uint64_t kToken = 0x5346000000000077u;
    // Where the record claims the frame begins: at the client's buffer, one line after or before
    // its start, or in another client's buffer.
    enum class Where { kFrame, kOneLineOn, kOneLineBefore, kOtherClient };
    // A refused row differs from the first in its address, its id or its measures. Doubling the
    // lines gives 1440 in a buffer of 720, while starting one line on pushes just the last line
    // out.
    const struct {
        const char* name;
        Where where;
        std::uint8_t id;
        std::uint32_t lines;
        bool merged;
    } rows[] = {
        {"as the card gives it", Where::kFrame, kId, kLines, true},
        {"one line on: its last line past the end", Where::kOneLineOn, kId, kLines, false},
        {"one line before the buffer", Where::kOneLineBefore, kId, kLines, false},
        {"twice the buffer's lines", Where::kFrame, kId, 2 * kLines, false},
        {"rows of 2^32 - 1 bytes", Where::kFrame, kId, 0xFFFFFFFFu, false},
        {"another client's frame", Where::kOtherClient, kId, kLines, false},
        {"an id the client has no frame under", Where::kFrame, kId + 1, kLines, false},
    };
    // Real memory of full size with one value throughout, so any line merged from it is easy to
    // see in the frame.
    const std::vector<std::uint8_t> second(kBytes, 0xEE);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Client client(makeService), other(makeService);
        openCard(client);
        openCard(other);
        ClientFrame frame(kBytes), othersFrame(kBytes);
        frame.fillPattern(1);
        othersFrame.fillPattern(2);
        // Copies of both buffers before the call, since a refused record must leave each byte as
        // it was.
        const std::vector<std::uint8_t> before(frame.bytes(), frame.bytes() + kBytes);
        const std::vector<std::uint8_t> othersBefore(othersFrame.bytes(),
                                                     othersFrame.bytes() + kBytes);
        // Where the service maps each frame: what the card was given.
        std::uint64_t mapped[2] = {};
        // Both clients use the same id for their own buffers. The latest provide call in the
        // card's log tells where the service mapped each.
        for (std::size_t k = 0; k < 2; ++k) {
            ASSERT_EQ(
                send(k == 0 ? client : other, provideRequest(kId, k == 0 ? &frame : &othersFrame))
                    .code,
                0u);
            ProvideInputFrameParamRec given;
            std::memcpy(&given, card_->callsOf(S::ProvideFrameForVideoInput).back().structIn.data(),
                        sizeof given);
            mapped[k] = given.frameBuffer;
        }

        CompletedInputFrameRec r{};
        r.frameID = row.id;
        r.frameFlags = CompletedInputFlagSecondFieldOdd;
        r.pixelFormat = qmhFormat8BitYUV;
        // One row on or back is enough to leave the buffer at one end; the other client's address
        // is a valid mapping, but not this client's.
        r.frameBuffer = row.where == Where::kOneLineOn       ? mapped[0] + kRow
                        : row.where == Where::kOneLineBefore ? mapped[0] - kRow
                        : row.where == Where::kOtherClient   ? mapped[1]
                                                             : mapped[0];
        r.secondFieldBuffer = reinterpret_cast<std::uintptr_t>(second.data());
        r.secondFieldReleaseToken = kToken;
        // In this row both factors are 2^32 - 1. Their product, 2^64 - 2^33 + 1, still fits 64
        // bits, but adding a mapping address above 2^33 wraps round, so an end computed that way
        // would look small.
        r.rowBytes = row.lines == 0xFFFFFFFFu ? 0xFFFFFFFFu : kRow;
        r.pictureLines = row.lines;
        std::vector<std::uint8_t> record(sizeof r);
        std::memcpy(record.data(), &r, sizeof r);
        card_->scriptReply(S::GetCompletedInputFrame, {kIOReturnSuccess, std::nullopt, record, 1});
        // The token comes from the test and not from the card, so the answer to its release is
        // scripted as well.
        card_->scriptReply(S::ReleasePartialPulldownInputFrame, {kIOReturnSuccess, {}, {}, 1});
        // Drops the provide calls, so the log afterwards shows what this one read caused.
        card_->clearCalls();

        std::string text;
        std::vector<std::uint8_t> reply;
        {
            // Covers the one read, so a matching line can only come from it.
            qmh::testsupport::StderrCapture capture;
            reply = readStruct(client, S::GetCompletedInputFrame, sizeof(CompletedInputFrameRec));
            text = capture.text();
        }
        ASSERT_EQ(reply.size(), sizeof r);
        CompletedInputFrameRec back;
        std::memcpy(&back, reply.data(), sizeof back);
        // The addresses are zeroed whether or not the frame was merged.
        EXPECT_EQ(back.frameBuffer, 0u);
        EXPECT_EQ(back.secondFieldBuffer, 0u);
        const auto releases = card_->callsOf(S::ReleasePartialPulldownInputFrame);
        // Exactly one release even when the merge is refused; otherwise the card would run out of
        // second-field buffers.
        ASSERT_EQ(releases.size(), 1u);
        std::uint64_t token = 0;
        // The release call's input is nothing but the eight bytes of the token, which must arrive
        // unchanged.
        ASSERT_EQ(releases[0].structIn.size(), sizeof token);
        std::memcpy(&token, releases[0].structIn.data(), sizeof token);
        EXPECT_EQ(token, kToken);

        std::vector<std::uint8_t> expected = before;
        for (std::size_t line = 1; row.merged && line < kLines; line += 2) {
            std::memset(expected.data() + line * kRow, 0xEE, kRow);
        }
        EXPECT_TRUE(std::equal(expected.begin(), expected.end(), frame.bytes()));
        // The other client's buffer must not change in any row, including the one whose record
        // points straight at it.
        EXPECT_TRUE(std::equal(othersBefore.begin(), othersBefore.end(), othersFrame.bytes()));
        // The line has to be there when the merge was refused and absent when it took place.
        EXPECT_EQ(text.find("lies outside its buffer") != std::string::npos, !row.merged) << text;
        for (const auto& v : card_->violations()) {
            ADD_FAILURE() << "card violation: " << v.what;
        }
        card_->clearViolations();
    }
}

}  // namespace
}  // namespace qmh::xpcservice::test
