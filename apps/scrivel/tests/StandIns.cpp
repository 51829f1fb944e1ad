/*
 * Replaces the server's encode and write steps with ones that note their calls in a single
 * process-wide Seam. Each takes the seam's mutex to copy a hook or append its record, releases it
 * and then notifies changed, which wakes a test blocked in waitFor. Since the seam outlives a
 * recording, reset is what clears hooks and records between tests.
 */
#include "StandIns.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

namespace scrivel_test {

uint64_t frameId(const QMH::DataPacket& packet) {
    uint64_t id = 0;
    std::memcpy(&id, packet.OutputDataAddress(), sizeof id);
    return id;
}

uint64_t sourceId(const QMH::DataPacket& packet) {
    uint64_t id = 0;
    std::memcpy(&id, packet.frame.get(), sizeof id);
    return id;
}

Seam& Seam::get() {
    static Seam seam;
    return seam;
}

void Seam::reset() {
    std::lock_guard lock(mutex);
    onIssue = nullptr;
    onWrite = nullptr;
    issued.clear();
    issuedIds.clear();
    runSizes.clear();
    written.clear();
    audio.clear();
    audioWrites = 0;
}

// The condition runs with the mutex held, so it reads the seam's fields directly; locking the
// mutex again inside it would deadlock.
bool Seam::waitFor(const std::function<bool()>& done,
                   std::optional<std::chrono::milliseconds> limit) {
    std::unique_lock lock(mutex);
    if (!limit) {
        changed.wait(lock, done);
        return true;
    }
    return changed.wait_for(lock, *limit, done);
}

int mappingsOf(const std::string& key) {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    int count = 0;
    while (std::getline(maps, line)) {
        if (line.find("/dev/shm/" + key) != std::string::npos) {
            ++count;
        }
    }
    return count;
}

}  // namespace scrivel_test

namespace QMH {

using scrivel_test::Seam;

// The packet is recorded and announced before the hook runs, so a test can see it issued while the
// hook still blocks.
long Scrivel::IssueEncode(DataPacket* packet) {
    Seam& seam = Seam::get();
    std::function<long(Scrivel&, DataPacket&)> hook;
    {
        std::lock_guard lock(seam.mutex);
        seam.issued.push_back(packet);
        seam.issuedIds.push_back(scrivel_test::frameId(*packet));
        hook = seam.onIssue;
    }
    seam.changed.notify_all();
    return hook ? hook(*this, *packet) : 0;
}

// Here the hook comes first: while it blocks, the run is missing from runSizes and written.
long Scrivel::WriteVideoPackets(PacketList& run) {
    Seam& seam = Seam::get();
    std::function<void(const PacketList&)> hook;
    {
        std::lock_guard lock(seam.mutex);
        hook = seam.onWrite;
    }
    if (hook) {
        hook(run);
    }
    {
        std::lock_guard lock(seam.mutex);
        seam.runSizes.push_back(run.size());
        for (const auto& packet : run) {
            seam.written.push_back(scrivel_test::frameId(*packet));
        }
    }
    seam.changed.notify_all();
    return 0;
}

// Every raw frame goes through the queue, whose order and hand-over these tests watch.
long Scrivel::moveVideoFrame(const ClientSegment&, uint64_t, bool* moved) {
    *moved = false;
    return 0;
}

// Blocks are gathered locally first, so a failed spool read leaves the seam's audio and count
// untouched. One call adds one to audioWrites, however many blocks it brings.
long Scrivel::WriteAudioPackets(PacketList& blocks) {
    std::string bytes;
    for (const auto& packet : blocks) {
        std::string block(packet->bytes, '\0');
        if (audioSpool_.read(packet->spoolOffset, block.data(), packet->bytes) != 0) {
            return EIO;
        }
        bytes += block;
    }
    Seam& seam = Seam::get();
    {
        std::lock_guard lock(seam.mutex);
        seam.audio += bytes;
        ++seam.audioWrites;
    }
    seam.changed.notify_all();
    return 0;
}

}  // namespace QMH
