// The Zavi, Ostrell, Zavi2 and Trennel against virtual boxes of their models, and what the
// Halvern family's models share as data: audio port numbering, embedder rules, the extras
// each has, capture-card mode and profile keys.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "FamilyRig.h"
#include "converter/TrennelDevice.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "converter/VantrelwoodDeviceOstrell.h"
#include "converter/VantrelwoodDeviceZavi.h"
#include "converter/VantrelwoodDeviceZavi2.h"
#include "pellorin-sim/PellorinSim.h"

namespace {

using namespace qmh::converter::test;
using enum BoxSelector;

using ZaviRig = ModelRig<VantrelwoodDeviceZavi>;
using OstrellRig = ModelRig<VantrelwoodDeviceOstrell>;

// One device of any family model on its own virtual box.
struct AnyRig {
    // The deleter is fixed when make() creates the ModelRig, so this pointer to the base destroys
    // the whole model rig whatever the base's own destructor is.
    std::shared_ptr<DeviceRig> rig;  // deletes the model rig it was made as
    // Points into `rig` and owns nothing, so it is valid only while this or another copy of `rig`
    // is alive. Typed as the Halvern class, which is how one loop can drive all five models.
    VantrelwoodDeviceHalvern* dev = nullptr;
};

// Builds the rig for one concrete device class and hides that class behind AnyRig. Each
// instantiation has the same signature, so its address fits Model::make.
template <class Device>
AnyRig make(qmh::vantrelwoodsim::BoxConfig config) {
    auto rig = std::make_shared<ModelRig<Device>>(config);
    // Taken before the return below moves `rig`: the members of a braced list are initialised left
    // to right, so by the time the second is set the local pointer is already empty.
    VantrelwoodDeviceHalvern* dev = rig->dev.get();
    return {std::move(rig), dev};
}

// A row of the table the tests loop over. The class is carried as a function pointer, so a test
// needs no template of its own, and `name` is used just to label failures.
struct Model {
    const char* name;
    VantrelwoodModelID id;
    AnyRig (*make)(qmh::vantrelwoodsim::BoxConfig);
    const char16_t* defaultName;
};
// The Zavi and the Zavi2 share a default name, so rows are told apart by `id`. Tests that sort the
// models into Halvern, Zavi and the rest put the Zavi2 and the Trennel with the Ostrell.
const Model kModels[] = {
    {"Halvern", kModelID_Halvern, &make<VantrelwoodDeviceHalvern>, u"Vantrelwood Halvern"},
    {"Zavi", kModelID_Zavi, &make<VantrelwoodDeviceZavi>, u"Vantrelwood Zavi"},
    {"Ostrell", kModelID_Ostrell, &make<VantrelwoodDeviceOstrell>, u"Vantrelwood Ostrell"},
    {"Zavi2", kModelID_Zavi2, &make<VantrelwoodDeviceZavi2>, u"Vantrelwood Zavi"},
    {"Trennel", kModelID_Trennel, &make<TrennelDevice>, u"Trennel"},
};

// Uses the model's standard box. A test that needs another box, such as one with its FPGA off,
// changes the configuration and calls m.make itself.
AnyRig makeModel(const Model& m) {
    return m.make(modelBox(m.id));
}

TEST(DeviceFamily, DefaultNamesAndBringUp) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        AnyRig r = makeModel(m);
        EXPECT_EQ(r.dev->getDefaultName(), m.defaultName);
        EXPECT_TRUE(r.dev->initialiseHardware());
        EXPECT_TRUE(r.dev->isHardwareUsable());
    }
}

// Bring-up has to fail and the device has to report itself unusable afterwards; the call counts
// then show which model retries.
TEST(DeviceFamily, BringUpWithTheFpgaOffLeavesTheBoxUnusable) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        qmh::vantrelwoodsim::BoxConfig config = modelBox(m.id);
        config.fpgaRunning = false;
        // Has to be in place before bring-up, since the Halvern's pauses are counted from it
        // below.
        RecordedSleeps sleeps;
        AnyRig r = m.make(config);
        // Drops what building the rig sent, so the FPGA queries counted below come from the two
        // calls that follow.
        r.rig->sim->clearCalls();
        EXPECT_FALSE(r.dev->initialiseHardware());
        EXPECT_FALSE(r.dev->isHardwareUsable());
        // Only the Halvern waits for its FPGA.
        EXPECT_EQ(sleeps.sleeps_.size(), m.id == kModelID_Halvern ? 6u : 0u);
        // Counts the queries of both calls above together. The Halvern's seven queries and six
        // sleeps fit one pause between each two attempts and none after the last; the other models
        // ask once in total and do not pause.
        EXPECT_EQ(r.rig->sim->callsOf(IsFPGARunning).size(), m.id == kModelID_Halvern ? 7u : 1u);
    }
}

// Checks what bring-up writes as well as what it reads: one DVI write on the Zavi, one LED write
// on the Halvern, and neither elsewhere.
TEST(DeviceFamily, ZaviBringUpPointsTheDviOutputAtTheSdiInput) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        AnyRig r = makeModel(m);
        // Output 24 starts on source 1, the analog input, so moving it to the SDI input is a real
        // change. Presets name a word by its setter, and the calls are cleared after them so that
        // they do not count as writes.
        r.rig->preset(SetDVIVideoSource, {24, 1});
        r.rig->preset(SetLedSettings, {30, 1});
        r.rig->sim->clearCalls();
        ASSERT_TRUE(r.dev->initialiseHardware());
        const bool zavi = m.id == kModelID_Zavi;
        EXPECT_EQ(r.rig->sim->callsOf(SetDVIVideoSource).size(), zavi ? 1u : 0u);
        // The LED is read by all and written back by the Halvern alone.
        EXPECT_EQ(r.rig->sim->callsOf(SetLedSettings).size(), m.id == kModelID_Halvern ? 1u : 0u);
        EXPECT_TRUE(r.dev->getLedFlashing());
        // The owner hears nothing of bring-up, not even on the two models that have just written
        // to their box.
        EXPECT_EQ(r.rig->owner.changes, 0);
    }
}

