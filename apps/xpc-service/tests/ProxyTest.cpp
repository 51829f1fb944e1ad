// The driver proxy against virtual cards: one in-process service object per client over a
// socket pair.
#include <gtest/gtest.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "ServiceHarness.h"
#include "hardware/CardDriver.h"
#include "hardware/CardMethods.h"
#include "iokit/Testing.h"
#include "pellorin-sim/PellorinSim.h"
#include "testsupport/DiagLines.h"
#include "testsupport/Gate.h"
#include "testsupport/StderrCapture.h"
#include "xpc-service/XPCTransaction.h"

namespace qmh::xpcservice::test {
namespace {

using S = CardSelector;
using qmh::pellorinsim::CardConfig;
using qmh::pellorinsim::ScriptedReply;

// Converts a driver result to the 64-bit number that replies carry under kIOReturnKey, so a test
// compares both sides in one form. kIOReturnBadArgument, for instance, is the code the service
// logs as 0xe00002c2.
constexpr std::uint64_t wireCode(IOReturn r) {
    return IOReturnValue(r);
}

std::uint32_t sel(S s) {
    return selectorValue(s);
}

class Proxy : public ::testing::Test {
protected:
    // Declared before the card on purpose: members are built in order and destroyed in reverse, so
    // the registry exists when the card is published and outlives the fixture's hold on it.
    qmh::iokit::testing::ScopedRegistry registry_;
    // The card most tests talk to, opened as instance 0. A test that needs it out of the way
    // resets this pointer before publishing its own.
    std::shared_ptr<qmh::pellorinsim::SimCard> card_ = qmh::pellorinsim::publishCard({});

