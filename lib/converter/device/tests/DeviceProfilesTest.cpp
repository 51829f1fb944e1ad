// Profiles of a base virtual box: what is stored (read back by python3's plistlib), what
// applying brings back, and failures that leave nothing behind.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "DeviceRig.h"

namespace {

using namespace qmh::converter::test;
using enum BoxSelector;
using qmh::plist::Dictionary;
using qmh::plist::Value;

// The main cycle writes a known state into the box with settle, stores it as a profile in the
// rig's defaults, moves the box away through device setters and applies the profile again.
// Snapshots from words, taken before and after, decide whether the box came back. The creation
// failures are checked from the other side: the call must return false and the profile must not
// exist afterwards. Profiles are grouped by model number, 0 for this box. Passing 0 for aes gives
// a box without AES ports.
qmh::vantrelwoodsim::BoxConfig baseBox(uint32_t aes = 4) {
    qmh::vantrelwoodsim::BoxConfig config;
    config.ports = {2, 2, 1, aes, aes};
    return config;
}

// The words a profile covers, with the baseline each starts from (scalars as the setter
// takes them, the output or port first).
const std::pair<BoxSelector, std::vector<uint64_t>> kCovered[] = {
    {SetADCSettings, {0x20}},
    {SetMiscSettings, {1}},
    {SetInputColourspaceSettings, {0}},
    {SetAnalogVideoSource, {2, 4}},
    {SetOutputColourspaceSettings, {0}},
    {SetSDIVideoSource, {0, 2}},
    {SetSDIVideoSource, {1, 2}},
    {SetDownconverterSettings, {1}},
    {SetAnalogAudioInputGain, {128, 128, 128, 128}},
    {SetAnalogAudioOutputGain, {128, 128, 128, 128}},
    {SetAESAudioInputGain, {128}},
    {SetAESAudioOutputGain, {128}},
    {SetAnalogCompositeInGain, {0}},
    {SetAnalogComponentInGain, {0}},
    {SetAnalogCompositeOutGain, {0}},
    {SetAnalogComponentOutGain, {0}},
};

// These two setters take the output number as their first scalar, so their words are looked up by
// it; the other words in kCovered are looked up under 0.
bool keyed(BoxSelector setter) {
    return setter == SetAnalogVideoSource || setter == SetSDIVideoSource;
}

// The video routes of a state, by the values of their ports.
struct VideoRoutes {
    // colourspace is the exception: it goes to setDuallinkInputColourspace, not into a port.
    uint32_t analogIn, colourspace, analogOut, sdiOut;
};

// An ASSERT leaves only this helper, so callers wrap the call in ASSERT_NO_FATAL_FAILURE to stop
// as well.
void setVideoRoutes(TestDevice& d, const VideoRoutes& routes) {
    _VantrelwoodPort in = {kPortType_AnalogVideo, kPortDirection_In, 0, routes.analogIn};
    _VantrelwoodPort analog = {kPortType_AnalogVideo, kPortDirection_Out, 0, routes.analogOut};
    _VantrelwoodPort sdi = {kPortType_SdiVideo, kPortDirection_Out, 0, routes.sdiOut};
    ASSERT_TRUE(d.setAnalogVideoInPort(&in));
    ASSERT_TRUE(d.setDuallinkInputColourspace(routes.colourspace));
    ASSERT_TRUE(d.setAnalogVideoOutSrc(&analog));
    ASSERT_TRUE(d.setSdiVideoOutSrc(&sdi));
}

// A settled box: every covered word first written as its baseline, then every setting
// written through the device.
void settle(DeviceRig& rig) {
    // These writes go straight to the driver, so the device setters that follow start from defined
    // words. A word that was never written reads back empty.
    for (const auto& [setter, scalars] : kCovered) {
        rig.preset(setter, scalars);
    }
    // The first two embedder pairs take sources 0 and 1, the two XLR inputs. With 7 in the rest,
    // no AES input has a destination, and the profile stores 255 for each of them.
    const uint64_t embedded[] = {0, 1, 7, 7, 7, 7, 7, 7};
    for (uint64_t pair = 0; pair < 8; ++pair) {
        rig.preset(SetAudioEmbedderSource, {48 + pair, embedded[pair]});
    }
    TestDevice& d = *rig.device;
    _VantrelwoodPort composite = {kPortType_AnalogVideoComposite, kPortDirection_Out, 0, 0};
    ASSERT_NO_FATAL_FAILURE(
        setVideoRoutes(d, {.analogIn = 2, .colourspace = 2, .analogOut = 2, .sdiOut = 32}));
    _VantrelwoodPort* ports = nullptr;
    uint32_t count = 0;
    // The array belongs to the caller, who frees it with delete[]. On the default box it holds
    // seven records: two XLR, one RCA and four AES outputs.
    ASSERT_TRUE(d.getAudioOutSrc(&ports, &count));
    for (uint32_t i = 0; i < count; ++i) {
        // Output i takes source i, except that the second XLR output takes 255. The profile must
        // therefore hold ASrcXlr1=255 and ASrcAes0=3.
        ports[i].value = i == 1 ? 255 : i;
    }
    ASSERT_TRUE(d.setAudioOutSrc(ports, count));
    delete[] ports;
    ASSERT_TRUE(d.getAudioInDst(&ports, &count));
    bool conflict = false;
    ports[1].value = 6;
    ASSERT_TRUE(d.setAudioInDst(&ports[1], &conflict, true));
    delete[] ports;
    // The box only approximates these figures: -6 is stored as -602, hundredths of -6.02, so the
    // profile holds the gain read back and not the argument.
    ASSERT_TRUE(d.setAnalogAudioInputGain(-6, 0, -12, -6));
    ASSERT_TRUE(d.setAnalogAudioOutputGain(0, -6, 0, -6));
    ASSERT_TRUE(d.setAESAudioInputGain(-6));
    ASSERT_TRUE(d.setAESAudioOutputGain(-12));
    ASSERT_TRUE(d.setAnalogCompositeInGain(0.5, -0.5));
    ASSERT_TRUE(d.setAnalogComponentInGain(-1, 0.5, 0));
    ASSERT_TRUE(d.setAnalogCompositeOutGain(-0.5, 0.5));
    ASSERT_TRUE(d.setAnalogComponentOutGain(0, -0.5, 1));
    // Profile values are whole numbers, so 7.5 is stored as 7, and applying 7 has to restore the
    // word that 7.5 produced.
    ASSERT_TRUE(d.setNtscSetup(7.5));
    ASSERT_TRUE(d.setNtscLevels(&composite, true));
}

// Another state: every setting changed.
void change(TestDevice& d) {
    _VantrelwoodPort composite = {kPortType_AnalogVideoComposite, kPortDirection_Out, 0, 0};
    // All four routes differ from those in settle, so none can look restored without being
    // applied.
    ASSERT_NO_FATAL_FAILURE(
        setVideoRoutes(d, {.analogIn = 4, .colourspace = 1, .analogOut = 128, .sdiOut = 64}));
    _VantrelwoodPort* ports = nullptr;
    uint32_t count = 0;
    ASSERT_TRUE(d.getAudioOutSrc(&ports, &count));
    for (uint32_t i = 0; i < count; ++i) {
        ports[i].value = 7;
    }
    ASSERT_TRUE(d.setAudioOutSrc(ports, count));
    delete[] ports;
    ASSERT_TRUE(d.getAudioInDst(&ports, &count));
    bool conflict = false;
    ports[0].value = 255;
    ASSERT_TRUE(d.setAudioInDst(&ports[0], &conflict, true));
    delete[] ports;
    ASSERT_TRUE(d.setAnalogAudioInputGain(0, 0, 0, 0));
    ASSERT_TRUE(d.setAnalogAudioOutputGain(-12, -12, -12, -12));
    ASSERT_TRUE(d.setAESAudioInputGain(0));
    ASSERT_TRUE(d.setAESAudioOutputGain(0));
    ASSERT_TRUE(d.setAnalogCompositeInGain(0, 0));
    ASSERT_TRUE(d.setAnalogComponentInGain(0, 0, 0));
    ASSERT_TRUE(d.setAnalogCompositeOutGain(0, 0));
    ASSERT_TRUE(d.setAnalogComponentOutGain(0, 0, 0));
    ASSERT_TRUE(d.setNtscSetup(0));
    ASSERT_TRUE(d.setNtscLevels(&composite, false));
}

// The words a profile covers, as the box keeps them.
std::vector<std::vector<uint64_t>> words(DeviceRig& rig) {
    std::vector<std::vector<uint64_t>> words;
    for (const auto& [setter, scalars] : kCovered) {
        words.push_back(rig.sim->word(setter, keyed(setter) ? uint32_t(scalars[0]) : 0));
    }
    // Ports 32 to 38 are the seven audio outputs, 48 to 55 the eight embedder channels. The fixed
    // order lets two snapshots be compared directly.
    for (uint32_t port = 32; port < 39; ++port) {
        words.push_back(rig.sim->word(SetAudioDeembedderSource, port));
    }
    for (uint32_t channel = 48; channel < 56; ++channel) {
        words.push_back(rig.sim->word(SetAudioEmbedderSource, channel));
    }
    return words;
}

TEST(DeviceProfiles, CreateStoresEveryKeyAndApplyBringsTheBoxBack) {
    DeviceRig rig(baseBox());
    settle(rig);
    const auto settled = words(rig);
    rig.owner.changes = 0;
    ASSERT_TRUE(rig.device->createProfileOfSettings("Studio A"));
    EXPECT_EQ(rig.device->getCurrentProfile(), "Studio A");
    EXPECT_EQ(rig.owner.changes, 1);

    // Capitals sort before small letters, so ASrc precedes Aes. Video gains are in hundredths too:
    // component inputs -1, 0.5 and 0 become -100, 50 and 0. The composite output chroma of 0.5
    // reads back as 51, another approximation by the box. The S-Video input keys repeat the
    // composite pair, 50 and -50.
    const std::string expected =
        "ADstAes0=255\nADstAes1=255\nADstAes2=255\nADstAes3=255\nADstXlr0=0\nADstXlr1=6\n"
        "ASrcAes0=3\nASrcAes1=4\nASrcAes2=5\nASrcAes3=6\nASrcRca0=2\nASrcXlr0=0\nASrcXlr1=255\n"
        "AesAudioInputGain0=-602\nAesAudioOutputGain0=-1204\n"
        "AnalogAudioInputGainCh10=-602\nAnalogAudioInputGainCh20=0\n"
        "AnalogAudioInputGainCh30=-1204\nAnalogAudioInputGainCh40=-602\n"
        "AnalogAudioOutputGainCh10=0\nAnalogAudioOutputGainCh20=-602\n"
        "AnalogAudioOutputGainCh30=0\nAnalogAudioOutputGainCh40=-602\n"
        "CsDl=2\n"
        "VGainAdcComponentUI0=50\nVGainAdcComponentUO0=-50\nVGainAdcComponentVI0=0\n"
        "VGainAdcComponentVO0=100\nVGainAdcComponentYI0=-100\nVGainAdcComponentYO0=0\n"
        "VGainAdcCompositeChromaI0=-50\nVGainAdcCompositeChromaO0=51\n"
        "VGainAdcCompositeI0=50\nVGainAdcCompositeO0=-50\n"
        "VGainAdcSVideoChromaI0=-50\nVGainAdcSVideoI0=50\n"
        "VLvlNtscSetup0=7\nVLvlNtscSmpteI0=0\nVLvlNtscSmpteO0=1\n"
        "VSrcAdcI0=2\nVSrcAdcO0=2\nVSrcDacO0=32\n"
        "lastProfile=Studio A\n";
    EXPECT_EQ(readWithPlistlib(rig.defaults->path(), 0, "Studio A"), expected);

    change(*rig.device);
    // Without this check the comparison after applying could pass on a box that never changed.
    ASSERT_NE(words(rig), settled);
    rig.owner.changes = 0;
    ASSERT_TRUE(rig.device->initialiseFromProfile("Studio A"));
    EXPECT_EQ(words(rig), settled);
    EXPECT_EQ(rig.device->getCurrentProfile(), "Studio A");
    EXPECT_GE(rig.owner.changes, 2);
    EXPECT_TRUE(rig.sim->violations().empty());

    // The same name again is refused; deleting the profile in use keeps the name.
    EXPECT_FALSE(rig.device->createProfileOfSettings("Studio A"));
    EXPECT_TRUE(rig.profiles.deleteProfile(0, "Studio A"));
    EXPECT_EQ(rig.device->getCurrentProfile(), "Studio A");
    EXPECT_FALSE(rig.device->initialiseFromProfile("Studio A"));
}

// Rewrites one profile of model 0 in the defaults.
void editProfile(DeviceRig& rig, const std::string& name,
                 const std::function<void(Dictionary&)>& edit) {
    // The edit is made on a separate value and reaches the defaults only through setValue. The
    // Profiles key, the model's group and the named profile must already exist, because the
    // lookups are dereferenced directly.
    Value profiles = *rig.defaults->valueForKey("Profiles");
    Dictionary& group = *(*profiles.asDictionary())["0"].asDictionary();
    edit(*group[name].asDictionary());
    rig.defaults->setValue("Profiles", profiles);
    ASSERT_TRUE(rig.defaults->synchronize());
}

TEST(DeviceProfiles, PartlyAppliedProfiles) {
    struct Case {
        const char* what;
        std::function<void(Dictionary&)> edit;
        bool result;
        uint64_t adc, misc;  // words after applying
    };
    // The profile holds composite input, set-up, SMPTE output levels and 4:4:4 RGB; the box
    // is changed to S-Video and 4:2:2 before it is applied.
    const Case cases[] = {
        {"no CsDl: only the analog input applied", [](Dictionary& p) { p.erase("CsDl"); }, false,
         0x0D, 0x01},
        {"set-up \"8\" reads 0.0", [](Dictionary& p) { p["VLvlNtscSetup0"] = Value("8"); }, true,
         0x05, 0x00},
        {"not a whole number: missing", [](Dictionary& p) { p["CsDl"] = Value("2x"); }, false, 0x0D,
         0x01},
        {"wrong type: missing", [](Dictionary& p) { p["CsDl"] = Value::integer(2); }, false, 0x0D,
         0x01},
    };
    // A missing, malformed or wrongly typed CsDl is handled alike: applying stops there and
    // returns false. Values are stored as text, so the integer 2 does not count.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRig rig(baseBox());
        settle(rig);
        ASSERT_TRUE(rig.device->createProfileOfSettings("P1"));
        editProfile(rig, "P1", c.edit);
        _VantrelwoodPort sVideo = {kPortType_AnalogVideo, kPortDirection_In, 0, 4};
        ASSERT_TRUE(rig.device->setAnalogVideoInPort(&sVideo));
        ASSERT_TRUE(rig.device->setDuallinkInputColourspace(1));
        EXPECT_EQ(rig.device->initialiseFromProfile("P1"), c.result);
        // The rows that stop at CsDl never reach the set-up and keep bit 3, giving 0x0D. The row
        // that reads the set-up as 0.0 clears it: 0x0D - 0x08 = 0x05.
        EXPECT_EQ(rig.sim->word(SetADCSettings)[0] & 0x2D, c.adc);
        // Colour space 1 leaves bit 0 set and applying 2 clears it, so a 1 here means that CsDl
        // was not applied.
        EXPECT_EQ(rig.sim->word(SetMiscSettings)[0] & 0x01, c.misc);
        EXPECT_EQ(rig.device->getCurrentProfile(), "P1");
        EXPECT_EQ(rig.defaults->stringForKey("lastProfile"), "P1");
    }
}