// Pins down which optional calls answer true on which model. A refusal is a false return that
// callers must expect, not an error in the box.
TEST(DeviceFamily, ExtrasEachModelHas) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        const bool halvern = m.id == kModelID_Halvern;
        AnyRig r = makeModel(m);
        VantrelwoodDeviceHalvern& d = *r.dev;
        r.rig->sim->clearCalls();
        bool flag = false;
        uint32_t value = 0;
        // One buffer stands for all three colours, since the return values are what is compared
        // here.
        std::vector<uint16_t> table(1024, 5);
        EXPECT_EQ(d.readGammaTables(table.data(), table.data(), table.data()), halvern);
        EXPECT_EQ(d.writeGammaTables(table.data(), table.data(), table.data(), false, nullptr),
                  halvern);
        EXPECT_EQ(d.getDviBlueOnlyMode(&flag), halvern);
        EXPECT_EQ(d.setDviInterlaceSimulationMode(true), halvern);
        EXPECT_EQ(d.getDviForcedPulldownRatio(&flag, &value), halvern);
        EXPECT_EQ(d.setDviScalingSdMode(2), halvern);
        EXPECT_EQ(d.setDviOutputPosition(2), halvern);
        EXPECT_EQ(d.setViewIllegalYuvValues(true), halvern);
        EXPECT_EQ(d.getAudioDeembedderAlignment(&value), halvern);
        // Accepted by every model, although the matching getter above is refused by all but the
        // Halvern. A true from this setter therefore does not show that the alignment can be read
        // back.
        EXPECT_TRUE(d.setAudioDeembedderAlignment(2));
        uint32_t temperature = 0, level = 0;
        // The Zavi is the one model with no temperature to report, so this extra does not follow
        // the Halvern-only pattern of the calls above.
        EXPECT_EQ(d.getThermalStatus(&temperature, true, &level), m.id != kModelID_Zavi);
        _VantrelwoodPort dvi = dviOutPort(1);
        EXPECT_TRUE(d.setDviVideoOutSrc(&dvi));
        // A refused call must also leave the box alone: no lookup table and no general DVI
        // settings may have been sent, even though the DVI source call just above succeeded.
        if (!halvern) {
            EXPECT_TRUE(r.rig->sim->callsOf(WriteGammaTable).empty());
            EXPECT_TRUE(r.rig->sim->callsOf(SetDVIGeneralSettings).empty());
        }
    }
}

// Port numbers keep fixed bases whatever a model has fitted: XLR outputs from 32, RCA from 34, AES
// outputs from 35, XLR inputs from 0 and AES inputs from 2. AES output 1 is thus 35 + 1 = 36 even
// on the Zavi, which refuses the RCA port. Models differ in how many indexes they accept: AES
// output 5 is 40 on the Ostrell and refused on the Halvern.
TEST(DeviceFamily, AudioPortNumbering) {
    struct Case {
        uint32_t type, direction, index;
        int halvern, zavi, ostrell;  // device port, -1 refused
    };
    const uint32_t out = kPortDirection_Out, in = kPortDirection_In;
    const Case cases[] = {
        {kPortType_XlrAudio, out, 0, 32, 32, 32}, {kPortType_XlrAudio, out, 1, -1, -1, 33},
        {kPortType_RcaAudio, out, 0, 34, -1, -1}, {kPortType_AesAudio, out, 1, 36, 36, 36},
        {kPortType_AesAudio, out, 3, 38, -1, 38}, {kPortType_AesAudio, out, 5, -1, -1, 40},
        {kPortType_AesAudio, out, 6, -1, -1, -1}, {kPortType_XlrAudio, in, 0, 0, 0, 0},
        {kPortType_XlrAudio, in, 1, -1, -1, 1},   {kPortType_AesAudio, in, 1, 3, 3, 3},
        {kPortType_AesAudio, in, 3, 5, -1, 5},    {kPortType_AesAudio, in, 5, -1, -1, 7},
        {kPortType_RcaAudio, in, 0, -1, -1, -1},
    };
    for (const Model& m : kModels) {
        AnyRig r = makeModel(m);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message()
                         << m.name << " " << c.type << "/" << c.direction << "/" << c.index);
            // The last column also serves the Zavi2 and the Trennel, which number their audio
            // ports as the Ostrell does.
            const int expected = m.id == kModelID_Halvern ? c.halvern
                                 : m.id == kModelID_Zavi  ? c.zavi
                                                          : c.ostrell;
            _VantrelwoodPort port = {c.type, c.direction, c.index, 3};
            _VantrelwoodPort wrong = {c.type, 1 - c.direction, c.index, 3};
            // 99 is no port of the table, so a call that returned true without storing a number
            // would fail the comparison below.
            uint32_t device = 99;
            uint32_t other = 99;
            const bool mapped = c.direction == out ? r.dev->U2D_AudioOutPort(&port, &device, true)
                                                   : r.dev->U2D_AudioInPort(&port, &device);
            const bool wrongMapped = c.direction == out
                                         ? r.dev->U2D_AudioInPort(&wrong, &other)
                                         : r.dev->U2D_AudioOutPort(&wrong, &other, false);
            EXPECT_EQ(mapped, expected >= 0);
            if (expected >= 0) {
                EXPECT_EQ(device, uint32_t(expected));
            }
            EXPECT_FALSE(wrongMapped && c.type == kPortType_XlrAudio && c.index > 1);
        }
    }
}