    // Sends an open request and returns the reply's code, 0 for success. A client holds one driver
    // connection at a time: a further open replaces it, and an open that fails leaves the client
    // with none.
    std::uint64_t open(Client& client, std::uint64_t instance = 0,
                       const char* name = kPellorinDriverClassName) {
        return client.status(IOKitMessage::CreateOpenDriverServiceRequest(name, instance));
    }
};

// One request and what must come back.
struct Row {
    // The defaults describe the plainest case, so a row names only what differs. {"call", ..., 1,
    // 0} expects a reply of type 1 with code 0, checks no result key and no log text, and requires
    // that the card was called.
    Row(const char* n, std::function<IOKitMessage*()> r, std::optional<std::uint64_t> t,
        std::uint64_t c = 0, const char* k = nullptr, std::size_t size = 0, const char* l = nullptr,
        bool driver = true, std::function<void(qmh::pellorinsim::SimCard&)> s = {})
        : name(n),
          request(std::move(r)),
          replyType(t),
          code(c),
          resultKey(k),
          resultSize(size),
          log(l),
          reachesDriver(driver),
          script(std::move(s)) {}
    const char* name;
    // A factory and not a message: the request is made when its row runs, and the test hands it to
    // the client without releasing it afterwards.
    std::function<IOKitMessage*()> request;
    std::optional<std::uint64_t> replyType;  // none: no reply
    // Not compared for the handshake row, whose reply is checked for its protocol number instead.
    std::uint64_t code;
    // Null skips the result check. A key with size 0 still demands that the key be present, which
    // is how the failing reads are held to returning an empty result and not leaving it out.
    const char* resultKey;   // data or array key of the reply
    std::size_t resultSize;  // its bytes or elements
    const char* log;         // a text standard error must show
    // Compared both ways: a true row must leave at least one call recorded on the card, a false
    // row none at all. An error code alone would not tell a refusal in the service from a failure
    // in the driver.
    bool reachesDriver;
    // Runs on the card just before the request is sent, after the previous row's scripts and
    // faults have been cleared.
    std::function<void(qmh::pellorinsim::SimCard&)> script;
};

// Builds a message of a bare type number, for requests that the Create functions are not used for
// here: types the service leaves unanswered, and keys filled with unusual values. The caller takes
// over the new message.
IOKitMessage* typed(std::uint64_t type, std::function<void(IOKitMessage*)> fill = {}) {
    auto* m = new IOKitMessage();
    m->setMessageType(type);
    if (fill) {
        fill(m);
    }
    return m;
}

// Input for method 12, which takes both values. The table row for method 111 sends only the first
// of them, by passing a count of 1.
const unsigned long long kOutputOn[] = {19, 0};
const unsigned long long kRegister[] = {1, 2};

// Builds the whole table before any row runs. The lambdas that need a buffer capture it by value,
// because the local arrays are gone once this returns; a capture by reference would leave the
// later requests reading dead stack memory.
std::vector<Row> rows() {
    // Input of method 19: 24 bytes, zero except for the field number in the four bytes at offset
    // 16. Four bytes of 0xFF read as a signed 32-bit number give -1 in either byte order.
    std::uint8_t start[24] = {};
    std::memset(start + 16, 0xFF, 4);  // field -1: any
    // Sent to methods 18 and 14, both refused because of what the method's input is described to
    // hold, not because of the bytes sent: even this zeroed buffer must never get to the card.
    const std::uint8_t frame[168] = {};
    const std::uint8_t segment[48] = {};
    const std::uint8_t lut[sizeof(LookupTable1DRec)] = {};
    // One more than the 16 scalars that an IOKit external method takes. The vector is captured by
    // copy below, so its data pointer stays valid until the row has run.
    std::vector<unsigned long long> seventeen(17, 0);
    return {
        {"handshake", [] { return IOKitMessage::CreateHandshakeRequest(); }, 3, 0, nullptr, 0,
         nullptr, false},
        {"type 3", [] { return typed(3); }, std::nullopt, 0, nullptr, 0, nullptr, false},
        {"type 30", [] { return typed(30); }, std::nullopt, 0, nullptr, 0, nullptr, false},
        {"type 0", [] { return typed(0); }, std::nullopt, 0, nullptr, 0, nullptr, false},
        {"read scalars", [] { return IOKitMessage::CreateReadScalarRequest(104, 1); }, 13, 0,
         kReadScalarArrayKey, 1},
        {"method read as 32 bits",
         [] {
             // The low 32 bits of 0x100000068 are 0x68, which is 104, the method of the row above.
             // The same result shows that the service drops the upper half of the number and does
             // not refuse it.
             return typed(12, [](IOKitMessage* m) {
                 m->setValue(kMethodKey, std::uint64_t{0x100000068});
                 m->setValue(kReadScalarElemCountKey, std::uint64_t{1});
             });
         },
         13, 0, kReadScalarArrayKey, 1},
        {"read 0 scalars", [] { return IOKitMessage::CreateReadScalarRequest(104, 0); }, 13,
         wireCode(kIOReturnNoMemory), kReadScalarArrayKey, 0, "Error allocating element array",
         false},
        {"read 17 scalars", [] { return IOKitMessage::CreateReadScalarRequest(104, 17); }, 13,
         wireCode(kIOReturnNoMemory), kReadScalarArrayKey, 0, "Error allocating element array",
         false},
        {"read scalars off contract", [] { return IOKitMessage::CreateReadScalarRequest(104, 2); },
         13, wireCode(kIOReturnBadArgument), kReadScalarArrayKey, 0,
         "ReadScalar returned 0xe00002c2", false},
        {"3 of 4 scalars", [] { return IOKitMessage::CreateReadScalarRequest(24, 4); }, 13,
         wireCode(kIOReturnError), kReadScalarArrayKey, 0, "ReadScalar returned 0xe00002bc", true,
         [](auto& c) {
             // The card answers with three scalars where the request asked for four. The call does
             // reach the driver, but the short answer must become kIOReturnError with an empty
             // array, not three values passed off as a success.
             ScriptedReply r;
             r.scalars = std::vector<std::uint64_t>{1, 2, 3};
             c.scriptReply(S::GetCurrentScheduledFrameTime, r);
         }},
        {"driver failure", [] { return IOKitMessage::CreateReadScalarRequest(104, 1); }, 13,
         wireCode(kIOReturnNotReady), kReadScalarArrayKey, 0, "ReadScalar returned 0xe00002d8",
         true,
         [](auto& c) { c.failSelector(S::GetVideoOutputDownconversionMode, kIOReturnNotReady); }},
        {"read structure", [] { return IOKitMessage::CreateReadStructRequest(3, 88); }, 11, 0,
         kReadStructDataKey, 88},
        {"read structure of capacity 0",
         [] { return IOKitMessage::CreateReadStructRequest(22, 0); }, 11, 0, kReadStructDataKey, 0,
         "NULL byte size"},
        {"read structure too large", [] { return IOKitMessage::CreateReadStructRequest(22, 4098); },
         11, wireCode(kIOReturnNoMemory), kReadStructDataKey, 0, "Error allocating struct mem",
         false},
        {"read structure off contract", [] { return IOKitMessage::CreateReadStructRequest(3, 0); },
         11, wireCode(kIOReturnBadArgument), kReadStructDataKey, 0, "ReadStruct return 0xe00002c2",
         false},
        {"write scalars", [] { return IOKitMessage::CreateWriteScalarRequest(12, kOutputOn, 2); },
         1, 0},
        {"write no scalars", [] { return IOKitMessage::CreateWriteScalarRequest(12, nullptr, 0); },
         std::nullopt, 0, nullptr, 0, "Error allocating element array", false},
        {"write 17 scalars",
         [seventeen] { return IOKitMessage::CreateWriteScalarRequest(162, seventeen.data(), 17); },
         1, wireCode(kIOReturnBadArgument), nullptr, 0, "WriteScalar return 0xe00002c2", false},
        {"write structure",
         [start] { return IOKitMessage::CreateWriteStructRequest(19, start, sizeof start); }, 1, 0,
         nullptr, 0, nullptr, true},
        {"write no structure",
         [] { return IOKitMessage::CreateWriteStructRequest(19, nullptr, 0); }, 1,
         wireCode(kIOReturnBadArgument), nullptr, 0, "WriteStruct returned 0xe00002c2", false},
        {"write structure with addresses",
         [frame] { return IOKitMessage::CreateWriteStructRequest(18, frame, sizeof frame); }, 1,
         wireCode(kIOReturnBadArgument), nullptr, 0, "its input carries addresses", false},
        {"call", [] { return IOKitMessage::CreateCallRequest(13); }, 1, 0},
        {"call of no method", [] { return IOKitMessage::CreateCallRequest(200); }, 1,
         wireCode(kIOReturnBadArgument), nullptr, 0, "Call returned 0xe00002c2", false},
        {"call of an undescribed method", [] { return IOKitMessage::CreateCallRequest(53); }, 1,
         wireCode(kIOReturnBadArgument), nullptr, 0, "no client may call", false},
        {"write and read scalars",
         [] { return IOKitMessage::CreateWriteScalarReadScalarRequest(147, kRegister, 2, 1); }, 18,
         0, kReadScalarArrayKey, 1},
        {"write and read 0 scalars",
         [] { return IOKitMessage::CreateWriteScalarReadScalarRequest(147, kRegister, 2, 0); }, 18,
         wireCode(kIOReturnNoMemory), kReadScalarArrayKey, 0, "Error allocating read element array",
         false},
        {"write no scalars, read one",
         [] { return IOKitMessage::CreateWriteScalarReadScalarRequest(147, nullptr, 0, 1); },
         std::nullopt, 0, nullptr, 0, "Error allocating element array", false},
        {"write and read structures",
         [segment] {
             // The 48 bytes of input fit this method and so does the reply capacity of 48, so the
             // reply must hold exactly 48 bytes.
             return IOKitMessage::CreateWriteStructReadStructRequest(187, segment, sizeof segment,
                                                                     48);
         },
         20, 0, kReadStructDataKey, 48},
        {"write and read structures with addresses",
         [frame] {
             return IOKitMessage::CreateWriteStructReadStructRequest(14, frame, sizeof frame, 4);
         },
         20, wireCode(kIOReturnBadArgument), kReadStructDataKey, 0,
         "WriteStructReadStruct returned 0xe00002c2", false},
        {"write and read structures, too large",
         [segment] {
             // Sends the same 48 bytes as the row that succeeds, so the capacity of 5000 is the
             // only difference. The allocation is refused first, which is why the code is
             // kIOReturnNoMemory and the card sees nothing.
             return IOKitMessage::CreateWriteStructReadStructRequest(187, segment, 48, 5000);
         },
         20, wireCode(kIOReturnNoMemory), kReadStructDataKey, 0, "Error allocating struct mem",
         false},
        {"write scalars and a table with addresses",
         [lut] {
             // Another method whose input is described as holding addresses. One scalar goes with
             // a table of its full size, so the refusal cannot be put down to a short buffer.
             return IOKitMessage::CreateWriteScalarWriteStructRequest(111, kOutputOn, 1, lut,
                                                                      sizeof lut);
         },
         1, wireCode(kIOReturnBadArgument), nullptr, 0, "WriteScalarWriteStruct return 0xe00002c2",
         false},
        {"disable while off", [] { return IOKitMessage::CreateDisableDeviceNotificationRequest(); },
         1, wireCode(kIOReturnError), nullptr, 0, "Device notification already disabled", false},
    };
}

// Runs the table over one client and one driver connection, so state in the service carries over
// from row to row. The last row depends on this: disabling notifications fails only because no row
// before it enabled them. A new row that enables them must also disable them.
TEST_F(Proxy, EachRequestGetsItsReply) {
    Client client;
    ASSERT_EQ(open(client), 0u);
    for (const Row& row : rows()) {
        SCOPED_TRACE(row.name);
        // Without these three resets, a call left from the last row would satisfy reachesDriver,
        // and a scripted answer or an injected failure would spoil rows that expect the card's
        // normal behaviour.
        card_->clearCalls();
        card_->clearScripts();
        card_->clearFaults();
        if (row.script) {
            row.script(*card_);
        }
        // Opened before the request is sent, since the service runs in this process and writes its
        // refusals to the same standard error while it handles the request.
        qmh::testsupport::StderrCapture err;
        IOKitMessage* request = row.request();
        if (!row.replyType) {
            EXPECT_TRUE(client.unanswered(request));
        } else {
            IOKitMessage* reply = client.send(request);
            ASSERT_NE(reply, nullptr);
            EXPECT_EQ(reply->getMessageType(), *row.replyType);
            // Type 3 is the handshake's reply, which carries a version number where the others
            // carry a return code.
            if (*row.replyType != 3) {
                // A number that no row expects, so a code that getValue leaves unwritten cannot
                // pass for success, as a starting value of 0 could.
                std::uint64_t code = 1234;
                reply->getValue(kIOReturnKey, code);
                EXPECT_EQ(code, row.code);
            } else {
                std::uint64_t version = 0;
                reply->getValue(kVersionKey, version);
                EXPECT_EQ(version, 1u);
            }
            if (row.resultKey != nullptr) {
                // Fatal, because the size check below means nothing without the key.
                ASSERT_TRUE(reply->hasKey(row.resultKey));
                const void* bytes = nullptr;
                std::size_t length = 0;
                reply->getDataValue(row.resultKey, bytes, length);
                // One column serves both kinds of result. If the key yields a data pointer, its
                // length in bytes counts, 88 for "read structure"; otherwise the value is measured
                // as an array, 1 element for "read scalars".
                const std::size_t size =
                    bytes != nullptr ? length : reply->getArrayElementCount(row.resultKey);
                EXPECT_EQ(size, row.resultSize);
            }
            reply->Release();
        }
        const std::string& text = err.text();
        if (row.log != nullptr) {
            EXPECT_NE(text.find(row.log), std::string::npos) << text;
        }
        EXPECT_EQ(!card_->calls().empty(), row.reachesDriver);
    }
    card_->clearScripts();
    card_->clearFaults();
    EXPECT_TRUE(card_->violations().empty());
}

// Generated from the contract: every selector on every generic request type, with values of
// the method's own types; answered by the card where the contract allows the call, refused
// before it otherwise.
TEST_F(Proxy, GenericCallsFollowTheContract) {
    Client client;
    ASSERT_EQ(open(client), 0u);
    struct Type {
        std::uint64_t type;
        CallShape shape;
    };
    // The order matters: sent[] below is indexed by the position in this table. Type 17 stands at
    // index 5, and the sixth entry there is {in, out, 0, 0}. Adding or moving a type means
    // changing both tables alike.
    const Type types[] = {{10, CallShape::readStruct},
                          {12, CallShape::readScalar},
                          {14, CallShape::writeScalar},
                          {15, CallShape::writeStruct},
                          {16, CallShape::call},
                          {17, CallShape::writeScalarReadScalar},
                          {19, CallShape::writeStructReadStruct},
                          {21, CallShape::writeScalarWriteStruct}};
    // Counted so that the test cannot pass by refusing everything, or by a contract that describes
    // nothing.
    int answered = 0, refused = 0;
    qmh::testsupport::StderrCapture err;  // the refusals are logged
    for (std::uint32_t selector = 0; selector < 200; ++selector) {
        if (selector == sel(S::WaitForNotificationEvents) ||
            selector == sel(S::ReleasePartialPulldownInputFrame)) {
            continue;  // blocks until an event; takes only a token the card gave out
        }
        // Null for a number that is no method. cardMethod is asked only after isCardMethod has
        // agreed, and the uses of m below test for null first.
        const CardMethodInfo* m = isCardMethod(selector) ? &cardMethod(selector) : nullptr;
        for (const Type& t : types) {
            SCOPED_TRACE(std::to_string(selector) + " as type " + std::to_string(t.type));
            const bool matches = m != nullptr && m->shape == t.shape;
            // A request whose shape is not the method's own sends one scalar or eight bytes, never
            // nothing. Zero would fail for another reason: the table above shows that writing no
            // scalars gets no reply, and that reading none gives kIOReturnNoMemory, while this
            // test expects kIOReturnBadArgument for each refusal.
            const std::uint32_t in = matches ? m->scalarInputs : 1;
            const std::uint32_t out = matches ? m->scalarOutputs : 1;
            // Picks the smallest useful size that the contract gives: the minimum if there is one,
            // otherwise a single unit. A size with minimum 0 and unit 8 would thus be sent as 8
            // bytes.
            const auto structSize = [](StructSize s) -> std::uint64_t {
                return s.min > 0 ? s.min : s.unit;
            };
            const std::uint64_t structIn = matches ? structSize(m->structInput) : 8;
            const std::uint64_t capacity = matches ? structSize(m->structOutput) : 8;
            std::vector<unsigned long long> scalars(in, 1);  // a value of every type
            std::vector<std::uint8_t> bytes(structIn, 0);
            // The size is tested as well as the selector, because the same selector is also tried
            // with other request types, where the buffer has only 8 bytes and a write at offset 16
            // would run past its end.
            if (bytes.size() == sizeof(ScheduledPlaybackStartRec) &&
                (selector == sel(S::StartScheduledPlayback) ||
                 selector == sel(S::StartScheduledPlaybackAtFieldInterrupt))) {
                std::memset(bytes.data() + 16, 0xFF, 4);  // field -1: any
            }
            // The four quantities by which the contract judges a call: scalars in and out, then
            // structure bytes in and out.
            struct Counts {
                std::uint32_t in, out;
                std::uint64_t structIn, structOut;
            };
            // What each request type really conveys, in the order of types[]. Parts that a type
            // cannot carry are 0 whatever the method wants, so a scalar read of a method that
            // needs inputs is judged as having none.
            const Counts sent[] = {{0, 0, 0, capacity},        {0, out, 0, 0},      {in, 0, 0, 0},
                                   {0, 0, structIn, 0},        {0, 0, 0, 0},        {in, out, 0, 0},
                                   {0, 0, structIn, capacity}, {in, 0, structIn, 0}};
            // The loop variable is a reference into types, so subtracting the array's start gives
            // its index. With a copy in its place, the subtraction would be meaningless.
            const Counts& n = sent[&t - types];
            IOKitMessage* request = nullptr;
            switch (t.type) {
                case 10:
                    request = IOKitMessage::CreateReadStructRequest(selector, capacity);
                    break;
                case 12:
                    request = IOKitMessage::CreateReadScalarRequest(selector, out);
                    break;
                case 14:
                    request = IOKitMessage::CreateWriteScalarRequest(selector, scalars.data(), in);
                    break;
                case 15:
                    request = IOKitMessage::CreateWriteStructRequest(selector, bytes.data(),
                                                                     bytes.size());
                    break;
                case 16:
                    request = IOKitMessage::CreateCallRequest(selector);
                    break;
                case 17:
                    request = IOKitMessage::CreateWriteScalarReadScalarRequest(
                        selector, scalars.data(), in, out);
                    break;
                case 19:
                    request = IOKitMessage::CreateWriteStructReadStructRequest(
                        selector, bytes.data(), bytes.size(), capacity);
                    break;
                default:
                    request = IOKitMessage::CreateWriteScalarWriteStructRequest(
                        selector, scalars.data(), in, bytes.data(), bytes.size());
                    break;
            }
            // Cleared for each request, so that the count of exactly one below belongs to this
            // request alone.
            card_->clearCalls();
            IOKitMessage* reply = client.send(request);
            ASSERT_NE(reply, nullptr);
            std::uint64_t code = 0;
            reply->getValue(kIOReturnKey, code);
            reply->Release();
            // The expectation comes from the counts and not from matches: a request of another
            // shape is still allowed when its quantities satisfy the contract. The null test comes
            // first because the rest dereferences m.
            const bool allowed = m != nullptr && !m->inputCarriesAddresses &&
                                 m->accepts(n.in, n.out, n.structIn, n.structOut);
            const auto calls = card_->calls();
            if (allowed) {
                // Fatal, since the next lines read the first call.
                ASSERT_EQ(calls.size(), 1u);
                EXPECT_EQ(calls[0].selector, selector);
                // An allowed call need not succeed. What is required is that the reply repeats the
                // result the card gave, be it success or failure.
                EXPECT_EQ(code, wireCode(calls[0].result));
                ++answered;
            } else {
                EXPECT_TRUE(calls.empty());
                EXPECT_EQ(code, wireCode(kIOReturnBadArgument));
                ++refused;
            }
        }
        // Leave the card as it was for the next method (an input or output left running).
        card_->clearCalls();
    }
    // The loops make at most 200 times 8, or 1600, requests. The two bounds leave room for the
    // contract to grow while still proving that both outcomes were widely exercised.
    EXPECT_GT(answered, 150);
    EXPECT_GT(refused, 1000);
    EXPECT_TRUE(card_->violations().empty());
    // Has work only when the expectation above has failed; it then names each offending selector
    // and what was wrong with it.
    for (const auto& v : card_->violations()) {
        ADD_FAILURE() << v.selector << ": " << v.what;
    }
}

// A request that could not be answered is not performed.
TEST_F(Proxy, RequestsWithoutAReplyContextAreDropped) {
    Client client;
    ASSERT_EQ(open(client), 0u);
    card_->clearCalls();
    qmh::testsupport::StderrCapture err;
    client.post(IOKitMessage::CreateCallRequest(sel(S::VideoOutputOff)));
    client.roundTrip();  // taken in before this was answered
    // Having been taken in does not mean having been dealt with. Without this wait, an empty call
    // list might only show that the request had not run yet.
    EXPECT_TRUE(pollUntil([&] { return client.service()->requestsInFlight() == 0; }));
    EXPECT_TRUE(card_->calls().empty());
    EXPECT_NE(err.text().find("without reply context dropped"), std::string::npos);
}

TEST_F(Proxy, OpensOnlyTheCardDriverByInstance) {
    CardConfig second;
    // Instance numbers travel as unsigned 64-bit values, so this card is asked for below as
    // 0xFFFFFFFFFFFFFFFF, the same bits as -1.
    second.instanceNumber = -1;
    auto minusOne = qmh::pellorinsim::publishCard(second);
    CardConfig duplicate;
    duplicate.instanceNumber = 0;
    // Never used by name, but the variable keeps a second card numbered 0 published, which makes
    // the choice between equal numbers a real one.
    auto twin = qmh::pellorinsim::publishCard(duplicate);
    Client client;
    EXPECT_EQ(open(client, 0), 0u);
    EXPECT_EQ(open(client, 0xFFFFFFFFFFFFFFFFull), 0u);
    // The second open replaced the first: the call goes to instance -1.
    card_->clearCalls();
    minusOne->clearCalls();
    EXPECT_EQ(client.status(IOKitMessage::CreateCallRequest(13)), 0u);
    EXPECT_TRUE(card_->calls().empty());
    EXPECT_EQ(minusOne->calls().size(), 1u);
    // Two opens have succeeded, yet one connection remains, so replacing a connection also closes
    // the old one.
    EXPECT_EQ(qmh::iokit::openConnectionCount(), 1u);
    // Instances that no card has, and other classes, open nothing.
    EXPECT_NE(open(client, 7), 0u);
    EXPECT_NE(open(client, 0, "com_quillmarsh_design_iokit_Quillmarsh_Vantrelwood_Driver"), 0u);
    EXPECT_NE(open(client, 0, nullptr), 0u);
    // The three refused opens also cost the client the connection to instance -1 that it held
    // before them. The next call relies on this to find no connection at all.
    EXPECT_EQ(qmh::iokit::openConnectionCount(), 0u);
    // Without a connection, calls fail in the driver interface.
    EXPECT_EQ(client.status(IOKitMessage::CreateCallRequest(13)), wireCode(MACH_SEND_INVALID_DEST));
    // Duplicate instance numbers: the first published.
    EXPECT_EQ(open(client, 0), 0u);
    card_->clearCalls();
    EXPECT_EQ(client.status(IOKitMessage::CreateCallRequest(13)), 0u);
    // The fixture's card was published before the twin, so the call must be recorded here.
    EXPECT_EQ(card_->calls().size(), 1u);
    EXPECT_EQ(client.status(IOKitMessage::CreateCloseDriverConnectionRequest()), 0u);
    EXPECT_EQ(qmh::iokit::openConnectionCount(), 0u);
}

TEST_F(Proxy, AServiceWithoutANumberIsInstanceZero) {
    // Takes the numbered card away; otherwise it could answer for instance 0 and hide how the
    // unnumbered one is treated.
    card_.reset();
    CardConfig unnumbered;
    unnumbered.publishInstanceNumber = false;
    auto only = qmh::pellorinsim::publishCard(unnumbered);
    Client client;
    EXPECT_EQ(open(client, 0), 0u);
    EXPECT_NE(open(client, 1), 0u);
}

TEST_F(Proxy, ConnectionClosesWhenTheClientLeaves) {
    {
        // The inner scope ends the client's life before the counts are read. They are checked at
        // once, without polling, so the client's destructor must not return until the service side
        // has let go.
        Client client;
        ASSERT_EQ(open(client), 0u);
        EXPECT_EQ(qmh::iokit::openConnectionCount(), 1u);
    }
    EXPECT_EQ(qmh::iokit::openConnectionCount(), 0u);
    EXPECT_EQ(IOKitProxyXPCService::liveClientCount(), 0);
}

// Opens racing the client's departure: whatever order, nothing stays open.
TEST_F(Proxy, OpenRacingADisconnectLeavesNothingOpen) {
    // Repeated because the outcome depends on thread timing; a single round would try just one
    // order of open and hang-up.
    for (int i = 0; i < 20; ++i) {
        Client client;
        std::thread opener([&] {
            IOKitMessage* reply = client.send(
                IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0));
            // No reply is a legitimate outcome here, when the hang-up wins, so it is not asserted.
            if (reply != nullptr) {
                reply->Release();
            }
        });
        client.hangUp();
        // Must come before the end of the loop body: the thread uses the client by reference, and
        // the client is destroyed there.
        opener.join();
    }
    // The service lets go of a departed client in its own time, so wait for that first. Only then
    // does a connection count of zero mean that none was left behind.
    EXPECT_TRUE(pollUntil([] { return IOKitProxyXPCService::liveClientCount() == 0; }));
    EXPECT_EQ(qmh::iokit::openConnectionCount(), 0u);
}

struct Mapped {
    // Starts as all ones so that a request without any reply is not taken for success, which is 0.
    std::uint64_t code = ~0ull;
    std::uint64_t handle = 0;
    // The size the service states in its reply. The length really mapped is kept apart in mapped,
    // since it may be larger and is what unmapping needs.
    std::uint64_t size = 0;
    void* address = nullptr;
    std::size_t mapped = 0;
};

// Asks for a mapping and collects what the reply holds. The numbers are read even when the mapping
// failed, so callers can check that no handle was given. If address is set, the caller must
// release it with unmapShmem, whatever happens to the mapping on the service's side.
Mapped map(Client& client, std::uint32_t type) {
    Mapped m;
    IOKitMessage* reply = client.send(IOKitMessage::CreateMapDriverMemoryRequest(type, 0));
    if (reply == nullptr) {
        return m;
    }
    EXPECT_EQ(reply->getMessageType(), kIOKitMapDriverMemoryReply);
    reply->getValue(kIOReturnKey, m.code);
    reply->getValue(kServiceMappingUIDKey, m.handle);
    reply->getValue(kDrvMemMapSizeKey, m.size);
    // The dictionary keeps ownership of this object, so it is not released here, and it has to be
    // mapped before the reply that holds it goes away.
    xpc_object_t shmem = xpc_dictionary_get_value(reply->getXPCDictionary(), kSharedDrvMemKey);
    if (shmem != nullptr) {
        m.mapped = xpc_shmem_map(shmem, &m.address);
    }
    reply->Release();
    return m;
}

TEST_F(Proxy, StatusPageMapsIntoTheClient) {
    Client client;
    ASSERT_EQ(open(client), 0u);
    Mapped page = map(client, kStatusPageMemoryType);
    ASSERT_EQ(page.code, 0u);
    ASSERT_NE(page.address, nullptr);
    EXPECT_GE(page.mapped, page.size);
    // The handle is a number of this client's, not an address of the service.
    EXPECT_LT(page.handle, 4096u);
    // Volatile because the card changes the page while the test watches it; otherwise the compiler
    // could read the counter once and never look again.
    const auto* status = static_cast<const volatile PellorinStatusPage*>(page.address);
    EXPECT_EQ(status->signature, kStatusPageSignature);
    ASSERT_EQ(client.status(IOKitMessage::CreateWriteScalarRequest(12, kOutputOn, 2)), 0u);
    // The starting value does not matter. Seeing it change through the client's own mapping proves
    // that the page is shared and not a copy taken at the time of the request.
    const std::uint32_t first = status->outputInterruptCounter;
    EXPECT_TRUE(pollUntil([&] { return status->outputInterruptCounter != first; }));
    EXPECT_EQ(client.status(IOKitMessage::CreateCallRequest(13)), 0u);
    // Misuse: another memory type, a handle never given.
    EXPECT_EQ(client.status(IOKitMessage::CreateUnmapDriverMemoryRequest(page.handle, 3),
                            kIOKitUnmapDriverMemoryReply),
              wireCode(kIOReturnBadArgument));
    EXPECT_EQ(client.status(IOKitMessage::CreateUnmapDriverMemoryRequest(page.handle + 1, 2),
                            kIOKitUnmapDriverMemoryReply),
              wireCode(kIOReturnBadArgument));
    // The two refused attempts must have left the mapping alone, or this correct one would fail.
    // The repeat after it fails because the handle was used up here.
    EXPECT_EQ(client.status(IOKitMessage::CreateUnmapDriverMemoryRequest(page.handle, 2),
                            kIOKitUnmapDriverMemoryReply),
              0u);
    EXPECT_EQ(client.status(IOKitMessage::CreateUnmapDriverMemoryRequest(page.handle, 2),
                            kIOKitUnmapDriverMemoryReply),
              wireCode(kIOReturnBadArgument));
    // The service has dropped its mapping, while the client's own view still exists and is removed
    // separately on the next line.
    EXPECT_EQ(qmh::iokit::liveMappingCount(), 0u);
    qmh::xpc::unmapShmem(page.address, page.mapped);
}

TEST_F(Proxy, MappingsAreBoundedPerClient) {
    Client client;
    ASSERT_EQ(open(client), 0u);
    std::vector<Mapped> maps;
    // Fills the allowance exactly; the request after the loop is the first that must be turned
    // away.
    for (std::size_t i = 0; i < kMaxMappingsPerClient; ++i) {
        maps.push_back(map(client, kStatusPageMemoryType));
        ASSERT_EQ(maps.back().code, 0u);
    }
    Mapped over = map(client, kStatusPageMemoryType);
    EXPECT_EQ(over.code, wireCode(kIOReturnNoMemory));
    EXPECT_EQ(over.address, nullptr);
    EXPECT_EQ(qmh::iokit::liveMappingCount(), kMaxMappingsPerClient);
    // A failed mapping: no memory, no handle.
    Mapped none = map(client, 77);
    EXPECT_NE(none.code, 0u);
    EXPECT_EQ(none.handle, 0u);
    EXPECT_EQ(none.address, nullptr);
    // Closing the connection has to release every mapping the service holds for this client, none
    // of which was unmapped by handle.
    EXPECT_EQ(client.status(IOKitMessage::CreateCloseDriverConnectionRequest()), 0u);
    EXPECT_EQ(qmh::iokit::liveMappingCount(), 0u);
    for (Mapped& m : maps) {
        qmh::xpc::unmapShmem(m.address, m.mapped);
    }
}

// Reads the 32-bit argument at byte 28 of a notification, which needs at least 32 bytes; a shorter
// message gives 0. Since 0 is also the first argument sent below, the later arguments are what
// make the order check telling. The bytes are copied because the buffer need not be aligned for a
// 32-bit read.
std::uint32_t eventArgument(const std::vector<std::uint8_t>& message) {
    std::uint32_t argument = 0;
    if (message.size() >= 32) {
        std::memcpy(&argument, message.data() + 28, 4);
    }
    return argument;
}

TEST_F(Proxy, DeviceNotificationsReachTheClientInOrder) {
    Client client;
    // Before a connection is open no notification can come: the failure is reported.
    EXPECT_NE(client.status(IOKitMessage::CreateEnableDeviceNotificationRequest()), 0u);
    EXPECT_EQ(client.status(IOKitMessage::CreateDisableDeviceNotificationRequest()),
              wireCode(kIOReturnError));
    ASSERT_EQ(open(client), 0u);
    EXPECT_EQ(client.status(IOKitMessage::CreateEnableDeviceNotificationRequest()), 0u);
    // Enabling again succeeds but must not add a second delivery, or the five events would arrive
    // as ten. Nor are enables counted: one disable further down is enough, and the next is an
    // error.
    EXPECT_EQ(client.status(IOKitMessage::CreateEnableDeviceNotificationRequest()), 0u);
    for (std::uint32_t i = 0; i < 5; ++i) {
        card_->sendDeviceEvent(qmh::pellorinsim::kDeviceEventTest, i);
    }
    ASSERT_TRUE(client.waitForNotifications(5));
    auto events = client.notifications();
    ASSERT_EQ(events.size(), 5u);  // one port: each event once
    for (std::uint32_t i = 0; i < 5; ++i) {
        EXPECT_EQ(eventArgument(events[i]), i);
        EXPECT_LE(events[i].size(), kNotificationBufferSize);
    }
    EXPECT_EQ(client.status(IOKitMessage::CreateDisableDeviceNotificationRequest()), 0u);
    EXPECT_EQ(client.status(IOKitMessage::CreateDisableDeviceNotificationRequest()),
              wireCode(kIOReturnError));
    // Sent while notifications are off. If it were delivered all the same, it would take the sixth
    // place, where the end of the test expects 6.
    card_->sendDeviceEvent(qmh::pellorinsim::kDeviceEventTest, 9);
    // Enabled again, then the connection closes midway: nothing more comes.
    EXPECT_EQ(client.status(IOKitMessage::CreateEnableDeviceNotificationRequest()), 0u);
    card_->sendDeviceEvent(qmh::pellorinsim::kDeviceEventTest, 6);
    // The count runs from the client's start: the five events before and this one.
    ASSERT_TRUE(client.waitForNotifications(6));
    EXPECT_EQ(client.status(IOKitMessage::CreateCloseDriverConnectionRequest()), 0u);
    card_->sendDeviceEvent(qmh::pellorinsim::kDeviceEventTest, 7);
    // Event 7 was sent before this exchange, so a notification wrongly forwarded has had its
    // chance to arrive ahead of the answer.
    client.roundTrip();
    events = client.notifications();
    ASSERT_EQ(events.size(), 6u);
    EXPECT_EQ(eventArgument(events[5]), 6u);
    // The source's cancel handler frees the port on the notification queue, after the reply.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (qmh::runloop::livePortCount() != 0 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(qmh::runloop::livePortCount(), 0u);
}

// A client's abort ends its own waits, not another client's.
TEST_F(Proxy, AbortEndsOnlyTheCallersWaits) {
    Client mine, theirs;
    ASSERT_EQ(open(mine), 0u);
    ASSERT_EQ(open(theirs), 0u);
    const unsigned long long mask[] = {qmh::pellorinsim::kEventSerialData};
    // Starts one wait on its own thread, as it blocks until it is aborted. Each must end with
    // kIOReturnAborted and without scalars, so an event or a lost connection would not pass as an
    // abort. The mask is captured by reference, which holds because every thread is joined before
    // the test returns.
    const auto wait = [&](Client& c) {
        return std::thread([&c, &mask] {
            IOKitMessage* reply = c.send(IOKitMessage::CreateWriteScalarReadScalarRequest(
                sel(S::WaitForNotificationEvents), mask, 1, 1));
            ASSERT_NE(reply, nullptr);
            std::uint64_t code = 0;
            reply->getValue(kIOReturnKey, code);
            EXPECT_EQ(code, wireCode(kIOReturnAborted));
            EXPECT_EQ(reply->getArrayElementCount(kReadScalarArrayKey), 0u);
            reply->Release();
        });
    };
    const std::size_t many = std::thread::hardware_concurrency() + 4;
    std::vector<std::thread> waiters;
    for (std::size_t i = 0; i < many; ++i) {
        waiters.push_back(wait(mine));
    }
    std::thread other = wait(theirs);
    // Every wait must already be blocked in the card, so that the abort below meets all of them
    // and the count afterwards is exact.
    ASSERT_TRUE(pollUntil([&] { return card_->eventWaiters() == many + 1; }));
    EXPECT_EQ(mine.status(IOKitMessage::CreateWriteScalarRequest(
                  sel(S::AbortWaitForNotificationEvents), mask, 1)),
              0u);
    for (std::thread& t : waiters) {
        t.join();
    }
    // The other client's wait is the one left. It is ended by its own abort next, without which
    // the final join would never return.
    EXPECT_EQ(card_->eventWaiters(), 1u);
    EXPECT_EQ(theirs.status(IOKitMessage::CreateWriteScalarRequest(
                  sel(S::AbortWaitForNotificationEvents), mask, 1)),
              0u);
    other.join();
    EXPECT_TRUE(card_->violations().empty());
}

// One client runs at most 16 requests at a time; the rest wait, and its hang-up is still
// seen: the waits end with its driver connection.
TEST_F(Proxy, AClientsRequestsAreBoundedAndItsHangUpStillSeen) {
    // On the heap so that it can be destroyed at a chosen point: after the threads that use it are
    // joined, and before the connections are counted.
    auto* client = new Client;
    ASSERT_EQ(open(*client), 0u);
    Client other;
    ASSERT_EQ(open(other), 0u);
    const unsigned long long mask[] = {qmh::pellorinsim::kEventSerialData};
    std::vector<std::thread> waiters;
    // Eight more than may run at once: with the limit of 16, 24 calls are sent, 16 block in the
    // card and 8 stay in the service.
    for (int i = 0; i < kMaxRequestsPerClient + 8; ++i) {
        waiters.emplace_back([client, &mask] {
            IOKitMessage* reply = client->send(IOKitMessage::CreateWriteScalarReadScalarRequest(
                sel(S::WaitForNotificationEvents), mask, 1, 1));
            if (reply != nullptr) {
                reply->Release();
            }
        });
    }
    ASSERT_TRUE(pollUntil(
        [&] { return card_->eventWaiters() == static_cast<std::size_t>(kMaxRequestsPerClient); }));
    // Another client is still served meanwhile.
    EXPECT_EQ(other.status(IOKitMessage::CreateCallRequest(13)), 0u);
    // Checked again because serving the other client must not have let one of the eight waiting
    // requests through.
    EXPECT_EQ(card_->eventWaiters(), static_cast<std::size_t>(kMaxRequestsPerClient));
    // Nobody aborts these waits. They end only because the hang-up closes the driver connection,
    // so if it went unseen the joins below would hang.
    client->hangUp();
    for (std::thread& t : waiters) {
        t.join();
    }
    delete client;
    EXPECT_EQ(card_->eventWaiters(), 0u);
    // The remaining connection belongs to the other client, which the hang-up must not touch.
    EXPECT_EQ(qmh::iokit::openConnectionCount(), 1u);
}

// A service whose calls wait at a gate.
class GatedService : public IOKitProxyXPCService {
public:
    GatedService(xpc_connection_t c, qmh::testsupport::Gate& gate)
        : IOKitProxyXPCService(c), gate_(gate) {}
    // Blocks before the driver is called, so the request keeps its place in the service for as
    // long as the gate is shut. Opening the driver does not pass through here, which lets the test
    // open its connection with the gate still closed.
    IOKitMessage* handleCall(IOKitMessage* request, int method) override {
        gate_.wait();
        return IOKitProxyXPCService::handleCall(request, method);
    }

private:
    // Held by reference, so the gate must outlive the service. The test declares it before the
    // client and deletes the client before leaving.
    qmh::testsupport::Gate& gate_;
};

// A client fills its places and its backlog, so the service stops taking its requests in (its
// connection is suspended); its hang-up is seen all the same, while every call still runs.
TEST_F(Proxy, AHangUpIsSeenWhileTheClientsRequestsAreHeldBack) {
    qmh::testsupport::Gate gate;
    auto* client = new Client([&](xpc_connection_t c) { return new GatedService(c, gate); });
    ASSERT_EQ(open(*client), 0u);
    const std::size_t opened = qmh::iokit::openConnectionCount();
    std::vector<std::thread> callers;
    // Three times the limit: with 16, 48 calls are sent, of which 16 stand at the gate, 16 fill
    // the backlog, and the others are not taken in.
    for (int i = 0; i < 3 * kMaxRequestsPerClient; ++i) {
        callers.emplace_back([client] {
            if (IOKitMessage* reply = client->send(IOKitMessage::CreateCallRequest(13))) {
                reply->Release();
            }
        });
    }
    ASSERT_TRUE(pollUntil([&] {
        return client->service()->requestsInFlight() == kMaxRequestsPerClient &&
               client->service()->heldBackRequests() ==
                   static_cast<std::size_t>(kMaxRequestsPerClient);
    }));
    client->hangUp();
    // The connection closes although no call has come back from the gate, so the departure is
    // handled without waiting for a free place. The count is compared with the one taken earlier
    // and not with a fixed number.
    EXPECT_TRUE(pollUntil([&] { return qmh::iokit::openConnectionCount() == opened - 1; }));
    EXPECT_EQ(client->service()->heldBackRequests(), 0u);
    EXPECT_FALSE(gate.isOpen());
    // Only now may the held calls finish. The client is deleted after the joins because the
    // threads reach it through a plain pointer.
    gate.open();
    for (std::thread& t : callers) {
        t.join();
    }
    delete client;
}

TEST_F(Proxy, ClientsBeyondTheLimitAreClosed) {
    std::vector<std::unique_ptr<Client>> clients;
    for (int i = 0; i < kMaxClients; ++i) {
        clients.push_back(std::make_unique<Client>());
    }
    EXPECT_EQ(IOKitProxyXPCService::liveClientCount(), kMaxClients);
    // A socket pair made by hand, because the test needs to watch the raw client end, sv[1], for a
    // connection the service turns away.
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    xpc_connection_t extra = qmh::xpc::connectionCreateFromSocket(sv[0]);
    {
        qmh::testsupport::StderrCapture err;
        IOKitProxyXPCService::HandleNewRemotePeer(extra);
        EXPECT_NE(err.text().find("Too many clients"), std::string::npos);
    }
    xpc_release(extra);
    EXPECT_EQ(IOKitProxyXPCService::liveClientCount(), kMaxClients);
    // Its end of the socket sees the close.
    pollfd hup{sv[1], POLLIN, 0};
    ASSERT_EQ(::poll(&hup, 1, 60000), 1);
    char byte;
    // Zero bytes means end of file, which a socket reports only once the other end is fully
    // closed. The poll before it gives up after 60 seconds, so a connection left open fails the
    // test and does not hang it.
    EXPECT_EQ(::read(sv[1], &byte, 1), 0);
    ::close(sv[1]);
    clients.clear();
    EXPECT_EQ(IOKitProxyXPCService::liveClientCount(), 0);
}

// The client half: a transaction over a client endpoint, checked for the keys it expects.
class ClientEndPoint : public XPCEndPoint {
public:
    explicit ClientEndPoint(xpc_connection_t c) : XPCEndPoint(c) {}
    // Neither handler has work here: the test gets its answers through the transactions, and it
    // ends the connection itself.
    void handleIncomingMessage(XPCMessage*) override {}
    void handleConnectionError(XPCEndPointError) override {}
};

TEST_F(Proxy, TransactionsCheckTheKeysTheyExpect) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
    xpc_connection_t serviceSide = qmh::xpc::connectionCreateFromSocket(sv[0]);
    IOKitProxyXPCService::HandleNewRemotePeer(serviceSide);
    // The service keeps serving after this release, so it holds a reference of its own; the test
    // gives up only the one it created.
    xpc_release(serviceSide);
    xpc_connection_t clientSide = qmh::xpc::connectionCreateFromSocket(sv[1]);
    auto* endpoint = new ClientEndPoint(clientSide);
    xpc_release(clientSide);
    // An XPC connection delivers nothing until it is resumed, so this must precede the first
    // transaction.
    endpoint->resumeConnection();
    // Replies arrive on this queue while the test thread is blocked in waitForReply.
    dispatch_queue_t replies = dispatch_queue_create("test.replies", DISPATCH_QUEUE_SERIAL);

