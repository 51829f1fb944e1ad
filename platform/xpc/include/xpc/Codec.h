#pragma once
// The frame format of XPC connections (see platform/xpc/README.md): a fixed header, then a
// TLV body holding one dictionary. The decoder is strict: every limit below is checked and
// anything malformed is refused as a whole.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "xpc/xpc.h"

namespace qmh::xpc {

inline constexpr std::uint32_t kFrameMagic = 0x43505851;  // "QXPC" in little-endian order
inline constexpr std::uint16_t kFrameVersion = 1;
inline constexpr std::size_t kHeaderSize = 32;

inline constexpr std::size_t kMaxBodySize = 4u << 20;
inline constexpr std::size_t kMaxDepth = 8;
inline constexpr std::size_t kMaxKeys = 256;
inline constexpr std::size_t kMaxKeyLength = 255;
inline constexpr std::size_t kMaxArrayCount = 4096;
inline constexpr std::size_t kMaxStringLength = 4096;
inline constexpr std::size_t kMaxDescriptors = 8;
inline constexpr std::uint64_t kMaxSharedSize = 256ull << 20;

enum class FrameKind : std::uint16_t {
    kMessage = 1,  // no reply wanted
    kRequest = 2,  // the receiver's reply names this frame's id
    kReply = 3,    // answers the request whose id is in replyTo
};

enum Tag : std::uint8_t {
    kTagDictionary = 1,
    kTagArray = 2,
    kTagUint64 = 3,
    kTagString = 4,
    kTagBool = 5,
    kTagData = 6,
    kTagShmem = 7,
    kTagSurface = 8,
};

struct FrameHeader {
    FrameKind kind = FrameKind::kMessage;
    std::uint64_t id = 0;
    std::uint64_t replyTo = 0;
    std::uint32_t bodyLength = 0;
    std::uint32_t descriptorCount = 0;
};

void encodeHeader(const FrameHeader& header, std::uint8_t out[kHeaderSize]);
// False (with a reason) for a wrong magic, version or kind, or a count over a limit.
bool decodeHeader(const std::uint8_t in[kHeaderSize], FrameHeader& header, std::string* error);

// Appends the body of `dictionary` to `body` and the descriptors its shared memory and
// surfaces travel with to `descriptors` (borrowed from the objects, in order of use).
// False when the value breaks a limit or holds a type that cannot travel.
bool encodeBody(xpc_object_t dictionary, std::vector<std::uint8_t>& body,
                std::vector<int>& descriptors, std::string* error);

// Bytes of a large data value left out of an encoded body: they belong at offset `at` of
// `body`, before the byte there. `owner` is the data object they are borrowed from.
struct ExternalBytes {
    std::size_t at = 0;
    const std::uint8_t* bytes = nullptr;
    std::size_t length = 0;
    xpc_object_t owner = nullptr;
};

// The same, but large data values are not copied: they are listed in `external`, in order,
// for a writer that sends them from where they are.
bool encodeBody(xpc_object_t dictionary, std::vector<std::uint8_t>& body,
                std::vector<int>& descriptors, std::vector<ExternalBytes>& external,
                std::string* error);

// Decodes a body. `descriptors` are those that came with the frame: each must be used
// exactly once and pass the checks of its kind; the ones used move into the objects (the
// entries become -1). On failure the result is null and the caller closes what is left.
xpc_object_t decodeBody(std::span<const std::uint8_t> body, std::span<int> descriptors,
                        std::string* error);
// The same for a body the values may keep: large data values refer to it instead of copying.
xpc_object_t decodeBody(std::shared_ptr<const std::vector<std::uint8_t>> body,
                        std::span<int> descriptors, std::string* error);
// The same for a body in memory that `keeper` holds.
xpc_object_t decodeBody(std::span<const std::uint8_t> body, std::shared_ptr<const void> keeper,
                        std::span<int> descriptors, std::string* error);

}  // namespace qmh::xpc