// Whether a source is valid and whether it counts as silence are separate questions. Source 17 is
// silence to the Halvern yet not valid there, source 6 is both, and source 8 is valid on the
// Ostrell without being silence.
TEST(DeviceFamily, EmbedderSourcesAndNone) {
    struct Case {
        uint32_t source;
        bool halvernValid, zaviValid, ostrellValid;
        bool familySilence, ostrellSilence;
    };
    const Case cases[] = {
        {0, true, true, true, false, false},    {1, false, false, true, false, false},
        {2, true, true, true, false, false},    {4, true, false, true, false, false},
        {6, true, false, true, true, false},    {7, true, true, true, true, false},
        {8, false, false, true, true, false},   {16, false, false, true, true, false},
        {17, false, false, false, true, false}, {255, false, false, true, true, true},
    };
    for (const Model& m : kModels) {
        AnyRig r = makeModel(m);
        // These three take 255 alone as silence; the Halvern and the Zavi take any source above 5,
        // whether or not they can route it.
        const bool ostrell = m.id != kModelID_Halvern && m.id != kModelID_Zavi;
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << m.name << " " << c.source);
            const bool valid = m.id == kModelID_Halvern ? c.halvernValid
                               : m.id == kModelID_Zavi  ? c.zaviValid
                                                        : c.ostrellValid;
            EXPECT_EQ(r.dev->isEmbeddingPortValid(c.source), valid);
            EXPECT_EQ(r.dev->isEmbeddingPortSilence(c.source),
                      ostrell ? c.ostrellSilence : c.familySilence);
        }
        // The source to write for silence has to pass both checks on its own model. By the table
        // above, 7 is valid and silent on the Halvern and the Zavi, and 255 is on the others.
        // Starting from 0 shows that the call stored it.
        uint32_t silence = 0;
        ASSERT_TRUE(r.dev->getEmbeddingPortSilence(&silence));
        EXPECT_EQ(silence, ostrell ? 255u : 7u);
    }
}

// Two models need another code in the box for "no pair". The translation must stay out of the
// caller's record, or a caller that reuses the record would see 8 where it had put kNoSdiPair.
TEST(DeviceFamily, NoPairReachesTheBoxAsEightAndTheCallersRecordKeepsIt) {
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        AnyRig r = makeModel(m);
        _VantrelwoodPort port = {kPortType_XlrAudio, kPortDirection_Out, 0, kNoSdiPair};
        ASSERT_TRUE(r.dev->setAudioOutSrc(&port, 1));
        EXPECT_EQ(port.value, kNoSdiPair);
        const bool eight = m.id == kModelID_Halvern || m.id == kModelID_Zavi;
        // The word is looked up under device port 32, the number XLR output 0 maps to on every
        // model.
        EXPECT_EQ(r.rig->sim->word(SetAudioDeembedderSource, 32),
                  (std::vector<uint64_t>{eight ? 8u : 255u}));
        // Read back, bit 3 is no pair.
        _VantrelwoodPort* ports = &port;
        uint32_t count = 1;
        // Cleared so that the answer has to come from the box. Bit 3 is set in both stored forms,
        // 8 (0x08) and 255 (0xFF), so the models read back alike.
        port.value = 0;
        ASSERT_TRUE(r.dev->getAudioOutSrc(&ports, &count));
        EXPECT_EQ(port.value, kNoSdiPair);
    }
}

// These models route the analog output by source alone: 32 writes source 1 and 128 writes source
// 4. The down-converted choice 64 and the YUV choice 1 have no row and are refused.
TEST(DeviceFamily, ZaviAndOstrellAnalogOutput) {
    struct Case {
        uint32_t value;
        bool accepted;
        uint64_t source;
    };
    const Case cases[] = {{32, true, 1}, {128, true, 4}, {64, false, 0}, {1, false, 0}};
    for (const Model& m : kModels) {
        if (m.id == kModelID_Halvern) {
            continue;
        }
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << m.name << " " << c.value);
            AnyRig r = makeModel(m);
            // Neither accepted choice uses source 2, so reaching the expected source takes a write
            // in both cases.
            r.rig->preset(SetAnalogVideoSource, {2, 2});
            r.rig->preset(SetDownconverterSettings, {1});
            r.rig->sim->clearCalls();
            _VantrelwoodPort p = analogOutPort(c.value);
            ASSERT_EQ(r.dev->setAnalogVideoOutSrc(&p), c.accepted);
            if (!c.accepted) {
                // A refused value must be turned down before the box is changed, which leaves the
                // preset source where it was.
                EXPECT_TRUE(r.rig->writes().empty());
                continue;
            }
            EXPECT_EQ(r.rig->sim->word(SetAnalogVideoSource, 2), std::vector<uint64_t>{c.source});
            _VantrelwoodPort back = analogOutPort();
            ASSERT_TRUE(r.dev->getAnalogVideoOutSrc(&back));
            EXPECT_EQ(back.value, c.value);
        }
        // Source 2 is no choice of these models: read as 32 and written so.
        AnyRig r = makeModel(m);
        r.rig->preset(SetAnalogVideoSource, {2, 2});
        _VantrelwoodPort p = analogOutPort();
        // This getter can write. Finding source 2, it reports 32 and brings the box into line with
        // that answer by storing source 1, so it is not free of side effects for a caller that
        // just wants to look.
        ASSERT_TRUE(r.dev->getAnalogVideoOutSrc(&p));
        EXPECT_EQ(p.value, 32u);
        EXPECT_EQ(r.rig->sim->word(SetAnalogVideoSource, 2), std::vector<uint64_t>{1});
    }
}

