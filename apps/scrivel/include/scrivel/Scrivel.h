// The recording server: the command operations, the two packet queues handed over through
// shared memory, and the worker pool that encodes queued frames and, one worker at a time,
// writes them in queue order.
#pragma once
// Names the system's interface gives.
// NOLINTBEGIN(readability-identifier-naming)

#include <pthread.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/Threaded.h"
#include "media/Components.h"
#include "media/ImageCompression.h"
#include "media/MovieFile.h"
#include "media/Movies.h"
#include "pixwright/Pixwright.h"
#include "scrivel/AudioSpool.h"
#include "scrivel/ClientSegment.h"
#include "scrivel/DataPacket.h"
#include "scrivel/Dvcpro.h"
#include "scrivel/ScrivelIPC.h"
#include "scrivel/Track.h"

namespace QMH {

inline constexpr char kVideoShmKey[] = "com.quillmarsh-design.shmvideo";
inline constexpr char kAudioShmKey[] = "com.quillmarsh-design.shmaudio";
inline constexpr int kAudioTrackCount = 8;

// A FIFO of owned packets.
using PacketList = std::deque<std::unique_ptr<DataPacket>>;

class Scrivel : public ScrivelIPC, public Core::Threaded {
public:
    Scrivel();
    ~Scrivel() override;

    // The program: Init on the two streams, Run, then the exit status (0 or 1). A recording
    // still open when the input ends or an acknowledgement fails is finished first.
    static int main(Scrivel& server, FILE* in, FILE* out);

    // Starts one worker per processor this process may run on.
    int Init(FILE* in, FILE* out) override;
    using Core::Threaded::Init;

    long GetCodecManufacturer(int codecType) override;
    long Begin() override;
    long SetVideoEnabled(bool enabled) override;
    long SetAudioEnabled(bool enabled) override;
    long SetAudioChannels(int channels) override;
    long SetFilePath(const char* path) override;
    long Prepare() override;
    long MapVideo(unsigned long long bytes) override;
    long MapAudio(unsigned long long bytes) override;
    long Stop() override;
    long Exit() override;

    void* WorkToDo() override;
    void RunThreadPass(void* work) override;

    // An encoder session's answer for a frame it was given: the encoded frame, or a non-zero
    // error after which the frame is dropped. Takes the pool mutex; never call it with the
    // mutex held.
    long EncodedFrameComplete(DataPacket* packet, long error, EncodedFrameRef frame);
    // The sessions' completion: refCon is the server, the frame's source reference the packet.
    static OSStatus StaticEncodedFrameComplete(void* refCon, ICMCompressionSessionRef session,
                                               OSStatus error, ICMEncodedFrameRef frame);

protected:
    // What the workers and writers of one recording read: a copy taken when it is prepared,
    // so that commands sent during the recording apply to the next one.
    struct RecordingSettings {
        long long videoDuration = 0;
        long long videoTimescale = 0;
        int videoWidth = 0;
        int videoHeight = 0;
        int videoCodecType = 0;
        int videoCodecQuality = 0;
        int audioChannels = 0;
        int audioType = 0;
        // The tracks made: the video track, and sound tracks 0 to audioTracks - 1.
        bool video = false;
        int audioTracks = 0;
    };

    // Called by Prepare once the tracks are made: takes the settings copy, decides whether
    // frames are encoded and opens the audio spool beside the movie. 22 when a recording is
    // already open.
    long startRecording(const std::string& moviePath, bool encodeFrames);
    // A movie is open, or a recording is prepared, and not yet cleaned.
    bool recordingOpen() const { return recordingOpen_ || mMovie != nullptr; }

    // The most bytes a frame of the recording's size takes as any of the raw formats lays it
    // out, rows padded: a larger hand-over is refused before anything is copied.
    uint64_t largestFrame() const;

    // Drops every queued packet once no worker is inside a pass, then the file and tracks.
    long Clean();
    long cleanQueues();
    // The stop wait: until the video queue is drained and no writer is active, then the
    // queued audio is written. 5 when no frame was written for the wait's limit; the frames
    // then still queued are dropped.
    long WaitForQueuedPackets();

