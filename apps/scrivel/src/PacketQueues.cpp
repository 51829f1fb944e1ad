// Hand-over of frames and audio blocks, the workers' choice of work, the writer's runs and
// the stop wait.
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <ctime>
#include <new>
#include <utility>

#include "diag/Diagnostics.h"
#include "pixelformats/PixelFormats.h"
#include "scrivel/ClientSegment.h"
#include "scrivel/Scrivel.h"

namespace QMH {

namespace {

// Buffers a recording keeps at most by count; the pool also keeps a limit of bytes.
constexpr long long kMostFramesKept = 1 << 16;

// Whole microseconds, rounded toward zero. The steady clock keeps the stop wait unaffected by
// changes to the wall clock.
long long microsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() -
                                                                 start)
        .count();
}

}  // namespace

// Without encoding a raw frame is ready as soon as it is queued. With encoding it needs either its
// encoded frame or converted data.
bool Scrivel::ready(const DataPacket& packet) const {
    return !mEncodeFrames || packet.encodedFrame || packet.convertedData;
}

// A failed packet counts too, so that the writer can take it off the head and drop it; otherwise
// nothing behind it would ever be written.
bool Scrivel::takeable(const DataPacket& packet) const {
    return packet.failed || ready(packet);
}

// Call with the mutex held: RunThreadPass sets and clears these flags under it. An empty list
// gives false.
bool Scrivel::stillEncoding(const PacketList& packets) {
    for (const auto& packet : packets) {
        if (packet->encoding) {
            return true;
        }
    }
    return false;
}

// Call with the mutex held; it is released while waiting and held again on return. A negative
// value waits without limit. The wait can end early or for another pass, so callers test their
// condition again in a loop.
void Scrivel::waitForPassEnd(long long micros) {
    if (micros < 0) {
        pthread_cond_wait(&passEnded_, &mMutex);
        return;
    }
    // The deadline is an absolute monotonic time, so passEnded_ has to be set up for that same
    // clock. With 2500000 microseconds at a clock reading of .7 s, the nanoseconds reach
    // 1200000000, and the carry leaves one more second and 200000000. One carry is enough, as both
    // parts are below a second.
    timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += static_cast<time_t>(micros / 1000000);
    deadline.tv_nsec += static_cast<long>(micros % 1000000) * 1000;
    if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
    }
    pthread_cond_timedwait(&passEnded_, &mMutex, &deadline);
}

// Call with the mutex held and never from inside a pass, which would wait for its own end. Moving
// the list leaves each packet at its address, so a pass can go on using its plain pointer. The
// caller destroys the result.
PacketList Scrivel::takeVideoWhenIdle() {
    // Taken first, so that no new pass starts on them; freed only when no pass that gave up
    // the mutex can still hold one of them.
    PacketList taken = std::move(mVideoPackets);
    // A moved-from list has no guaranteed contents; this makes it empty for certain.
    mVideoPackets.clear();
    while (passesInFlight_ > 0) {
        waitForPassEnd(-1);
    }
    return taken;
}

// Upper bound for a hand-over: the height times the widest row of the three formats. A width or
// height of zero or less counts as zero.
uint64_t Scrivel::largestFrame() const {
    const uint32_t width = recording_.videoWidth > 0 ? uint32_t(recording_.videoWidth) : 0;
    const uint64_t height = recording_.videoHeight > 0 ? uint64_t(recording_.videoHeight) : 0;
    uint64_t row = 0;
    for (uint32_t format : {qmhFormat8BitYUV, qmhFormat10BitYUV, qmhFormat10BitRGB}) {
        row = std::max(row, rowBytesForFormat(format, width));
    }
    return height * row;
}