// The Zavi's SDI output is a source and nothing more: choice 1 is source 2 and choice 8 is source
// 1. Reading a source it has no row for reports choice 1 and rewrites the box to match.
TEST(DeviceFamily, ZaviSdiOutput) {
    struct Case {
        uint64_t source;
        uint32_t reported;
        uint64_t after;
    };
    // Source 8 is no Zavi choice: it reads as 1, whose source is 2.
    const Case cases[] = {{2, 1, 2}, {1, 8, 1}, {8, 1, 2}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.source);
        ZaviRig rig(modelBox(kModelID_Zavi));
        rig.preset(SetSDIVideoSource, {0, c.source});
        rig.sim->clearCalls();
        _VantrelwoodPort p = sdiOutPort();
        ASSERT_TRUE(rig.dev->getSdiVideoOutSrc(&p));
        EXPECT_EQ(p.value, c.reported);
        EXPECT_EQ(rig.word(SetSDIVideoSource, 0), c.after);
        // Neither register takes part in this model's choice, so a read must not touch them.
        EXPECT_TRUE(rig.sim->callsOf(GetOutputColourspaceSettings).empty());
        EXPECT_TRUE(rig.sim->callsOf(GetDownconverterSettings).empty());
    }
    ZaviRig rig(modelBox(kModelID_Zavi));
    // From-analog RGB, 4:4:4 RGB and anamorphic all need a colour space or the down-converter as
    // well as a source, so the Zavi has no row for them.
    for (uint32_t bad : {2u, 16u, 64u}) {
        _VantrelwoodPort p = sdiOutPort(bad);
        EXPECT_FALSE(rig.dev->setSdiVideoOutSrc(&p));
    }
    EXPECT_TRUE(rig.writes().empty());
    // 77 is a marker that has to survive. The getter returns true without storing anything, so a
    // caller must initialise its variable; the setter likewise returns true without writing.
    uint32_t colourspace = 77;
    EXPECT_TRUE(rig.dev->getDuallinkInputColourspace(&colourspace));
    EXPECT_EQ(colourspace, 77u);
    EXPECT_TRUE(rig.dev->setDuallinkInputColourspace(2));
    EXPECT_TRUE(rig.writes().empty());
}

// A choice here is a source together with a whole colour-space word, 0 for 4:2:2 and 3 for RGB.
// Choice 1024, for example, is source 8 with word 3.
TEST(DeviceFamily, OstrellSdiOutput) {
    struct Case {
        uint32_t value;
        uint64_t source, word;
    };
    const Case cases[] = {{1, 2, 0}, {2, 2, 3}, {8, 1, 0}, {16, 1, 3}, {512, 8, 0}, {1024, 8, 3}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        OstrellRig rig(modelBox(kModelID_Ostrell));
        // Source 5 belongs to none of the choices, so each case has to write its source.
        rig.preset(SetSDIVideoSource, {0, 5});
        // A stray bit outside the low two shows that the word is replaced and not merged: changing
        // just the low bits for RGB would leave 0x13, while 3 is expected.
        rig.preset(SetOutputColourspaceSettings, {0x10});
        _VantrelwoodPort p = sdiOutPort(c.value);
        ASSERT_TRUE(rig.dev->setSdiVideoOutSrc(&p));
        EXPECT_EQ(rig.word(SetSDIVideoSource, 0), c.source);
        EXPECT_EQ(rig.word(SetOutputColourspaceSettings), c.word);
        EXPECT_TRUE(rig.sim->callsOf(SetDownconverterSettings).empty());
        _VantrelwoodPort back = sdiOutPort();
        ASSERT_TRUE(rig.dev->getSdiVideoOutSrc(&back));
        EXPECT_EQ(back.value, c.value);
    }
    struct Read {
        uint64_t source, word;
        uint32_t reported;
    };
    // Only the exact word 3 reads as RGB; 1 and 2 both count as 4:2:2, so source 8 with word 1 is
    // 512. A source without a row, such as 6, reads as choice 1 even when the word is 3.
    const Read reads[] = {{8, 3, 1024}, {8, 1, 512}, {1, 2, 8}, {6, 3, 1}};
    for (const Read& c : reads) {
        SCOPED_TRACE(testing::Message() << c.source << "/" << c.word);
        OstrellRig rig(modelBox(kModelID_Ostrell));
        rig.preset(SetSDIVideoSource, {0, c.source});
        rig.preset(SetOutputColourspaceSettings, {c.word});
        _VantrelwoodPort p = sdiOutPort();
        ASSERT_TRUE(rig.dev->getSdiVideoOutSrc(&p));
        EXPECT_EQ(p.value, c.reported);
    }
}

// Choice 16 wants source 1 and word 3. The source is already 1, so the word alone goes out, and
// the owner is told once.
TEST(DeviceFamily, OstrellSdiRgbWritesOnlyTheWord) {
    OstrellRig rig(modelBox(kModelID_Ostrell));
    rig.preset(SetSDIVideoSource, {0, 1});
    rig.preset(SetOutputColourspaceSettings, {0});
    rig.sim->clearCalls();
    _VantrelwoodPort p = sdiOutPort(16);
    ASSERT_TRUE(rig.dev->setSdiVideoOutSrc(&p));
    const auto writes = rig.writes();
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].first, SetOutputColourspaceSettings);
    EXPECT_EQ(writes[0].second, std::vector<uint64_t>{3});
    EXPECT_EQ(rig.owner.changes, 1);
    rig.sim->clearCalls();
    // 4 is YUV from the analog input, which has no row on this model.
    p.value = 4;
    EXPECT_FALSE(rig.dev->setSdiVideoOutSrc(&p));
    EXPECT_TRUE(rig.sim->calls().empty());  // refused before anything is read
}

