/*
 * Exercises XPCMessage, SmartArray and SharedMemoryElement at their edges: missing keys, values of
 * the wrong type, zero sizes, null input and ownership. The message cases form a table; a row
 * first fills a fresh message, then reads it back while stderr is captured, so the values and the
 * diagnostics are judged together. The later tests drive the objects directly and judge ownership
 * from outside, through retain counts, surface use counts and whether pages are still mapped.
 */
#include <gtest/gtest.h>
#include <sys/mman.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "SurfaceSupport.h"
#include "testsupport/DiagLines.h"
#include "testsupport/StderrCapture.h"
#include "xpc-service/SharedMemoryElement.h"
#include "xpc-service/SmartArray.h"
#include "xpc-service/XPCMessage.h"

namespace {

// Each case prepares a message, runs one operation and checks its outputs and diagnostics.
struct Case {
    const char* name;
    // Runs before stderr is captured, so a diagnostic written while the message is filled is not
    // compared with the expected line.
    std::function<void(XPCMessage&)> prepare;
    std::function<void(XPCMessage&)> check;
    const char* diagnostic;  // the one expected line, or null for none
};

// A fatal ASSERT inside a row's lambda returns from that lambda only, so the loop still releases
// the message and goes on to the next row.
TEST(XPCMessage, EdgeCaseTable) {
    const Case cases[] = {
        {"missing number leaves the variable", [](XPCMessage&) {},
         [](XPCMessage& m) {
             // Starting at 77 tells an untouched variable from one that was set to 0.
             std::uint64_t v = 77;
             m.getValue("k", v);
             EXPECT_EQ(v, 77u);
         },
         nullptr},
        {"a number key holding a string reads 0", [](XPCMessage& m) { m.setValue("k", "text"); },
         [](XPCMessage& m) {
             // Here the key exists, so the variable is overwritten: 77 becomes 0, not the old
             // value as with a missing key.
             std::uint64_t v = 77;
             m.getValue("k", v);
             EXPECT_EQ(v, 0u);
         },
         nullptr},
        {"missing bool leaves the variable", [](XPCMessage&) {},
         [](XPCMessage& m) {
             bool b = true;
             m.getValue("k", b);
             EXPECT_TRUE(b);
         },
         nullptr},
        {"missing string reads null", [](XPCMessage&) {},
         [](XPCMessage& m) {
             // Strings differ from numbers and bools: a missing key overwrites the pointer with
             // null, so a caller's default does not survive.
             const char* s = "before";
             m.getValue("k", s);
             EXPECT_EQ(s, nullptr);
         },
         nullptr},
        {"values round-trip",
         [](XPCMessage& m) {
             // The upper 32 bits are in use, so a value cut to 32 bits anywhere on the way would
             // not compare equal.
             m.setValue("n", std::uint64_t{0xFFFFFFFFE00002BCull});
             m.setValue("s", "text");
             m.setValue("b", true);
         },
         [](XPCMessage& m) {
             std::uint64_t n = 0;
             const char* s = nullptr;
             bool b = false;
             m.getValue("n", n);
             m.getValue("s", s);
             m.getValue("b", b);
             EXPECT_EQ(n, 0xFFFFFFFFE00002BCull);
             EXPECT_STREQ(s, "text");
             EXPECT_TRUE(b);
             EXPECT_TRUE(m.hasKey("s"));
             m.removeKey("s");
             EXPECT_FALSE(m.hasKey("s"));
         },
         nullptr},
        {"array of 3 with capacity 2",
         [](XPCMessage& m) {
             const unsigned long long v[] = {1, 2, 3};
             m.appendArrayElements("a", v, 3);
         },
         [](XPCMessage& m) {
             // The third slot lies beyond the capacity passed below; its 99 must survive, which
             // shows that the copy stops after two elements.
             unsigned long long out[3] = {0, 0, 99};
             // False means the array did not fit, not that nothing was copied: the first two of
             // the three elements are still delivered.
             EXPECT_FALSE(m.getArrayElements("a", out, 2));
             EXPECT_EQ(out[0], 1u);
             EXPECT_EQ(out[1], 2u);
             EXPECT_EQ(out[2], 99u);
             EXPECT_EQ(m.getArrayElementCount("a"), 3u);
         },
         nullptr},
        {"array of 2 with capacity 2",
         [](XPCMessage& m) {
             const unsigned long long v[] = {5, 6};
             m.appendArrayElements("a", v, 2);
         },
         [](XPCMessage& m) {
             unsigned long long out[2] = {};
             // An exact fit counts as success; only more elements than the capacity, or no array,
             // give false in this table.
             EXPECT_TRUE(m.getArrayElements("a", out, 2));
             EXPECT_EQ(out[1], 6u);
         },
         nullptr},
        {"missing array", [](XPCMessage&) {},
         [](XPCMessage& m) {
             unsigned long long out[1] = {};
             EXPECT_FALSE(m.getArrayElements("a", out, 1));
             EXPECT_EQ(m.getArrayElementCount("a"), 0u);
             // With false the lookup does not create the array, so a missing key gives null.
             EXPECT_EQ(m.getArray("a", false), nullptr);
         },
         nullptr},
        {"null values leave an empty array",
         [](XPCMessage& m) { m.appendArrayElements("a", nullptr, 4); },
         [](XPCMessage& m) {
             // The count of 4 is ignored when the values are null, but the key is still created,
             // so the array is present with no elements.
             EXPECT_TRUE(m.hasKey("a"));
             EXPECT_NE(m.getArray("a", false), nullptr);
             EXPECT_EQ(m.getArrayElementCount("a"), 0u);
         },
         nullptr},
        {"array elements of another type read 0",
         [](XPCMessage& m) {
             // Passing true creates the array under the missing key. The message keeps it, so it
             // is not released here.
             xpc_object_t a = m.getArray("a", true);
             xpc_object_t s = xpc_string_create("x");
             xpc_array_append_value(a, s);
             // Appending retains the string, so the reference from its creation has to be given
             // back here.
             xpc_release(s);
         },
         [](XPCMessage& m) {
             unsigned long long out[1] = {9};
             // The result depends on the number of elements alone: one string fits a capacity of
             // 1, gives true and reads as 0.
             EXPECT_TRUE(m.getArrayElements("a", out, 1));
             EXPECT_EQ(out[0], 0u);
         },
         nullptr},
        {"data inside the message", [](XPCMessage& m) { m.setDataValue("d", "abc", 3); },
         [](XPCMessage& m) {
             const void* p = nullptr;
             std::size_t n = 0;
             m.getDataValue("d", p, n);
             ASSERT_EQ(n, 3u);
             EXPECT_EQ(std::memcmp(p, "abc", 3), 0);
             const void* again = nullptr;
             m.getDataValue("d", again, n);
             EXPECT_EQ(again, p);  // no copy
         },
         nullptr},
        {"null data stores empty data", [](XPCMessage& m) { m.setDataValue("d", nullptr, 9); },
         [](XPCMessage& m) {
             const void* p = nullptr;
             // Starting at 5 proves that the length is written as 0; the 9 passed with the null
             // pointer is not used.
             std::size_t n = 5;
             m.getDataValue("d", p, n);
             EXPECT_EQ(n, 0u);
             EXPECT_TRUE(m.hasKey("d"));
         },
         nullptr},
        {"missing data", [](XPCMessage&) {},
         [](XPCMessage& m) {
             // A non-null start shows that missing data sets the pointer to null, whereas a
             // missing number leaves its variable alone.
             const void* p = &m;
             std::size_t n = 0;
             m.getDataValue("d", p, n);
             EXPECT_EQ(p, nullptr);
             char out[4] = "xyz";
             // With no data to copy, both the buffer and the capacity variable keep their values.
             std::size_t cap = 4;
             m.copyDataValue("d", out, cap);
             EXPECT_EQ(cap, 4u);
             EXPECT_STREQ(out, "xyz");
         },
         nullptr},
        {"copy of longer data", [](XPCMessage& m) { m.setDataValue("d", "abcdef", 6); },
         [](XPCMessage& m) {
             // Six bytes meet a capacity of 4: the first four are copied and the diagnostic names
             // 6, then 4. The buffer gets no terminator, hence memcmp and not a string comparison.
             char out[4] = {};
             std::size_t cap = 4;
             m.copyDataValue("d", out, cap);
             EXPECT_EQ(cap, 4u);
             EXPECT_EQ(std::memcmp(out, "abcd", 4), 0);
         },
         "copyDataValue: Received more bytes (6) than can be copied (4)"},
        {"shared memory mapped back",
         [](XPCMessage& m) {
             void* region =
                 ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
             // Four bytes include the terminator, which the string comparison after mapping back
             // relies on.
             std::memcpy(region, "shm", 4);
             // The region is unmapped right after this call, so the message has to keep the memory
             // reachable without the original mapping.
             m.setSharedMemory("m", region, 8192);
             ::munmap(region, 8192);
         },
         [](XPCMessage& m) {
             void* address = nullptr;
             std::uint64_t size = 0;
             m.getSharedMemory("m", address, size);
             ASSERT_EQ(size, 8192u);
             EXPECT_STREQ(static_cast<char*>(address), "shm");
             SharedMemoryElement owned(address, size);  // unmaps it
             // A missing key leaves the address as it was, unlike getDataValue, which sets its
             // pointer to null.
             void* untouched = &m;
             m.getSharedMemory("none", untouched, size);
             EXPECT_EQ(untouched, &m);
         },
         nullptr},
        {"surface stored and looked up",
         [](XPCMessage& m) {
             IOSurfaceRef s = qmh::xpc::testing::makeSurface(16, 4);
             m.setValue("f", s);
             // The message must hold the surface by itself from here on, since the creator's
             // reference is gone before the lookup.
             CFRelease(s);
         },
         [](XPCMessage& m) {
             IOSurfaceRef s = nullptr;
             m.getValue("f", s);
             ASSERT_NE(s, nullptr);
             EXPECT_EQ(IOSurfaceGetAllocSize(s), 256u);
             // The lookup hands its caller a reference; without this release the live surface
             // count after the loop would not be 0.
             CFRelease(s);
             // This is only a marker value to compare with, never used as a surface here.
             IOSurfaceRef untouched = reinterpret_cast<IOSurfaceRef>(&m);
             m.getValue("none", untouched);
             EXPECT_EQ(untouched, reinterpret_cast<IOSurfaceRef>(&m));
         },
         nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        auto* m = new XPCMessage;
        c.prepare(*m);
        std::string text;
        {
            qmh::testsupport::StderrCapture capture;
            c.check(*m);
            // The text is copied out before the block ends and takes the capture object with it.
            text = capture.text();
        }
        const auto lines = qmh::testsupport::diagLines(text);
        if (c.diagnostic != nullptr) {
            // Comparing the whole list also fails when the expected line appears twice or another
            // line joins it.
            EXPECT_EQ(lines, std::vector<std::string>{c.diagnostic});
        } else {
            EXPECT_TRUE(lines.empty()) << text;
        }
        // The message starts with one reference, so a result other than 0 means that a row left an
        // extra one behind.
        EXPECT_EQ(m->Release(), 0);
    }
    // Checked after all rows, when the messages that held surfaces are gone.
    EXPECT_EQ(qmh::xpc::liveSurfaceCount(), 0u);
}

TEST(XPCMessage, ConstructionFromADictionaryAndAReply) {
    xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_uint64(d, "n", 3);
    XPCMessage* m = XPCMessage::CreateFromXPCDictionary(d);
    // The message wraps the very dictionary it was given, not a copy.
    EXPECT_EQ(m->getXPCDictionary(), d);
    std::uint64_t n = 0;
    m->getValue("n", n);
    EXPECT_EQ(n, 3u);
    // The dictionary is used again below and released at the end, so this must not use up the
    // caller's reference.
    m->Release();
    // No reply context: no reply dictionary, and nothing written anywhere.
    XPCMessage reply(d, true);
    EXPECT_EQ(reply.getXPCDictionary(), nullptr);
    reply.setValue("n", std::uint64_t{1});
    reply.setDataValue("d", "x", 1);
    reply.appendArrayElements("a", nullptr, 0);
    // Even with creation asked for, there is no dictionary to put an array into, so the result is
    // null.
    EXPECT_EQ(reply.getArray("a", true), nullptr);
    EXPECT_FALSE(reply.hasKey("n"));
    xpc_release(d);
}

// Both tables step across the limit between inline and heap storage: 256 to 257 bytes for void, 5
// to 6 elements for the typed array.
TEST(SmartArray, InlineHeapAndRefusedSizes) {
    struct VoidCase {
        std::size_t bytes;
        bool heap;
        const char* diagnostic;
    } voids[] = {{0, false, "SmartArray: NULL byte size"},
                 {1, false, nullptr},
                 {256, false, nullptr},
                 {257, true, nullptr}};
    for (const auto& c : voids) {
        qmh::testsupport::StderrCapture capture;
        SmartArray<void> a(c.bytes);
        // The void form gives a usable pointer even for 0 bytes, where the typed form below gives
        // null.
        EXPECT_NE(a.data(), nullptr);
        EXPECT_EQ(a.onHeap(), c.heap) << c.bytes;
        if (c.bytes > 0) {
            std::memset(a.data(), 0xAB, c.bytes);
        }
        const auto lines = qmh::testsupport::diagLines(capture.text());
        EXPECT_EQ(lines.size(), c.diagnostic ? 1u : 0u);
        // EXPECT does not stop the test, so the emptiness check guards lines[0] when no line was
        // captured.
        if (c.diagnostic != nullptr && !lines.empty()) {
            EXPECT_EQ(lines[0], c.diagnostic);
        }
    }
    // The last row asks for about 2^62 elements of 8 bytes, about 2^65 bytes, which a 64-bit size
    // cannot express. Such a request must end with null data and onHeap() false.
    struct CountCase {
        std::size_t count;
        bool null;
        bool heap;
        const char* diagnostic;
    } counts[] = {{0, true, false, "SmartArray: NULL element count"},
                  {5, false, false, nullptr},
                  {6, false, true, nullptr},
                  {~std::size_t{0} / 4, true, false,
                   "SmartArray: Error allocating element array on the heap"}};
    for (const auto& c : counts) {
        qmh::testsupport::StderrCapture capture;
        SmartArray<unsigned long long> a(c.count);
        EXPECT_EQ(a.data() == nullptr, c.null) << c.count;
        EXPECT_EQ(a.onHeap(), c.heap) << c.count;
        if (!c.null) {
            // Writes the last element of the range; the null check also keeps a count of 0 from
            // turning into a huge index.
            a.data()[c.count - 1] = 1;
        }
        const auto lines = qmh::testsupport::diagLines(capture.text());
        EXPECT_EQ(lines.size(), c.diagnostic ? 1u : 0u);
        if (c.diagnostic != nullptr && !lines.empty()) {
            EXPECT_EQ(lines[0], c.diagnostic);
        }
    }
}

// Covers the three kinds of holding in turn: a surface, bytes borrowed from a message, and a
// mapping the element owns.
TEST(SharedMemoryElement, GivesBackWhatItHolds) {
    // A surface: use count up while held, down exactly once, and the looked-up reference
    // given back.
    IOSurfaceRef s = qmh::xpc::testing::makeSurface(16, 4);
    CFRetain(s);  // the reference the element takes over
    {
        SharedMemoryElement e(s);
        EXPECT_EQ(IOSurfaceGetUseCount(s), 1);
        EXPECT_EQ(e.address(), IOSurfaceGetBaseAddress(s));
        EXPECT_EQ(e.length(), IOSurfaceGetAllocSize(s));
        // One reference is the test's and one was taken over by the element, which adds no further
        // retain of its own.
        EXPECT_EQ(CFGetRetainCount(s), 2);
    }
    EXPECT_EQ(IOSurfaceGetUseCount(s), 0);
    EXPECT_EQ(CFGetRetainCount(s), 1);
    CFRelease(s);
    {
        // The cast selects the surface constructor, which must accept null and report no memory.
        SharedMemoryElement none(static_cast<IOSurfaceRef>(nullptr));
        EXPECT_EQ(none.address(), nullptr);
        EXPECT_EQ(none.length(), 0u);
    }
    // Bytes inside a message keep the message alive.
    auto* owner = new XPCMessage;
    owner->setDataValue("d", "abc", 3);
    const void* p = nullptr;
    std::size_t n = 0;
    owner->getDataValue("d", p, n);
    {
        SharedMemoryElement e(const_cast<void*>(p), n, owner);
        // The test's reference plus the element's make 2; the element drops its own at the end of
        // the block.
        EXPECT_EQ(owner->retainCount(), 2);
    }
    EXPECT_EQ(owner->Release(), 0);
    // An owned mapping is unmapped; a zero length does nothing.
    void* region =
        ::mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    {
        // With length 0, neither the explicit unmap nor the destructor may touch the region, and
        // the address stays readable.
        SharedMemoryElement zero(region, 0);
        zero.unmapBuffer();
        EXPECT_EQ(zero.address(), region);
    }
    static_cast<char*>(region)[0] = 1;  // still mapped
    { SharedMemoryElement owned(region, 4096); }
    // msync fails with ENOMEM on unmapped pages, which probes the region without the crash that
    // reading it would cause.
    EXPECT_EQ(::msync(region, 4096, MS_ASYNC), -1);  // gone
    EXPECT_EQ(errno, ENOMEM);
}

}  // namespace
