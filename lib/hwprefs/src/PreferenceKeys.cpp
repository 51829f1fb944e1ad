// The 68 keys of the stored dictionary: one table, one reader and one writer over it.
#include <bit>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <cstring>
#include <limits>

#include "NameTable.h"
#include "hwprefs/HardwarePreferences.h"

using namespace hwprefs_detail;
using qmh::plist::Value;

namespace {

// Lookup tables are copied to and from the stored data byte for byte with no swapping, so the
// build stops on a machine with the other byte order.
static_assert(std::endian::native == std::endian::little,
              "tables are stored least significant byte first, as the record holds them");

// The kind fixes both the stored type a key accepts and the width of the field that is copied: 4
// bytes for text and integer, 8 for real, 1 for a plain boolean.
enum class Kind { kText, kBoolean, kInteger, kReal, kData };

// A text key's two directions. `read` false leaves the field; `write` null leaves the key out.
struct TextCodec {
    bool (*read)(std::string_view text, uint32_t& value);
    const char* (*write)(uint32_t value);
};

// In these lists a text's position is the number held in the record, so reordering or inserting
// entries changes the meaning of existing values.
constexpr const char* kIdleTexts[] = {"Black", "Last Frame", "Desktop Display"};
constexpr const char* kInputDownConversionTexts[] = {"Off",
                                                     "Letterbox 16:9",
                                                     "Anamorphic",
                                                     "720pLetterbox 16:9",
                                                     "720pAnamorphic",
                                                     "SD Letterbox Upconversion",
                                                     "SD Anamorphic Upconversion"};
constexpr const char* kMeterModeTexts[] = {"Levels", "Spectrum", "Vegas"};
constexpr const char* kMeterBrightnessTexts[] = {"Off", "Soft", "Medium", "Bright"};
// These are named objects rather than temporaries because the templates below take a table by
// reference as a template argument.
const NameTable kIdle{kIdleTexts};
const NameTable kInputDownConversion{kInputDownConversionTexts};
const NameTable kMeterModes{kMeterModeTexts};
const NameTable kMeterBrightness{kMeterBrightnessTexts};

// Reading that sets the field for any text (unknown texts give the converter's choice).
template <uint32_t (*F)(std::string_view)>
bool always(std::string_view text, uint32_t& value) {
    value = F(text);
    return true;
}
// Reading that ignores texts outside the list.
template <const NameTable& T>
bool listed(std::string_view text, uint32_t& value) {
    // For a text outside the list the false result tells readKey to skip the store, so the field
    // keeps its earlier value.
    const auto v = T.value(text);
    if (v)
        value = *v;
    return v.has_value();
}
// Writing that leaves the key out for values outside the list.
template <const NameTable& T>
const char* listedOrOmit(uint32_t value) {
    return T.text(value);
}

// Any text but the first two gives 2, "Desktop Display", so even "black" in lower case ends there.
// The other converters that accept any text fall back to 0 or to Component.
uint32_t idleFromText(std::string_view text) {
    return text == kIdleTexts[0] ? 0 : text == kIdleTexts[1] ? 1 : 2;
}
uint32_t modeFromText(std::string_view text) {
    return static_cast<uint32_t>(StringToVideoOutputConversionMode(text));
}
// An unknown number is written as "Off" instead of being left out, so this key is present in every
// dictionary written.
const char* modeText(uint32_t value) {
    return VideoOutputConversionModeToString(static_cast<VideoOutputConversionMode>(value));
}
const char* inputDownConversionText(uint32_t value) {
    return kInputDownConversion.textOrFirst(value);  // "Off" outside 1 to 6
}

// Digital formats become Component in both directions: a stored "HDMI" reads as Component, and a
// field holding HDMI is written as "Component".
constexpr TextCodec kAnalogVideoOutputCodec{always<StringToAnalogQmhVideoFormat>,
                                            QmhAnalogVideoFormatToString};
constexpr TextCodec kVideoInputCodec{always<StringToQmhVideoFormat>, QmhVideoFormatToString};
// The two directions differ: any text sets the field, but a number above 2 leaves the key out.
constexpr TextCodec kIdleCodec{always<idleFromText>, listedOrOmit<kIdle>};
constexpr TextCodec kAudioSourceCodec{always<StringToQmhAudioSource>, QmhAudioSourceToString};
constexpr TextCodec kAudioFormatCodec{always<StringToQmhAudioFormat>, QmhAudioFormatToString};
constexpr TextCodec kOutputConversionCodec{always<modeFromText>, modeText};
// Here it is the other way round from the idle codec: an unknown text leaves the field alone,
// while an unknown number is still written, as "Off".
constexpr TextCodec kInputDownConversionCodec{listed<kInputDownConversion>,
                                              inputDownConversionText};
// The meter codecs are strict both ways: unknown texts are ignored and unknown numbers are not
// written.
constexpr TextCodec kMeterModeCodec{listed<kMeterModes>, listedOrOmit<kMeterModes>};
constexpr TextCodec kMeterBrightnessCodec{listed<kMeterBrightness>, listedOrOmit<kMeterBrightness>};
constexpr TextCodec kPackingCodec{always<StringToQmh3DPackingFormat>, Qmh3dPackingFormatToString};

// Zero cannot mark a missing offset, since it is the valid offset of a record's first field.
constexpr size_t kNone = std::numeric_limits<size_t>::max();

// One row ties a stored key to a place in the record. The small builder functions below fill only
// the members that the row's kind uses; the rest keep defaults that readKey and writeKey take as
// "not used".
struct KeyRow {
    const char* key;
    Kind kind;
    size_t offset;  // the field in HardwarePreferences
    // Text: the codec of a 32-bit field.
    const TextCodec* text = nullptr;
    // Boolean: a one-byte field, or bit `mask` of a 32-bit flag word (`mask` nonzero);
    // `alsoOffset` names a second flag word that reading sets too.
    uint32_t mask = 0;
    // Writing looks at the first word only. "Level75" therefore sets or clears the bit in both
    // outputFlags and inputFlags when read, but is written from outputFlags alone.
    size_t alsoOffset = kNone;
    // Data: the exact length, and the byte that must be exactly 1 for the key to be written.
    size_t length = 0;
    size_t enabledOffset = kNone;
};

using HP = HardwarePreferences;
#define FIELD(f) offsetof(HP, f)
// The step is the size of one whole element, so element 1 of inputLookupTables starts a full
// channel table after element 0. HP{} sits inside sizeof and is never built.
#define ELEMENT(f, i) (offsetof(HP, f) + (i) * sizeof(HP{}.f[0]))

constexpr KeyRow text(const char* key, size_t offset, const TextCodec& codec) {
    return {key, Kind::kText, offset, &codec};
}
constexpr KeyRow boolean(const char* key, size_t offset) {
    return {key, Kind::kBoolean, offset};
}
// The mask must be nonzero, because a zero mask makes the row count as a one-byte field.
constexpr KeyRow flagBit(const char* key, size_t offset, uint32_t mask, size_t also = kNone) {
    return {key, Kind::kBoolean, offset, nullptr, mask, also};
}
constexpr KeyRow integer(const char* key, size_t offset) {
    return {key, Kind::kInteger, offset};
}
constexpr KeyRow real(const char* key, size_t offset) {
    return {key, Kind::kReal, offset};
}
// The enabled offset is required here: writeKey loads that byte for every data row without
// checking for kNone.
constexpr KeyRow data(const char* key, size_t offset, size_t length, size_t enabled) {
    return {key, Kind::kData, offset, nullptr, 0, kNone, length, enabled};
}

// The size of one channel's table. The 1D output rows use it as well, so input and 1D output
// tables must have channels of equal size.
constexpr size_t kTableBytes = sizeof(HP{}.inputLookupTables[0]);
constexpr size_t k3dTableBytes = sizeof(HP{}.outputLookupTable3d);

// To add a setting, add a row whose builder matches the field's real width. Fields are reached by
// byte offset, so the compiler cannot catch a mismatch, and a wrong kind would overwrite
// neighbouring fields or read part of them. Both reading and writing walk this table, so one row
// serves both.
const KeyRow kKeys[] = {
    text("AnalogVideoOutput", FIELD(analogVideoOutputFormat), kAnalogVideoOutputCodec),
    text("VideoInputSource", FIELD(videoInput), kVideoInputCodec),
    flagBit("Level75", FIELD(outputFlags), kHardwarePrefsFlagLevel75, FIELD(inputFlags)),
    flagBit("ComponentOutputBetacamLevels", FIELD(outputFlags), kHardwarePrefsFlagBetacamLevels),
    flagBit("ComponentInputBetacamLevels", FIELD(inputFlags), kHardwarePrefsFlagBetacamLevels),
    boolean("Enable444Output", FIELD(enable444Output)),
    boolean("Enable3GbsSDIOutput", FIELD(enable3GbsSdiOutput)),
    boolean("OutputBlackToDeckInCapture", FIELD(outputBlackToDeckInCapture)),
    boolean("UseLTCTimecodeInput", FIELD(useLtcTimecodeInput)),
    text("IdleOutputOperation", FIELD(idleOutputOperation), kIdleCodec),
    text("AudioInputSource", FIELD(audioInputSource), kAudioSourceCodec),
    text("SwitchedAudioOutputFormat", FIELD(switchedAudioOutputFormat), kAudioFormatCodec),
    text("HDTVDownConversionOnOutput", FIELD(outputConversionMode), kOutputConversionCodec),
    boolean("EnableDownConversionOnAnalogOutput", FIELD(conversionOnAnalogOutput)),
    boolean("EnableVideoOutputConversionOnHDMI", FIELD(conversionOnHdmi)),
    text("HDTVDownConversionOnInput", FIELD(inputDownConversion), kInputDownConversionCodec),
    boolean("SyncOutputFramesSingleFieldOnly", FIELD(syncOutputFramesSingleFieldOnly)),
    boolean("Enable32PulldownOnHDTVOutput", FIELD(enable32PulldownOnHdOutput)),
    integer("AFrameReference", FIELD(aFrameReference)),
    integer("GenlockOffset", FIELD(genlockOffset)),
    boolean("StoreVANCLine1", ELEMENT(storeVancLine, 0)),
    boolean("StoreVANCLine2", ELEMENT(storeVancLine, 1)),
    boolean("StoreVANCLine3", ELEMENT(storeVancLine, 2)),
    integer("VANCLine1", ELEMENT(vancLine, 0)),
    integer("VANCLine2", ELEMENT(vancLine, 1)),
    integer("VANCLine3", ELEMENT(vancLine, 2)),
    integer("AnalogOutputGainComposite", ELEMENT(analogOutputGain, 0)),
    integer("AnalogOutputGainCompositeChroma", ELEMENT(analogOutputGain, 1)),
    integer("AnalogOutputGainSVideo", ELEMENT(analogOutputGain, 2)),
    integer("AnalogOutputGainSVideoChroma", ELEMENT(analogOutputGain, 3)),
    integer("AnalogOutputGainY", ELEMENT(analogOutputGain, 4)),
    integer("AnalogOutputGainCb", ELEMENT(analogOutputGain, 5)),
    integer("AnalogOutputGainCr", ELEMENT(analogOutputGain, 6)),
    integer("AnalogInputGainCompositeLuma", ELEMENT(analogInputGain, 0)),
    integer("AnalogInputGainCompositeChroma", ELEMENT(analogInputGain, 1)),
    integer("AnalogInputGainSVideoLuma", ELEMENT(analogInputGain, 2)),
    integer("AnalogInputGainSVideoChroma", ELEMENT(analogInputGain, 3)),
    integer("AnalogInputGainLuma", ELEMENT(analogInputGain, 4)),
    integer("AnalogInputGainCb", ELEMENT(analogInputGain, 5)),
    integer("AnalogInputGainCr", ELEMENT(analogInputGain, 6)),
    boolean("EnableAnalogVideoInputAntialiasFilter", FIELD(analogInputAntialiasFilter)),
    boolean("EnableConsumerAnalogAudioLevels", FIELD(consumerAnalogAudioLevels)),
    real("AnalogAudioInputScaleCh1", ELEMENT(audioScale, 0)),
    real("AnalogAudioInputScaleCh2", ELEMENT(audioScale, 1)),
    real("AnalogAudioInputScaleCh3", ELEMENT(audioScale, 2)),
    real("AnalogAudioInputScaleCh4", ELEMENT(audioScale, 3)),
    real("AnalogAudioOutputScaleCh1", ELEMENT(audioScale, 4)),
    real("AnalogAudioOutputScaleCh2", ELEMENT(audioScale, 5)),
    real("AnalogAudioOutputScaleCh3", ELEMENT(audioScale, 6)),
    real("AnalogAudioOutputScaleCh4", ELEMENT(audioScale, 7)),
    real("DigitalAudioInputScale", ELEMENT(audioScale, 8)),
    real("DigitalAudioOutputScale", ELEMENT(audioScale, 9)),
    text("AudioMeterMode", FIELD(audioMeterMode), kMeterModeCodec),
    text("AudioMeterBrightness", FIELD(audioMeterBrightness), kMeterBrightnessCodec),
    boolean("EnableVideoInputLookupTables", FIELD(inputLookupTablesEnabled)),
    data("RedVideoInputTableData", ELEMENT(inputLookupTables, 0), kTableBytes,
         FIELD(inputLookupTablesEnabled)),
    data("GreenVideoInputTableData", ELEMENT(inputLookupTables, 1), kTableBytes,
         FIELD(inputLookupTablesEnabled)),
    data("BlueVideoInputTableData", ELEMENT(inputLookupTables, 2), kTableBytes,
         FIELD(inputLookupTablesEnabled)),
    boolean("Enable1DVideoOutputLookupTables", FIELD(outputLookupTables1dEnabled)),
    data("RedVideoOutputTableData", ELEMENT(outputLookupTables1d, 0), kTableBytes,
         FIELD(outputLookupTables1dEnabled)),
    data("GreenVideoOutputTableData", ELEMENT(outputLookupTables1d, 1), kTableBytes,
         FIELD(outputLookupTables1dEnabled)),
    data("BlueVideoOutputTableData", ELEMENT(outputLookupTables1d, 2), kTableBytes,
         FIELD(outputLookupTables1dEnabled)),
    boolean("Enable3DVideoOutputLookupTables", FIELD(outputLookupTable3dEnabled)),
    data("VideoOutput3dTableData", FIELD(outputLookupTable3d), k3dTableBytes,
         FIELD(outputLookupTable3dEnabled)),
    boolean("ForceProgressiveVideoOutput", FIELD(forceProgressiveOutput)),
    boolean("ForceProgressiveVideoInput", FIELD(forceProgressiveInput)),
    text("3DPackingFormat", FIELD(packing3dFormat), kPackingCodec),
    integer("DefaultVideoOutputMode", FIELD(defaultVideoOutputMode)),
};
// Adding or removing a row stops the build until this count is changed with it.
static_assert(std::size(kKeys) == 68);

#undef FIELD
#undef ELEMENT

// Copying bytes avoids reading the record through a pointer of the wrong type or alignment. T
// decides how many bytes are read, so it must match the field.
template <typename T>
T load(const HP* p, size_t offset) {
    T v;
    std::memcpy(&v, reinterpret_cast<const unsigned char*>(p) + offset, sizeof v);
    return v;
}
// T is taken from the argument unless it is given, so the argument's type decides how many bytes
// of the record are overwritten.
template <typename T>
void store(HP* p, size_t offset, T v) {
    std::memcpy(reinterpret_cast<unsigned char*>(p) + offset, &v, sizeof v);
}

bool isPlainAscii(std::string_view s) {
    for (char c : s) {
        // char may be signed, in which case bytes from 0x80 up would be negative and pass the
        // comparison without the cast.
        if (static_cast<unsigned char>(c) >= 0x80)
            return false;
    }
    return true;
}

// "Any number" as a signed 32-bit value: integers keep their low 32 bits, reals are
// truncated toward zero and held within the 32-bit range (NaN reads as 0).
std::optional<int32_t> numberAsInt32(const Value& v) {
    // Wrapping means 4294967295 reads as -1 and 4294967296 as 0, whereas a real of 3e9 is held at
    // 2147483647 below.
    if (const auto* i = v.asInteger())
        return static_cast<int32_t>(static_cast<uint32_t>(i->bits()));
    if (const double* d = v.asReal()) {
        // NaN has to be caught first: both range comparisons are false for it, and it would reach
        // the cast, whose result is undefined for NaN.
        if (std::isnan(*d))
            return 0;
        // The limits are tested before the cast because converting a double outside the int32_t
        // range is undefined. Values between them lose their fraction: 2.9 gives 2 and -2.9 gives
        // -2.
        if (*d <= std::numeric_limits<int32_t>::min())
            return std::numeric_limits<int32_t>::min();
        if (*d >= std::numeric_limits<int32_t>::max())
            return std::numeric_limits<int32_t>::max();
        return static_cast<int32_t>(*d);
    }
    return std::nullopt;
}

// Reals pass through unchanged, NaN and infinities included, unlike in the integer reader.
std::optional<double> numberAsDouble(const Value& v) {
    if (const double* d = v.asReal())
        return *d;
    if (const auto* i = v.asInteger()) {
        // The signed form is tried first so that negative numbers keep their sign; the unsigned
        // form serves values too large for it. Beyond 2^53 a double may round the integer.
        if (const auto s = i->toInt64())
            return static_cast<double>(*s);
        return static_cast<double>(*i->toUInt64());
    }
    return std::nullopt;
}

// Stores one dictionary value into its field. A value of the wrong type, or one its codec refuses,
// leaves the field as it was, so a default set beforehand survives a bad entry.
void readKey(const KeyRow& row, const Value& v, HP* p) {
    switch (row.kind) {
        case Kind::kText: {
            const std::string* s = v.asString();
            uint32_t value = 0;
            // The order matters: the null test guards the dereference, and the codec sees only
            // plain ASCII text.
            if (s != nullptr && isPlainAscii(*s) && row.text->read(*s, value)) {
                store(p, row.offset, value);
            }
            return;
        }
        case Kind::kBoolean: {
            const bool* b = v.asBoolean();
            if (b == nullptr)
                return;
            // The explicit uint8_t is needed: the 1 and 0 are ints, and storing an int would
            // overwrite the three bytes after the flag.
            if (row.mask == 0)
                return store<uint8_t>(p, row.offset, *b ? 1 : 0);
            for (size_t offset : {row.offset, row.alsoOffset}) {
                if (offset == kNone)
                    continue;
                const uint32_t word = load<uint32_t>(p, offset);
                // Only the mask's bits change, since other keys share the word. With word 0x5 and
                // mask 0x4, false gives 0x1 and true gives 0x5.
                store<uint32_t>(p, offset, *b ? word | row.mask : word & ~row.mask);
            }
            return;
        }
        case Kind::kInteger:
            if (const auto i = numberAsInt32(v))
                store(p, row.offset, *i);
            return;
        case Kind::kReal:
            if (const auto d = numberAsDouble(v))
                store(p, row.offset, *d);
            return;
        case Kind::kData: {
            const qmh::plist::Data* d = v.asData();
            // A table of any other length is skipped whole, so the copy never runs past the field
            // or leaves a table half replaced. The enable byte is not consulted: a table is loaded
            // even while it is switched off.
            if (d != nullptr && d->size() == row.length) {
                std::memcpy(reinterpret_cast<unsigned char*>(p) + row.offset, d->data(),
                            row.length);
            }
            return;
        }
    }
}

// The reverse of readKey. An empty result means the key is left out of the dictionary, which
// happens for texts without a listed number and for tables that are not enabled.
std::optional<Value> writeKey(const KeyRow& row, const HP* p) {
    switch (row.kind) {
        case Kind::kText: {
            const char* t = row.text->write(load<uint32_t>(p, row.offset));
            if (t == nullptr)
                return std::nullopt;
            return Value(t);
        }
        case Kind::kBoolean:
            // Any nonzero byte is written as true, and reading that back stores 1.
            if (row.mask == 0)
                return Value(load<uint8_t>(p, row.offset) != 0);
            return Value((load<uint32_t>(p, row.offset) & row.mask) != 0);
        case Kind::kInteger:
            return Value::integer(load<int32_t>(p, row.offset));
        case Kind::kReal:
            return Value(load<double>(p, row.offset));
        case Kind::kData: {
            // A table that is switched off is not saved. Reading the dictionary back over fresh
            // defaults then yields the default table, not the one the record held.
            if (load<uint8_t>(p, row.enabledOffset) != 1)
                return std::nullopt;
            const auto* bytes = reinterpret_cast<const uint8_t*>(p) + row.offset;
            return Value(qmh::plist::Data(bytes, bytes + row.length));
        }
    }
    return std::nullopt;
}

}  // namespace

// For card 2 this is the domain name followed by ".2".
std::string hardwarePreferencesCardKey(uint32_t cardIndex) {
    return std::string(kHardwarePreferencesDomain) + "." + std::to_string(cardIndex);
}

// Overlays the stored keys on a record the caller has already filled; the card index argument is
// not used.
void ComQuillmarshDesignPellorinPreferences_ReadPreferencesDictionary(const Value& dictionary,
                                                                      uint32_t, HP* prefs) {
    if (dictionary.asDictionary() == nullptr)
        return;
    // The loop goes over the known keys rather than the dictionary's entries, so unknown entries
    // are ignored and missing ones leave their fields alone.
    for (const KeyRow& row : kKeys) {
        if (const Value* v = dictionary.find(row.key))
            readKey(row, *v, prefs);
    }
}

Value ComQuillmarshDesignPellorinPreferences_CreatePreferencesDictionary(const HP* prefs) {
    qmh::plist::Dictionary dict;
    for (const KeyRow& row : kKeys) {
        if (auto v = writeKey(row, prefs))
            dict.emplace(row.key, std::move(*v));
    }
    return Value(std::move(dict));
}