TEST(DeviceFamily, OstrellInputsAndLevels) {
    OstrellRig rig(modelBox(kModelID_Ostrell));
    struct In {
        uint32_t value;
        uint64_t word;
    };
    // Composite is word 1, S-Video 2 and component 0. Component comes last so that its 0 has to
    // replace the 2 that S-Video left.
    for (const In& c : {In{2, 1}, In{4, 2}, In{1, 0}}) {
        _VantrelwoodPort p = {kPortType_AnalogVideo, kPortDirection_In, 0, c.value};
        ASSERT_TRUE(rig.dev->setAnalogVideoInPort(&p));
        EXPECT_EQ(rig.word(SetAnalogVideoInputSource), c.word);
        _VantrelwoodPort back = {kPortType_AnalogVideo, kPortDirection_In, 0, 0};
        ASSERT_TRUE(rig.dev->getAnalogVideoInPort(&back));
        EXPECT_EQ(back.value, c.value);
    }
    rig.sim->clearCalls();
    // 8 is no input choice, and it is turned down before the box is asked anything.
    _VantrelwoodPort bad = {kPortType_AnalogVideo, kPortDirection_In, 0, 8};
    EXPECT_FALSE(rig.dev->setAnalogVideoInPort(&bad));
    EXPECT_TRUE(rig.sim->calls().empty());
    EXPECT_TRUE(rig.sim->callsOf(SetADCSettings).empty());

    // The dual-link input uses the same whole words as the SDI output: 3 for RGB and 0 for 4:2:2.
    for (const In& c : {In{2, 3}, In{1, 0}}) {
        ASSERT_TRUE(rig.dev->setDuallinkInputColourspace(c.value));
        EXPECT_EQ(rig.word(SetInputColourspaceSettings), c.word);
        uint32_t back = 0;
        ASSERT_TRUE(rig.dev->getDuallinkInputColourspace(&back));
        EXPECT_EQ(back, c.value);
    }
    EXPECT_FALSE(rig.dev->setDuallinkInputColourspace(4));
    // Word 1 makes this getter fail, whereas the SDI output read takes the same word as 4:2:2. A
    // caller has to check the result before it uses the value.
    rig.preset(SetInputColourspaceSettings, {1});
    uint32_t colourspace = 0;
    EXPECT_FALSE(rig.dev->getDuallinkInputColourspace(&colourspace));

    // One levels flag for both directions; any set-up but 0.0 turns it on.
    _VantrelwoodPort in = {kPortType_AnalogVideoComposite, kPortDirection_In, 0, 0};
    _VantrelwoodPort out = {kPortType_AnalogVideoComposite, kPortDirection_Out, 0, 0};
    ASSERT_TRUE(rig.dev->setNtscLevels(&in, true));
    bool smpte = false;
    ASSERT_TRUE(rig.dev->getNtscLevels(&out, &smpte));
    EXPECT_TRUE(smpte);
    EXPECT_EQ(rig.word(SetComponentUsesSMPTELevels), 1u);
    // The box keeps a flag and not the figure, so 5.0 reads back as 7.5. NaN does not compare
    // equal to 0.0 and so turns the flag on as well. The flag goes on, off and on again, and the
    // last value finds it already on.
    for (double setup : {5.0, 0.0, double(NAN), 7.5}) {
        ASSERT_TRUE(rig.dev->setNtscSetup(setup));
        double back = -1;
        ASSERT_TRUE(rig.dev->getNtscSetup(&back));
        EXPECT_EQ(back, setup == 0.0 ? 0.0 : 7.5);
    }
    EXPECT_EQ(rig.sim->callsOf(SetCompositeUses75Setup).size(), 3u);  // 7.5 after NaN: no write
}