TEST(DeviceProfiles, ProfileWithoutAesGainsOnABoxWithAes) {
    DeviceRig rig(baseBox(0));
    settle(rig);
    ASSERT_TRUE(rig.device->createProfileOfSettings("No AES"));
    // The callback changes nothing and only borrows access to the stored dictionary. Without AES
    // ports, creation must leave the AES gain keys out.
    editProfile(rig, "No AES", [](Dictionary& p) {
        EXPECT_FALSE(p.contains("AesAudioInputGain0"));
        EXPECT_FALSE(p.contains("AesAudioOutputGain0"));
    });
    // A second box of the same model, with AES ports.
    auto other = qmh::vantrelwoodsim::publishBox(baseBox());
    const qmh::converter::testing::BoxRecord box =
        qmh::converter::testing::openBox(qmh::converter::testing::WhichBox::kLast);
    ASSERT_NE(box->connection, 0u);
    {
        TestDevice device(box.get(), &rig.profiles, &rig.owner);
        EXPECT_FALSE(device.initialiseFromProfile("No AES"));
        // This device had no profile before, so the name is adopted even though applying failed.
        EXPECT_EQ(device.getCurrentProfile(), "No AES");
        // Application stops at the first AES output record: the balanced and RCA outputs
        // are routed, nothing after them is applied.
        EXPECT_EQ(other->word(SetADCSettings)[0] & 0x01, 1u);
        // Port 34 is the RCA output, the third record, and 35 the first AES output. This box got
        // no presets, so an empty word shows that nothing was written there.
        EXPECT_EQ(other->word(SetAudioDeembedderSource, 34), std::vector<uint64_t>{2});
        EXPECT_TRUE(other->word(SetAudioDeembedderSource, 35).empty());
        EXPECT_TRUE(other->word(SetAnalogAudioInputGain).empty());
    }
}

