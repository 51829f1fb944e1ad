/*
 * Turns XPC objects into the little-endian bytes of a frame body and back, and packs the fixed
 * frame header. Encoder and Decoder are mirror images that walk the object tree recursively: a tag
 * byte, then the payload, with containers calling value() for their children. Descriptors travel
 * beside the bytes, and the body holds only their index in the descriptor list. Long data values
 * can bypass copying in both directions, through the external list when sending and through a
 * shared owner of the frame when receiving. A change to one side's layout or limits needs the same
 * change on the other.
 */
#include "xpc/Codec.h"

#include <cstring>
#include <string_view>

#include "Objects.h"

namespace qmh::xpc {
namespace {

// Data values at least this long stay in the received frame instead of being copied out.
constexpr std::size_t kShareFrom = 64u << 10;

void put8(std::vector<std::uint8_t>& out, std::uint8_t v) {
    out.push_back(v);
}

// Lowest byte first whatever the host's byte order: the 32-bit value 0x01020304 is appended as 04
// 03 02 01. The number of bytes is sizeof(T), so callers name T explicitly to pin the width on the
// wire.
template <class T>
void putLE(std::vector<std::uint8_t>& out, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        out.push_back(static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i)));
    }
}

template <class T>
void storeLE(std::uint8_t* p, T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        p[i] = static_cast<std::uint8_t>(static_cast<std::uint64_t>(v) >> (8 * i));
    }
}

template <class T>
T loadLE(const std::uint8_t* p) {
    std::uint64_t v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        // Widened before the shift, because a byte promotes only to int and shifting that by 32 or
        // more is undefined.
        v |= static_cast<std::uint64_t>(p[i]) << (8 * i);
    }
    return static_cast<T>(v);
}

// Returns false in every case so that callers can record a reason and leave in one statement. A
// null error only drops the text.
bool fail(std::string* error, const char* text) {
    if (error != nullptr) {
        *error = text;
    }
    return false;
}

// Appends to vectors owned by the caller and stops at the first failure, leaving a partial value
// behind; encode() cuts the vectors back. One instance serves one message, since externalBytes_
// runs over the whole tree.
class Encoder {
public:
    Encoder(std::vector<std::uint8_t>& out, std::vector<int>& fds,
            std::vector<ExternalBytes>* external, std::string* error)
        : out_(out), fds_(fds), external_(external), error_(error) {}