// What each NTSC flag setter writes: the one flag, only when it changes, dropping the profile
// with the write; the other flag's state never stands in for its own.
TEST(DeviceFamily, OstrellNtscFlagWrites) {
    using Writes = std::vector<std::pair<BoxSelector, std::vector<uint64_t>>>;
    _VantrelwoodPort in = {kPortType_AnalogVideoComposite, kPortDirection_In, 0, 0};
    _VantrelwoodPort out = {kPortType_AnalogVideoComposite, kPortDirection_Out, 0, 0};
    // The returned call copies the port's address and not the record, so `in` and `out` have to
    // outlive the rows below.
    const auto levels = [&](_VantrelwoodPort* port, bool smpte) {
        return [=](VantrelwoodDeviceOstrell& d) { return d.setNtscLevels(port, smpte); };
    };
    const auto setup = [](double ire) {
        return [=](VantrelwoodDeviceOstrell& d) { return d.setNtscSetup(ire); };
    };
    const auto levelsFlag = [](uint64_t on) { return Writes{{SetComponentUsesSMPTELevels, {on}}}; };
    const auto setupFlag = [](uint64_t on) { return Writes{{SetCompositeUses75Setup, {on}}}; };
    const struct {
        const char* name;
        // Where the two flags differ, a setter that looked at the wrong one is caught. In "levels
        // on" the set-up flag is already 1, so trusting it would mean no write at all.
        uint64_t smpte, setup;  // the box's flags before the call
        std::function<bool(VantrelwoodDeviceOstrell&)> call;
        bool result;
        Writes writes;
        std::optional<BoxSelector> failing = std::nullopt;  // fails every call
    } rows[] = {
        {"levels on", 0, 1, levels(&in, true), true, levelsFlag(1)},
        {"levels off, output port", 1, 1, levels(&out, false), true, levelsFlag(0)},
        {"levels unchanged", 1, 0, levels(&in, true), true, {}},
        {"setup 7.5", 1, 0, setup(7.5), true, setupFlag(1)},
        {"setup 0", 0, 1, setup(0.0), true, setupFlag(0)},
        {"setup NaN is on", 1, 0, setup(NAN), true, setupFlag(1)},
        {"setup unchanged", 0, 1, setup(5.0), true, {}},
        {"levels read fails", 0, 0, levels(&in, true), false, {}, GetComponentUsesSMPTELevels},
        {"levels write refused", 0, 0, levels(&in, true), false, levelsFlag(1),
         SetComponentUsesSMPTELevels},
        {"setup read fails", 0, 0, setup(7.5), false, {}, GetCompositeUses75Setup},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        OstrellRig rig(modelBox(kModelID_Ostrell));
        rig.preset(SetComponentUsesSMPTELevels, {row.smpte});
        rig.preset(SetCompositeUses75Setup, {row.setup});
        if (row.failing) {
            // Set per row on a fresh rig, so a failure does not carry over to the next row.
            rig.sim->failSelector(*row.failing, kIOReturnNotReady);
        }
        rig.sim->clearCalls();
        // Gives the device a current profile to lose, since a fresh one would have nothing to show
        // that the write dropped it.
        rig.dev->pretendProfile("P");
        EXPECT_EQ(row.call(*rig.dev), row.result);
        // A write the box refuses is still listed: "levels write refused" expects the flag here
        // together with a false result.
        EXPECT_EQ(rig.writes(), row.writes);
        // The profile goes only when a write was made and succeeded. A setting that already
        // matched keeps it although the call returns true, and so does a refused write.
        const bool dropped = row.result && !row.writes.empty();
        EXPECT_EQ(rig.owner.changes, dropped ? 1 : 0);
        EXPECT_EQ(rig.dev->getCurrentProfile(), dropped ? "" : "P");
    }
}

// The gain bytes the box got in one word, first byte lowest.
std::vector<uint64_t> gainBytes(const ModelRig<VantrelwoodDeviceOstrell>& rig, BoxSelector setter,
                                int n) {
    const uint64_t word = rig.word(setter);
    std::vector<uint64_t> bytes;
    for (int i = 0; i < n; ++i) {
        // Composite gains of 0.5 arrive as 0xD3CF: shifting by 0 gives 0xCF, which is 207, and
        // shifting by 8 gives 0xD3, which is 211.
        bytes.push_back((word >> (8 * i)) & 0xFF);
    }
    return bytes;
}

// Each gain runs from -1 to 1 over one byte, in two straight parts that meet at a centre byte for
// 0.0. For the first composite gain the centre is 158, so 0.5 is 158 + 0.5 * 97 = 206.5, stored as
// 207. For the second it is 166, so 0.5 is 166 + 0.5 * 89 = 210.5, stored as 211.
TEST(DeviceFamily, OstrellGainBytes) {
    OstrellRig rig(modelBox(kModelID_Ostrell));
    ASSERT_TRUE(rig.dev->setAnalogCompositeInGain(0.5, 0.5));
    EXPECT_EQ(gainBytes(rig, SetAnalogCompositeInGain, 2), (std::vector<uint64_t>{207, 211}));
    // Both bytes start at 1, so the two zeros expected for -1.0 have to be written.
    rig.preset(SetAnalogSVideoInGain, {0x0101});
    ASSERT_TRUE(rig.dev->setAnalogSVideoInGain(-1.0, -1.0));
    EXPECT_EQ(gainBytes(rig, SetAnalogSVideoInGain, 2), (std::vector<uint64_t>{0, 0}));
    EXPECT_EQ(rig.sim->callsOf(SetAnalogCompositeInGain).size(), 1u);  // not the composite's
    // Below the centre the step is different: the third gain has centre 166, so -0.5 is half of
    // that, 83. The first gain's 0.0 is its centre, 158.
    ASSERT_TRUE(rig.dev->setAnalogComponentInGain(0.0, 1.0, -0.5));
    EXPECT_EQ(gainBytes(rig, SetAnalogComponentInGain, 3), (std::vector<uint64_t>{158, 255, 83}));
    // The output gains are centred on 128, so -0.5 is 64 and 0.0 is 128.
    ASSERT_TRUE(rig.dev->setAnalogComponentOutGain(-0.5, 1.0, 0.0));
    EXPECT_EQ(gainBytes(rig, SetAnalogComponentOutGain, 3), (std::vector<uint64_t>{64, 255, 128}));

    // Sending the same gains again must cost neither a write nor a notice to the owner.
    const int changes = rig.owner.changes;
    rig.sim->clearCalls();
    ASSERT_TRUE(rig.dev->setAnalogComponentOutGain(-0.5, 1.0, 0.0));
    EXPECT_TRUE(rig.writes().empty());
    EXPECT_EQ(rig.owner.changes, changes);
    // NaN has no byte to stand for it and is refused.
    EXPECT_FALSE(rig.dev->setAnalogComponentOutGain(NAN, 0.0, 0.0));

    double a = 9, b = 9, c = 9;
    ASSERT_TRUE(rig.dev->getAnalogComponentOutGain(&a, &b, &c));
    EXPECT_DOUBLE_EQ(a, -0.5);
    EXPECT_DOUBLE_EQ(b, 1.0);
    EXPECT_DOUBLE_EQ(c, 0.0);
    ASSERT_TRUE(rig.dev->getAnalogComponentInGain(&a, &b, &c));
    EXPECT_DOUBLE_EQ(a, 0.0);  // byte 158
    EXPECT_DOUBLE_EQ(b, 1.0);
    EXPECT_DOUBLE_EQ(c, 83.0 / 166 - 1);
    ASSERT_TRUE(rig.dev->getAnalogCompositeInGain(&a, &b));
    // Reading gives the value of the stored byte and not the one asked for: (207 - 158) / 97 is
    // about 0.505 where 0.5 was set.
    EXPECT_DOUBLE_EQ(a, 49.0 / 97);
    EXPECT_DOUBLE_EQ(b, 45.0 / 89);
    ASSERT_TRUE(rig.dev->getAnalogSVideoInGain(&a, &b));
    EXPECT_DOUBLE_EQ(a, -1.0);  // its own bytes, not the composite's
    EXPECT_DOUBLE_EQ(b, -1.0);
    // No composite output gains on this model.
    rig.sim->clearCalls();
    // Answers zeros and returns true without a call to the box; the setter below accepts its
    // values in the same silent way.
    ASSERT_TRUE(rig.dev->getAnalogCompositeOutGain(&a, &b));
    EXPECT_EQ(a, 0.0);
    EXPECT_EQ(b, 0.0);
    EXPECT_TRUE(rig.dev->setAnalogCompositeOutGain(0.5, 0.5));
    EXPECT_TRUE(rig.sim->calls().empty());
}