// Copies the current settings into recording_, which the hand-over and the writer use from then
// on, so later changes to the members do not reach an open recording. The spool is opened before
// the mutex is taken and closed again if the lock fails.
long Scrivel::startRecording(const std::string& moviePath, bool encodeFrames) {
    if (recordingOpen_) {
        QMH_DIAG("A recording is already open");
        return EINVAL;
    }
    RecordingSettings settings;
    settings.videoDuration = mVideoDuration;
    settings.videoTimescale = mVideoTimescale;
    settings.videoWidth = mVideoWidth;
    settings.videoHeight = mVideoHeight;
    settings.videoCodecType = mVideoCodecType;
    settings.videoCodecQuality = mVideoCodecQuality;
    settings.audioChannels = mAudioChannels;
    settings.audioType = mAudioType;
    settings.video = mVideoTrack.enabled;
    // Counts only the unbroken row of enabled tracks from the first: on, on, off, on gives 2.
    while (settings.audioTracks < kAudioTrackCount && mAudioTracks[settings.audioTracks].enabled) {
        ++settings.audioTracks;
    }
    if (settings.audioTracks > 0) {
        long result = audioSpool_.open(moviePath);
        if (result != 0) {
            QMH_DIAG("AudioSpool::Open returned %ld", result);
            return result;
        }
    }
    long status = 0;
    Core::Lock lock(this, &status);
    if (status != 0) {
        QMH_DIAG("Lock returned %ld", status);
        audioSpool_.close();
        return status;
    }
    recording_ = settings;
    if (settings.video && settings.videoDuration > 0) {
        // The queue at its fullest, the run being written and the frame being handed over.
        const long long perSecond = settings.videoTimescale / settings.videoDuration;
        // For 30000/1001 the division gives 29 frames a second, hence 147 buffers.
        framePool_->keep(static_cast<size_t>(std::min(5 * perSecond + 2, kMostFramesKept)));
    }
    mEncodeFrames = encodeFrames;
    // Lets MapVideo try moveVideoFrame before it copies; this applies only to raw frames that are
    // not written directly.
    moveRawFrames_ = !encodeFrames && !writeRunsDirect_;
    filePath_ = moviePath;
    recordingOpen_ = true;
    return 0;
}

// Takes the mutex twice, briefly: once to read the queue length and once to append. Mapping and
// copying happen in between without it, so workers are not held up by a large frame.
long Scrivel::MapVideo(unsigned long long bytes) {
    size_t queued = 0;
    {
        long status = 0;
        Core::Lock lock(this, &status);
        if (status != 0) {
            QMH_DIAG("Lock returned %ld", status);
            return status;
        }
        queued = mVideoPackets.size();
    }
    if (!recordingOpen_ || !recording_.video || recording_.videoDuration <= 0 ||
        recording_.videoTimescale <= 0) {
        QMH_DIAG("No video track prepared");
        return EINVAL;
    }
    if (bytes == 0) {
        QMH_DIAG("Refusing an empty frame");
        return EINVAL;
    }
    // Four seconds of frames.
    __int128 limit =
        static_cast<__int128>(4) * recording_.videoTimescale / recording_.videoDuration;
    // At 30000/1001 the limit is 119: with 119 frames queued another is accepted, with 120 it is
    // dropped and 7 is returned. The 128-bit product cannot overflow.
    if (static_cast<__int128>(queued) > limit) {
        QMH_DIAG("Dropping frame, too many outstanding frames (%ld)", static_cast<long>(queued));
        return 7;
    }
    // Tested before anything is mapped or allocated, so that the client's number never sizes a
    // buffer beyond what the recording can need.
    if (bytes > largestFrame()) {
        QMH_DIAG("Frame of %llu bytes is larger than a %d x %d frame can be", bytes,
                 recording_.videoWidth, recording_.videoHeight);
        return EINVAL;
    }
    // Taken out of the segment now: the client may shrink it or write into it at any time.
    ClientSegment segment;
    long result = segment.open(videoShmKey_);
    if (result != 0) {
        QMH_DIAG("Map returned %ld", result);
        return result;
    }
    if (bytes > segment.size()) {
        QMH_DIAG("Frame of %llu bytes does not fit its %llu-byte segment", bytes,
                 static_cast<unsigned long long>(segment.size()));
        return EINVAL;
    }
    // A zero result with moved still false is no error: the frame then takes the ordinary copy
    // below.
    if (moveRawFrames_) {
        bool moved = false;
        result = moveVideoFrame(segment, bytes, &moved);
        if (result != 0) {
            QMH_DIAG("Read returned %ld", result);
            return result;
        }
        if (moved) {
            return 0;
        }
    }
    PooledFrame frame = framePool_->take(bytes);
    if (!frame) {
        QMH_DIAG("Failed to allocate %llu bytes for the frame", bytes);
        return ENOMEM;
    }
    result = segment.read(0, frame.get(), bytes);
    if (result != 0) {
        QMH_DIAG("Read returned %ld", result);
        return result;
    }
    std::unique_ptr<DataPacket> packet(new (std::nothrow) DataPacket(std::move(frame), bytes));
    if (!packet) {
        QMH_DIAG("Failed to allocate a DataPacket object");
        return ENOMEM;
    }
    bool wake = true;
    {
        long status = 0;
        Core::Lock lock(this, &status);
        if (status != 0) {
            QMH_DIAG("Lock returned %ld", status);
            return status;
        }
        mVideoPackets.push_back(std::move(packet));
        // A raw frame is only ever taken by the writer, which looks at the queue again once
        // its pass ends: waking another worker would only make it find nothing to do.
        wake = mEncodeFrames || mWriterThread == 0;
    }
    if (!wake) {
        return 0;
    }
    // The packet is already queued at this point, so an error from here concerns the wake and not
    // the frame.
    result = WakeOne();
    if (result != 0) {
        QMH_DIAG("WakeOne returned %ld", result);
        return result;
    }
    return 0;
}

