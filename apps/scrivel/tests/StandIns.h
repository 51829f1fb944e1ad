// Recording stand-ins for the encoder and the two writers, linked in their place, and the
// test side of a hand-over: segments made the way the recording plug-in makes them.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "Segments.h"
#include "scrivel/Scrivel.h"

namespace scrivel_test {

// The id at the start of the data a frame's packet would write: its encoded frame's, or else
// what the test handed over.
uint64_t frameId(const QMH::DataPacket& packet);
// The id the test handed over, read from the packet's frame as an encoder reads its source.
uint64_t sourceId(const QMH::DataPacket& packet);

// An encoded frame holding just its id.
class TestFrame : public QMH::EncodedFrame {
public:
    explicit TestFrame(uint64_t id) : id_(id) {}
    const void* data() const override { return &id_; }
    uint64_t size() const override { return sizeof id_; }

private:
    uint64_t id_;
};

class Seam {
public:
    static Seam& get();
    void reset();

    // Replaces the stand-in's default (record and answer 0); called with the mutex released.
    std::function<long(QMH::Scrivel&, QMH::DataPacket&)> onIssue;
    // Runs before each video run is recorded, outside the seam's lock.
    std::function<void(const QMH::PacketList&)> onWrite;

    // What the stand-ins saw, guarded by mutex; changes notify changed.
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<QMH::DataPacket*> issued;
    std::vector<uint64_t> issuedIds;
    std::vector<size_t> runSizes;
    std::vector<uint64_t> written;
    std::string audio;
    int audioWrites = 0;

    // Waits until done() holds (with mutex held); with a limit, at most that long (false on
    // expiry). Without one it waits for what it observes, however busy the machine.
    bool waitFor(const std::function<bool()>& done,
                 std::optional<std::chrono::milliseconds> limit = std::nullopt);
};

// Lines of /proc/self/maps that map the segment named key.
int mappingsOf(const std::string& key);

}  // namespace scrivel_test