TEST(DeviceFamily, OstrellLedAndSensor) {
    OstrellRig rig(modelBox(kModelID_Ostrell));
    struct Led {
        uint8_t level, stored;
    };
    // The level is stored as it is within 1 to 127: 0 is raised to 1, 200 is cut to 127 and 64
    // passes unchanged. The getter returns the stored level, so a caller may not get back what it
    // set.
    for (const Led& c : {Led{0, 1}, Led{64, 64}, Led{200, 127}}) {
        ASSERT_TRUE(rig.dev->setLedBrightness(c.level));
        EXPECT_EQ(rig.word(SetLedSettings), c.stored);
        uint8_t back = 0;
        ASSERT_TRUE(rig.dev->getLedBrightness(&back));
        EXPECT_EQ(back, c.stored);
    }
    struct Thermal {
        uint64_t word;
        uint32_t celsius, fahrenheit, level;
    };
    // Fahrenheit is not worked out from the whole Celsius figure: 46 would give 46 * 1.8 + 32 =
    // 114.8, yet 116 is expected for word 650. Word 0 reads as 0 Celsius, which is 32 Fahrenheit.
    const Thermal cases[] = {
        {700, 71, 160, 3}, {0, 0, 32, 0}, {650, 46, 116, 0}, {680, 61, 142, 2}};
    for (const Thermal& c : cases) {
        SCOPED_TRACE(c.word);
        // The reply has to serve both reads below, so the two units are compared on the same
        // sensor word.
        rig.sim->scriptReply(GetThermalStatus,
                             {kIOReturnSuccess, std::vector<uint64_t>{c.word, 0}, std::nullopt});
        uint32_t t = 0, level = 9;
        ASSERT_TRUE(rig.dev->getThermalStatus(&t, true, &level));
        EXPECT_EQ(t, c.celsius);
        EXPECT_EQ(level, c.level);
        ASSERT_TRUE(rig.dev->getThermalStatus(&t, false, &level));
        EXPECT_EQ(t, c.fahrenheit);
    }
}

// The first card of the card driver, and the box's FPGA, decide capture-card mode.
TEST(DeviceFamily, CaptureCardModeFromTheFirstCard) {
    // kUnreadable makes the usability question itself fail, which is a different case from a card
    // that answers "no".
    enum class Usable { kYes, kNo, kUnreadable };
    const int cards[] = {-1, 26, 29, 33, 1};  // -1: no card
    for (const Model& m : kModels) {
        if (m.id == kModelID_Halvern) {
            continue;
        }
        // The card model that marks each device as a capture card. 0 stands for a model that never
        // is one, and no entry of `cards` is 0.
        const uint32_t wanted = m.id == kModelID_Zavi      ? 26
                                : m.id == kModelID_Ostrell ? 29
                                : m.id == kModelID_Zavi2   ? 33
                                                           : 0;
        for (int card : cards) {
            for (Usable usable : {Usable::kYes, Usable::kNo, Usable::kUnreadable}) {
                for (bool fpga : {true, false}) {
                    SCOPED_TRACE(testing::Message() << m.name << " card " << card << " usable "
                                                    << int(usable) << " fpga " << fpga);
                    qmh::vantrelwoodsim::BoxConfig config = modelBox(m.id);
                    config.fpgaRunning = fpga;
                    AnyRig r = m.make(config);
                    // Held for one combination and released at its end, so that a later "no card"
                    // case does not find this one's card.
                    std::shared_ptr<qmh::pellorinsim::SimCard> sim;
                    if (card >= 0) {
                        qmh::pellorinsim::CardConfig cc;
                        cc.deviceId = uint32_t(card);
                        sim = qmh::pellorinsim::publishCard(cc);
                        if (usable == Usable::kUnreadable) {
                            sim->failSelector(CardSelector::IsHardwareUsable, kIOReturnNotReady);
                        } else {
                            sim->scriptReply(
                                CardSelector::IsHardwareUsable,
                                {kIOReturnSuccess,
                                 std::vector<uint64_t>{usable == Usable::kYes ? 1u : 0u},
                                 std::nullopt});
                        }
                    }
                    // With the matching card, the mode is off only when the card is usable and the
                    // box's FPGA runs. Of the six combinations for a Zavi with card 26, five
                    // therefore expect true, including both where usability cannot be read.
                    const bool expected =
                        wanted != 0 && card == int(wanted) && !(usable == Usable::kYes && fpga);
                    EXPECT_EQ(r.dev->inCaptureCardMode(), expected);
                    // Asked afresh: the same answer again, the card closed each time.
                    EXPECT_EQ(r.dev->inCaptureCardMode(), expected);
                    // The Trennel settles the question without looking at the card driver, so even
                    // a published card gets no call.
                    if (sim && m.id == kModelID_Trennel) {
                        EXPECT_TRUE(sim->calls().empty());
                    }
                    if (sim && m.id != kModelID_Trennel) {
                        // One query for each of the two calls above: the answer is not kept, so a
                        // card that changes is noticed at the next call.
                        EXPECT_EQ(sim->callsOf(CardSelector::GetDeviceInfo).size(), 2u);
                    }
                    r.dev->initialiseHardware();
                    // Usability follows the box's own FPGA and not the capture-card answer, so a
                    // box in that mode with its FPGA running still counts as usable.
                    EXPECT_EQ(r.dev->isHardwareUsable(), fpga);
                }
            }
        }
    }
}