// Puts the samples into the spool and queues only their offset and length, so audio waiting for
// the end of the recording holds no sample memory in its packets.
long Scrivel::MapAudio(unsigned long long bytes) {
    if (!recordingOpen_ || recording_.audioTracks == 0 || !audioSpool_.isOpen()) {
        QMH_DIAG("No sound track prepared");
        return EINVAL;
    }
    long long frameBytes =
        static_cast<long long>(recording_.audioChannels) * (recording_.audioType / 8);
    // Two channels of 16 bits make 4 bytes a frame: 4096 bytes pass, 4098 leave a remainder of 2
    // and are refused. The test for zero must come before the remainder, which would otherwise
    // divide by zero.
    if (bytes == 0 || frameBytes <= 0 || bytes % static_cast<unsigned long long>(frameBytes) != 0) {
        QMH_DIAG("Refusing %llu bytes of audio: not whole frames of %d channels of %d bits", bytes,
                 recording_.audioChannels, recording_.audioType);
        return EINVAL;
    }
    ClientSegment segment;
    long result = segment.open(audioShmKey_);
    if (result != 0) {
        QMH_DIAG("Map returned %ld", result);
        return result;
    }
    if (bytes > segment.size()) {
        QMH_DIAG("Audio block of %llu bytes does not fit its %llu-byte segment", bytes,
                 static_cast<unsigned long long>(segment.size()));
        return EINVAL;
    }
    // Copied into the spool at once, as the frames are taken out of theirs.
    uint64_t offset = 0;
    result = audioSpool_.append(segment, bytes, &offset);
    if (result != 0) {
        QMH_DIAG("AudioSpool::Append returned %ld", result);
        return result;
    }
    std::unique_ptr<DataPacket> packet(new (std::nothrow) DataPacket(offset, bytes));
    if (!packet) {
        QMH_DIAG("Failed to allocate a DataPacket object");
        return ENOMEM;
    }
    long status = 0;
    Core::Lock lock(this, &status);
    if (status != 0) {
        QMH_DIAG("Lock returned %ld", status);
        return status;
    }
    // No worker is woken: workers look only at the video queue, and WaitForQueuedPackets writes
    // the audio.
    mAudioPackets.push_back(std::move(packet));
    return 0;
}

// Call with the mutex held, on the thread that will run the pass. Encoding comes first, in queue
// order; only when every frame has been issued, or none needs encoding, may the caller become the
// writer. The result is the argument for RunThreadPass.
void* Scrivel::WorkToDo() {
    if (mVideoPackets.empty()) {
        return nullptr;
    }
    if (mEncodeFrames) {
        for (auto& packet : mVideoPackets) {
            if (!packet->issued) {
                return packet.get();
            }
        }
    }
    // One writer at a time keeps the frames in queue order in the movie.
    if (mWriterThread != 0) {
        return nullptr;
    }
    // Only the head counts: a finished second frame has to wait while the first is still being
    // encoded.
    if (!takeable(*mVideoPackets.front())) {
        return nullptr;
    }
    // Claimed before the mutex can be released, so no second worker gets the role. RunThreadPass
    // gives it back.
    mWriterThread = pthread_self();
    return mVideoPackets.front().get();
}

