// The service program started by socket activation, with this process as its client: frames
// drawn, scheduled and captured through shared memory, audio written and read back.
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "ProcessSupport.h"
#include "ProgramSupport.h"
#include "TransferSupport.h"
#include "hardware/CardDriver.h"

namespace qmh::xpcservice::test {
namespace {

using namespace qmh::xpc::testing;
using S = CardSelector;

struct Answer {
    std::uint64_t code = ~0ull;
    std::vector<std::uint8_t> data, samples;
};

Answer Ask(ProgramClient& c, IOKitMessage* request) {
    Answer a;
    IOKitMessage* reply = c.send(request);
    if (reply == nullptr) {
        return a;
    }
    reply->getValue(kIOReturnKey, a.code);
    for (auto [key, out] :
         {std::pair{kReadStructDataKey, &a.data}, {kSampleBufferKey, &a.samples}}) {
        const void* p = nullptr;
        std::size_t n = 0;
        reply->getDataValue(key, p, n);
        const auto* b = static_cast<const std::uint8_t*>(p);
        out->assign(b, b + (b != nullptr ? n : 0));
    }
    reply->Release();
    return a;
}

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// The card of the service program: its output dump and its violation log.
struct ProgramCard {
    std::string dump, violations;
    std::string devices() const {
        return "QMH_SIM_DEVICES=pellorin:dump=" + dump + ":violations=" + violations;
    }
};

// One pass of a well-behaved client; every answer is checked.
void GoodLoop(ProgramClient& c, const ProgramCard& card) {
    ASSERT_EQ(c.status(IOKitMessage::CreateOpenDriverServiceRequest(kPellorinDriverClassName, 0)),
              0u);
    ASSERT_EQ(c.status(ScalarsRequest(S::VideoOutputOn, {kMode1080, 0})), 0u);

    // Drawn now: the card holds the picture byte for byte (its dump is written at output off).
    ClientFrame drawn(kFrame2vuy);
    drawn.fillPattern(static_cast<std::uint8_t>(::getpid()));
    ASSERT_EQ(Ask(c, DrawNowRequest(OutputRecord(0, false), &drawn)).code, 0u);
    ASSERT_EQ(c.status(IOKitMessage::CreateCallRequest(Sel(S::VideoOutputOff))), 0u);
    const std::string dump = ReadFile(card.dump);
    const std::size_t header = dump.find('\n') + 1;
    ASSERT_EQ(dump.size() - header, kFrame2vuy);
    EXPECT_EQ(std::memcmp(dump.data() + header, drawn.bytes(), kFrame2vuy), 0);

    // 60 scheduled frames with ancillary data; every id comes back through completed entries.
    ASSERT_EQ(c.status(ScalarsRequest(S::VideoOutputOn, {kMode1080, 0})), 0u);
    std::vector<std::unique_ptr<ClientFrame>> frames;
    for (std::uint8_t id = 0; id < 60; ++id) {
        frames.push_back(std::make_unique<ClientFrame>(kFrame2vuy));
        const std::vector<std::uint8_t> vanc(64, id);
        const Answer a =
            Ask(c, ScheduleRequest(OutputRecord(id, true, id), frames.back().get(), vanc, vanc));
        ASSERT_EQ(a.code, 0u) << int(id);
        ASSERT_EQ(a.data.size(), kDriverReplyWordSize);
    }
    ASSERT_EQ(c.status(StartPlaybackRequest()), 0u);
    std::vector<bool> released(60, false);
    std::size_t count = 0;
    ASSERT_TRUE(eventually([&] {
        const Answer a =
            Ask(c, IOKitMessage::CreateReadStructRequest(Sel(S::GetCompletedPlaybackFrames), 128));
        for (std::size_t i = 0; a.code == 0 && i + 1 < a.data.size(); i += 2) {
            if (a.data[i] < 60 && !released[a.data[i]]) {
                released[a.data[i]] = true;
                ++count;
            }
        }
        return count == 60;
    }));
    // Released ids are free again.
    EXPECT_EQ(Ask(c, ScheduleRequest(OutputRecord(0, true, 1000), frames[0].get())).code, 0u);
    ASSERT_EQ(c.status(IOKitMessage::CreateCallRequest(Sel(S::VideoOutputOff))), 0u);

    // 30 input frames arrive in the client's memory with the card's ramp.
    ASSERT_EQ(
        c.status(ScalarsRequest(S::SetVideoInputDisplayMode, {kMode1080, qmhFormat8BitYUV, 0})),
        0u);
    std::vector<std::unique_ptr<ClientFrame>> inputs;
    for (std::uint8_t id = 100; id < 130; ++id) {
        inputs.push_back(std::make_unique<ClientFrame>(kFrame2vuy));
        ASSERT_EQ(Ask(c, ProvideRequest(id, inputs.back().get())).code, 0u);
    }
    ASSERT_EQ(c.status(ScalarsRequest(S::VideoInputOn, {0})), 0u);
    std::size_t captured = 0;
    ASSERT_TRUE(eventually([&] {
        const Answer a =
            Ask(c, IOKitMessage::CreateReadStructRequest(Sel(S::GetCompletedInputFrame),
                                                         sizeof(CompletedInputFrameRec)));
        if (a.code != 0 || a.data.size() != sizeof(CompletedInputFrameRec)) {
            return false;
        }
        CompletedInputFrameRec done;
        std::memcpy(&done, a.data.data(), sizeof done);
        const ClientFrame& f = *inputs.at(done.frameID - 100u);
        for (std::size_t i : {std::size_t(0), std::size_t(kRow2vuy + 5), kFrame2vuy - 1}) {
            EXPECT_EQ(f.bytes()[i], std::uint8_t(i / kRow2vuy + i % kRow2vuy + done.driverWord8));
        }
        return ++captured == 30;
    }));
    EXPECT_TRUE(Ask(c, IOKitMessage::CreateReadStructRequest(Sel(S::GetFlushedInputFrames), 64))
                    .data.empty());
    ASSERT_EQ(c.status(IOKitMessage::CreateCallRequest(Sel(S::VideoInputOff))), 0u);

    // Audio out, then audio in read back with the card's pattern (word k*16+ch).
    AudioOutputStartParamRec start{};
    ASSERT_EQ(c.status(IOKitMessage::CreateWriteStructRequest(Sel(S::AudioOutputStart), &start,
                                                              sizeof start)),
              0u);
    const std::vector<std::uint8_t> samples(4096, 0x11);
    const Answer written = Ask(c, AudioWriteRequest(samples, 4096));
    ASSERT_EQ(written.code, 0u);
    ASSERT_EQ(c.status(IOKitMessage::CreateCallRequest(Sel(S::AudioOutputStop))), 0u);
    ASSERT_EQ(c.status(ScalarsRequest(S::AudioInputStart, {0, 0, 0})), 0u);
    std::vector<std::uint8_t> got;
    std::uint64_t firstFrame = 0;
    ASSERT_TRUE(eventually([&] {
        const Answer a = Ask(c, AudioReadRequest(4096));
        if (a.code != 0 || a.data.size() != sizeof(AudioInputReadReplyRec)) {
            return false;
        }
        AudioInputReadReplyRec r;
        std::memcpy(&r, a.data.data(), sizeof r);
        if (r.value8 < 64 * 4) {
            return false;
        }
        firstFrame = r.value0;
        got.assign(a.samples.begin(), a.samples.begin() + r.value8);
        return a.samples.size() == 4096;
    }));
    for (std::size_t w = 0; w < got.size() / 4; ++w) {
        std::uint32_t v = 0;
        std::memcpy(&v, &got[w * 4], 4);
        ASSERT_EQ(v, std::uint32_t((firstFrame + w / 16) * 16 + w % 16)) << w;
    }
    ASSERT_EQ(c.status(IOKitMessage::CreateCallRequest(Sel(S::AudioInputStop))), 0u);
    EXPECT_EQ(c.status(IOKitMessage::CreateCloseDriverConnectionRequest()), 0u);
}

class TransferProgram : public ::testing::Test {
protected:
    ServiceDir dir;
    ProgramCard card{dir.path() + "/frame.raw", dir.path() + "/violations.log"};
    std::string socket = dir.socket(kPellorinHardwareXPCServiceName);
    std::unique_ptr<Child> service;
    Holdings baseline;

