/*
 * Checks the message encoder and decoder against each other and against hand-built bodies, and
 * surface creation against geometry that does not fit. Well-formed messages go through encodeBody
 * and back through decodeBody; malformed ones are put together with Wire and decoded along with
 * real descriptors of a chosen kind. What became of a descriptor is read from its number, which is
 * why the numbers are kept from before the call. Tests that make surfaces end by expecting none
 * alive, so a surface leaked earlier in the same process fails them as well.
 */
#include "xpc/Codec.h"

#include <gtest/gtest.h>
#include <sys/mman.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "Memfd.h"
#include "SurfaceSupport.h"
#include "WireBuilder.h"
#include "xpc/IOSurface.h"
#include "xpc/xpc.h"

namespace {

using namespace qmh::xpc;
using namespace qmh::xpc::testing;

// Owns the decoded object, so that a check which leaves the test early still releases it. A
// refused body leaves object null and the reason in error.
struct Decoded {
    xpc_object_t object = nullptr;
    std::string error;
    std::vector<int> sent;  // the descriptor numbers handed to the decoder
    ~Decoded() { xpc_release(object); }
};

// Decodes with fresh descriptors of the given kinds; what the decoder leaves is closed, as
// the connection does.
void decode(const std::vector<std::uint8_t>& body, const std::vector<FdKind>& kinds,
            std::uint64_t fdSize, Decoded& out) {
    std::vector<int> fds;
    for (FdKind k : kinds) {
        fds.push_back(makeFd(k, fdSize));
    }
    // Copied before the call: an entry the decoder has taken is expected to turn negative, as the
    // closing loop below shows, and would no longer tell isOpen which number to look at.
    out.sent = fds;
    out.object = decodeBody(body, fds, &out.error);
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
}

// Encodes and decodes within one process; null with error set means that either half refused. The
// descriptors from encodeBody still belong to the message, so the decoder gets duplicates, much as
// a socket would deliver them. Handing over the borrowed numbers would let the decoder close what
// the message still needs.
xpc_object_t roundTrip(xpc_object_t message, std::string* error) {
    std::vector<std::uint8_t> body;
    std::vector<int> borrowed;
    if (!encodeBody(message, body, borrowed, error)) {
        return nullptr;
    }
    std::vector<int> fds;
    for (int fd : borrowed) {
        fds.push_back(::dup(fd));
    }
    xpc_object_t back = decodeBody(body, fds, error);
    for (int fd : fds) {
        if (fd >= 0) {
            ::close(fd);
        }
    }
    return back;
}

TEST(Codec, EveryTypeRoundTrips) {
    void* region = ::mmap(nullptr, 8192, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(region, MAP_FAILED);
    // Seven bytes are the six letters and the terminating NUL, so the mapping can be compared as a
    // string further down.
    std::memcpy(region, "shared", 7);
    xpc_object_t shmem = xpc_shmem_create(region, 8192);
    ASSERT_NE(shmem, nullptr);

    IOSurfaceRef surface = makeSurface(64, 16, 4, 0x5A);
    ASSERT_NE(surface, nullptr);
    EXPECT_EQ(IOSurfaceGetAllocSize(surface), 64u * 16 * 4);
    xpc_object_t surfaceObject = IOSurfaceCreateXPCObject(surface);

    xpc_object_t inner = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_string(inner, "deep", "value");
    xpc_object_t array = xpc_array_create(nullptr, 0);
    for (std::uint64_t v : {0ull, 1ull, ~0ull}) {
        xpc_array_set_uint64(array, XPC_ARRAY_APPEND, v);
    }
    xpc_array_append_value(array, inner);

    // Each case puts one value under "k" in a fresh dictionary, so a failure names one type. The
    // data case starts with a zero byte and would come back empty if its length were taken from a
    // terminator. The array case ends in a dictionary that holds a string, so it covers containers
    // inside containers.
    struct Case {
        const char* name;
        std::function<void(xpc_object_t)> set;
    } cases[] = {
        {"uint64",
         [](xpc_object_t d) { xpc_dictionary_set_uint64(d, "k", 0xFFFFFFFFE00002BCull); }},
        {"string", [](xpc_object_t d) { xpc_dictionary_set_string(d, "k", "h\xC3\xA9llo"); }},
        {"empty string", [](xpc_object_t d) { xpc_dictionary_set_string(d, "k", ""); }},
        {"true", [](xpc_object_t d) { xpc_dictionary_set_bool(d, "k", true); }},
        {"false", [](xpc_object_t d) { xpc_dictionary_set_bool(d, "k", false); }},
        {"data", [](xpc_object_t d) { xpc_dictionary_set_data(d, "k", "\0\1\2", 3); }},
        {"empty data", [](xpc_object_t d) { xpc_dictionary_set_data(d, "k", nullptr, 0); }},
        {"array", [&](xpc_object_t d) { xpc_dictionary_set_value(d, "k", array); }},
        {"dictionary", [&](xpc_object_t d) { xpc_dictionary_set_value(d, "k", inner); }},
        {"shmem", [&](xpc_object_t d) { xpc_dictionary_set_value(d, "k", shmem); }},
        {"surface", [&](xpc_object_t d) { xpc_dictionary_set_value(d, "k", surfaceObject); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
        c.set(d);
        std::string error;
        xpc_object_t back = roundTrip(d, &error);
        ASSERT_NE(back, nullptr) << error;
        EXPECT_TRUE(xpc_equal(d, back));
        xpc_release(back);
        xpc_release(d);
    }

    // The memory behind shared memory and surfaces is the sender's.
    xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_value(d, "m", shmem);
    xpc_dictionary_set_value(d, "s", surfaceObject);
    std::string error;
    xpc_object_t back = roundTrip(d, &error);
    ASSERT_NE(back, nullptr) << error;
    void* mapped = nullptr;
    const std::size_t size = xpc_shmem_map(xpc_dictionary_get_value(back, "m"), &mapped);
    ASSERT_EQ(size, 8192u);
    EXPECT_STREQ(static_cast<char*>(mapped), "shared");
    // Written through the new mapping and read back through the original region: a copy of the
    // memory would pass the string comparison above but not this.
    static_cast<char*>(mapped)[0] = 'S';
    EXPECT_EQ(static_cast<char*>(region)[0], 'S');
    EXPECT_EQ(unmapShmem(mapped, size), 0);
    // A surface of this process looked up again is the same surface.
    IOSurfaceRef again = IOSurfaceLookupFromXPCObject(xpc_dictionary_get_value(back, "s"));
    EXPECT_EQ(again, surface);
    // The lookup returned the surface with a further reference. Without this release the surface
    // would outlive the one below, and the count at the end would be 1.
    CFRelease(again);
    xpc_release(back);
    xpc_release(d);

    xpc_release(array);
    xpc_release(inner);
    xpc_release(surfaceObject);
    CFRelease(surface);
    EXPECT_EQ(liveSurfaceCount(), 0u);
    xpc_release(shmem);
    ::munmap(region, 8192);
}

// Each limit: the body at the limit decodes, one above is refused.
TEST(Codec, EachLimitHoldsAtItsValueAndFailsOneAbove) {
    struct Limit {
        const char* name;
        // body and fds are both called with the size under test, first limit and then limit + 1,
        // so the two always describe the same message.
        std::function<Wire(std::size_t)> body;
        std::size_t limit;
        std::function<std::vector<FdKind>(std::size_t)> fds;
        // Size of each descriptor made for the case. For the shared size it is 4096 bytes above
        // the limit, so the file still covers limit + 1 bytes and only the limit can be the reason
        // for a refusal.
        std::uint64_t fdSize;
    };
    auto none = [](std::size_t) { return std::vector<FdKind>{}; };
    const Limit limits[] = {
        {"keys",
         [](std::size_t n) {
             Wire w;
             w.dict(static_cast<std::uint32_t>(n));
             for (std::size_t i = 0; i < n; ++i) {
                 w.key("k" + std::to_string(i)).uint64(i);
             }
             return w;
         },
         kMaxKeys, none, 0},
        {"key length",
         [](std::size_t n) { return Wire().dict(1).key(std::string(n, 'k')).boolean(true); },
         kMaxKeyLength, none, 0},
        {"nesting",
         [](std::size_t n) {
             Wire w;
             // Opens n - 1 dictionaries, and the empty one after the loop is the nth, so the root
             // counts as the first level. For n = 3 that is a dictionary in a dictionary in the
             // root.
             for (std::size_t i = 1; i < n; ++i) {
                 w.dict(1).key("d");
             }
             return w.dict(0);
         },
         kMaxDepth, none, 0},
        {"array",
         [](std::size_t n) {
             Wire w;
             w.dict(1).key("a").array(static_cast<std::uint32_t>(n));
             for (std::size_t i = 0; i < n; ++i) {
                 w.boolean(false);
             }
             return w;
         },
         kMaxArrayCount, none, 0},
        {"string",
         [](std::size_t n) { return Wire().dict(1).key("s").string(std::string(n, 'x')); },
         kMaxStringLength, none, 0},
        {"body",
         [](std::size_t n) {
             // Bytes around the payload: 5 open the dictionary, 2 are the key with its single
             // letter, and 5 are the tag and 32-bit length of the data. A payload of n - 12 bytes
             // thus makes a body of exactly n.
             const std::size_t overhead = 5 + 2 + 5;
             return Wire().dict(1).key("d").data(std::string(n - overhead, 'b'));
         },
         kMaxBodySize, none, 0},
        {"descriptors",
         [](std::size_t n) {
             Wire w;
             w.dict(static_cast<std::uint32_t>(n));
             for (std::size_t i = 0; i < n; ++i) {
                 // Every entry names a descriptor of its own, because one that is left over or
                 // used twice is refused for that reason alone and would hide the limit.
                 w.key("m" + std::to_string(i)).shmem(static_cast<std::uint8_t>(i), 0, 4096);
             }
             return w;
         },
         kMaxDescriptors, [](std::size_t n) { return std::vector<FdKind>(n, FdKind::kSealed); },
         4096},
        {"shared size", [](std::size_t n) { return Wire().dict(1).key("m").shmem(0, 0, n); },
         static_cast<std::size_t>(kMaxSharedSize),
         [](std::size_t) { return std::vector<FdKind>{FdKind::kSealed}; }, kMaxSharedSize + 4096},
    };
    for (const Limit& l : limits) {
        for (std::size_t n : {l.limit, l.limit + 1}) {
            SCOPED_TRACE(std::string(l.name) + " " + std::to_string(n));
            Decoded d;
            decode(l.body(n).bytes, l.fds(n), l.fdSize, d);
            EXPECT_EQ(d.object != nullptr, n == l.limit) << d.error;
            for (int fd : d.sent) {
                // An accepted message may still own its descriptors, so only a refused one must
                // have closed them all.
                if (d.object == nullptr) {
                    EXPECT_FALSE(isOpen(fd)) << "descriptor left open";
                }
            }
        }
    }
    // A header announcing more than the limits is refused before anything is read.
    std::string error;
    FrameHeader h;
    EXPECT_TRUE(decodeHeader(Wire::header(1, 1, 0, kMaxBodySize, 8).bytes.data(), h, &error));
    EXPECT_FALSE(decodeHeader(Wire::header(1, 1, 0, kMaxBodySize + 1, 0).bytes.data(), h, &error));
    EXPECT_FALSE(
        decodeHeader(Wire::header(1, 1, 0, 0, kMaxDescriptors + 1).bytes.data(), h, &error));
    // These two announce nothing too large and fail on their kind. Kind 4 is unknown; kind 3 is a
    // reply, which must name the request it answers, and here replyTo is 0.
    EXPECT_FALSE(decodeHeader(Wire::header(4, 1, 0, 0, 0).bytes.data(), h, &error));
    EXPECT_FALSE(decodeHeader(Wire::header(3, 1, 0, 0, 0).bytes.data(), h, &error));
}

TEST(Codec, MalformedBodiesAreRefusedWithEveryDescriptorClosed) {
    const Wire valid = Wire()
                           .dict(4)
                           .key("a")
                           .array(2)
                           .uint64(7)
                           .string("x")
                           .key("b")
                           .data("xyz")
                           .key("m")
                           .shmem(0, 0, 8192)
                           .key("t")
                           .boolean(true);
    {
        // The whole body has to decode first, otherwise the refusals below could have another
        // cause than the cut.
        Decoded ok;
        decode(valid.bytes, {FdKind::kSealed}, 8192, ok);
        ASSERT_NE(ok.object, nullptr) << ok.error;
    }
    // Truncation at every byte.
    for (std::size_t cut = 0; cut < valid.bytes.size(); ++cut) {
        SCOPED_TRACE("cut at " + std::to_string(cut));
        // The cuts run from an empty body to one that lacks only its last byte. The descriptor
        // comes along each time, so it has to be closed whether the cut falls before or after the
        // entry that names it.
        std::vector<std::uint8_t> body(valid.bytes.begin(), valid.bytes.begin() + cut);
        Decoded d;
        decode(body, {FdKind::kSealed}, 8192, d);
        EXPECT_EQ(d.object, nullptr);
        EXPECT_FALSE(isOpen(d.sent[0]));
    }
    // Each body breaks one rule, which its name gives. Where a Wire helper would write a matching
    // length or value, the entry is spelled out instead: tag 4 is a string, 5 a bool and 6 data. A
    // string's length counts its NUL, so length 3 with "abc" is unterminated.
    struct Bad {
        const char* name;
        Wire body;
        std::vector<FdKind> fds;
        std::uint64_t fdSize;
    };
    // The surface cases in numbers: 33 rows of 256 bytes need 8448 of 8192 bytes; 65 pixels of 4
    // bytes need 260 bytes in a row of 256; and 0x40000000 pixels of 4 bytes are 0x100000000,
    // which in 32 bits would wrap to 0 and seem to fit a row of 0 bytes.
    const Bad bad[] = {
        {"length overflow", Wire().dict(1).key("d").u8(6).u32(0xFFFFFFFF).raw("x"), {}, 0},
        {"string length overflow", Wire().dict(1).key("s").u8(4).u32(0xFFFFFFF0).raw("x"), {}, 0},
        {"count overflow", Wire().dict(0xFFFFFFFF), {}, 0},
        {"duplicate key", Wire().dict(2).key("k").uint64(1).key("k").uint64(2), {}, 0},
        {"empty key", Wire().dict(1).key("").uint64(1), {}, 0},
        {"NUL in key", Wire().dict(1).key(std::string("a\0b", 3)).uint64(1), {}, 0},
        {"unknown tag", Wire().dict(1).key("k").u8(9).u64(0), {}, 0},
        {"unterminated string", Wire().dict(1).key("s").u8(4).u32(3).raw("abc"), {}, 0},
        {"NUL inside string",
         Wire().dict(1).key("s").u8(4).u32(4).raw(std::string("a\0b\0", 4)),
         {},
         0},
        {"bad bool", Wire().dict(1).key("b").u8(5).u8(2), {}, 0},
        {"root not a dictionary", Wire().array(0), {}, 0},
        {"bytes after the root", Wire().dict(0).u8(0), {}, 0},
        {"descriptor not used", Wire().dict(0), {FdKind::kSealed}, 4096},
        {"descriptor used twice",
         Wire().dict(2).key("a").shmem(0, 0, 4096).key("b").shmem(0, 0, 4096),
         {FdKind::kSealed},
         4096},
        {"descriptor index out of range",
         Wire().dict(1).key("a").shmem(1, 0, 4096),
         {FdKind::kSealed},
         4096},
        {"pipe", Wire().dict(1).key("a").shmem(0, 0, 4096), {FdKind::kPipe}, 4096},
        {"file", Wire().dict(1).key("a").shmem(0, 0, 4096), {FdKind::kFile}, 4096},
        {"unsealed memfd", Wire().dict(1).key("a").shmem(0, 0, 4096), {FdKind::kUnsealed}, 4096},
        {"short memfd", Wire().dict(1).key("a").shmem(0, 0, 8192), {FdKind::kShort}, 8192},
        {"offset past the end",
         Wire().dict(1).key("a").shmem(0, 4096, 8192),
         {FdKind::kSealed},
         8192},
        {"zero size", Wire().dict(1).key("a").shmem(0, 0, 0), {FdKind::kSealed}, 4096},
        {"surface rows past its memory",
         Wire().dict(1).key("s").surface(0, 8192, 64, 33, 256, 4),
         {FdKind::kSealed},
         8192},
        {"surface row shorter than its pixels",
         Wire().dict(1).key("s").surface(0, 8192, 65, 32, 256, 4),
         {FdKind::kSealed},
         8192},
        {"surface rows wrapping 32 bits",
         Wire().dict(1).key("s").surface(0, 8192, 0x40000000, 1, 0, 4),
         {FdKind::kSealed},
         8192},
        {"second descriptor bad",
         Wire().dict(2).key("a").shmem(0, 0, 4096).key("b").shmem(1, 0, 4096),
         {FdKind::kSealed, FdKind::kPipe},
         4096},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        Decoded d;
        decode(b.body.bytes, b.fds, b.fdSize, d);
        EXPECT_EQ(d.object, nullptr);
        EXPECT_FALSE(d.error.empty());
        // This includes descriptors that are good in themselves: when the second of two is a pipe,
        // the sealed first one must be closed too.
        for (int fd : d.sent) {
            EXPECT_FALSE(isOpen(fd));
        }
    }
    // Rows that end exactly at the end of the memory, and rows wider than their pixels.
    for (const Wire& fits : {Wire().dict(1).key("s").surface(0, 8192, 64, 32, 256, 4),
                             Wire().dict(1).key("s").surface(0, 8192, 60, 16, 512, 4)}) {
        Decoded d;
        decode(fits.bytes, {FdKind::kSealed}, 8192, d);
        EXPECT_NE(d.object, nullptr) << d.error;
    }
}

TEST(Surface, CreationRefusesRowsOutsideItsMemory) {
    // A zero stands for "not given". The first case therefore derives rows of 256 bytes and 8192
    // bytes of memory, while the case with 8191 is a single byte short of the same rows. In the
    // last one, 0x40000000 times 8 does not fit a 32-bit row, so no row length can be derived and
    // the surface is refused.
    struct Case {
        const char* name;
        std::int64_t width, height, bytesPerElement, bytesPerRow, allocSize;
        bool made;
    } cases[] = {
        {"rows from the pixels", 64, 32, 4, 0, 0, true},
        {"rows padded", 60, 32, 4, 256, 0, true},
        {"memory larger than the rows", 64, 32, 4, 256, 16384, true},
        {"memory only", 0, 0, 0, 0, 4096, true},
        {"memory smaller than the rows", 64, 32, 4, 256, 8191, false},
        {"row shorter than its pixels", 65, 32, 4, 256, 0, false},
        {"pixel bytes past 32 bits", 0x40000000, 1, 8, 0, 4096, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // With null callbacks a CoreFoundation dictionary neither retains nor releases its values,
        // so numbers keeps the references until the surface is done with.
        CFMutableDictionaryRef props = CFDictionaryCreateMutable(nullptr, 0, nullptr, nullptr);
        std::vector<CFNumberRef> numbers;
        const std::pair<CFStringRef, std::int64_t> values[] = {
            {kIOSurfaceWidth, c.width},
            {kIOSurfaceHeight, c.height},
            {kIOSurfaceBytesPerElement, c.bytesPerElement},
            {kIOSurfaceBytesPerRow, c.bytesPerRow},
            {kIOSurfaceAllocSize, c.allocSize}};
        for (const auto& [key, value] : values) {
            numbers.push_back(CFNumberCreate(nullptr, kCFNumberSInt64Type, &value));
            CFDictionarySetValue(props, key, numbers.back());
        }
        IOSurfaceRef surface = IOSurfaceCreate(props);
        EXPECT_EQ(surface != nullptr, c.made);
        if (surface != nullptr) {
            EXPECT_GE(IOSurfaceGetAllocSize(surface),
                      IOSurfaceGetBytesPerRow(surface) * IOSurfaceGetHeight(surface));
            CFRelease(surface);
        }
        for (CFNumberRef n : numbers) {
            CFRelease(n);
        }
        CFRelease(props);
    }
    EXPECT_EQ(liveSurfaceCount(), 0u);
}

TEST(Codec, EncoderRefusesWhatTheDecoderWouldRefuse) {
    xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_string(d, std::string(256, 'k').c_str(), "x");
    std::vector<std::uint8_t> body;
    std::vector<int> fds;
    std::string error;
    EXPECT_FALSE(encodeBody(d, body, fds, &error));
    // A refusal must leave the output as it was, here empty, so that a caller cannot send the
    // first half of a message. The calls below go on using the same vectors.
    EXPECT_TRUE(body.empty());
    xpc_release(d);
    d = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_string(d, "s", std::string(kMaxStringLength + 1, 'x').c_str());
    EXPECT_FALSE(encodeBody(d, body, fds, &error));
    xpc_release(d);
    xpc_object_t u = xpc_uint64_create(1);
    EXPECT_FALSE(encodeBody(u, body, fds, &error));  // the root must be a dictionary
    xpc_release(u);
}

}  // namespace

namespace {

TEST(Codec, LargeDataKeepsTheFrameItCameIn) {
    const std::string big(200000, 'q');
    xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
    xpc_dictionary_set_data(d, "big", big.data(), big.size());
    xpc_dictionary_set_data(d, "small", "s", 1);
    auto body = std::make_shared<std::vector<std::uint8_t>>();
    std::vector<int> fds;
    std::string error;
    ASSERT_TRUE(qmh::xpc::encodeBody(d, *body, fds, &error)) << error;
    // Both ends are noted while body still owns the buffer; the move below leaves it null. From
    // then on this function holds no reference to the frame, so the values in back have to keep it
    // alive.
    const std::uint8_t* start = body->data();
    const std::uint8_t* end = start + body->size();
    xpc_object_t back = qmh::xpc::decodeBody(
        std::shared_ptr<const std::vector<std::uint8_t>>(std::move(body)), {}, &error);
    ASSERT_NE(back, nullptr) << error;
    EXPECT_TRUE(xpc_equal(d, back));
    std::size_t n = 0;
    const auto* p = static_cast<const std::uint8_t*>(xpc_dictionary_get_data(back, "big", &n));
    EXPECT_TRUE(p >= start && p + n <= end);  // not copied
    const auto* s = static_cast<const std::uint8_t*>(xpc_dictionary_get_data(back, "small", &n));
    EXPECT_FALSE(s >= start && s < end);  // small values are
    xpc_release(d);
    xpc_release(back);  // the frame goes with the last value in it
}

}  // namespace

namespace {

xpc_object_t patternData(std::size_t n, std::uint8_t seed) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) {
        // The factor 131 is odd, so the bytes run through all 256 values before they repeat: with
        // seed 0 they start 0, 131, 6. Another seed shifts every byte, which makes values that
        // were swapped or cut at the wrong place differ.
        bytes[i] = static_cast<std::uint8_t>(i * 131 + seed);
    }
    return xpc_data_create(bytes.data(), n);
}

// Large data values left out of the body and put back where they are listed give the very
// bytes of the copying encoder, and the size limit counts them.
TEST(Codec, ExternalDataSplicesBackToTheCopiedBody) {
    struct Case {
        const char* what;
        std::vector<std::size_t> sizes;  // data values, in one array between small values
        std::size_t external;            // how many of them are left out
        bool fits;
    };
    // 65536 bytes is where a value starts to be left out: 65535 still goes into the body. In the
    // mixed case 70000, 200000 and 65536 are left out, and 3, 5 and 9 stay. The last case adds up
    // to 5 MiB of data, although what remains in the body is tiny, so it fails only if the
    // left-out bytes are counted.
    const std::vector<Case> cases = {
        {"small only", {1, 100, 65535}, 0, true},
        {"one at the threshold", {65536}, 1, true},
        {"several between small ones", {3, 70000, 5, 200000, 65536, 9}, 3, true},
        {"nearly the largest body", {kMaxBodySize - 256}, 1, true},
        {"too long only with the left-out bytes", {3u << 20, 2u << 20}, 2, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        xpc_object_t d = xpc_dictionary_create(nullptr, nullptr, 0);
        xpc_object_t a = xpc_array_create(nullptr, 0);
        for (std::size_t i = 0; i < c.sizes.size(); ++i) {
            xpc_object_t v = patternData(c.sizes[i], static_cast<std::uint8_t>(i));
            xpc_array_append_value(a, v);
            xpc_release(v);
            xpc_object_t between = xpc_string_create("between");
            xpc_array_append_value(a, between);
            xpc_release(between);
        }
        xpc_dictionary_set_value(d, "a", a);
        xpc_dictionary_set_uint64(d, "z", 7);
        xpc_release(a);

        // Both start with room for a frame header, which the encoder must keep and append after. A
        // refusal has to cut the vector back to this size.
        std::vector<std::uint8_t> copied(kHeaderSize), spliced(kHeaderSize);
        std::vector<int> fds;
        std::vector<ExternalBytes> external;
        std::string error;
        EXPECT_EQ(encodeBody(d, copied, fds, &error), c.fits) << error;
        EXPECT_EQ(encodeBody(d, spliced, fds, external, &error), c.fits) << error;
        if (!c.fits) {
            EXPECT_TRUE(external.empty());
            EXPECT_EQ(spliced.size(), kHeaderSize);
            xpc_release(d);
            continue;
        }
        ASSERT_EQ(external.size(), c.external);
        std::vector<std::uint8_t> joined;
        std::size_t at = 0;
        for (const ExternalBytes& e : external) {
            // Positions count bytes of spliced, not of the joined result, and must not go
            // backwards. With values left out at 40 and 60, joined takes bytes 0 to 40, the first
            // value, bytes 40 to 60, the second value and then the rest.
            ASSERT_LE(at, e.at);
            joined.insert(joined.end(), spliced.begin() + static_cast<std::ptrdiff_t>(at),
                          spliced.begin() + static_cast<std::ptrdiff_t>(e.at));
            joined.insert(joined.end(), e.bytes, e.bytes + e.length);
            EXPECT_EQ(xpc_get_type(e.owner), XPC_TYPE_DATA);
            // The entry points into the data object itself, so leaving a value out makes no copy
            // of it, and the owner has to live until the bytes are sent.
            EXPECT_EQ(xpc_data_get_bytes_ptr(e.owner), e.bytes);
            at = e.at;
        }
        joined.insert(joined.end(), spliced.begin() + static_cast<std::ptrdiff_t>(at),
                      spliced.end());
        EXPECT_TRUE(joined == copied);
        xpc_release(d);
    }
}

}  // namespace