    // Each in its own source file: the encoder and the writers.
    long IssueEncode(DataPacket* packet);
    // Loads the image-conversion library from beside the executable; 0 or a status.
    long LoadPixwrightFramework();
    // A session for the recording's size and codec, released at once: 2 when no encoder
    // has the codec, 22 when it refuses the size.
    long checkEncoderSession() const;
    // With the pool mutex held and no pass in flight.
    void releaseSessions();
    // Writes the run and notes where its frames landed in mVideoPlaced; the references are
    // added on the main thread (ReferenceVideoSamples), so that the writer only writes.
    long WriteVideoPackets(PacketList& run);
    // A raw frame moved from the client's segment into the file by the command's own thread,
    // which takes the writer's place while no frame is queued: the one copy the frame needs,
    // made before the hand-over is answered. *moved tells whether the frame was dealt with
    // (written, or its write failed and was noted as a loss); if not, it goes through the
    // queue. A failure of the segment is answered.
    long moveVideoFrame(const ClientSegment& segment, uint64_t bytes, bool* moved);
    long referenceVideoSamples();
    long WriteAudioPackets(PacketList& blocks);

    long InitialiseVideoTrack(bool* encodeFrames);
    // The parts of a track's set-up, each named for what it makes or writes; the failure
    // lines name `function`, the set-up they are part of.
    long createTrackMedia(const char* function, track_t& t, Fixed width, Fixed height,
                          int16_t volume, OSType mediaType, TimeScale scale);
    void fillImageDescription(ImageDescription& d) const;
    long nameInstalledCompressor(Component compressor, ImageDescription& d);
    long nameDvcproRoute(const DvcproConversion& dvcpro, ImageDescription& d);
    long attachImageExtensions(ImageDescriptionHandle description) const;
    long InitialiseAudioTrack(int index);
    long FinaliseTrackSampleTables();
    long WriteMovieHeader();
    // Refuses settings the movie cannot hold (22, with a line naming the setting).
    long checkSettings() const;
    // Keeps the first failure that lost frames or audio already accepted; Stop answers it.
    void noteLoss(long status);

    Handle mDataRef = nullptr;
    OSType mDataRefType = 0;
    Movie mMovie = nullptr;
    track_t mVideoTrack;
    track_t mAudioTracks[kAudioTrackCount];
    qmh::media::MovieFile mFile;
    // End of the data written so far; only the one writer changes it during a recording.
    uint64_t mWriteOffset = 0;
    // The frames written and not yet referenced, in order; like mWriteOffset, changed by the
    // one writer and read when none is active.
    struct PlacedSample {
        uint64_t offset;
        uint64_t size;
    };
    std::vector<PlacedSample> videoPlaced_;
    bool mEncodeFrames = false;
    // Raw frames go from the segment to the file by MoveVideoFrame: set for a recording whose
    // frames are not encoded and whose runs are not written direct, until the file refuses.
    bool moveRawFrames_ = false;
    bool mUsePixwright = false;
    // One encoder session per worker thread that has encoded a frame of this recording.
    std::map<pthread_t, ICMCompressionSessionRef> mSessions;
    // The loaded image-conversion library (dlopen handle) and its converter: both or neither.
    void* mPixwright = nullptr;
    PW_ConvertFunc mConvertFunc = nullptr;
    pthread_t mWriterThread = 0;
    // The buffers of the frames taken out of their segments, used again frame after frame.
    std::shared_ptr<FramePool> framePool_ = std::make_shared<FramePool>();
    PacketList mVideoPackets;
    PacketList mAudioPackets;

    RecordingSettings recording_;
    bool recordingOpen_ = false;
    std::string filePath_;
    AudioSpool audioSpool_;

    // Runs of frames go past the page cache where the file system takes direct writes. Off:
    // one synchronous writer keeps fewer writes in flight than the system's write-back, and
    // measured slower (the recording benchmark times both).
    bool writeRunsDirect_ = false;
    // Segment names; tests give each server names of its own.
    const char* videoShmKey_ = kVideoShmKey;
    const char* audioShmKey_ = kAudioShmKey;
    // The stop wait gives up when no frame was written for this long; it checks the queues
    // at least every round.
    long long stopWaitLimitMicros_ = 16'000'000;
    long long stopWaitRoundMicros_ = 100'000;

private:
    bool ready(const DataPacket& packet) const;
    // The writer may write it, or drop it when its encoding failed.
    bool takeable(const DataPacket& packet) const;
    // Whether the encode call of one of them has not returned yet.
    static bool stillEncoding(const PacketList& packets);
    // Waits on mPassEnded with the pool mutex held; micros < 0 waits without limit.
    void waitForPassEnd(long long micros);
    // With the pool mutex held: the queued frames and then no pass in flight.
    PacketList takeVideoWhenIdle();

    // Passes that may have given up the mutex with a packet in hand.
    int passesInFlight_ = 0;
    pthread_cond_t passEnded_;
    std::chrono::steady_clock::time_point lastWritten_{};
    std::atomic<long> loss_{0};
    // The last stop wait ended with the queues drained and no writer active.
    bool waitDrained_ = false;
};

}  // namespace QMH
// NOLINTEND(readability-identifier-naming)