    // Writes one value and, for containers, everything below it. A dictionary holding "a" = true
    // takes 9 bytes: tag, four count bytes 01 00 00 00, key length 01, the letter, the bool tag
    // and 01.
    bool value(xpc_object_t o, std::size_t depth) {
        if (o == nullptr) {
            return fail(error_, "null value");
        }
        if (auto* d = asDictionary(o)) {
            // Only containers are checked. The root has depth 0, so at most kMaxDepth containers
            // sit inside each other: with a limit of 2, a dictionary in a dictionary passes, a
            // third level is refused, and plain values in the second are still fine.
            if (depth >= kMaxDepth) {
                return fail(error_, "nesting too deep");
            }
            if (d->entries.size() > kMaxKeys) {
                return fail(error_, "too many keys");
            }
            put8(out_, kTagDictionary);
            putLE<std::uint32_t>(out_, static_cast<std::uint32_t>(d->entries.size()));
            for (const auto& [key, v] : d->entries) {
                // The length travels in a single byte, so kMaxKeyLength must not exceed 255 or the
                // cast below would cut it. Decoder refuses empty keys and embedded NULs as well.
                if (key.empty() || key.size() > kMaxKeyLength ||
                    key.find('\0') != std::string::npos) {
                    return fail(error_, "bad key");
                }
                put8(out_, static_cast<std::uint8_t>(key.size()));
                out_.insert(out_.end(), key.begin(), key.end());
                if (!value(v.get(), depth + 1)) {
                    return false;
                }
            }
        } else if (auto* a = as<Array>(o, XPC_TYPE_ARRAY)) {
            if (depth >= kMaxDepth) {
                return fail(error_, "nesting too deep");
            }
            if (a->items.size() > kMaxArrayCount) {
                return fail(error_, "array too long");
            }
            put8(out_, kTagArray);
            putLE<std::uint32_t>(out_, static_cast<std::uint32_t>(a->items.size()));
            for (const auto& item : a->items) {
                if (!value(item.get(), depth + 1)) {
                    return false;
                }
            }
        } else if (auto* u = as<Uint64>(o, XPC_TYPE_UINT64)) {
            put8(out_, kTagUint64);
            putLE<std::uint64_t>(out_, u->value);
        } else if (auto* s = as<String>(o, XPC_TYPE_STRING)) {
            if (s->text.size() > kMaxStringLength || s->text.find('\0') != std::string::npos) {
                return fail(error_, "bad string");
            }
            put8(out_, kTagString);
            // The length counts the closing NUL: "abc" is sent as 4 followed by four bytes, and an
            // empty string as 1 followed by the NUL alone.
            putLE<std::uint32_t>(out_, static_cast<std::uint32_t>(s->text.size() + 1));
            out_.insert(out_.end(), s->text.begin(), s->text.end());
            put8(out_, 0);
        } else if (auto* b = as<Bool>(o, XPC_TYPE_BOOL)) {
            put8(out_, kTagBool);
            put8(out_, b->value ? 1 : 0);
        } else if (auto* data = as<Data>(o, XPC_TYPE_DATA)) {
            if (data->length > kMaxBodySize) {
                return fail(error_, "data too long");
            }
            put8(out_, kTagData);
            putLE<std::uint32_t>(out_, static_cast<std::uint32_t>(data->length));
            // The length is already in the body at this point, but the bytes stay where they are.
            // The entry records the position in out_ at which they belong: if out_ holds 20 bytes
            // now, a value of 70000 bytes is noted at position 20 and the next value is also
            // written from there. The sender has to splice them in, in list order.
            if (external_ != nullptr && data->length >= kShareFrom) {
                external_->push_back({out_.size(), data->bytes, data->length, o});
                externalBytes_ += data->length;
            } else {
                out_.insert(out_.end(), data->bytes, data->bytes + data->length);
            }
        } else if (auto* m = as<Shmem>(o, XPC_TYPE_SHMEM)) {
            // addFd comes last in the condition, so a refused size leaves no descriptor without a
            // value that refers to it.
            if (m->size == 0 || m->size > kMaxSharedSize || !addFd(m->fd.get())) {
                return fail(error_, "bad shared memory");
            }
            put8(out_, kTagShmem);
            // The index of the descriptor just added. It counts from the start of the whole
            // vector, including entries that were there before this message.
            put8(out_, static_cast<std::uint8_t>(fds_.size() - 1));
            putLE<std::uint64_t>(out_, m->offset);
            putLE<std::uint64_t>(out_, m->size);
        } else if (auto* f = as<SurfaceObject>(o, XPC_TYPE_IOSURFACE)) {
            // Same order as for shared memory: size, then geometry, then the descriptor. Decoder
            // repeats the size and geometry tests on what it receives.
            if (f->allocSize == 0 || f->allocSize > kMaxSharedSize ||
                !surfaceGeometryFits(f->allocSize, f->width, f->height, f->bytesPerRow,
                                     f->bytesPerElement) ||
                !addFd(f->fd.get())) {
                return fail(error_, "bad surface");
            }
            put8(out_, kTagSurface);
            put8(out_, static_cast<std::uint8_t>(fds_.size() - 1));
            putLE<std::uint64_t>(out_, f->allocSize);
            putLE<std::uint32_t>(out_, f->width);
            putLE<std::uint32_t>(out_, f->height);
            putLE<std::uint32_t>(out_, f->bytesPerRow);
            putLE<std::uint32_t>(out_, f->bytesPerElement);
            putLE<std::uint32_t>(out_, f->pixelFormat);
        } else {
            return fail(error_, "type cannot travel");
        }
        // Runs after each value, nested ones included, so an oversized message fails soon after it
        // crosses the limit. External bytes are added because out_ has only their lengths.
        if (out_.size() + externalBytes_ > kMaxBodySize) {
            return fail(error_, "body too long");
        }
        return true;
    }

private:
    // Stores the number without duplicating it, so the object keeps ownership and must outlive the
    // use of the list. Two objects, or one object met twice, get an entry each, which fits
    // Decoder's rule that an entry is taken once.
    bool addFd(int fd) {
        if (fd < 0 || fds_.size() >= kMaxDescriptors) {
            return false;
        }
        fds_.push_back(fd);
        return true;
    }