TEST(DeviceProfiles, FailedCreationLeavesNoProfile) {
    struct Case {
        const char* what;
        std::function<void(DeviceRig&)> fault;
    };
    std::vector<Case> cases;
    // Each getter here supplies part of the profile, and the failure of a single one must abandon
    // the whole creation.
    for (BoxSelector getter :
         {GetADCSettings, GetMiscSettings, GetAnalogVideoSource, GetSDIVideoSource,
          GetAudioDeembedderSource, GetAudioEmbedderSource, GetAnalogAudioInputGain,
          GetAnalogAudioOutputGain, GetCountOfPortType, GetAESAudioInputGain, GetAESAudioOutputGain,
          GetAnalogCompositeInGain, GetAnalogComponentInGain, GetAnalogCompositeOutGain,
          GetAnalogComponentOutGain}) {
        cases.push_back({boxMethod(getter).name.data(), [getter](DeviceRig& rig) {
                             rig.sim->failSelector(getter, kIOReturnNotReady);
                         }});
    }
    // The ADC word is read again for the set-up and the levels.
    for (int good : {1, 2, 3}) {
        // The first reads succeed, so the fault strikes a later use of the same selector within
        // one creation.
        cases.push_back({"ADC read late", [good](DeviceRig& rig) {
                             rig.sim->failSelector(GetADCSettings, kIOReturnNotReady,
                                                   {.after = good});
                         }});
    }
    for (int calls : {1, 10, 25, 40}) {
        cases.push_back(
            {"unplugged", [calls](DeviceRig& rig) { rig.sim->unplugAfterCalls(calls); }});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        DeviceRig rig(baseBox());
        settle(rig);
        // The planted name shows whether a failed creation leaves the current profile alone. The
        // fault comes later because settle needs a working box.
        rig.device->pretendProfile("Before");
        rig.owner.changes = 0;
        c.fault(rig);
        EXPECT_FALSE(rig.device->createProfileOfSettings("Half"));
        EXPECT_FALSE(rig.profiles.profileExists(0, "Half"));
        EXPECT_EQ(rig.profiles.enumerateProfiles(0, true), std::nullopt);
        EXPECT_EQ(rig.device->getCurrentProfile(), "Before");
        EXPECT_EQ(rig.owner.changes, 0);
    }
}

