/*
 * Checks how the hardware preference record and its dictionary form turn into each other. One
 * table pairs each of 68 keys with a sample value and the field it should reach; tests read the
 * samples into a start record, write the record back and compare both sides. Further tests cover
 * unknown texts, number conversion, keys the writer leaves out or replaces, the defaults and the
 * rule behind Enable444OutputOkWithPrefsFlagsPorts.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>

#include "hwprefs/HardwarePreferences.h"

namespace {

using qmh::plist::Array;
using qmh::plist::Data;
using qmh::plist::Dictionary;
using qmh::plist::Type;
using qmh::plist::Value;
using HP = HardwarePreferences;

// Without an argument this gives the defaults of model 0, whose inputs are SDI video and embedded
// audio; DefaultsAndTheirDictionary checks some models that start differently.
HP defaults(uint32_t model = 0) {
    HP p;
    std::memset(&p, 0xAB, sizeof p);  // the initialiser must set every byte it relies on
    ComQuillmarshDesignPellorinPreferences_InitialiseDefaultHardwarePreferences(model, &p);
    return p;
}

// memcmp covers the whole object, including any padding, so equal fields alone are not enough.
// Records from defaults() start from the same 0xAB fill, which makes the bytes between fields
// match too. Doubles are compared by their bits, so 0.0 and -0.0 would differ.
bool same(const HP& a, const HP& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The record comes in by value, so the caller's copy remains as the state before the read. Fields
// whose keys are not in the dictionary keep what the passed record held.
HP readInto(HP p, const Value& dict) {
    ComQuillmarshDesignPellorinPreferences_ReadPreferencesDictionary(dict, 0, &p);
    return p;
}

Value dictOf(const char* key, Value v) {
    return Value(Dictionary{{key, std::move(v)}});
}

// Byte i is (3i + seed) modulo 256. Different seeds make the colour tables differ, so a table read
// into the wrong channel shows up.
Data table(size_t bytes, uint8_t seed) {
    Data d(bytes);
    for (size_t i = 0; i < bytes; ++i)
        d[i] = static_cast<uint8_t>(i * 3 + seed);
    return d;
}
// Low byte first. Entry 1000 of kRed takes bytes 2000 and 2001, which are 6001 mod 256 = 0x71 and
// 6004 mod 256 = 0x74, and gives 0x7471.
double entry16(const Data& d, size_t i) {
    return static_cast<uint16_t>(d[2 * i] | d[2 * i + 1] << 8);
}

// The sizes have to be exact for the reader to take a table: 2048 bytes are 1024 entries of 16
// bits, and the 16384 bytes of k3d are 4096 entries of 32 bits.
const Data kRed = table(2048, 1), kGreen = table(2048, 2), kBlue = table(2048, 3);
const Data k3d = table(16384, 4);

// One row per key: a value of the right kind that differs from the default, and the field
// it must land in, read independently of the library's own table.
struct KeyCase {
    const char* key;
    Value good;
    // Returns double so that flags, signed gains, table entries and scales share one type; a
    // double holds every 32-bit integer exactly.
    std::function<double(const HP&)> field;
    double expected;
};

// The lambda's parameter has to be called p, because an argument may name it again: the Level75
// row expands to p.outputFlags + 10 * p.inputFlags, with the cast applied to the whole sum.
#define F(expr) [](const HP& p) -> double { return static_cast<double>(p.expr); }

// Built on the first call, which comes from a running test, so kRed and the other namespace-scope
// tables are already initialised.
const std::vector<KeyCase>& keyCases() {
    // Flag rows expect the whole word, not one bit. Bit 0 is set by default in both words, so the
    // Betacam rows, which add bit 1, expect 1 + 2 = 3. Level75 starts at 1 + 10 * 1 = 11 and
    // reaches 0 only if false clears bit 0 in both words.
    static const std::vector<KeyCase> kCases = {
        {"AnalogVideoOutput", Value("Composite"), F(analogVideoOutputFormat), 3},
        {"VideoInputSource", Value("Optical SDI"), F(videoInput), 5},
        {"Level75", Value(false), F(outputFlags + 10 * p.inputFlags), 0},
        {"ComponentOutputBetacamLevels", Value(true), F(outputFlags), 3},
        {"ComponentInputBetacamLevels", Value(true), F(inputFlags), 3},
        {"Enable444Output", Value(true), F(enable444Output), 1},
        {"Enable3GbsSDIOutput", Value(true), F(enable3GbsSdiOutput), 1},
        {"OutputBlackToDeckInCapture", Value(true), F(outputBlackToDeckInCapture), 1},
        {"UseLTCTimecodeInput", Value(true), F(useLtcTimecodeInput), 1},
        {"IdleOutputOperation", Value("Last Frame"), F(idleOutputOperation), 1},
        {"AudioInputSource", Value("AnalogXLR"), F(audioInputSource), 3},
        {"SwitchedAudioOutputFormat", Value("AESEBU"), F(switchedAudioOutputFormat), 1},
        {"HDTVDownConversionOnOutput", Value("Hardware Center Cut"), F(outputConversionMode), 1003},
        {"EnableDownConversionOnAnalogOutput", Value(true), F(conversionOnAnalogOutput), 1},
        {"EnableVideoOutputConversionOnHDMI", Value(true), F(conversionOnHdmi), 1},
        {"HDTVDownConversionOnInput", Value("720pAnamorphic"), F(inputDownConversion), 4},
        {"SyncOutputFramesSingleFieldOnly", Value(false), F(syncOutputFramesSingleFieldOnly), 0},
        {"Enable32PulldownOnHDTVOutput", Value(true), F(enable32PulldownOnHdOutput), 1},
        {"AFrameReference", Value::integer(-3), F(aFrameReference), -3},
        {"GenlockOffset", Value::integer(100000), F(genlockOffset), 100000},
        {"StoreVANCLine1", Value(true), F(storeVancLine[0]), 1},
        {"StoreVANCLine2", Value(true), F(storeVancLine[1]), 1},
        {"StoreVANCLine3", Value(true), F(storeVancLine[2]), 1},
        {"VANCLine1", Value::integer(7), F(vancLine[0]), 7},
        {"VANCLine2", Value::integer(8), F(vancLine[1]), 8},
        {"VANCLine3", Value::integer(9), F(vancLine[2]), 9},
        {"AnalogOutputGainComposite", Value::integer(-11), F(analogOutputGain[0]), -11},
        {"AnalogOutputGainCompositeChroma", Value::integer(12), F(analogOutputGain[1]), 12},
        {"AnalogOutputGainSVideo", Value::integer(13), F(analogOutputGain[2]), 13},
        {"AnalogOutputGainSVideoChroma", Value::integer(14), F(analogOutputGain[3]), 14},
        {"AnalogOutputGainY", Value::integer(15), F(analogOutputGain[4]), 15},
        {"AnalogOutputGainCb", Value::integer(16), F(analogOutputGain[5]), 16},
        {"AnalogOutputGainCr", Value::integer(17), F(analogOutputGain[6]), 17},
        {"AnalogInputGainCompositeLuma", Value::integer(21), F(analogInputGain[0]), 21},
        {"AnalogInputGainCompositeChroma", Value::integer(22), F(analogInputGain[1]), 22},
        {"AnalogInputGainSVideoLuma", Value::integer(23), F(analogInputGain[2]), 23},
        {"AnalogInputGainSVideoChroma", Value::integer(24), F(analogInputGain[3]), 24},
        {"AnalogInputGainLuma", Value::integer(25), F(analogInputGain[4]), 25},
        {"AnalogInputGainCb", Value::integer(26), F(analogInputGain[5]), 26},
        {"AnalogInputGainCr", Value::integer(-27), F(analogInputGain[6]), -27},
        {"EnableAnalogVideoInputAntialiasFilter", Value(false), F(analogInputAntialiasFilter), 0},
        {"EnableConsumerAnalogAudioLevels", Value(true), F(consumerAnalogAudioLevels), 1},
        {"AnalogAudioInputScaleCh1", Value(0.5), F(audioScale[0]), 0.5},
        {"AnalogAudioInputScaleCh2", Value(1.5), F(audioScale[1]), 1.5},
        {"AnalogAudioInputScaleCh3", Value(2.5), F(audioScale[2]), 2.5},
        {"AnalogAudioInputScaleCh4", Value(3.5), F(audioScale[3]), 3.5},
        {"AnalogAudioOutputScaleCh1", Value(-0.5), F(audioScale[4]), -0.5},
        {"AnalogAudioOutputScaleCh2", Value(-1.5), F(audioScale[5]), -1.5},
        {"AnalogAudioOutputScaleCh3", Value(-2.5), F(audioScale[6]), -2.5},
        {"AnalogAudioOutputScaleCh4", Value(-3.5), F(audioScale[7]), -3.5},
        {"DigitalAudioInputScale", Value(0.25), F(audioScale[8]), 0.25},
        {"DigitalAudioOutputScale", Value(-0.25), F(audioScale[9]), -0.25},
        {"AudioMeterMode", Value("Vegas"), F(audioMeterMode), 2},
        {"AudioMeterBrightness", Value("Bright"), F(audioMeterBrightness), 3},
        {"EnableVideoInputLookupTables", Value(false), F(inputLookupTablesEnabled), 0},
        {"RedVideoInputTableData", Value(kRed), F(inputLookupTables[0][1000]), entry16(kRed, 1000)},
        {"GreenVideoInputTableData", Value(kGreen), F(inputLookupTables[1][1]), entry16(kGreen, 1)},
        {"BlueVideoInputTableData", Value(kBlue), F(inputLookupTables[2][1023]),
         entry16(kBlue, 1023)},
        {"Enable1DVideoOutputLookupTables", Value(false), F(outputLookupTables1dEnabled), 0},
        {"RedVideoOutputTableData", Value(kRed), F(outputLookupTables1d[0][2]), entry16(kRed, 2)},
        {"GreenVideoOutputTableData", Value(kGreen), F(outputLookupTables1d[1][3]),
         entry16(kGreen, 3)},
        {"BlueVideoOutputTableData", Value(kBlue), F(outputLookupTables1d[2][4]),
         entry16(kBlue, 4)},
        {"Enable3DVideoOutputLookupTables", Value(false), F(outputLookupTable3dEnabled), 0},
        {"VideoOutput3dTableData", Value(k3d), F(outputLookupTable3d[4095]),
         static_cast<double>(k3d[16380] | k3d[16381] << 8 | k3d[16382] << 16 |
                             static_cast<uint32_t>(k3d[16383]) << 24)},
        {"ForceProgressiveVideoOutput", Value(true), F(forceProgressiveOutput), 1},
        {"ForceProgressiveVideoInput", Value(true), F(forceProgressiveInput), 1},
        {"3DPackingFormat", Value("FramePacking"), F(packing3dFormat), 3},
        {"DefaultVideoOutputMode", Value::integer(12), F(defaultVideoOutputMode), 12},
    };
    return kCases;
}

// Returns a kind the key must refuse even where the content looks convertible, such as the text
// "5" for an integer key. A real key gets a boolean and not an integer, because integers are
// accepted there: DigitalAudioInputScale reads an integer 2 as 2.0.
Value wrongKind(const Value& good) {
    switch (good.type()) {
        case Type::kString:
            return Value(true);
        case Type::kBoolean:
            return Value::integer(1);
        case Type::kInteger:
            return Value("5");
        case Type::kReal:
            return Value(false);
        case Type::kData:
            return Value("data");
        default:
            return Value(Data{});
    }
}

// The base record writes every key: the three table switches are on.
HP base() {
    HP p = defaults();
    p.inputLookupTablesEnabled = p.outputLookupTables1dEnabled = p.outputLookupTable3dEnabled = 1;
    return p;
}

// Each case reads one key into a copy of the same start record, so a field changed by the wrong
// key shows as a second difference from the start dictionary.
TEST(PreferenceKeys, EveryKeyReadsItsFieldAndNothingElse) {
    ASSERT_EQ(keyCases().size(), 68u);
    const HP start = base();
    const Value startDict =
        ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(&start);
    // The defaults write 61 keys; with the three switches on, the seven tables join them, 61 + 7 =
    // 68. If the writer gains a key that keyCases() lacks, this count no longer matches.
    ASSERT_EQ(startDict.asDictionary()->size(), 68u);
    // The switches differ from the defaults here, so a reader that first reset the record would
    // fail this.
    EXPECT_TRUE(same(readInto(start, Value(Dictionary{})), start));

    for (const KeyCase& c : keyCases()) {
        SCOPED_TRACE(c.key);
        ASSERT_NE(startDict.find(c.key), nullptr) << "the writer knows the key";
        // The test value really differs from the default.
        const HP p = readInto(start, dictOf(c.key, c.good));
        EXPECT_NE(c.field(start), c.expected);
        EXPECT_EQ(c.field(p), c.expected);
        // Written back, the key has the value read and every other key is as before (a
        // lookup-table switch turned off also drops its tables).
        const Value dict = ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(&p);
        EXPECT_EQ(*dict.find(c.key), c.good);
        // Turning off the input or the 1D output tables drops three keys, 68 - 3 = 65; turning off
        // the 3D table drops one. Both stay above the bound.
        EXPECT_GE(dict.asDictionary()->size(), 64u);
        // Goes over the keys just written, so dropped tables are not compared. The start
        // dictionary holds the full set, so the lookup can be dereferenced.
        for (const auto& [key, value] : *dict.asDictionary()) {
            if (key != c.key) {
                EXPECT_EQ(value, *startDict.find(key)) << key;
            }
        }

        // A value of another kind leaves the record as it was.
        EXPECT_TRUE(same(readInto(start, dictOf(c.key, wrongKind(c.good))), start));
        // So does a table one byte short or long.
        if (const Data* d = c.good.asData()) {
            // Where 2048 bytes are right, both 2047 and 2049 are refused: the size is tested for
            // equality, not as a minimum.
            for (size_t length : {d->size() - 1, d->size() + 1}) {
                Data wrongLength(*d);
                wrongLength.resize(length, 9);
                EXPECT_TRUE(same(readInto(start, dictOf(c.key, Value(wrongLength))), start))
                    << length;
            }
        }
    }
    // Keys it does not know, and values that are no dictionary, are ignored.
    EXPECT_TRUE(same(readInto(start, dictOf("UnknownKey", Value("x"))), start));
    EXPECT_TRUE(same(readInto(start, Value(Array{})), start));
    EXPECT_TRUE(same(readInto(start, Value("Component")), start));
}

struct UnknownTextCase {
    const char* key;
    // Moves the field off the value a fallback would give, so that falling back and keeping the
    // old value can be told apart.
    std::function<void(HP&)> preset;
    std::function<double(const HP&)> field;
    double expected;  // after reading an unknown text
};

// Unknown text has two outcomes. Seven keys fall back to a fixed number, as VideoInputSource goes
// from 1 to 0; HDTVDownConversionOnInput, AudioMeterMode and AudioMeterBrightness keep what the
// field held. Non-ASCII text does not trigger the fallback: VideoInputSource then stays at 1.
TEST(PreferenceKeys, UnknownAndNonAsciiTexts) {
    const UnknownTextCase cases[] = {
        {"AnalogVideoOutput", [](HP& p) { p.analogVideoOutputFormat = 3; },
         F(analogVideoOutputFormat), 2},
        {"VideoInputSource", [](HP& p) { p.videoInput = 1; }, F(videoInput), 0},
        {"IdleOutputOperation", [](HP& p) { p.idleOutputOperation = 0; }, F(idleOutputOperation),
         2},
        {"AudioInputSource", [](HP& p) { p.audioInputSource = 3; }, F(audioInputSource), 0},
        {"SwitchedAudioOutputFormat", [](HP& p) { p.switchedAudioOutputFormat = 1; },
         F(switchedAudioOutputFormat), 0},
        {"HDTVDownConversionOnOutput", [](HP& p) { p.outputConversionMode = 1003; },
         F(outputConversionMode), 0},
        {"HDTVDownConversionOnInput", [](HP& p) { p.inputDownConversion = 4; },
         F(inputDownConversion), 4},
        {"AudioMeterMode", [](HP& p) { p.audioMeterMode = 1; }, F(audioMeterMode), 1},
        {"AudioMeterBrightness", [](HP& p) { p.audioMeterBrightness = 1; }, F(audioMeterBrightness),
         1},
        {"3DPackingFormat", [](HP& p) { p.packing3dFormat = 3; }, F(packing3dFormat), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.key);
        HP p = defaults();
        c.preset(p);
        const HP before = p;
        EXPECT_EQ(c.field(readInto(p, dictOf(c.key, Value("Bogus")))), c.expected);
        // Text that is not plain ASCII is no text to this reader.
        EXPECT_TRUE(same(readInto(before, dictOf(c.key, Value("Black\xC3\xA9"))), before));
    }
    EXPECT_EQ(readInto(defaults(), dictOf("IdleOutputOperation", Value("Desktop Display")))
                  .idleOutputOperation,
              2u);
    // "HDMI" is 1 to the general video converter, but this key takes it as Component, 2.
    EXPECT_EQ(
        readInto(defaults(), dictOf("AnalogVideoOutput", Value("HDMI"))).analogVideoOutputFormat,
        2u);
}

TEST(PreferenceKeys, NumbersOfEitherKind) {
    // Reals going into integer fields lose their fraction toward zero, stop at the 32-bit limit
    // when too large (1e20) and become 0 when not a number. Integers keep their low 32 bits
    // instead, so 2^32 + 5 arrives as 5. A real field also takes an integer.
    const HP p = readInto(defaults(), Value(Dictionary{
                                          {"VANCLine1", Value(7.9)},
                                          {"VANCLine2", Value(-7.9)},
                                          {"VANCLine3", Value(1e20)},
                                          {"GenlockOffset", Value::integer((int64_t{1} << 32) + 5)},
                                          {"AFrameReference", Value(std::nan(""))},
                                          {"DigitalAudioInputScale", Value::integer(2)},
                                      }));
    EXPECT_EQ(p.vancLine[0], 7);
    EXPECT_EQ(p.vancLine[1], -7);
    EXPECT_EQ(p.vancLine[2], INT32_MAX);
    EXPECT_EQ(p.genlockOffset, 5);
    EXPECT_EQ(p.aFrameReference, 0);
    EXPECT_EQ(p.audioScale[8], 2.0);
}

// One key stands for bit 0 of two words. Reading false clears it in both, but writing looks only
// at outputFlags, so the input bit is set against it in both directions below to show that it has
// no say.
TEST(PreferenceKeys, Level75FollowsTheOutputFlagsWhenWritten) {
    HP p = readInto(defaults(), dictOf("Level75", Value(false)));
    EXPECT_EQ(p.outputFlags & 1, 0u);
    EXPECT_EQ(p.inputFlags & 1, 0u);
    p.inputFlags |= 1;
    EXPECT_EQ(
        *ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(&p).find("Level75"),
        Value(false));
    p.outputFlags |= 1;
    p.inputFlags = 0;
    EXPECT_EQ(
        *ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(&p).find("Level75"),
        Value(true));
}

// Numbers without a text of their own are handled in two ways. Idle output 3, meter mode 5 and
// brightness 4 leave the key out, so a later read keeps whatever its record held. The other text
// fields are written with a fallback, such as "SDI" for input 9.
TEST(PreferenceKeys, WriterOmissionsAndSubstitutions) {
    const auto write = [](const HP& p) {
        return ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(&p);
    };
    HP p = defaults();
    p.idleOutputOperation = 3;
    p.audioMeterMode = 5;
    p.audioMeterBrightness = 4;
    p.inputDownConversion = 7;
    p.analogVideoOutputFormat = 1;
    p.videoInput = 9;
    p.audioInputSource = 5;
    p.switchedAudioOutputFormat = 2;
    p.packing3dFormat = 7;
    p.outputConversionMode = 5;
    p.inputLookupTablesEnabled = 2;  // on, but not exactly 1
    Value d = write(p);
    EXPECT_EQ(d.find("IdleOutputOperation"), nullptr);
    EXPECT_EQ(d.find("AudioMeterMode"), nullptr);
    EXPECT_EQ(d.find("AudioMeterBrightness"), nullptr);
    EXPECT_EQ(*d.find("HDTVDownConversionOnInput"), Value("Off"));
    EXPECT_EQ(*d.find("AnalogVideoOutput"), Value("Component"));
    EXPECT_EQ(*d.find("VideoInputSource"), Value("SDI"));
    EXPECT_EQ(*d.find("AudioInputSource"), Value("Embedded"));
    EXPECT_EQ(*d.find("SwitchedAudioOutputFormat"), Value("Analog"));
    EXPECT_EQ(*d.find("3DPackingFormat"), Value("SideBySideHalf"));
    EXPECT_EQ(*d.find("HDTVDownConversionOnOutput"), Value("Off"));
    // A nonzero switch is written as true, but the tables go out only when it is 1, so 2 gives the
    // switch without its three tables.
    EXPECT_EQ(*d.find("EnableVideoInputLookupTables"), Value(true));
    for (const char* k :
         {"RedVideoInputTableData", "GreenVideoInputTableData", "BlueVideoInputTableData"}) {
        EXPECT_EQ(d.find(k), nullptr) << k;
    }
    // These are one below the 3 and 7 used above, and both have texts of their own.
    p.idleOutputOperation = 2;
    p.inputDownConversion = 6;
    d = write(p);
    EXPECT_EQ(*d.find("IdleOutputOperation"), Value("Desktop Display"));
    EXPECT_EQ(*d.find("HDTVDownConversionOnInput"), Value("SD Anamorphic Upconversion"));
}

TEST(PreferenceKeys, DefaultsAndTheirDictionary) {
    const HP p = defaults();
    // 4096 entries make 16 steps on three axes, and 1023 / 15 is about 68. Entry 1 has one step in
    // the lowest 10-bit field, entry 256 = 16 * 16 has it at bit 20, and the last entry has all
    // three fields at 1023.
    EXPECT_EQ(p.outputLookupTable3d[4095], 0x3FFFFFFFu);
    EXPECT_EQ(p.outputLookupTable3d[1], 68u);
    EXPECT_EQ(p.outputLookupTable3d[256], 68u << 20);
    EXPECT_EQ(p.inputLookupTables[2][1023], 1023);
    EXPECT_EQ(p.outputLookupTables1d[0][512], 512);
    EXPECT_EQ(p.videoInput, 0u);
    EXPECT_EQ(p.audioInputSource, 0u);
    // These models start with component video and analogue audio inputs. Model 4 lies between 3
    // and 5 and does not, so the choice is not a range.
    for (uint32_t model : {3u, 5u, 31u, 32u}) {
        EXPECT_EQ(defaults(model).videoInput, 2u) << model;
        EXPECT_EQ(defaults(model).audioInputSource, 2u) << model;
    }
    EXPECT_EQ(defaults(4).videoInput, 0u);

    // Built in four groups: 19 entries here, then 18 false switches, 14 integer zeros and 10 real
    // zeros, 61 together. The table switches are off by default, so no table data is expected.
    Dictionary expected{
        {"AnalogVideoOutput", Value("Component")},
        {"VideoInputSource", Value("SDI")},
        {"Level75", Value(true)},
        {"IdleOutputOperation", Value("Black")},
        {"AudioInputSource", Value("Embedded")},
        {"SwitchedAudioOutputFormat", Value("Analog")},
        {"HDTVDownConversionOnOutput", Value("Off")},
        {"HDTVDownConversionOnInput", Value("Off")},
        {"SyncOutputFramesSingleFieldOnly", Value(true)},
        {"VANCLine1", Value::integer(18)},
        {"VANCLine2", Value::integer(19)},
        {"VANCLine3", Value::integer(20)},
        {"EnableAnalogVideoInputAntialiasFilter", Value(true)},
        {"AudioMeterMode", Value("Levels")},
        {"AudioMeterBrightness", Value("Medium")},
        {"3DPackingFormat", Value("SideBySideHalf")},
        {"AFrameReference", Value::integer(0)},
        {"GenlockOffset", Value::integer(0)},
        {"DefaultVideoOutputMode", Value::integer(0)},
    };
    for (const char* k :
         {"ComponentOutputBetacamLevels", "ComponentInputBetacamLevels", "Enable444Output",
          "Enable3GbsSDIOutput", "OutputBlackToDeckInCapture", "UseLTCTimecodeInput",
          "EnableDownConversionOnAnalogOutput", "EnableVideoOutputConversionOnHDMI",
          "Enable32PulldownOnHDTVOutput", "StoreVANCLine1", "StoreVANCLine2", "StoreVANCLine3",
          "EnableConsumerAnalogAudioLevels", "EnableVideoInputLookupTables",
          "Enable1DVideoOutputLookupTables", "Enable3DVideoOutputLookupTables",
          "ForceProgressiveVideoOutput", "ForceProgressiveVideoInput"}) {
        expected.emplace(k, Value(false));
    }
    for (const char* k :
         {"AnalogOutputGainComposite", "AnalogOutputGainCompositeChroma", "AnalogOutputGainSVideo",
          "AnalogOutputGainSVideoChroma", "AnalogOutputGainY", "AnalogOutputGainCb",
          "AnalogOutputGainCr", "AnalogInputGainCompositeLuma", "AnalogInputGainCompositeChroma",
          "AnalogInputGainSVideoLuma", "AnalogInputGainSVideoChroma", "AnalogInputGainLuma",
          "AnalogInputGainCb", "AnalogInputGainCr"}) {
        expected.emplace(k, Value::integer(0));
    }
    for (const char* k :
         {"AnalogAudioInputScaleCh1", "AnalogAudioInputScaleCh2", "AnalogAudioInputScaleCh3",
          "AnalogAudioInputScaleCh4", "AnalogAudioOutputScaleCh1", "AnalogAudioOutputScaleCh2",
          "AnalogAudioOutputScaleCh3", "AnalogAudioOutputScaleCh4", "DigitalAudioInputScale",
          "DigitalAudioOutputScale"}) {
        expected.emplace(k, Value(0.0));
    }
    ASSERT_EQ(expected.size(), 61u);
    EXPECT_EQ(ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(&p),
              Value(expected));
}

// The samples pile up in one record, so a single dictionary has to carry them all.
TEST(PreferenceKeys, RecordSurvivesTheRoundTrip) {
    HP p = base();
    for (const KeyCase& c : keyCases()) {
        ComQuillmarshDesignPellorinPreferences_ReadPreferencesDictionary(dictOf(c.key, c.good), 0,
                                                                         &p);
    }
    // Level75 is the only key for bit 0, so that bit must be equal in both words or the record
    // could not come back unchanged. Bit 1 has a key for each word and may differ, as here.
    p.outputFlags = 2;
    p.inputFlags = 0;  // Level75 false, Betacam levels only on the output
    // Tables are stored only while their switch is on.
    p.inputLookupTablesEnabled = p.outputLookupTables1dEnabled = p.outputLookupTable3dEnabled = 1;
    ASSERT_NE(p.outputLookupTable3d[4095], 0x3FFFFFFFu);  // the tables were read
    const Value dict = ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(&p);
    // Reading into a fresh base record and not into p means that the fields changed above have to
    // come from the dictionary.
    EXPECT_TRUE(same(readInto(base(), dict), p));
}

// A conversion mode above 1000 or an analogue format can refuse the output. Mode 1001 is accepted
// with 0x2000 but refused once 0x10000 joins it (0x12000); mode 1 is accepted with both.
TEST(Enable444Output, Rules) {
    HP p = defaults();
    p.outputConversionMode = 1001;
    EXPECT_FALSE(Enable444OutputOkWithPrefsFlagsPorts(&p, 0x12000, 0, 0));
    EXPECT_TRUE(Enable444OutputOkWithPrefsFlagsPorts(&p, 0x2000, 0, 0));
    EXPECT_FALSE(Enable444OutputOkWithPrefsFlagsPorts(&p, 0x10000, 0, 0));
    p.outputConversionMode = 1;
    EXPECT_TRUE(Enable444OutputOkWithPrefsFlagsPorts(&p, 0x12000, 0, 0));
    p.outputConversionMode = -1;  // compared unsigned: above 1000
    EXPECT_FALSE(Enable444OutputOkWithPrefsFlagsPorts(&p, 0x12000, 0, 0));
    // Mode 0 takes the conversion rule out of play, so the analogue format and the last argument
    // decide. Composite is refused with 0x10 and accepted with 0x40, S-Video is refused with 0x20,
    // and Component is accepted even with both bits, 0x30.
    p.outputConversionMode = 0;
    p.analogVideoOutputFormat = kQmhVideoFormatComposite;
    EXPECT_FALSE(Enable444OutputOkWithPrefsFlagsPorts(&p, 0x2000, 0, 0x10));
    EXPECT_TRUE(Enable444OutputOkWithPrefsFlagsPorts(&p, 0x2000, 0, 0x40));
    p.analogVideoOutputFormat = kQmhVideoFormatSVideo;
    EXPECT_FALSE(Enable444OutputOkWithPrefsFlagsPorts(&p, 0x2000, 0, 0x20));
    p.analogVideoOutputFormat = kQmhVideoFormatComponent;
    EXPECT_TRUE(Enable444OutputOkWithPrefsFlagsPorts(&p, 0x2000, 0, 0x30));
}

}  // namespace