    std::vector<std::uint8_t>& out_;
    std::vector<int>& fds_;
    std::vector<ExternalBytes>* external_;
    std::size_t externalBytes_ = 0;
    std::string* error_;
};

// Reads forward through in_ with pos_ as the single cursor. An empty Ref means failure at every
// level and is passed straight up, with the reason in error_. Descriptors are moved out of the
// caller's span one by one, and a taken slot becomes -1.
class Decoder {
public:
    Decoder(std::span<const std::uint8_t> in, std::span<int> fds, std::string* error,
            const std::shared_ptr<const void>* frame)
        : in_(in), fds_(fds), error_(error), frame_(frame) {}

    Ref value(std::size_t depth) {
        std::uint8_t tag = 0;
        if (!get(tag)) {
            return {};
        }
        switch (tag) {
            case kTagDictionary:
                return dictionary(depth);
            case kTagArray:
                return array(depth);
            case kTagUint64: {
                std::uint64_t v = 0;
                return get(v) ? Ref::adopt(xpc_uint64_create(v)) : Ref{};
            }
            case kTagString:
                return string();
            case kTagBool: {
                std::uint8_t b = 0;
                if (!get(b)) {
                    return {};
                }
                // Just 0 and 1 are accepted, so a bool has one encoding.
                if (b > 1) {
                    return bad("bad bool");
                }
                return Ref::adopt(xpc_bool_create(b == 1));
            }
            case kTagData: {
                std::uint32_t n = 0;
                // The length is checked against the bytes that are left before anything is
                // allocated, so a false length cannot cause a large allocation.
                if (!get(n) || !need(n)) {
                    return {};
                }
                auto* d = new Data;
                // Without a frame owner the bytes must be copied, because the buffer may be gone
                // after decoding. With one, a value of 65536 bytes or more points into the frame
                // and keeps it alive, while a smaller one is copied so that it does not hold on to
                // a whole frame.
                if (frame_ != nullptr && n >= kShareFrom) {
                    d->refer(*frame_, in_.data() + pos_, n);
                } else {
                    d->assign(in_.data() + pos_, n);
                }
                pos_ += n;
                return Ref::adopt(d);
            }
            case kTagShmem: {
                std::uint8_t index = 0;
                std::uint64_t offset = 0, size = 0;
                if (!get(index) || !get(offset) || !get(size)) {
                    return {};
                }
                // Bounding both numbers first keeps offset + size from wrapping round in the
                // takeFd call. The offset must be a multiple of 4096 because mmap takes only
                // page-aligned offsets.
                if (size == 0 || size > kMaxSharedSize || offset > kMaxSharedSize ||
                    offset % 4096 != 0) {
                    return bad("bad shared memory size");
                }
                // The memory has to reach the end of the range, not just its size: offset 4096
                // with size 8192 asks for 12288 bytes.
                int fd = takeFd(index, offset + size);
                if (fd < 0) {
                    return {};
                }
                auto* m = new Shmem;
                m->fd.reset(fd);
                m->offset = offset;
                m->size = size;
                return Ref::adopt(m);
            }
            case kTagSurface: {
                std::uint8_t index = 0;
                auto* f = new SurfaceObject;
                // Owns the object from here on, so each early return below frees it.
                Ref holder = Ref::adopt(f);
                // The width of each read follows from the member's type, so those types must match
                // the ones Encoder passes to putLE. The || chain also fixes the order of the
                // reads.
                if (!get(index) || !get(f->allocSize) || !get(f->width) || !get(f->height) ||
                    !get(f->bytesPerRow) || !get(f->bytesPerElement) || !get(f->pixelFormat)) {
                    return {};
                }
                if (f->allocSize == 0 || f->allocSize > kMaxSharedSize) {
                    return bad("bad surface size");
                }
                if (!surfaceGeometryFits(f->allocSize, f->width, f->height, f->bytesPerRow,
                                         f->bytesPerElement)) {
                    return bad("surface rows past its memory");
                }
                // Taken only after all other checks, so a refused surface leaves its descriptor
                // with the caller.
                int fd = takeFd(index, f->allocSize);
                if (fd < 0) {
                    return {};
                }
                f->fd.reset(fd);
                return holder;
            }
            default:
                return bad("unknown tag");
        }
    }

