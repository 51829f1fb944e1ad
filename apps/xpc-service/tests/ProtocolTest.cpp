// The messages of the protocol as built, the client's transaction and the exported table of
// driver method names.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "hardware/CardMethods.h"
#include "testsupport/StderrCapture.h"
#include "xpc-service/IOKitMessage.h"
#include "xpc-service/OmbrelstreamIOCTLs.h"
#include "xpc-service/XPCTransaction.h"

namespace {

// The second value has all 64 bits set, so narrowing on the way into or out of a message would
// show.
const unsigned long long kValues[] = {7, 0xFFFFFFFFFFFFFFFFull};
const std::uint8_t kBytes[] = {1, 2, 3};

// One row of the builder table: how to make a message, and the type and keys it must then carry.
struct BuilderCase {
    const char* name;
    std::function<IOKitMessage*()> build;
    // The rows give the type as a plain number, so renumbering a message type fails here even if
    // both ends of the protocol change together.
    std::uint64_t type;
    std::vector<const char*> keys;  // every key besides the type
};

// The rows pin down what each builder puts on the wire. Values are not looked at here, only the
// type and which keys exist.
TEST(Protocol, BuildersStoreTheirTypeAndKeys) {
    const std::vector<BuilderCase> cases = {
        {"handshake", [] { return IOKitMessage::CreateHandshakeRequest(); }, 2, {}},
        {"open",
         [] { return IOKitMessage::CreateOpenDriverServiceRequest("x", 3); },
         4,
         {"Name", "Instance"}},
        {"close", [] { return IOKitMessage::CreateCloseDriverConnectionRequest(); }, 5, {}},
        {"map",
         [] { return IOKitMessage::CreateMapDriverMemoryRequest(2, 1); },
         6,
         {"MemType", "IOOptionBits"}},
        {"unmap",
         [] { return IOKitMessage::CreateUnmapDriverMemoryRequest(9, 2); },
         8,
         {"ServiceMappingUID", "MemType"}},
        {"read struct",
         [] { return IOKitMessage::CreateReadStructRequest(3, 88); },
         10,
         {"Method", "ReadStructDataSize"}},
        {"read scalar",
         [] { return IOKitMessage::CreateReadScalarRequest(104, 1); },
         12,
         {"Method", "ReadScalarElemCount"}},
        {"write scalar",
         [] { return IOKitMessage::CreateWriteScalarRequest(12, kValues, 2); },
         14,
         {"Method", "WriteScalarArray"}},
        {"write struct",
         [] { return IOKitMessage::CreateWriteStructRequest(19, kBytes, 3); },
         15,
         {"Method", "WriteStructData"}},
        {"call", [] { return IOKitMessage::CreateCallRequest(13); }, 16, {"Method"}},
        {"write read scalar",
         [] { return IOKitMessage::CreateWriteScalarReadScalarRequest(147, kValues, 2, 1); },
         17,
         {"Method", "WriteScalarArray", "ReadScalarElemCount"}},
        {"write read struct",
         [] { return IOKitMessage::CreateWriteStructReadStructRequest(187, kBytes, 3, 48); },
         19,
         {"Method", "WriteStructData", "ReadStructDataSize"}},
        {"write scalar struct",
         [] {
             return IOKitMessage::CreateWriteScalarWriteStructRequest(111, kValues, 1, kBytes, 3);
         },
         21,
         {"Method", "WriteScalarArray", "WriteStructData"}},
        {"enable", [] { return IOKitMessage::CreateEnableDeviceNotificationRequest(); }, 22, {}},
        {"disable", [] { return IOKitMessage::CreateDisableDeviceNotificationRequest(); }, 23, {}},
        {"notification",
         [] { return IOKitMessage::CreateDeviceNotification(kBytes, 3); },
         29,
         {"NotificationData"}},
    };
    for (const BuilderCase& c : cases) {
        SCOPED_TRACE(c.name);
        IOKitMessage* m = c.build();
        EXPECT_EQ(m->getMessageType(), c.type);
        // The extra one is the type itself. An exact count together with the key checks below
        // rules out both missing and surplus entries: three listed keys, for example, must give 4
        // entries.
        EXPECT_EQ(xpc_dictionary_get_count(m->getXPCDictionary()), c.keys.size() + 1);
        for (const char* key : c.keys) {
            EXPECT_TRUE(m->hasKey(key)) << key;
        }
        // A builder's result belongs to the caller, who has to release it.
        m->Release();
    }
}

// Reads a built request back through the same message calls a receiver can use, first with values
// and then without any.
TEST(Protocol, RequestValuesTravelAsGiven) {
    IOKitMessage* m = IOKitMessage::CreateWriteScalarReadScalarRequest(147, kValues, 2, 1);
    unsigned long long values[2] = {};
    EXPECT_TRUE(m->getArrayElements(kWriteScalarArrayKey, values, 2));
    // The all-ones element is the one that would change if values were narrowed.
    EXPECT_EQ(values[1], kValues[1]);
    std::uint64_t method = 0;
    m->getValue(kMethodKey, method);
    EXPECT_EQ(method, 147u);
    m->Release();
    // Empty values travel as present but empty.
    m = IOKitMessage::CreateWriteScalarRequest(12, nullptr, 0);
    // A null pointer with count 0 still stores the key, so an empty array stays distinct from a
    // missing one.
    EXPECT_TRUE(m->hasKey(kWriteScalarArrayKey));
    EXPECT_EQ(m->getArrayElementCount(kWriteScalarArrayKey), 0u);
    m->Release();
}

// A return code is a 32-bit number carried in a 64-bit field, so the way it is widened is part of
// the protocol.
TEST(Protocol, CodesTravelSignExtended) {
    IOKitMessage* request = IOKitMessage::CreateReadScalarRequest(104, 1);
    IOKitMessage* reply = IOKitMessage::CreateReadScalarReply(request, nullptr, 0, kIOReturnError);
    // A request made here has no reply context: the reply has nowhere to go and stays empty.
    EXPECT_FALSE(reply->canReply());
    reply->Release();
    request->Release();
    // 0xE00002BC has its top bit set, so as a signed 32-bit number it is negative and widening
    // fills the upper half with ones. Unsigned widening would leave zeros there and fail the
    // comparison; 0 stays 0 either way.
    EXPECT_EQ(IOReturnValue(kIOReturnError), 0xFFFFFFFFE00002BCull);
    EXPECT_EQ(IOReturnValue(kIOReturnBadArgument), 0xFFFFFFFFE00002C2ull);
    EXPECT_EQ(IOReturnValue(0), 0u);
}

// Validation asks only whether the type key is present, not whether its value makes sense.
TEST(Protocol, DictionariesWithoutATypeAreRefused) {
    xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
    EXPECT_FALSE(IOKitMessage::validateXPCDictionary(d));
    qmh::testsupport::StderrCapture err;
    // A refused dictionary gives null and a diagnostic, so callers have to check the result before
    // using it.
    EXPECT_EQ(IOKitMessage::CreateFromXPCDictionary(d), nullptr);
    EXPECT_NE(err.text().find("XPC message does not contain a message type"), std::string::npos);
    // A type that is no number reads as 0.
    xpc_dictionary_set_string(d, kMessageTypeKey, "2");
    // The string "2" passes because the key exists, but it is not converted: the type reads as 0,
    // not 2.
    ASSERT_TRUE(IOKitMessage::validateXPCDictionary(d));
    IOKitMessage* m = IOKitMessage::CreateFromXPCDictionary(d);
    EXPECT_EQ(m->getMessageType(), 0u);
    m->Release();
    // Neither the refused nor the successful creation used up the caller's reference to the
    // dictionary.
    xpc_release(d);
}

// The transaction is never sent, so validation has to fail for want of a reply before any expected
// key can matter.
TEST(Protocol, TransactionWithoutReplyIsInvalid) {
    // The transaction takes over the new request, so the test releases only the transaction.
    auto* t = new XPCTransaction(IOKitMessage::CreateHandshakeRequest());
    std::uint64_t version = 0;
    t->expectUInt64KeyInReply(kVersionKey, &version, 0, true);
    qmh::testsupport::StderrCapture err;
    EXPECT_FALSE(t->validateReply());
    EXPECT_NE(err.text().find("No reply to validate"), std::string::npos);
    // The failed validation leaves the request and its dictionary in place.
    EXPECT_EQ(t->getRequest()->getXPCDictionary() != nullptr, true);
    t->Release();
}

// The exported table: every named method of the contract, in order, then "Count".
TEST(Protocol, ExportedMethodTableFollowsTheContract) {
    // Selectors 0 to 193 without 46 make 193 rows, and the closing "Count" row brings the table to
    // 194.
    ASSERT_EQ(OmbrelstreamIOCTLs.size(), 194u);
    std::size_t row = 0;
    for (std::uint32_t selector = 0; selector < kCardMethodCount; ++selector) {
        // Selector 46 has no row, so from there on the row lags one behind: selector 47 sits in
        // row 46. The row therefore advances only when a selector is not skipped.
        if (selector == 46 || selector >= 194) {
            continue;
        }
        // Fatal, because one missing or extra row would shift every later comparison as well.
        ASSERT_EQ(OmbrelstreamIOCTLs[row].number, selector);
        EXPECT_EQ(std::string(OmbrelstreamIOCTLs[row].name), cardMethod(selector).name);
        ++row;
    }
    // After the loop the row is 193, the last one. Its number, 196, is not the number of rows, so
    // it cannot serve as the table's size.
    EXPECT_EQ(OmbrelstreamIOCTLs[row].number, 196u);
    EXPECT_STREQ(OmbrelstreamIOCTLs[row].name, "Count");
    // These names are written out and do not come from cardMethod, so a mistake shared by both
    // tables still shows. Row 3 lies before the gap and is selector 3; rows 46 and 192 lie after
    // it and are selectors 47 and 193.
    EXPECT_STREQ(OmbrelstreamIOCTLs[3].name, "GetDeviceHardwareDescription");
    EXPECT_STREQ(OmbrelstreamIOCTLs[46].name, "FreePersistentDMATransactionsInTask");
    EXPECT_STREQ(OmbrelstreamIOCTLs[192].name, "PostAPINotification");
}

}  // namespace