// Entered and left with the mutex held, which is released only around the encode call, the write
// and the waits. A pass issues one frame or, as the writer, writes at most one run.
void Scrivel::RunThreadPass(void* work) {
    DataPacket* packet = static_cast<DataPacket*>(work);
    pthread_t self = pthread_self();
    bool writer = mWriterThread != 0 && pthread_equal(mWriterThread, self);
    // Counted before the mutex is first released, so takeVideoWhenIdle cannot hand the packet over
    // for freeing while this pass uses it.
    ++passesInFlight_;
    PacketList run;
    PacketList dropped;
    // Runs once; the block exists so that each break reaches the shared clean-up at the end.
    do {
        if (mEncodeFrames && !packet->issued) {
            // issued stays set, so WorkToDo never offers this frame for encoding again. encoding
            // covers only the call itself.
            packet->issued = true;
            packet->encoding = true;
            long status = 0;
            long result = 0;
            {
                Core::Unlock release(this, &status);
                if (status == 0) {
                    result = IssueEncode(packet);
                }
            }
            // The packet may already be in another thread's run. It is still alive because the
            // writer waits for this flag before it writes or frees anything.
            packet->encoding = false;
            if (status != 0) {
                QMH_DIAG("Unlock returned %ld", status);
                result = status;
            } else if (result != 0) {
                QMH_DIAG("IssueEncode returned %ld", result);
            }
            if (result != 0) {
                // Dropped at the head instead of holding back every later frame.
                packet->failed = true;
                noteLoss(result);
                break;
            }
        }
        if (!writer) {
            break;
        }
        long long fps =
            recording_.videoDuration > 0 ? recording_.videoTimescale / recording_.videoDuration : 0;
        long long moved = 0;
        // The run may reach fps + 1 frames: 30 at 30000/1001, or one when fps is zero. Failed
        // frames are not counted.
        while (!mVideoPackets.empty() && moved <= fps) {
            DataPacket& head = *mVideoPackets.front();
            // Stopping at the first unfinished head preserves order: ready, ready, encoding gives
            // a run of two.
            if (!takeable(head)) {
                break;
            }
            if (head.failed) {
                dropped.push_back(std::move(mVideoPackets.front()));
                mVideoPackets.pop_front();
                continue;
            }
            run.push_back(std::move(mVideoPackets.front()));
            mVideoPackets.pop_front();
            ++moved;
        }
        // A frame can be delivered before its encode call returns, and the call may still use
        // the packet: the run waits for those calls instead of ending before such a frame.
        while (stillEncoding(run) || stillEncoding(dropped)) {
            waitForPassEnd(-1);
        }
        if (!dropped.empty()) {
            QMH_DIAG("Dropping %zu frames that failed to encode", dropped.size());
            // Dropping also counts as progress and restarts the limit of the stop wait.
            lastWritten_ = std::chrono::steady_clock::now();
        }
        if (run.empty()) {
            break;
        }
        long status = 0;
        long result = 0;
        {
            Core::Unlock release(this, &status);
            if (status == 0) {
                result = WriteVideoPackets(run);
                // Unmapped without the mutex: the next hand-over need not wait for it.
                run.clear();
            }
        }
        if (status != 0) {
            QMH_DIAG("Unlock returned %ld", status);
        } else if (result != 0) {
            QMH_DIAG("WriteVideoPackets returned %ld", result);
        }
        // Set even after a failed write: the stop wait measures whether the writer is moving, not
        // whether it succeeds.
        lastWritten_ = std::chrono::steady_clock::now();
    } while (false);
    // Given back only after the write, so a later run cannot overtake this one.
    if (writer) {
        mWriterThread = 0;
    }
    // Covers a run left over because the mutex could not be released. Packets go before the count
    // falls, so a count of zero means that no pass owns any.
    run.clear();
    dropped.clear();
    --passesInFlight_;
    // A broadcast, because a writer waiting for encode calls and a thread waiting to stop may both
    // be asleep here.
    pthread_cond_broadcast(&passEnded_);
}