    bool atEnd() const { return pos_ == in_.size(); }

    // A slot that is still non-negative was sent but no value referred to it.
    bool allFdsUsed() const {
        for (int fd : fds_) {
            if (fd >= 0) {
                return false;
            }
        }
        return true;
    }

    Ref bad(const char* text) {
        fail(error_, text);
        return {};
    }

private:
    Ref dictionary(std::size_t depth) {
        if (depth >= kMaxDepth) {
            return bad("nesting too deep");
        }
        std::uint32_t count = 0;
        if (!get(count)) {
            return {};
        }
        if (count > kMaxKeys) {
            return bad("too many keys");
        }
        // The count is used only as a loop bound and nothing is reserved for it; a count larger
        // than the data runs into "truncated" instead.
        auto* d = new Dictionary;
        Ref holder = Ref::adopt(d);
        for (std::uint32_t i = 0; i < count; ++i) {
            std::uint8_t length = 0;
            if (!get(length)) {
                return {};
            }
            if (length == 0) {
                return bad("empty key");
            }
            if (!need(length)) {
                return {};
            }
            std::string key(reinterpret_cast<const char*>(in_.data() + pos_), length);
            pos_ += length;
            if (key.find('\0') != std::string::npos) {
                return bad("NUL in key");
            }
            // Refused rather than letting the first or last one win, and tested before the value
            // is decoded.
            if (d->entries.count(key) != 0) {
                return bad("duplicate key");
            }
            Ref v = value(depth + 1);
            if (!v) {
                return {};
            }
            d->entries.emplace(std::move(key), std::move(v));
        }
        return holder;
    }

    Ref array(std::size_t depth) {
        if (depth >= kMaxDepth) {
            return bad("nesting too deep");
        }
        std::uint32_t count = 0;
        if (!get(count)) {
            return {};
        }
        if (count > kMaxArrayCount) {
            return bad("array too long");
        }
        auto* a = new Array;
        Ref holder = Ref::adopt(a);
        for (std::uint32_t i = 0; i < count; ++i) {
            Ref v = value(depth + 1);
            if (!v) {
                return {};
            }
            a->items.push_back(std::move(v));
        }
        return holder;
    }

    Ref string() {
        std::uint32_t n = 0;
        if (!get(n)) {
            return {};
        }
        // The NUL is part of the length, so 0 is impossible and the upper bound is one more than
        // the text may have. This also makes p[n - 1] below a valid access.
        if (n == 0 || n > kMaxStringLength + 1) {
            return bad("bad string length");
        }
        if (!need(n)) {
            return {};
        }
        const char* p = reinterpret_cast<const char*>(in_.data() + pos_);
        if (p[n - 1] != '\0') {
            return bad("unterminated string");
        }
        // Searches the text without its terminator. For n = 1 the range is empty and the result is
        // an empty string.
        if (std::memchr(p, 0, n - 1) != nullptr) {
            return bad("NUL in string");
        }
        pos_ += n;
        return Ref::adopt(new String(std::string(p, n - 1)));
    }

