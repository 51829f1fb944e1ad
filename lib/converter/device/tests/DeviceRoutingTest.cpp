// Routing vocabularies, audio routing and the assertions on port records, against a base
// virtual box.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "DeviceRig.h"

namespace {

using namespace qmh::converter::test;
using enum BoxSelector;

// The port counts give the audio tests six input records (two balanced, four AES) and seven output
// records (two balanced, one RCA, four AES). Changing them shifts the source numbers and expected
// vectors below.
qmh::vantrelwoodsim::BoxConfig baseBox() {
    qmh::vantrelwoodsim::BoxConfig config;
    config.ports = {2, 2, 1, 4, 4};
    return config;
}

// A missing word becomes all ones, a value no expectation here uses, so the comparison fails
// instead of the code reading past an empty vector.
uint64_t wordOf(DeviceRig& rig, BoxSelector setter, uint32_t id = 0) {
    const std::vector<uint64_t> w = rig.sim->word(setter, id);
    return w.empty() ? ~uint64_t(0) : w[0];
}

TEST(DeviceRouting, Vocabularies) {
    struct Case {
        const char* what;
        uint32_t value;
        bool accepted;
        std::vector<std::pair<BoxSelector, uint64_t>> words;  // setter (id 0 or its own) -> word
    };
    // YUV and RGB share source 1 and differ in bits 4-5 of the colour space word alone: 01 (0x10)
    // against 11 (0x30).
    const Case analogOut[] = {
        {"YUV", 1, true, {{SetAnalogVideoSource, 1}, {SetOutputColourspaceSettings, 0x10}}},
        {"RGB", 2, true, {{SetAnalogVideoSource, 1}, {SetOutputColourspaceSettings, 0x30}}},
        {"down-convert",
         64,
         true,
         {{SetAnalogVideoSource, 2}, {SetOutputColourspaceSettings, 0x10}}},
        {"S-Video", 128, true, {{SetAnalogVideoSource, 4}, {SetOutputColourspaceSettings, 0x10}}},
        {"component", 32, false, {}},
        {"none", 0, false, {}},
    };
    for (const Case& c : analogOut) {
        SCOPED_TRACE(c.what);
        DeviceRig rig(baseBox());
        // Source 0 differs from the 1, 2 and 4 expected later, so a match proves a write. 0xC0
        // fills bits that must survive: for RGB the word ends as 0xC0 | 0x30 = 0xF0.
        rig.preset(SetAnalogVideoSource, {2, 0});
        rig.preset(SetOutputColourspaceSettings, {0xC0});
        rig.sim->clearCalls();
        _VantrelwoodPort p = {kPortType_AnalogVideo, kPortDirection_Out, 0, c.value};
        ASSERT_EQ(rig.device->setAnalogVideoOutSrc(&p), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(rig.writes().empty());
            continue;
        }
        EXPECT_EQ(wordOf(rig, SetAnalogVideoSource, 2), c.words[0].second);
        EXPECT_EQ(wordOf(rig, SetOutputColourspaceSettings), 0xC0 | c.words[1].second);
        // Starts at 0, which no accepted case uses, so a getter that leaves the record untouched
        // is caught.
        _VantrelwoodPort back = {kPortType_AnalogVideo, kPortDirection_Out, 0, 0};
        ASSERT_TRUE(rig.device->getAnalogVideoOutSrc(&back));
        EXPECT_EQ(back.value, c.value);
    }

    struct Sdi {
        uint32_t value;
        bool accepted;
        uint64_t source, colourspace, downconverter;
    };
    // The accepted values from 8 up share source 1, so the getter must tell them apart by bits 6-7
    // (16 and 32) and by the down-converter word (64, 128 and 256).
    const Sdi sdiOut[] = {
        {1, true, 2, 0x00, 0},   {8, true, 1, 0x00, 0},  {16, true, 1, 0xC0, 0},
        {32, true, 1, 0x40, 0},  {64, true, 1, 0x00, 1}, {128, true, 1, 0x00, 3},
        {256, true, 1, 0x00, 2}, {2, false, 0, 0, 0},    {512, false, 0, 0, 0},
    };
    for (const Sdi& c : sdiOut) {
        SCOPED_TRACE(c.value);
        DeviceRig rig(baseBox());
        rig.preset(SetSDIVideoSource, {0, 0});
        rig.preset(SetSDIVideoSource, {1, 0});
        // 0x8C sets bits 7, 3 and 2, so both bit groups start non-zero and a wrongly kept or
        // cleared one shows. Value 1 leaves 0x80, value 8 leaves 0x0C, and value 16 gives 0x0C |
        // 0xC0 = 0xCC.
        rig.preset(SetOutputColourspaceSettings, {0x8C});
        rig.preset(SetDownconverterSettings, {0});
        rig.sim->clearCalls();
        _VantrelwoodPort p = {kPortType_SdiVideo, kPortDirection_Out, 0, c.value};
        ASSERT_EQ(rig.device->setSdiVideoOutSrc(&p), c.accepted);
        if (!c.accepted) {
            EXPECT_TRUE(rig.writes().empty());
            continue;
        }
        EXPECT_EQ(wordOf(rig, SetSDIVideoSource, 0), c.source);
        EXPECT_EQ(wordOf(rig, SetSDIVideoSource, 1), c.source);
        // Analog to SDI clears bits 2-3 and keeps 6-7; the others set 6-7 and keep 2-3.
        EXPECT_EQ(wordOf(rig, SetOutputColourspaceSettings),
                  c.value == 1 ? 0x80u : 0x0Cu | c.colourspace);
        EXPECT_EQ(wordOf(rig, SetDownconverterSettings), c.downconverter);
        if (c.value != 1) {
            _VantrelwoodPort back = {kPortType_SdiVideo, kPortDirection_Out, 0, 0};
            ASSERT_TRUE(rig.device->getSdiVideoOutSrc(&back));
            EXPECT_EQ(back.value, c.value);
        }
    }

    const std::pair<uint32_t, uint64_t> analogIn[] = {{1, 0x00}, {2, 0x01}, {4, 0x20}};
    for (const auto& [value, bits] : analogIn) {
        SCOPED_TRACE(value);
        DeviceRig rig(baseBox());
        // Bits 0 and 5 start as the opposite of what the value needs, while 0x4C fills neighbours
        // that must survive. For value 4 the preset is 0x21 ^ 0x20 ^ 0x4C = 0x4D, and the call has
        // to turn it into 0x6C.
        rig.preset(SetADCSettings, {0x21 ^ bits ^ 0x4C});
        _VantrelwoodPort p = {kPortType_AnalogVideo, kPortDirection_In, 0, value};
        ASSERT_TRUE(rig.device->setAnalogVideoInPort(&p));
        EXPECT_EQ(wordOf(rig, SetADCSettings), 0x4C | bits);
        _VantrelwoodPort back = {kPortType_AnalogVideo, kPortDirection_In, 0, 0};
        ASSERT_TRUE(rig.device->getAnalogVideoInPort(&back));
        EXPECT_EQ(back.value, value);
    }

    const std::tuple<uint32_t, bool, uint64_t, uint64_t> dualLink[] = {
        {1, true, 0x25, 0x1}, {2, true, 0x24, 0x3}, {4, true, 0x24, 0x1}, {3, false, 0, 0}};
    for (const auto& [value, accepted, misc, colourspace] : dualLink) {
        SCOPED_TRACE(value);
        DeviceRig rig(baseBox());
        // Bit 0 starts wrong for each accepted value, so the call must flip it: 0x24 to 0x25 for
        // 1, 0x25 to 0x24 for 2 and 4.
        rig.preset(SetMiscSettings, {value == 1 ? 0x24u : 0x25u});
        // Bit 1 starts wrong for 2 and 4, which need 3 and 1. Value 1 must leave the preset 3
        // alone, so the check below expects 3 for it.
        rig.preset(SetInputColourspaceSettings, {value == 2 ? 0x1u : 0x3u});
        rig.sim->clearCalls();
        ASSERT_EQ(rig.device->setDuallinkInputColourspace(value), accepted);
        if (!accepted) {
            EXPECT_TRUE(rig.writes().empty());
            continue;
        }
        EXPECT_EQ(wordOf(rig, SetMiscSettings), misc);
        EXPECT_EQ(wordOf(rig, SetInputColourspaceSettings), value == 1 ? 0x3u : colourspace);
        uint32_t back = 0;
        ASSERT_TRUE(rig.device->getDuallinkInputColourspace(&back));
        EXPECT_EQ(back, value);
    }
}

// The eight embedder sources, SDI pair 0 first.
void presetEmbedder(DeviceRig& rig, const std::vector<uint64_t>& sources) {
    // Ids 48 to 55 name the pairs; the word is the number of the input feeding the pair, or 7 for
    // silence.
    for (uint64_t pair = 0; pair < sources.size(); ++pair) {
        rig.preset(SetAudioEmbedderSource, {48 + pair, sources[pair]});
    }
}

std::vector<uint32_t> values(const _VantrelwoodPort* ports, uint32_t count) {
    std::vector<uint32_t> v;
    for (uint32_t i = 0; i < count; ++i) {
        v.push_back(ports[i].value);
    }
    return v;
}

TEST(DeviceRouting, AudioInputs) {
    struct Case {
        const char* what;
        std::vector<uint64_t> sources;
        // Indexed by input, so it is the inverse of sources: {3, 0, 7, ...} means input 3 feeds
        // pair 0 and input 0 feeds pair 1, giving pairs[3] = 0, pairs[0] = 1 and 255, no pair, for
        // the rest.
        std::vector<uint32_t> pairs;  // balanced inputs, then AES inputs
        bool reset;
    };
    // A record has room for one pair, so an input found in two pairs cannot be reported, and 8
    // names no source. Either one makes the getter reset the table to input n on pair n.
    const Case cases[] = {
        {"kept", {3, 0, 7, 7, 7, 7, 7, 7}, {1, 255, 255, 0, 255, 255}, false},
        {"one input in two pairs", {0, 0, 7, 7, 7, 7, 7, 7}, {0, 1, 2, 3, 4, 5}, true},
        {"a source of 8", {0, 1, 7, 8, 7, 7, 7, 7}, {0, 1, 2, 3, 4, 5}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRig rig(baseBox());
        presetEmbedder(rig, c.sources);
        rig.sim->clearCalls();
        rig.device->pretendProfile("P");
        // A null pointer makes the getter allocate the array. The caller then owns it and frees it
        // with delete[], hence the array form of unique_ptr.
        _VantrelwoodPort* ports = nullptr;
        uint32_t count = 0;
        ASSERT_TRUE(rig.device->getAudioInDst(&ports, &count));
        std::unique_ptr<_VantrelwoodPort[]> owned(ports);
        EXPECT_EQ(values(ports, count), c.pairs);
        EXPECT_EQ(ports[2].type, kPortType_AesAudio);
        EXPECT_EQ(rig.device->getCurrentProfile(), c.reset ? "" : "P");
        if (c.reset) {
            // After a reset pair 7 (48 + 7) has no input and is silent, while pair 5 (48 + 5)
            // carries input 5, the last AES one.
            EXPECT_EQ(wordOf(rig, SetAudioEmbedderSource, 55), 7u);
            EXPECT_EQ(wordOf(rig, SetAudioEmbedderSource, 53), 5u);
        }
        EXPECT_EQ(wordOf(rig, SetAudioEmbedderEnabled), 1u);
    }

    DeviceRig rig(baseBox());
    presetEmbedder(rig, {0, 1, 7, 7, 7, 7, 7, 7});
    _VantrelwoodPort* ports = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(rig.device->getAudioInDst(&ports, &count));
    std::unique_ptr<_VantrelwoodPort[]> owned(ports);
    rig.sim->clearCalls();
    rig.device->pretendProfile("P");
    bool conflict = false;
    // The second balanced input onto the first's pair: a conflict, nothing written.
    _VantrelwoodPort second = ports[1];
    second.value = 0;
    // A conflict that is not replaced still returns true, so callers must look at the flag and not
    // at the result alone.
    ASSERT_TRUE(rig.device->setAudioInDst(&second, &conflict, false));
    EXPECT_TRUE(conflict);
    EXPECT_TRUE(rig.writes().empty());
    // Replaced: its old pair falls silent first, the first input has no pair left.
    ASSERT_TRUE(rig.device->setAudioInDst(&second, &conflict, true));
    EXPECT_FALSE(conflict);
    const std::vector<std::pair<BoxSelector, std::vector<uint64_t>>> replaced = {
        {SetAudioEmbedderSource, {49, 7}},
        {SetAudioEmbedderSource, {48, 1}},
        {SetAudioEmbedderEnabled, {1}}};
    EXPECT_EQ(rig.writes(), replaced);
    // Three writes, but the owner is told once for the whole operation. The counter was not reset
    // after the read, so this also shows that reading a consistent table told it nothing.
    EXPECT_EQ(rig.owner.changes, 1);
    // An input without a pair given none: nothing written, the profile stays.
    rig.sim->clearCalls();
    rig.device->pretendProfile("P");
    _VantrelwoodPort aes = ports[2];
    aes.value = 255;
    ASSERT_TRUE(rig.device->setAudioInDst(&aes, &conflict, false));
    EXPECT_TRUE(rig.writes().empty());
    EXPECT_EQ(rig.device->getCurrentProfile(), "P");
    // A pair outside 0-7 and 255.
    aes.value = 8;
    EXPECT_FALSE(rig.device->setAudioInDst(&aes, &conflict, false));
}

// Before anything was read every pair counts as silent: embedding is no conflict.
TEST(DeviceRouting, EmbeddingBeforeTheFirstRead) {
    DeviceRig rig(baseBox());
    rig.sim->clearCalls();
    // Index 1 among the AES inputs is input 3 overall, as the two balanced ones come first, and
    // pair 4 has id 52; hence the expected write {52, 3}.
    _VantrelwoodPort aes = {kPortType_AesAudio, kPortDirection_In, 1, 4};
    // Starts true, so the call itself has to clear it.
    bool conflict = true;
    ASSERT_TRUE(rig.device->setAudioInDst(&aes, &conflict, false));
    EXPECT_FALSE(conflict);
    const std::vector<std::pair<BoxSelector, std::vector<uint64_t>>> expected = {
        {SetAudioEmbedderSource, {52, 3}}, {SetAudioEmbedderEnabled, {1}}};
    EXPECT_EQ(rig.writes(), expected);
}

TEST(DeviceRouting, AudioOutputs) {
    DeviceRig rig(baseBox());
    for (uint64_t port = 32; port < 39; ++port) {
        // Ids 32 to 38 get their own index as source, except the first, whose 9 is out of range.
        rig.preset(SetAudioDeembedderSource, {port, port == 32 ? 9u : port - 32});
    }
    rig.sim->clearCalls();
    _VantrelwoodPort* ports = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(rig.device->getAudioOutSrc(&ports, &count));
    std::unique_ptr<_VantrelwoodPort[]> owned(ports);
    // Balanced, RCA, AES; the source 9 repaired to none.
    EXPECT_EQ(values(ports, count), (std::vector<uint32_t>{255, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(ports[2].type, kPortType_RcaAudio);
    // The repair goes to the box as well as into the record.
    EXPECT_EQ(wordOf(rig, SetAudioDeembedderSource, 32), 255u);

    // Refreshed in place; every record is written, changed or not.
    rig.preset(SetAudioDeembedderSource, {33, 7});
    // ports is no longer null, so the getter fills the same array. A new one would leave owned
    // holding an array that ports no longer points to.
    ASSERT_TRUE(rig.device->getAudioOutSrc(&ports, &count));
    EXPECT_EQ(ports[1].value, 7u);
    rig.sim->clearCalls();
    rig.owner.changes = 0;
    rig.device->pretendProfile("P");
    ASSERT_TRUE(rig.device->setAudioOutSrc(ports, count));
    EXPECT_EQ(rig.writes().size(), 7u);
    EXPECT_EQ(rig.device->getCurrentProfile(), "");
    // Seven writes, one notification: the whole array counts as a single change.
    EXPECT_EQ(rig.owner.changes, 1);

    // A failing read after the array was made: nothing handed out, nothing leaked.
    rig.sim->failSelector(GetAudioDeembedderSource, kIOReturnNotReady, {.after = 3});
    _VantrelwoodPort* none = nullptr;
    count = 0;
    EXPECT_FALSE(rig.device->getAudioOutSrc(&none, &count));
    EXPECT_EQ(none, nullptr);
}

TEST(DeviceRouting, MorePortsThanTheBoxNumbers) {
    qmh::vantrelwoodsim::BoxConfig config = baseBox();
    // Both counts are one above the base box. The getters must refuse on the counts alone: the
    // empty call lists below show that no source was read.
    config.ports.analogOut = 3;
    config.ports.aesIn = 5;
    DeviceRig rig(config);
    _VantrelwoodPort* ports = nullptr;
    uint32_t count = 0;
    EXPECT_FALSE(rig.device->getAudioOutSrc(&ports, &count));
    EXPECT_FALSE(rig.device->getAudioInDst(&ports, &count));
    EXPECT_EQ(ports, nullptr);
    EXPECT_TRUE(rig.sim->callsOf(GetAudioDeembedderSource).empty());
    EXPECT_TRUE(rig.sim->callsOf(GetAudioEmbedderSource).empty());
}

TEST(DeviceRouting, ValidateDownconverter) {
    struct Case {
        uint64_t downconverter;
        uint64_t sdiColourspace;
        uint64_t analogSource;
        uint64_t sdiWord, analogWord;
    };
    // Off: the down-converted analog output goes to YUV. On: the SDI output taken from the
    // analog input is down-converted.
    const Case cases[] = {{0, 0x00, 2, 1, 1}, {1, 0x00, 1, 1, 1}};
    for (const Case& c : cases) {
        DeviceRig rig(baseBox());
        rig.preset(SetDownconverterSettings, {c.downconverter});
        rig.preset(SetSDIVideoSource, {0, c.downconverter ? 2u : 1u});
        rig.preset(SetSDIVideoSource, {1, c.downconverter ? 2u : 1u});
        rig.preset(SetOutputColourspaceSettings, {0x10 | c.sdiColourspace});
        rig.preset(SetAnalogVideoSource, {2, c.analogSource});
        // Bring-up repairs the routing and leaves the down-converter as preset. With it off, the
        // analog source goes from 2 to 1 and SDI stays at 1; with it on, the SDI source goes from
        // 2 to 1 and analog stays at 1.
        ASSERT_TRUE(rig.device->initialiseHardware());
        EXPECT_TRUE(rig.device->isHardwareUsable());
        EXPECT_EQ(wordOf(rig, SetSDIVideoSource, 0), c.sdiWord);
        EXPECT_EQ(wordOf(rig, SetAnalogVideoSource, 2), c.analogWord);
        EXPECT_EQ(wordOf(rig, SetDownconverterSettings), c.downconverter ? 1u : 0u);
    }
}

using DeviceDeathTest = ::testing::Test;

TEST(DeviceDeathTest, PortRecordsOfTheWrongKind) {
    // The threadsafe style starts the test program again for a death check and runs it up to that
    // statement, so rigs built earlier in the test are built again in the child.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    struct Case {
        bool (VantrelwoodDevice::*op)(_VantrelwoodPort*);
        _VantrelwoodPort port;
        const char* message;
    };
    // The first and fifth records are wrong in both type and direction and expect the type
    // message, so the type has to be checked first. The setters get values a correct record would
    // accept (1, 8 and 1), which leaves the kind of port as the reason to stop.
    const Case cases[] = {
        {&VantrelwoodDevice::getAnalogVideoOutSrc,
         {kPortType_SdiVideo, kPortDirection_In, 0, 0},
         "getAnalogVideoOutSrc.*forAnalogPort->type == kPortType_AnalogVideo"},
        {&VantrelwoodDevice::setAnalogVideoOutSrc,
         {kPortType_AnalogVideo, kPortDirection_In, 0, 1},
         "Common/Userland/VantrelwoodDevice.*forAnalogPort->direction == kPortDirection_Out"},
        {&VantrelwoodDevice::getSdiVideoOutSrc,
         {kPortType_AnalogVideo, kPortDirection_Out, 0, 0},
         "forSdiPort->type == kPortType_SdiVideo"},
        {&VantrelwoodDevice::setSdiVideoOutSrc,
         {kPortType_SdiVideo, kPortDirection_In, 0, 8},
         "forSdiPort->direction == kPortDirection_Out"},
        {&VantrelwoodDevice::getAnalogVideoInPort,
         {kPortType_SdiVideo, kPortDirection_Out, 0, 0},
         "port->type == kPortType_AnalogVideo"},
        {&VantrelwoodDevice::setAnalogVideoInPort,
         {kPortType_AnalogVideo, kPortDirection_Out, 0, 1},
         "port->direction == kPortDirection_In"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        DeviceRig rig(baseBox());
        _VantrelwoodPort port = c.port;
        EXPECT_DEATH(((*rig.device).*c.op)(&port), c.message);
    }
    DeviceRig rig(baseBox());
    // A plain analog video record despite its name. The level functions require the composite
    // type, and that mismatch sets off both assertions.
    _VantrelwoodPort composite = {kPortType_AnalogVideo, kPortDirection_In, 0, 0};
    bool smpte = false;
    EXPECT_DEATH(rig.device->getNtscLevels(&composite, &smpte),
                 "getNtscLevels.*port->type == kPortType_AnalogVideoComposite");
    EXPECT_DEATH(rig.device->setNtscLevels(&composite, true),
                 "setNtscLevels.*port->type == kPortType_AnalogVideoComposite");
}

}  // namespace
