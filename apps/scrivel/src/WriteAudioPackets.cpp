// The audio writer: the spooled blocks of the whole recording, one chunk per stereo sound
// track from a 512-byte boundary, each filled and written in bounded pieces.
#include <cerrno>
#include <cstring>
#include <memory>
#include <new>

#include "diag/Diagnostics.h"
#include "scrivel/Scrivel.h"

namespace QMH {

namespace {

// Bytes of interleaved blocks read from the spool at a time.
constexpr uint64_t kPieceBytes = 4u << 20;

}  // namespace

// Sums the frames of all blocks first, because each track's chunk position depends on the full
// chunk length. It then reads the spool piece by piece, picks out each track's channel pair and
// writes it to that track's chunk. The list is emptied on every path, and each error return has
// gone through noteLoss.
long Scrivel::WriteAudioPackets(PacketList& blocks) {
    const int tracks = recording_.audioTracks;
    const uint64_t sampleBytes = static_cast<uint64_t>(recording_.audioType / 8);
    const uint64_t channels = recording_.audioChannels > 0 ? recording_.audioChannels : 0;
    const uint64_t frameBytes = channels * sampleBytes;
    const uint64_t pairBytes = 2 * sampleBytes;
    // Past this test there is at least one track with two channels of its own, so frameBytes is
    // not zero in the divisions below.
    if (tracks == 0 || sampleBytes == 0 || channels < 2 * static_cast<uint64_t>(tracks)) {
        if (blocks.empty()) {
            return 0;
        }
        QMH_DIAG("No sound track to write %zu blocks to", blocks.size());
        blocks.clear();
        noteLoss(EINVAL);
        return EINVAL;
    }
    uint64_t frames = 0;
    for (const auto& packet : blocks) {
        // Rounds down to whole frames. The write loop divides in the same way, so the bytes
        // written per track add up to chunkBytes.
        frames += packet->bytes / frameBytes;
    }
    const uint64_t chunkBytes = frames * pairBytes;
    // Rounds up to a multiple of 512: 1000 becomes 1024, and 1024 stays.
    const uint64_t start = (mWriteOffset + 511) & ~uint64_t{511};

    // Whole frames only, so that no frame is split between two reads. With 8 channels of 24 bits a
    // frame has 24 bytes and a piece holds 174762 frames; a frame larger than a piece would still
    // be read one at a time.
    const uint64_t pieceFrames = kPieceBytes / frameBytes > 0 ? kPieceBytes / frameBytes : 1;
    std::unique_ptr<uint8_t[]> piece(new (std::nothrow) uint8_t[pieceFrames * frameBytes]);
    std::unique_ptr<uint8_t[]> pairs(new (std::nothrow) uint8_t[pieceFrames * pairBytes]);
    if (!piece || !pairs) {
        QMH_DIAG("malloc(%llu) failed",
                 static_cast<unsigned long long>(pieceFrames * (frameBytes + pairBytes)));
        noteLoss(ENOMEM);
        blocks.clear();
        return ENOMEM;
    }
    // Track i's chunk lies at start + i x chunkBytes; `done` bytes of each are written.
    uint64_t done = 0;
    for (const auto& packet : blocks) {
        const uint64_t blockFrames = packet->bytes / frameBytes;
        for (uint64_t first = 0; first < blockFrames; first += pieceFrames) {
            const uint64_t n =
                blockFrames - first < pieceFrames ? blockFrames - first : pieceFrames;
            long read = audioSpool_.read(packet->spoolOffset + first * frameBytes, piece.get(),
                                         n * frameBytes);
            if (read != 0) {
                QMH_DIAG("AudioSpool::Read returned %ld", read);
                noteLoss(read);
                blocks.clear();
                return read;
            }
            for (int i = 0; i < tracks; ++i) {
                const uint64_t channelPair = static_cast<uint64_t>(i) * pairBytes;
                for (uint64_t k = 0; k < n; ++k) {
                    // Track i owns channels 2i and 2i + 1. In 24-bit sound pairBytes is 6, so
                    // track 1 takes bytes 6 to 11 of each frame.
                    std::memcpy(pairs.get() + k * pairBytes,
                                piece.get() + k * frameBytes + channelPair, pairBytes);
                }
                // With start 1024 and 48000 frames of 24 bits, each chunk has 288000 bytes, so
                // track 1 begins at 289024.
                const uint64_t at = start + static_cast<uint64_t>(i) * chunkBytes + done;
                int written = mFile.writeChunk(at, pairs.get(), n * pairBytes);
                if (written != 0) {
                    QMH_DIAG("pwrite failed with %ld (%s)", static_cast<long>(written),
                             std::strerror(written));
                    noteLoss(written);
                    blocks.clear();
                    return written;
                }
            }
            // Advanced after the last track, since every track writes this piece at the same
            // offset within its own chunk.
            done += n * pairBytes;
        }
    }
    blocks.clear();
    // Without a whole frame nothing was written: the write offset stays and no reference is added.
    if (chunkBytes == 0) {
        return 0;
    }
    // Referenced only once every chunk is on file.
    mWriteOffset = start + static_cast<uint64_t>(tracks) * chunkBytes;
    for (int i = 0; i < tracks; ++i) {
        track_t& t = mAudioTracks[i];
        OSStatus status = QTSampleTableAddSampleReferences(
            t.sampleTable, static_cast<int64_t>(start + static_cast<uint64_t>(i) * chunkBytes),
            chunkBytes, 1, 0, static_cast<int64_t>(frames), 0, t.sampleDescriptionID, nullptr);
        // A failure here leaves the references of earlier tracks in place and the write offset
        // already past the chunks.
        if (status != kNoErr) {
            QMH_DIAG("QTSampleTableAddSampleReferences returned %ld", static_cast<long>(status));
            noteLoss(status);
            return status;
        }
    }
    return 0;
}

}  // namespace QMH
