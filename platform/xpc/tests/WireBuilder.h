/*
 * Builds a byte sequence through chained calls: the writers append to one vector and return the
 * same object, so call order is byte order. Value writers put a one-byte type tag before the
 * payload. Counts, lengths and indexes are written as given or derived from the argument, never
 * checked against what follows, so a chain can just as well produce inconsistent input.
 */
#pragma once
// Writes frames and bodies byte by byte, independently of the encoder, as README.md lays
// them out: the tests build valid and broken input with it.
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace qmh::xpc::testing {

class Wire {
public:
    Wire& u8(std::uint8_t v) {
        bytes.push_back(v);
        return *this;
    }
    Wire& u16(std::uint16_t v) { return le(v, 2); }
    Wire& u32(std::uint32_t v) { return le(v, 4); }
    Wire& u64(std::uint64_t v) { return le(v, 8); }
    Wire& raw(const std::string& s) {
        bytes.insert(bytes.end(), s.begin(), s.end());
        return *this;
    }
    Wire& append(const Wire& w) {
        bytes.insert(bytes.end(), w.bytes.begin(), w.bytes.end());
        return *this;
    }
    // Writes only the tag and the count; the caller appends the entries, and a different number of
    // them gives a malformed body.
    Wire& dict(std::uint32_t count) { return u8(1).u32(count); }
    Wire& array(std::uint32_t count) { return u8(2).u32(count); }
    // The length prefix is a single byte, so it matches the key only up to 255 bytes.
    Wire& key(const std::string& k) { return u8(static_cast<std::uint8_t>(k.size())).raw(k); }
    Wire& uint64(std::uint64_t v) { return u8(3).u64(v); }
    // A string with its terminating NUL, as it travels.
    Wire& string(const std::string& s) {
        // The length counts the NUL: "ab" becomes 4, then 3 as four bytes, then 'a', 'b', 0.
        return u8(4).u32(static_cast<std::uint32_t>(s.size() + 1)).raw(s).u8(0);
    }
    Wire& boolean(bool b) { return u8(5).u8(b ? 1 : 0); }
    Wire& data(const std::string& d) {
        return u8(6).u32(static_cast<std::uint32_t>(d.size())).raw(d);
    }
    Wire& shmem(std::uint8_t index, std::uint64_t offset, std::uint64_t size) {
        return u8(7).u8(index).u64(offset).u64(size);
    }

    Wire& surface(std::uint8_t index, std::uint64_t allocSize, std::uint32_t width,
                  std::uint32_t height, std::uint32_t bytesPerRow, std::uint32_t bytesPerElement) {
        return u8(8)
            .u8(index)
            .u64(allocSize)
            .u32(width)
            .u32(height)
            .u32(bytesPerRow)
            .u32(bytesPerElement)
            .u32(0);
    }

    static Wire header(std::uint16_t kind, std::uint64_t id, std::uint64_t replyTo,
                       std::uint32_t bodyLength, std::uint32_t fds) {
        // These fields add up to 32 bytes; bodyLength is not computed, so it must be passed to
        // agree with the body appended afterwards.
        Wire w;
        w.raw("QXPC").u16(1).u16(kind).u64(id).u64(replyTo).u32(bodyLength).u32(fds);
        return w;
    }

    std::vector<std::uint8_t> bytes;

private:
    Wire& le(std::uint64_t v, int n) {
        // Lowest byte first whatever the host's byte order: 0x0102 with n = 2 appends 02, then 01.
        for (int i = 0; i < n; ++i) {
            bytes.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
        }
        return *this;
    }
};

}  // namespace qmh::xpc::testing