// Call without the mutex. It can run before IssueEncode has returned for the same packet. Failure
// wakes a worker as well, since a failed head can be taken and may be blocking finished frames.
// The encoder's own error is passed back once it is recorded.
long Scrivel::EncodedFrameComplete(DataPacket* packet, long error, EncodedFrameRef frame) {
    if (packet == nullptr) {
        QMH_DIAG("Invalid packet in source frame refCon");
        return EINVAL;
    }
    {
        long status = 0;
        Core::Lock lock(this, &status);
        if (status != 0) {
            QMH_DIAG("Lock returned %ld", status);
            return status;
        }
        if (error != 0) {
            QMH_DIAG("Compression failed with error %ld", error);
            packet->failed = true;
            noteLoss(error);
        } else {
            packet->SetEncodedFrame(std::move(frame));
        }
    }
    long result = WakeOne();
    if (result != 0) {
        QMH_DIAG("WakeOne returned %ld", result);
        return result;
    }
    return error;
}

// Drains the video first, then writes the audio without the mutex. A video timeout does not
// prevent the audio from being written, and its EIO takes precedence over an audio error.
// waitDrained_ stays false if a lock or wake error ends the wait early.
long Scrivel::WaitForQueuedPackets() {
    PacketList audio;
    PacketList unready;
    long result = 0;
    waitDrained_ = false;
    {
        long status = 0;
        Core::Lock lock(this, &status);
        if (status != 0) {
            QMH_DIAG("Lock returned %ld", status);
            return status;
        }
        auto start = std::chrono::steady_clock::now();
        for (;;) {
            // An empty queue is not enough: the writer takes its run off the queue before writing
            // it.
            if (mVideoPackets.empty() && mWriterThread == 0) {
                break;
            }
            // The limit runs from the last frame written, not from the start of the wait.
            auto since = lastWritten_ > start ? lastWritten_ : start;
            // If the wait starts at 0 s and a frame is written at 3 s, idle is 2 s at 5 s. A write
            // from before the wait is ignored.
            long long idle = microsSince(since);
            if (idle >= stopWaitLimitMicros_) {
                QMH_DIAG("Timed out waiting for remaining frames to be written");
                unready = takeVideoWhenIdle();
                result = EIO;
                noteLoss(result);
                break;
            }
            long wake = WakeOne();
            if (wake != 0) {
                QMH_DIAG("WakeOne returned %ld", wake);
                return wake;
            }
            long long wait = stopWaitLimitMicros_ - idle;
            // Waits for the shorter of the remaining limit and one round: with 40000 left and a
            // round of 100000 it waits 40000. The value is above zero here, so it never means an
            // unlimited wait.
            waitForPassEnd(wait < stopWaitRoundMicros_ ? wait : stopWaitRoundMicros_);
        }
        audio = std::move(mAudioPackets);
        mAudioPackets.clear();
        waitDrained_ = true;
    }
    if (!unready.empty()) {
        QMH_DIAG("Dropped %zu frames that were not ready", unready.size());
        unready.clear();
    }
    if (!audio.empty()) {
        long written = WriteAudioPackets(audio);
        if (written != 0) {
            QMH_DIAG("WriteAudioPackets returned %ld", written);
            if (result == 0) {
                result = written;
            }
        }
    }
    return result;
}

// Returns the object to its state between recordings. Packets are moved out under the mutex and
// destroyed after it is released.
long Scrivel::cleanQueues() {
    PacketList video;
    PacketList audio;
    long status = 0;
    if (!mInitialised) {
        // The pool never started: no worker can hold a packet, and none was queued.
        recordingOpen_ = false;
        releaseSessions();
    } else {
        Core::Lock lock(this, &status);
        if (status != 0) {
            QMH_DIAG("Lock returned %ld", status);
            // Without the mutex no pass is known to be over: nothing is freed.
            return status;
        }
        video = takeVideoWhenIdle();
        // Must follow the wait above, since a pass could still be inside IssueEncode until then.
        releaseSessions();
        audio = std::move(mAudioPackets);
        mAudioPackets.clear();
        recordingOpen_ = false;
        mEncodeFrames = false;
        moveRawFrames_ = false;
        recording_ = RecordingSettings();
        lastWritten_ = {};
        loss_ = 0;
    }
    video.clear();
    audio.clear();
    // Lowered only after the packets above are gone, now that a full queue of buffers is no longer
    // needed.
    framePool_->keep(FramePool::kKeptIdle);
    audioSpool_.close();
    filePath_.clear();
    return status;
}

}  // namespace QMH