    // Hands the descriptor at index to the caller, who must store it in an owner; returns -1 with
    // the reason set otherwise. `end` is the number of bytes the memory must cover.
    int takeFd(std::uint8_t index, std::uint64_t end) {
        if (index >= fds_.size()) {
            bad("descriptor index out of range");
            return -1;
        }
        if (fds_[index] < 0) {
            bad("descriptor used twice");
            return -1;
        }
        if (const char* why = checkSealedMemfd(fds_[index], end)) {
            bad(why);
            return -1;
        }
        // The slot is emptied in the same step, so ownership is never in two places and a second
        // use of the index fails above.
        return std::exchange(fds_[index], -1);
    }

    bool need(std::size_t n) {
        // pos_ moves only after this check and never passes the end, so the subtraction cannot go
        // below zero. The sum pos_ + n could overflow for a huge n; this form cannot.
        if (in_.size() - pos_ < n) {
            return fail(error_, "truncated");
        }
        return true;
    }

    template <class T>
    bool get(T& v) {
        if (!need(sizeof(T))) {
            return false;
        }
        v = loadLE<T>(in_.data() + pos_);
        pos_ += sizeof(T);
        return true;
    }

    std::span<const std::uint8_t> in_;
    std::span<int> fds_;
    std::string* error_;
    const std::shared_ptr<const void>* frame_;
    std::size_t pos_ = 0;
};

}  // namespace

// Fixed offsets: magic at 0, version at 4, kind at 6, id at 8, replyTo at 16, body length at 24,
// descriptor count at 28, so 32 bytes in all. decodeHeader reads the same offsets.
void encodeHeader(const FrameHeader& h, std::uint8_t out[kHeaderSize]) {
    storeLE<std::uint32_t>(out, kFrameMagic);
    storeLE<std::uint16_t>(out + 4, kFrameVersion);
    storeLE<std::uint16_t>(out + 6, static_cast<std::uint16_t>(h.kind));
    storeLE<std::uint64_t>(out + 8, h.id);
    storeLE<std::uint64_t>(out + 16, h.replyTo);
    storeLE<std::uint32_t>(out + 24, h.bodyLength);
    storeLE<std::uint32_t>(out + 28, h.descriptorCount);
}

// Fills h before the limits are tested, so after a false result its fields may hold refused values
// and must not be used.
bool decodeHeader(const std::uint8_t in[kHeaderSize], FrameHeader& h, std::string* error) {
    if (loadLE<std::uint32_t>(in) != kFrameMagic) {
        return fail(error, "bad magic");
    }
    if (loadLE<std::uint16_t>(in + 4) != kFrameVersion) {
        return fail(error, "unknown version");
    }
    const auto kind = loadLE<std::uint16_t>(in + 6);
    // Checked as a number before the cast, so h.kind never holds a value outside the range.
    if (kind < 1 || kind > 3) {
        return fail(error, "unknown frame kind");
    }
    h.kind = static_cast<FrameKind>(kind);
    h.id = loadLE<std::uint64_t>(in + 8);
    h.replyTo = loadLE<std::uint64_t>(in + 16);
    h.bodyLength = loadLE<std::uint32_t>(in + 24);
    h.descriptorCount = loadLE<std::uint32_t>(in + 28);
    if (h.bodyLength > kMaxBodySize) {
        return fail(error, "body too long");
    }
    if (h.descriptorCount > kMaxDescriptors) {
        return fail(error, "too many descriptors");
    }
    // Holds in both directions: a reply must name the request it answers, and other kinds must
    // have 0 there. Request ids therefore have to start above 0.
    if ((h.kind == FrameKind::kReply) != (h.replyTo != 0)) {
        return fail(error, "reply id mismatch");
    }
    return true;
}