// A model whose own keys cannot be had.
class NoModelKeys : public TestDevice {
public:
    using TestDevice::TestDevice;
    // Returning false makes creation fail although the box itself answers every read.
    bool serialiseHardwareState(const std::string&) override { return false; }
};

TEST(DeviceProfiles, ModelKeysFailing) {
    DeviceRig rig(baseBox());
    settle(rig);
    NoModelKeys device(rig.box, &rig.profiles, &rig.owner);
    rig.owner.changes = 0;
    EXPECT_FALSE(device.createProfileOfSettings("Partial"));
    EXPECT_FALSE(rig.profiles.profileExists(0, "Partial"));
    EXPECT_EQ(rig.owner.changes, 0);
}

TEST(DeviceProfiles, DefaultsThatCannotBeWritten) {
    DeviceRig rig(baseBox());
    // The application's folder is a file: nothing can be synchronized.
    rig.defaults.reset();
    std::filesystem::remove_all(rig.folder.path() / kApplication);
    std::ofstream(rig.folder.path() / kApplication) << "not a folder";
    rig.defaults = std::make_unique<qmh::prefs::UserDefaults>(kApplication);
    // The rig's own manager was built on the defaults object just destroyed, so a new manager and
    // a new device are needed.
    VantrelwoodProfileManager profiles(*rig.defaults);
    TestDevice device(rig.box, &profiles, &rig.owner);
    EXPECT_FALSE(device.createProfileOfSettings("Nowhere"));
    EXPECT_FALSE(profiles.profileExists(0, "Nowhere"));
    EXPECT_EQ(device.getCurrentProfile(), "");
}

