// What the transfer tests, the hostile-client suite and the benchmark share: client frames in
// sealed memfds, the records of the five transfers, and the card set-up they need.
#pragma once

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <vector>

#include "hardware/CardMethods.h"
#include "hardware/DriverRecords.h"
#include "hardware/OutputFrame.h"
#include "hardware/PixelFormats.h"
#include "xpc-service/OmbrelstreamMessage.h"

namespace qmh::xpcservice::test {

inline constexpr std::uint32_t kMode1080 = 9;  // 1920 x 1080, 29.97
inline constexpr std::uint32_t kWidth = 1920, kHeight = 1080;
// Records and buffers both take their sizes from here, so a frame made with kFrame2vuy always fits
// the record from outputRecord.
inline constexpr std::uint64_t kRow2vuy = rowBytesForFormat(qmhFormat8BitYUV, kWidth);
inline constexpr std::uint64_t kFrame2vuy = kRow2vuy * kHeight;

inline std::uint32_t sel(CardSelector s) {
    return selectorValue(s);
}

// A client frame: a shared mapping of a sealed memfd (what shared memory travels as).
class ClientFrame {
public:
    // Failures are not reported: if the file cannot be made, sized or mapped, bytes() stays null.
    // The destructor copes with each of these half-built states.
    explicit ClientFrame(std::size_t size, bool seal = true) : size_(size) {
        fd_ = ::memfd_create("client-frame", MFD_CLOEXEC | MFD_ALLOW_SEALING);
        // A new memfd is empty, so it must get its length before it is mapped and touched. The new
        // bytes read as zero.
        if (fd_ >= 0 && ::ftruncate(fd_, static_cast<off_t>(size)) == 0) {
            // The seal stops the file from shrinking, which would make another process's mapping
            // fault with SIGBUS. Passing false makes the kind of frame the service has to refuse.
            if (seal) {
                ::fcntl(fd_, F_ADD_SEALS, F_SEAL_SHRINK);
            }
            void* p = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
            bytes_ = p == MAP_FAILED ? nullptr : static_cast<std::uint8_t*>(p);
        }
    }
    // Drops this side's mapping and descriptor only; a mapping that the service made of the same
    // file keeps the memory alive.
    ~ClientFrame() {
        if (bytes_ != nullptr) {
            ::munmap(bytes_, size_);
        }
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    // A copy would unmap and close the same memory and descriptor twice.
    ClientFrame(const ClientFrame&) = delete;
    ClientFrame& operator=(const ClientFrame&) = delete;

    std::uint8_t* bytes() const { return bytes_; }
    std::size_t size() const { return size_; }
    int fd() const { return fd_; }
    void fillPattern(std::uint8_t seed) {
        for (std::size_t i = 0; i < size_; ++i) {
            // The last term shifts each 4 KiB page by one. Without it all pages would be equal, as
            // 4096 * 7 is a multiple of 256. With seed 1, byte 0 is 1 and byte 4096 is 2, so
            // swapped pages show up.
            bytes_[i] = static_cast<std::uint8_t>(i * 7 + seed + i / 4096);
        }
    }

private:
    int fd_ = -1;
    std::size_t size_ = 0;
    std::uint8_t* bytes_ = nullptr;
};

// A 1080 '2vuy' output frame record; scheduled frames play one after the other by id.
inline QuillmarshOutputFrameParamRec outputRecord(std::uint8_t id, bool scheduled,
                                                  std::uint64_t slot = 0) {
    // Fields not set below stay 0, among them the buffer addresses: the picture travels as shared
    // memory beside the record.
    QuillmarshOutputFrameParamRec r{};
    r.activeRowBytes = static_cast<std::uint32_t>(kRow2vuy);
    r.rowBytes = static_cast<std::uint32_t>(kRow2vuy);
    r.height = kHeight;
    r.width = kWidth;
    r.pixelFormat = qmhFormat8BitYUV;
    r.frameID = id;
    // Times count in units of 1/30000 s, and a frame lasts 1001 of them. Slot 2 is thus due at
    // 2002, about 66.7 ms. Without `scheduled` all three time fields stay 0.
    if (scheduled) {
        r.displayTimeScale = 30000;
        r.displayDuration = 1001;
        r.displayTime = slot * 1001;
    }
    return r;
}

inline ProvideInputFrameParamRec inputRecord(std::uint8_t id) {
    ProvideInputFrameParamRec r{};
    r.frameID = id;
    return r;
}

inline AudioOutputWriteParamRec audioWriteRecord(std::uint32_t bytes) {
    AudioOutputWriteParamRec r{};
    r.sampleByteCount = bytes;
    return r;
}

inline AudioInputReadParamRec audioReadRecord(std::uint32_t bytes) {
    AudioInputReadParamRec r{};
    r.byteCount = bytes;
    return r;
}

// Requests with the usual methods and reply sizes.
inline OmbrelstreamMessage* scheduleRequest(const QuillmarshOutputFrameParamRec& r,
                                            const ClientFrame* frame,
                                            const std::vector<std::uint8_t>& vanc1 = {},
                                            const std::vector<std::uint8_t>& vanc2 = {}) {
    // A null frame becomes a null address with size 0, and the default vectors do the same for
    // ancillary data, so requests without these parts can be built as well.
    return OmbrelstreamMessage::CreateScheduleVideoFrameRequest(
        sel(CardSelector::ScheduleFrame), &r, sizeof r, kDriverReplyWordSize,
        frame != nullptr ? frame->bytes() : nullptr, frame != nullptr ? frame->size() : 0,
        vanc1.data(), vanc1.size(), vanc2.data(), vanc2.size());
}

inline OmbrelstreamMessage* drawNowRequest(const QuillmarshOutputFrameParamRec& r,
                                           const ClientFrame* frame) {
    // Unlike scheduling, this asks for no reply structure and carries no ancillary data.
    return OmbrelstreamMessage::CreateDrawFrameNowRequest(
        sel(CardSelector::DrawFrameNow), &r, sizeof r, frame != nullptr ? frame->bytes() : nullptr,
        frame != nullptr ? frame->size() : 0, nullptr, 0, nullptr, 0);
}

inline OmbrelstreamMessage* provideRequest(std::uint8_t id, const ClientFrame* frame) {
    const ProvideInputFrameParamRec r = inputRecord(id);
    return OmbrelstreamMessage::CreateProvideFrameForVideoInputRequest(
        sel(CardSelector::ProvideFrameForVideoInput), &r, sizeof r,
        frame != nullptr ? frame->bytes() : nullptr, frame != nullptr ? frame->size() : 0);
}

inline OmbrelstreamMessage* audioWriteRequest(const std::vector<std::uint8_t>& samples,
                                              std::uint32_t count) {
    const AudioOutputWriteParamRec r = audioWriteRecord(count);
    // `count` goes into the record and is independent of samples.size(), so a test can claim more
    // bytes than it sends.
    return OmbrelstreamMessage::CreateAudioOutputWriteSamplesRequest(
        sel(CardSelector::AudioOutputWriteSamples), &r, sizeof r, kDriverReplyWordSize,
        samples.data(), samples.size());
}

inline OmbrelstreamMessage* audioReadRequest(std::uint32_t count) {
    const AudioInputReadParamRec r = audioReadRecord(count);
    // The client supplies no buffer here; the audio comes back inside the reply.
    return OmbrelstreamMessage::CreateAudioInputReadSamplesRequest(
        sel(CardSelector::AudioInputReadSamples), &r, sizeof r, sizeof(AudioInputReadReplyRec));
}

// Takes the vector by value so that callers can write the scalars as a braced list.
inline IOKitMessage* scalarsRequest(CardSelector s, std::vector<unsigned long long> values) {
    return IOKitMessage::CreateWriteScalarRequest(sel(s), values.data(),
                                                  static_cast<std::uint32_t>(values.size()));
}

inline IOKitMessage* startPlaybackRequest() {
    ScheduledPlaybackStartRec r{};
    r.field = kStartAtAnyField;
    return IOKitMessage::CreateWriteStructRequest(sel(CardSelector::StartScheduledPlayback), &r,
                                                  sizeof r);
}

// Service mappings of memory files in this process (the client's own included).
inline int memfdMappings() {
    // The e flag opens the file close-on-exec. If it cannot be opened the result is 0. As the
    // client's own mappings count too, callers compare two counts.
    FILE* f = std::fopen("/proc/self/maps", "re");
    int n = 0;
    char line[512];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        n += std::strstr(line, "/memfd:") != nullptr ? 1 : 0;
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return n;
}

// The inode of the file mapped at `address` in this process, 0 when none.
inline std::uint64_t inodeAt(std::uint64_t address) {
    FILE* f = std::fopen("/proc/self/maps", "re");
    std::uint64_t inode = 0;
    char line[512];
    while (f != nullptr && std::fgets(line, sizeof line, f) != nullptr) {
        unsigned long long start = 0, end = 0, offset = 0, node = 0;
        char perms[8];
        unsigned maj = 0, min = 0;
        // Lines that do not parse into all seven fields are skipped. The end address is exclusive,
        // and an anonymous mapping has inode 0, so it gives the same result as no mapping.
        if (std::sscanf(line, "%llx-%llx %7s %llx %x:%x %llu", &start, &end, perms, &offset, &maj,
                        &min, &node) == 7 &&
            address >= start && address < end) {
            inode = node;
        }
    }
    if (f != nullptr) {
        std::fclose(f);
    }
    return inode;
}

}  // namespace qmh::xpcservice::test