namespace {

bool encode(xpc_object_t dictionary, std::vector<std::uint8_t>& body, std::vector<int>& descriptors,
            std::vector<ExternalBytes>* external, std::string* error) {
    if (asDictionary(dictionary) == nullptr) {
        return fail(error, "not a dictionary");
    }
    // The vectors may already have contents, such as a header put in front. These marks are what a
    // failure cuts back to.
    const std::size_t start = body.size();
    const std::size_t fdStart = descriptors.size();
    const std::size_t externalStart = external != nullptr ? external->size() : 0;
    std::size_t externalBytes = 0;
    Encoder e(body, descriptors, external, error);
    const bool ok = e.value(dictionary, 0);
    if (ok && external != nullptr) {
        for (std::size_t i = externalStart; i < external->size(); ++i) {
            externalBytes += (*external)[i].length;
        }
    }
    if (!ok || body.size() - start + externalBytes > kMaxBodySize) {
        // All or nothing: on failure the caller finds the three lists as long as before. Dropping
        // descriptors closes none, since the list holds borrowed numbers.
        body.resize(start);
        descriptors.resize(fdStart);
        if (external != nullptr) {
            external->resize(externalStart);
        }
        // Encoder's own reason is more exact and is kept.
        if (error != nullptr && error->empty()) {
            *error = "body too long";
        }
        return false;
    }
    return true;
}

}  // namespace

bool encodeBody(xpc_object_t dictionary, std::vector<std::uint8_t>& body,
                std::vector<int>& descriptors, std::string* error) {
    return encode(dictionary, body, descriptors, nullptr, error);
}

bool encodeBody(xpc_object_t dictionary, std::vector<std::uint8_t>& body,
                std::vector<int>& descriptors, std::vector<ExternalBytes>& external,
                std::string* error) {
    return encode(dictionary, body, descriptors, &external, error);
}

namespace {

// Shared by the three overloads; a null frame means that every data value is copied. Returns a
// reference the caller owns, or null. After a failure some slots of `descriptors` may already be
// -1, and the caller still owns the others.
xpc_object_t decode(std::span<const std::uint8_t> body, std::span<int> descriptors,
                    std::string* error, const std::shared_ptr<const void>* frame) {
    if (body.size() > kMaxBodySize) {
        fail(error, "body too long");
        return nullptr;
    }
    if (descriptors.size() > kMaxDescriptors) {
        fail(error, "too many descriptors");
        return nullptr;
    }
    if (body.empty() || body[0] != kTagDictionary) {
        fail(error, "body is not a dictionary");
        return nullptr;
    }
    Decoder d(body, descriptors, error, frame);
    Ref root = d.value(0);
    if (!root) {
        return nullptr;
    }
    // A well-formed dictionary followed by spare bytes is refused, so the length in the header and
    // the contents must agree exactly.
    if (!d.atEnd()) {
        fail(error, "bytes after the dictionary");
        return nullptr;
    }
    if (!d.allFdsUsed()) {
        fail(error, "descriptor count mismatch");
        return nullptr;
    }
    return root.take();
}

}  // namespace

// The result does not point into body, so the buffer can be reused at once.
xpc_object_t decodeBody(std::span<const std::uint8_t> body, std::span<int> descriptors,
                        std::string* error) {
    return decode(body, descriptors, error, nullptr);
}

xpc_object_t decodeBody(std::shared_ptr<const std::vector<std::uint8_t>> body,
                        std::span<int> descriptors, std::string* error) {
    // The span is taken before the move, which empties `body` but leaves the vector where it is.
    // The pointer must not be null.
    const std::span<const std::uint8_t> bytes(*body);
    const std::shared_ptr<const void> keeper = std::move(body);
    return decode(bytes, descriptors, error, &keeper);
}

// `keeper` must own the memory behind `body`. Large data values go on pointing into it after the
// return, so the buffer must not be overwritten while one of them lives.
xpc_object_t decodeBody(std::span<const std::uint8_t> body, std::shared_ptr<const void> keeper,
                        std::span<int> descriptors, std::string* error) {
    return decode(body, descriptors, error, &keeper);
}

}  // namespace qmh::xpc