    void SetUp() override {
        service = std::make_unique<Child>(std::vector<std::string>{
            "/usr/bin/systemd-socket-activate", "-l", socket,
            "--fdname=" + std::string(kPellorinHardwareXPCServiceName), "-E",
            "QMH_XPC_DIR=" + dir.path(), "-E", card.devices(), SERVICE_PATH});
        ASSERT_TRUE(eventually([&] { return access(socket.c_str(), F_OK) == 0; }));
        {
            ProgramClient first;
            ASSERT_EQ(first.status(IOKitMessage::CreateHandshakeRequest()), ~0ull);
        }
        ASSERT_TRUE(eventually([&] {
            baseline = holdings(service->pid());
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return baseline == holdings(service->pid()) && baseline.threads > 0;
        }));
    }

    void TearDown() override {
        // Nothing of the clients that left stays, and the card saw no call it does not take.
        EXPECT_TRUE(eventually([&] {
            const Holdings now = holdings(service->pid());
            return now.fds == baseline.fds && now.memfdMaps == baseline.memfdMaps &&
                   now.threads <= baseline.threads + 4;
        })) << "fds "
            << holdings(service->pid()).fds << " vs " << baseline.fds << ", memfd maps "
            << holdings(service->pid()).memfdMaps << " vs " << baseline.memfdMaps;
        EXPECT_EQ(ReadFile(card.violations), "");
        ::kill(service->pid(), SIGTERM);
        EXPECT_EQ(service->wait(), 0);
    }
};

TEST_F(TransferProgram, ClientDrawsSchedulesCapturesAndMovesAudio) {
    ProgramClient client;
    GoodLoop(client, card);
}

}  // namespace
}  // namespace qmh::xpcservice::test