// For each model: its profile holds its own keys and applying it restores the words.
TEST(DeviceFamily, ProfileRoundTripWithTheModelsKeys) {
    // Written as the stored profile prints them. The four values that are not 0 are those the
    // steps below set; the two zeros belong to settings that are left alone.
    const char* const halvernKeys[] = {"DviBlueOnly0=1",  "DviHD48i0=0",      "DviInterlace0=1",
                                       "DviScaleMode0=4", "DviScaleToFit0=0", "VSrcDviO0=1"};
    for (const Model& m : kModels) {
        SCOPED_TRACE(m.name);
        AnyRig r = makeModel(m);
        VantrelwoodDeviceHalvern& d = *r.dev;
        ASSERT_TRUE(d.initialiseHardware());
        _VantrelwoodPort sdi = sdiOutPort(1);  // analog in: the DVI output may show it
        _VantrelwoodPort analog = analogOutPort(128);
        _VantrelwoodPort dvi = dviOutPort(1);
        ASSERT_TRUE(d.setSdiVideoOutSrc(&sdi));
        ASSERT_TRUE(d.setAnalogVideoOutSrc(&analog));
        ASSERT_TRUE(d.setDviVideoOutSrc(&dvi));
        const bool halvern = m.id == kModelID_Halvern;
        if (halvern) {
            ASSERT_TRUE(d.setDviBlueOnlyMode(true));
            ASSERT_TRUE(d.setDviInterlaceSimulationMode(true));
            ASSERT_TRUE(d.setDviScalingSdMode(4));
        }
        ASSERT_TRUE(d.createProfileOfSettings("Studio"));
        const std::string stored = readWithPlistlib(r.rig->defaults->path(), m.id, "Studio");
        for (const char* key : halvernKeys) {
            // The DVI source is the one key of this list that the Zavi stores too.
            const bool has =
                halvern || (m.id == kModelID_Zavi && std::string(key) == "VSrcDviO0=1");
            // The line end makes this a match of the full value, so "=1" is not found inside a
            // longer number such as "=10".
            EXPECT_EQ(stored.find(std::string(key) + "\n") != std::string::npos, has) << key;
        }
        // Looks for the key with any value. The check above would also pass if another model had
        // stored the DVI source as something other than 1.
        EXPECT_EQ(stored.find("VSrcDviO0") != std::string::npos, halvern || m.id == kModelID_Zavi);

        // Reads the box afresh at each call, so the same lambda serves before the change, after it
        // and after the profile is applied.
        const auto words = [&r] {
            return std::vector<std::vector<uint64_t>>{
                r.rig->sim->word(SetSDIVideoSource, 0), r.rig->sim->word(SetAnalogVideoSource, 2),
                r.rig->sim->word(SetDVIVideoSource, 24), r.rig->sim->word(SetDVIGeneralSettings),
                r.rig->sim->word(SetDVIScaleSettings)};
        };
        const auto before = words();
        sdi.value = 8;
        analog.value = 32;
        ASSERT_TRUE(d.setSdiVideoOutSrc(&sdi));
        ASSERT_TRUE(d.setAnalogVideoOutSrc(&analog));
        if (halvern) {
            ASSERT_TRUE(d.setDviBlueOnlyMode(false));
            ASSERT_TRUE(d.setDviScalingSdMode(2));
        }
        // Without a real difference here, the comparison after applying the profile would hold
        // even if applying it did nothing.
        ASSERT_NE(words(), before);
        ASSERT_TRUE(d.initialiseFromProfile("Studio"));
        EXPECT_EQ(words(), before);
        EXPECT_EQ(d.getCurrentProfile(), "Studio");
    }
}

TEST(DeviceFamily, AModelKeyThatCannotBeAppliedFailsTheApplication) {
    ModelRig<VantrelwoodDeviceHalvern> rig(modelBox(kModelID_Halvern));
    ASSERT_TRUE(rig.dev->createProfileOfSettings("Studio"));
    // A scaling mode the box does not have.
    ASSERT_TRUE(rig.profiles.storeValueToProfile(kModelID_Halvern, "Studio", "DviScaleMode0", 3));
    // One value that the box cannot take makes the whole application report failure.
    EXPECT_FALSE(rig.dev->initialiseFromProfile("Studio"));
    rig.sim->failSelector(GetDVIScaleSettings, kIOReturnNotReady);
    EXPECT_FALSE(rig.dev->createProfileOfSettings("Other"));
    // A setting that cannot be read must not leave a partial profile behind under the new name.
    EXPECT_FALSE(rig.profiles.profileExists(kModelID_Halvern, "Other"));
}

}  // namespace