TEST(ProfileManager, StoreLoadEnumerate) {
    DeviceRig rig(baseBox());
    VantrelwoodProfileManager& m = rig.profiles;
    // Any text is only a key: slashes, a long name.
    const std::string longName(10000, 'n');
    for (const std::string& name : {std::string("b/../a"), std::string("a"), longName}) {
        // label appends the number, so this is stored as VSrcAdcI0, the key that the load below
        // spells out.
        EXPECT_TRUE(m.storeValueToProfile(0, name, m.label("VSrcAdcI", 0), -5));
    }
    // Model 3 gets a profile with a name that model 0 also has. The two must stay apart: CsDl is
    // not found under model 0 below.
    EXPECT_TRUE(m.storeValueToProfile(3, "a", "CsDl", 4));
    long v = 0;
    EXPECT_TRUE(m.loadValueFromProfile(0, longName, "VSrcAdcI0", &v));
    EXPECT_EQ(v, -5);
    EXPECT_FALSE(m.loadValueFromProfile(0, "a", "CsDl", &v));
    EXPECT_FALSE(m.loadValueFromProfile(1, "a", "VSrcAdcI0", &v));
    EXPECT_EQ(m.label("ASrcXlr", 1), "ASrcXlr1");

    std::vector<std::string> names;
    // True as second argument restarts the enumeration; names is empty only before the first
    // result, so later calls continue.
    while (auto name = m.enumerateProfiles(0, names.empty())) {
        names.push_back(*name);
    }
    EXPECT_EQ(names.size(), 3u);
    // Going on after the end still yields nothing, while a restart gives the first name again.
    EXPECT_EQ(m.enumerateProfiles(0, false), std::nullopt);
    EXPECT_EQ(m.enumerateProfiles(0, true), names[0]);
    EXPECT_EQ(m.enumerateProfiles(7, true), std::nullopt);
    EXPECT_TRUE(m.profileExists(3, "a"));
    EXPECT_FALSE(m.deleteProfile(3, "b"));
}

}  // namespace