    auto* handshake = new XPCTransaction(IOKitMessage::CreateHandshakeRequest());
    std::uint64_t version = 0;
    handshake->expectUInt64KeyInReply(kVersionKey, &version, 0, true);
    ASSERT_TRUE(handshake->waitForReply(endpoint, replies));
    EXPECT_TRUE(handshake->validateReply());
    handshake->Release();

    // A map reply of a failed mapping lacks its memory: a required number present does not
    // save it, and the missing number key is what is reported.
    auto* map = new XPCTransaction(IOKitMessage::CreateMapDriverMemoryRequest(2, 0));
    std::uint64_t code = 0, missing = 0;
    void* address = nullptr;
    std::uint64_t size = 0;
    std::size_t bytes = 0;
    map->expectUInt64KeyInReply(kIOReturnKey, &code, 0, true);
    map->expectShMemKeyInReply(kSharedDrvMemKey, &address, &size, true);
    ASSERT_TRUE(map->waitForReply(endpoint, replies));
    {
        qmh::testsupport::StderrCapture err;
        EXPECT_FALSE(map->validateReply());
        // Compared as the full list of lines, so an extra message or another order fails too.
        EXPECT_EQ(qmh::testsupport::diagLines(err.text()),
                  (std::vector<std::string>{
                      "validateReply: Expected key 'SharedDrvMem' not found in reply",
                      "validateReply: Invalid reply - missing expected shmem values"}));
    }
    // Adds expectations after the reply has arrived and validates the same reply again. The
    // missing number is now reported first and ends the check: neither the shared memory nor the
    // data key is mentioned, though both are still absent.
    map->expectUInt64KeyInReply("Missing", &missing, 0, true);
    map->expectDataKeyInReply("NoData", nullptr, &bytes, true);
    {
        qmh::testsupport::StderrCapture err;
        EXPECT_FALSE(map->validateReply());
        EXPECT_EQ(qmh::testsupport::diagLines(err.text()),
                  (std::vector<std::string>{
                      "validateReply: Expected key 'Missing' not found in reply",
                      "validateReply: Invalid reply - missing expected uint64_t values"}));
    }
    map->Release();
    // Asks for an absent data key by itself. Validation succeeds, unlike for an absent number or
    // shared memory, so a caller has to check the data it receives.
    auto* data = new XPCTransaction(IOKitMessage::CreateHandshakeRequest());
    data->expectDataKeyInReply("NoData", nullptr, &bytes, true);
    ASSERT_TRUE(data->waitForReply(endpoint, replies));
    EXPECT_TRUE(data->validateReply());
    data->Release();

    endpoint->cancelConnection();
    endpoint->Release();
    // Waits for the service to notice the cancelled connection, so that no client is left over to
    // upset the counts of later tests.
    EXPECT_TRUE(pollUntil([] { return IOKitProxyXPCService::liveClientCount() == 0; }));
    dispatch_release(replies);
}

}  // namespace
}  // namespace qmh::xpcservice::test
