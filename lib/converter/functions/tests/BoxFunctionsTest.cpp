// The box driver functions against a virtual box: what each sends, what it writes to its
// outputs or leaves alone, and what it answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <type_traits>
#include <vector>

#include "BoxRecord.h"
#include "converter/VantrelwoodDriver.h"
#include "iokit/Testing.h"
#include "vantrelwood-sim/VantrelwoodSim.h"

namespace {

using Box = VantrelwoodInstanceRec*;
using Caller = std::function<bool(Box, std::string&)>;
using enum BoxSelector;

constexpr int kLeft = 77;  // every output starts so; still there means left alone
// Differs from kIOReturnSuccess, so a row with this status gets a scripted reply whose call fails.
constexpr IOReturn kFailure = kIOReturnNotReady;

// Turns one output into text for comparison with a row. Floating-point values get three decimals,
// which hides differences below the precision of the rows. Integers are widened before printing,
// so an int8_t or uint8_t shows as a number and not as a character. bool counts as unsigned and
// shows as 1 or 0.
template <class T>
std::string showOne(T v) {
    char text[32];
    if constexpr (std::is_floating_point_v<T>) {
        std::snprintf(text, sizeof text, "%.3f", v);
    } else if constexpr (std::is_signed_v<T>) {
        std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v));
    } else {
        std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v));
    }
    return text;
}

// Joins the values with single spaces in argument order. The test for an empty string keeps a
// space from leading the text: 1, 0, 1 gives "1 0 1".
template <class... T>
std::string show(T... v) {
    std::string s;
    ((s += (s.empty() ? "" : " ") + showOne(v)), ...);
    return s;
}

// A bool cannot hold 77, so it starts as true; an untouched flag therefore shows as 1, and other
// types show 77.
template <class T>
T start() {
    return std::is_same_v<T, bool> ? T(true) : T(kLeft);
}

// A getter called with an output for each of its values.
template <class... T>
Caller get(bool (*fn)(Box, T*...)) {
    // The tuple holds one starting value for each output, and the first apply passes their
    // addresses to the driver function. The text is made whatever the call returned, so that rows
    // for failing calls can check that the outputs still show 77.
    return [fn](Box b, std::string& o) {
        std::tuple<T...> v{start<T>()...};
        const bool r = std::apply([&](T&... out) { return fn(b, &out...); }, v);
        o = std::apply([](T... out) { return show(out...); }, v);
        return r;
    };
}

// For getters that take an output, port or channel number before their single output. The number
// is fixed when the row is built and should turn up as the one scalar sent.
template <class T>
Caller getOf(bool (*fn)(Box, uint32_t, T*), uint32_t id) {
    return [fn, id](Box b, std::string& o) {
        T v = start<T>();
        const bool r = fn(b, id, &v);
        o = show(v);
        return r;
    };
}

// The parameter types come from the driver function and the argument types from the row, as two
// separate packs. The row can thus use plain literals: A(args) converts each to the declared type
// just before the call, such as the int -128 to a signed byte. The output text is left untouched,
// which matches a row's default of an empty string.
template <class... A, class... V>
Caller set(bool (*fn)(Box, A...), V... args) {
    return [fn, args...](Box b, std::string&) { return fn(b, A(args)...); };
}

// One call of a driver function and what should come of it. The loop in EveryFunction scripts the
// box's answer if the row has one, makes the call, and compares the return value, the outputs, the
// number of calls that reached the box and what the call carried. Rows are filled by position, so
// the field order matters, and a row that sets a late field must also fill those before it: "",
// {}, 0, 0 means no outputs, no scripted reply, success status and no calls.
struct Row {
    const char* name;
    // Used three times: to script the reply, to check which method was called, and to count the
    // method as covered.
    BoxSelector selector;
    Caller call;
    // What the driver function itself should return, which can be false even when the box's status
    // is success, as when the reply has the wrong number of scalars.
    bool result;
    std::vector<uint64_t> sent;  // scalars, or the 16-byte record as two words
    // The outputs as show() writes them. For a call that should leave them alone, this is the
    // starting value, 77.
    std::string outputs = "";
    // Without a value the virtual box answers from its own state. An empty vector is different: it
    // is a scripted reply that carries no scalars.
    std::optional<std::vector<uint64_t>> reply = std::nullopt;  // scripted scalars
    IOReturn status = kIOReturnSuccess;                         // scripted status
    // 0 for calls that must be turned down before they reach the box; what was sent is then not
    // compared.
    int calls = 1;
    // Scripted bytes for a method that answers with a structure; the label rows use it to return
    // 20 or 100 bytes.
    std::optional<std::vector<uint8_t>> structReply = std::nullopt;
};

// Replies the box's driver gives for methods whose effect is not the function layer's.
Row scripted(Row row) {
    // An absent reply becomes an empty one, which is enough for the loop to script it. The box
    // then answers success without scalars in place of its own handling, and the row checks just
    // what was sent. A reply the row already has is kept.
    row.reply = row.reply.value_or(std::vector<uint64_t>{});
    return row;
}

// Widens a pointer to the 64-bit form in which it appears in a record of address and length.
uint64_t address(const void* p) {
    return uint64_t(reinterpret_cast<uintptr_t>(p));
}

// Splits a record into 8-byte words in the machine's own byte order, so that 16 bytes give the
// address and then the length. memcpy is used because the byte vector need not be aligned for
// 64-bit reads.
std::vector<uint64_t> words(const std::vector<uint8_t>& bytes) {
    std::vector<uint64_t> words(bytes.size() / 8);
    std::memcpy(words.data(), bytes.data(), words.size() * 8);
    return words;
}

// Members are built in the order declared, and that order matters: the registry scope comes first,
// the box is published next, and openBox, which takes no argument, needs a published box to open.
// Destruction runs the other way, so the record goes before the box and the registry last. box
// points into record and does not own it.
struct OpenBox {
    qmh::iokit::testing::ScopedRegistry registry;
    std::shared_ptr<qmh::vantrelwoodsim::SimBox> sim = qmh::vantrelwoodsim::publishBox({});
    qmh::converter::testing::BoxRecord record = qmh::converter::testing::openBox();
    Box box = record.get();
};

// Runs the table on one box that stays open throughout, so what a setter row writes is still in
// the box for later rows. A getter row without a scripted reply reads that state: the analog
// output gains expect 0.000 four times and must stay ahead of the row that sets them, and the same
// goes for the AES output gain.
TEST(BoxFunctions, EveryFunction) {
    OpenBox open;
    // Stops here if the box was not opened, since each row needs the connection.
    ASSERT_NE(open.box->connection, 0u);
    // The contents do not matter. The row checks that this address and the length 5 reach the box.
    uint8_t segment[5] = {};
    // 1024 entries of 4 bytes make the 4096 that the gamma rows expect as the length beside the
    // address.
    uint32_t table[1024] = {};
    // Room for 32 UTF-16 units. The rows read into all 64 bytes and write 32 of them; a size of 16
    // must be refused in both directions without a call.
    uint8_t label[64] = {};
    // With label100 below, a reply of a size the label getter must not accept. The call does reach
    // the box and succeeds there, so these rows expect one call and a result of false.
    const std::vector<uint8_t> label20(20, 'a');
    const std::vector<uint8_t> label100(100, 'a');
    // -1 sign-extended to 64 bits. A flashing value of -1 must arrive as this and not as
    // 0xFFFFFFFF, which is what widening it without its sign would give.
    const uint64_t minusOne = ~uint64_t(0);

    // Scripted values are picked to show how each word is read. The model reply 0x100000007 must
    // come out as 7, so just the low 32 bits count, while the SMPTE reply 0x100000000 must read as
    // true, so there the whole word counts. An input gain word of 600 reads as 12.024, the level
    // of 511/128, and 0 reads as -12.041, that of 32/128, which shows the limits on reading. The
    // RCA word 0xFFFFFFFA is an attenuation of -6 as a signed 32-bit number, hence a gain of
    // 6.000.
    const Row rows[] = {
        // Identity and firmware
        {"version",
         GetDriverInterfaceVersion,
         get(&Vantrelwood_GetDriverInterfaceVersion),
         true,
         {},
         "5"},
        {"version, failing call: output left",
         GetDriverInterfaceVersion,
         get(&Vantrelwood_GetDriverInterfaceVersion),
         false,
         {},
         "77",
         {{5}},
         kFailure},
        scripted({"begin firmware",
                  BeginFirmwareUpdate,
                  set(&Vantrelwood_BeginFirmwareUpdate, 1u),
                  true,
                  {1}}),
        scripted({"end firmware",
                  EndFirmwareUpdate,
                  set(&Vantrelwood_EndFirmwareUpdate, 1u),
                  true,
                  {1}}),
        scripted({"segment: address and length",
                  WriteFirmwareSegment,
                  [&](Box b, std::string&) {
                      // The lambda holds segment by reference, as other rows hold table and label,
                      // so these arrays must outlive the rows.
                      return Vantrelwood_WriteFirmwareSegment(b, segment, sizeof segment);
                  },
                  true,
                  {address(segment), sizeof segment}}),
        {"segment, no data: no call",
         WriteFirmwareSegment,
         set(&Vantrelwood_WriteFirmwareSegment, nullptr, 5u),
         false,
         {},
         "",
         {},
         0,
         0},
        {"FPGA running", IsFPGARunning, get(&Vantrelwood_IsFPGARunning), true, {}, "1"},
        {"FPGA version", GetFPGAVersion, get(&Vantrelwood_GetFPGAVersion), true, {}, "1 0 1"},
        {"FPGA version, only the second",
         GetFPGAVersion,
         [](Box b, std::string& o) {
             // Null stands for the outputs not wanted. The scripted reply 8, 9, 10 has three
             // different values, so an answer of 9 shows that the second scalar was taken.
             uint32_t second = kLeft;
             const bool r = Vantrelwood_GetFPGAVersion(b, nullptr, &second, nullptr);
             o = show(second);
             return r;
         },
         true,
         {},
         "9",
         {{8, 9, 10}}},
        {"reset FPGA", ResetFPGA, set(&Vantrelwood_ResetFPGA), true, {}},
        {"model: low 32 bits",
         GetModelID,
         get(&Vantrelwood_GetModelID),
         true,
         {},
         "7",
         {{0x100000007}}},
        {"model, two scalars: output left",
         GetModelID,
         get(&Vantrelwood_GetModelID),
         false,
         {},
         "77",
         {{7, 7}}},
        {"model, no output: no call",
         GetModelID,
         [](Box b, std::string&) { return Vantrelwood_GetModelID(b, nullptr); },
         false,
         {},
         "",
         {},
         0,
         0},
        {"model, no box: no call",
         GetModelID,
         [](Box, std::string& o) {
             // The box passed in is ignored and null is given in its place. The call must return
             // false, leave the output at 77 and send nothing.
             uint32_t v = kLeft;
             const bool r = Vantrelwood_GetModelID(nullptr, &v);
             o = show(v);
             return r;
         },
         false,
         {},
         "77",
         {},
         0,
         0},
        {"product",
         GetUsbProductID,
         get(&Vantrelwood_GetUsbProductID),
         true,
         {},
         "4660",
         {{0x1234}}},
        {"AES inputs",
         GetCountOfPortType,
         getOf(&Vantrelwood_GetCountOfPortType, 3),
         true,
         {3},
         "4"},
        // Label, LED, thermal, fan, factory settings
        {"label into 64 bytes",
         GetLabel,
         [&](Box b, std::string&) { return Vantrelwood_GetLabel(b, label, 64); },
         true,
         {}},
        {"label, 16-byte buffer: no call",
         GetLabel,
         [&](Box b, std::string&) { return Vantrelwood_GetLabel(b, label, 16); },
         false,
         {},
         "",
         {},
         0,
         0},
        {"label, 20 bytes into 64",
         GetLabel,
         [&](Box b, std::string&) { return Vantrelwood_GetLabel(b, label, 64); },
         false,
         {},
         "",
         {},
         0,
         1,
         label20},
        {"label, 100 bytes into 64",
         GetLabel,
         [&](Box b, std::string&) { return Vantrelwood_GetLabel(b, label, 64); },
         false,
         {},
         "",
         {},
         0,
         1,
         label100},
        {"set label",
         SetLabel,
         [&](Box b, std::string&) { return Vantrelwood_SetLabel(b, label, 32); },
         true,
         {}},
        {"set label, 16 bytes: no call",
         SetLabel,
         [&](Box b, std::string&) { return Vantrelwood_SetLabel(b, label, 16); },
         false,
         {},
         "",
         {},
         0,
         0},
        {"LED: brightness 7 bits, flashing nonzero",
         GetLedSettings,
         get(&Vantrelwood_GetLedSettings),
         true,
         {},
         "127 1",
         {{0xFF, 2}}},
        {"set LED: flashing -1 sign-extended",
         SetLedSettings,
         set(&Vantrelwood_SetLedSettings, uint8_t(100), -1),
         true,
         {100, minusOne}},
        {"thermal",
         GetThermalStatus,
         get(&Vantrelwood_GetThermalStatus),
         true,
         {},
         "40 2",
         {{40, 2}}},
        {"fan",
         GetLowSpeedFanOperation,
         get(&Vantrelwood_GetLowSpeedFanOperation),
         true,
         {},
         "1",
         {{5}}},
        {"set fan",
         SetLowSpeedFanOperation,
         set(&Vantrelwood_SetLowSpeedFanOperation, true),
         true,
         {1}},
        scripted({"factory settings",
                  ResetConfigurationToFactorySettings,
                  set(&Vantrelwood_ResetConfigurationToFactorySettings),
                  true,
                  {}}),
        // Video routing and levels
        {"analog source",
         GetAnalogVideoSource,
         getOf(&Vantrelwood_GetAnalogVideoSource, 2),
         true,
         {2},
         "4",
         {{4}}},
        {"set analog source",
         SetAnalogVideoSource,
         set(&Vantrelwood_SetAnalogVideoSource, 2u, 4u),
         true,
         {2, 4}},
        {"analog input",
         GetAnalogVideoInputSource,
         get(&Vantrelwood_GetAnalogVideoInputSource),
         true,
         {},
         "2",
         {{2}}},
        {"set analog input",
         SetAnalogVideoInputSource,
         set(&Vantrelwood_SetAnalogVideoInputSource, 1u),
         true,
         {1}},
        {"SMPTE levels: nonzero",
         GetComponentUsesSMPTELevels,
         get(&Vantrelwood_GetComponentUsesSMPTELevels),
         true,
         {},
         "1",
         {{0x100000000}}},
        {"set SMPTE levels",
         SetComponentUsesSMPTELevels,
         set(&Vantrelwood_SetComponentUsesSMPTELevels, true),
         true,
         {1}},
        {"setup",
         GetCompositeUses75Setup,
         get(&Vantrelwood_GetCompositeUses75Setup),
         true,
         {},
         "0",
         {{0}}},
        {"set setup",
         SetCompositeUses75Setup,
         set(&Vantrelwood_SetCompositeUses75Setup, false),
         true,
         {0}},
        {"SDI source",
         GetSDIVideoSource,
         getOf(&Vantrelwood_GetSDIVideoSource, 1),
         true,
         {1},
         "8",
         {{8}}},
        {"set SDI source",
         SetSDIVideoSource,
         set(&Vantrelwood_SetSDIVideoSource, 1u, 2u),
         true,
         {1, 2}},
        {"DVI source",
         GetDVIVideoSource,
         getOf(&Vantrelwood_GetDVIVideoSource, 24),
         true,
         {24},
         "2",
         {{2}}},
        {"set DVI source",
         SetDVIVideoSource,
         set(&Vantrelwood_SetDVIVideoSource, 24u, 1u),
         true,
         {24, 1}},
        // Gamma table
        scripted({"read gamma",
                  ReadGammaTable,
                  [&](Box b, std::string&) { return Vantrelwood_ReadGammaTable(b, table); },
                  true,
                  {address(table), 4096}}),
        scripted({"write gamma",
                  WriteGammaTable,
                  [&](Box b, std::string&) { return Vantrelwood_WriteGammaTable(b, table); },
                  true,
                  {address(table), 4096}}),
        scripted({"save gamma", SaveGammaTable, set(&Vantrelwood_SaveGammaTable), true, {}}),
        // Audio routing
        {"embedder on",
         SetAudioEmbedderEnabled,
         set(&Vantrelwood_SetAudioEmbedderEnabled, true),
         true,
         {1}},
        {"embedder source",
         GetAudioEmbedderSource,
         getOf(&Vantrelwood_GetAudioEmbedderSource, 48),
         true,
         {48},
         "3",
         {{3}}},
        {"set embedder source",
         SetAudioEmbedderSource,
         set(&Vantrelwood_SetAudioEmbedderSource, 49u, 2u),
         true,
         {49, 2}},
        {"de-embedder source",
         GetAudioDeembedderSource,
         getOf(&Vantrelwood_GetAudioDeembedderSource, 32),
         true,
         {32},
         "1",
         {{1}}},
        {"set de-embedder source",
         SetAudioDeembedderSource,
         set(&Vantrelwood_SetAudioDeembedderSource, 35u, 7u),
         true,
         {35, 7}},
        // Settings words
        {"down-converter",
         GetDownconverterSettings,
         get(&Vantrelwood_GetDownconverterSettings),
         true,
         {},
         "3",
         {{3}}},
        {"set down-converter",
         SetDownconverterSettings,
         set(&Vantrelwood_SetDownconverterSettings, 2u),
         true,
         {2}},
        {"ADC", GetADCSettings, get(&Vantrelwood_GetADCSettings), true, {}, "127", {{127}}},
        {"set ADC", SetADCSettings, set(&Vantrelwood_SetADCSettings, 9u), true, {9}},
        {"misc", GetMiscSettings, get(&Vantrelwood_GetMiscSettings), true, {}, "39", {{39}}},
        {"set misc", SetMiscSettings, set(&Vantrelwood_SetMiscSettings, 1u), true, {1}},
        {"DVI word",
         GetDVIGeneralSettings,
         get(&Vantrelwood_GetDVIGeneralSettings),
         true,
         {},
         "159",
         {{159}}},
        {"set DVI word",
         SetDVIGeneralSettings,
         set(&Vantrelwood_SetDVIGeneralSettings, 4u),
         true,
         {4}},
        {"input colour space",
         GetInputColourspaceSettings,
         get(&Vantrelwood_GetInputColourspaceSettings),
         true,
         {},
         "2",
         {{2}}},
        {"set input colour space",
         SetInputColourspaceSettings,
         set(&Vantrelwood_SetInputColourspaceSettings, 3u),
         true,
         {3}},
        {"output colour space",
         GetOutputColourspaceSettings,
         get(&Vantrelwood_GetOutputColourspaceSettings),
         true,
         {},
         "240",
         {{240}}},
        {"set output colour space",
         SetOutputColourspaceSettings,
         set(&Vantrelwood_SetOutputColourspaceSettings, 16u),
         true,
         {16}},
        // Audio gains
        {"analog input gains: 509, 600, 128, 0",
         GetAnalogAudioInputGain,
         get(&Vantrelwood_GetAnalogAudioInputGain),
         true,
         {},
         "11.990 12.024 0.000 -12.041",
         {{509, 600, 128, 0}}},
        {"analog input gains, three scalars: outputs left",
         GetAnalogAudioInputGain,
         get(&Vantrelwood_GetAnalogAudioInputGain),
         false,
         {},
         "77.000 77.000 77.000 77.000",
         {{128, 128, 128}}},
        {"analog input gains, only the fourth",
         GetAnalogAudioInputGain,
         [](Box b, std::string& o) {
             // The first three scalars are scripted as 509 and the fourth as 32. A getter that
             // took the wrong one would show 11.990 and not -12.041.
             double fourth = kLeft;
             const bool r =
                 Vantrelwood_GetAnalogAudioInputGain(b, nullptr, nullptr, nullptr, &fourth);
             o = show(fourth);
             return r;
         },
         true,
         {},
         "-12.041",
         {{509, 509, 509, 32}}},
        {"analog output gains",
         GetAnalogAudioOutputGain,
         get(&Vantrelwood_GetAnalogAudioOutputGain),
         true,
         {},
         "0.000 0.000 0.000 0.000"},
        {"AES input gain",
         GetAESAudioInputGain,
         get(&Vantrelwood_GetAESAudioInputGain),
         true,
         {},
         "11.990",
         {{509}}},
        {"AES output gain",
         GetAESAudioOutputGain,
         get(&Vantrelwood_GetAESAudioOutputGain),
         true,
         {},
         "0.000"},
        {"AES output gain, no output: still called",
         GetAESAudioOutputGain,
         [](Box b, std::string&) { return Vantrelwood_GetAESAudioOutputGain(b, nullptr); },
         true,
         {}},
        {"set analog input gains: +12, +20, -20, 0",
         SetAnalogAudioInputGain,
         set(&Vantrelwood_SetAnalogAudioInputGain, 12.0, 20.0, -20.0, 0.0),
         true,
         {509, 509, 32, 128}},
        {"set analog input gains, NaN: no call",
         SetAnalogAudioInputGain,
         set(&Vantrelwood_SetAnalogAudioInputGain, 0.0, NAN, 0.0, 0.0),
         false,
         {},
         "",
         {},
         0,
         0},
        {"set analog output gains",
         SetAnalogAudioOutputGain,
         set(&Vantrelwood_SetAnalogAudioOutputGain, -6.0, 6.0, -12.0, 12.0),
         true,
         {64, 255, 32, 509}},
        {"set AES input gain",
         SetAESAudioInputGain,
         set(&Vantrelwood_SetAESAudioInputGain, -12.0),
         true,
         {32}},
        {"set AES output gain",
         SetAESAudioOutputGain,
         set(&Vantrelwood_SetAESAudioOutputGain, 0.0),
         true,
         {128}},
        {"set AES output gain, NaN: no call",
         SetAESAudioOutputGain,
         set(&Vantrelwood_SetAESAudioOutputGain, NAN),
         false,
         {},
         "",
         {},
         0,
         0},
        {"RCA gain: attenuation 6",
         GetRCAAudioOutputGain,
         get(&Vantrelwood_GetRCAAudioOutputGain),
         true,
         {},
         "-6.000",
         {{6}}},
        {"RCA gain: attenuation -6",
         GetRCAAudioOutputGain,
         get(&Vantrelwood_GetRCAAudioOutputGain),
         true,
         {},
         "6.000",
         {{0xFFFFFFFA}}},
        {"set RCA -6",
         SetRCAAudioOutputGain,
         set(&Vantrelwood_SetRCAAudioOutputGain, -6.0),
         true,
         {6}},
        {"set RCA -3.7",
         SetRCAAudioOutputGain,
         set(&Vantrelwood_SetRCAAudioOutputGain, -3.7),
         true,
         {3}},
        {"set RCA +6: a negative attenuation",
         SetRCAAudioOutputGain,
         set(&Vantrelwood_SetRCAAudioOutputGain, 6.0),
         true,
         {0xFFFFFFFA}},
        {"set RCA NaN: no call",
         SetRCAAudioOutputGain,
         set(&Vantrelwood_SetRCAAudioOutputGain, NAN),
         false,
         {},
         "",
         {},
         0,
         0},
        {"set RCA beyond 32 bits: no call",
         SetRCAAudioOutputGain,
         set(&Vantrelwood_SetRCAAudioOutputGain, -1e10),
         false,
         {},
         "",
         {},
         0,
         0},
        // Analog video gains
        {"AGC",
         GetAnalogVideoInputAGCenabled,
         get(&Vantrelwood_GetAnalogVideoInputAGCenabled),
         true,
         {},
         "1",
         {{1}}},
        {"set AGC",
         SetAnalogVideoInputAGCenabled,
         set(&Vantrelwood_SetAnalogVideoInputAGCenabled, true),
         true,
         {1}},
        {"component in: Y U V bytes",
         GetAnalogComponentInGain,
         get(&Vantrelwood_GetAnalogComponentInGain),
         true,
         {},
         "-128 -64 64",
         {{0x7F40C080}}},
        {"component in, failing call: outputs left",
         GetAnalogComponentInGain,
         get(&Vantrelwood_GetAnalogComponentInGain),
         false,
         {},
         "77 77 77",
         {{0}},
         kFailure},
        {"set component in",
         SetAnalogComponentInGain,
         set(&Vantrelwood_SetAnalogComponentInGain, -128, -64, 64),
         true,
         {0x40C080}},
        {"composite in",
         GetAnalogCompositeInGain,
         get(&Vantrelwood_GetAnalogCompositeInGain),
         true,
         {},
         "76 -16",
         {{0xF04C}}},
        {"set composite in",
         SetAnalogCompositeInGain,
         set(&Vantrelwood_SetAnalogCompositeInGain, 76, -16),
         true,
         {0xF04C}},
        {"S-Video in",
         GetAnalogSVideoInGain,
         get(&Vantrelwood_GetAnalogSVideoInGain),
         true,
         {},
         "-1 31",
         {{0x1FFF}}},
        {"set S-Video in",
         SetAnalogSVideoInGain,
         set(&Vantrelwood_SetAnalogSVideoInGain, -1, 31),
         true,
         {0x1FFF}},
        {"component out",
         GetAnalogComponentOutGain,
         get(&Vantrelwood_GetAnalogComponentOutGain),
         true,
         {},
         "1 2 3",
         {{0x030201}}},
        {"set component out",
         SetAnalogComponentOutGain,
         set(&Vantrelwood_SetAnalogComponentOutGain, 1, 2, 3),
         true,
         {0x030201}},
        {"composite out",
         GetAnalogCompositeOutGain,
         get(&Vantrelwood_GetAnalogCompositeOutGain),
         true,
         {},
         "80 -32",
         {{0xE050}}},
        {"set composite out",
         SetAnalogCompositeOutGain,
         set(&Vantrelwood_SetAnalogCompositeOutGain, 80, -32),
         true,
         {0xE050}},
        // DVI scaling, position and frame rate; detected formats
        {"DVI scale",
         GetDVIScaleSettings,
         get(&Vantrelwood_GetDVIScaleSettings),
         true,
         {},
         "12",
         {{12}}},
        {"set DVI scale",
         SetDVIScaleSettings,
         set(&Vantrelwood_SetDVIScaleSettings, 8u),
         true,
         {8}},
        {"DVI position",
         GetDVIOutputPosition,
         get(&Vantrelwood_GetDVIOutputPosition),
         true,
         {},
         "4",
         {{4}}},
        {"set DVI position",
         SetDVIOutputPosition,
         set(&Vantrelwood_SetDVIOutputPosition, 3u),
         true,
         {3}},
        {"DVI frame rate",
         GetDVIForceFrameRateValue,
         get(&Vantrelwood_GetDVIForceFrameRateValue),
         true,
         {},
         "2",
         {{2}}},
        {"set DVI frame rate",
         SetDVIForceFrameRateValue,
         set(&Vantrelwood_SetDVIForceFrameRateValue, 1u),
         true,
         {1}},
        {"detected SDI format",
         GetDetectedSDIFormat,
         get(&Vantrelwood_GetDetectedSDIFormat),
         true,
         {},
         "9",
         {{9}}},
        {"detected analog format",
         GetDetectedAnalogFormat,
         get(&Vantrelwood_GetDetectedAnalogFormat),
         true,
         {},
         "11",
         {{11}}},
    };

    // A set, because several rows may test the same method: the version getter has two rows but
    // counts once.
    std::set<BoxSelector> covered;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        covered.insert(row.selector);
        // A reply scripted for an earlier row could otherwise answer this one, as when a scripted
        // getter row is followed by one that reads the box's own state.
        open.sim->clearScripts();
        // Leaves just this row's calls in the record, so that the count and calls[0] below belong
        // to it.
        open.sim->clearCalls();
        // Any one of the three is enough to script a reply. Rows with none of them exercise the
        // virtual box's own answer.
        if (row.reply || row.status != kIOReturnSuccess || row.structReply) {
            qmh::vantrelwoodsim::ScriptedReply reply;
            reply.status = row.status;
            // May be without a value while a structure is set, as in the rows for a label of the
            // wrong size.
            reply.scalars = row.reply;
            reply.structure = row.structReply;
            open.sim->scriptReply(row.selector, reply);
        }
        // Starts empty and stays so for rows whose call writes no text, which matches the default
        // in Row.
        std::string outputs;
        EXPECT_EQ(row.call(open.box, outputs), row.result);
        EXPECT_EQ(outputs, row.outputs);
        const auto calls = open.sim->calls();
        // Must hold before calls[0] is read. An ASSERT leaves the whole test, so a wrong count
        // here also ends the rows after it; the trace names the row it stopped at.
        ASSERT_EQ(int(calls.size()), row.calls);
        // Rows expecting no call are finished at this point, as there is nothing sent to compare.
        if (row.calls == 1) {
            // Checks the number that went over the connection, so a function that called a
            // neighbouring method with the same arguments would be caught. What was sent is then
            // compared in one of two forms: the scalars as they are, or, for methods that pass
            // caller memory, the input structure split into words.
            EXPECT_EQ(calls[0].selector, selectorValue(row.selector));
            // Records of caller memory are compared as their two words.
            EXPECT_EQ(boxMethod(row.selector).inputCarriesAddresses ? words(calls[0].structIn)
                                                                    : calls[0].scalarsIn,
                      row.sent);
        }
    }
    // Every method but the two unused selectors has its function.
    EXPECT_EQ(covered.size(), kBoxMethodCount - 2);
    EXPECT_TRUE(open.sim->violations().empty());
}

// A setter's word is what the box keeps and its getter reads.
TEST(BoxFunctions, SetterWordsReadBackThroughTheBox) {
    // A new box with nothing scripted, so the set and the get below both go through the box's own
    // handling and not through canned replies.
    OpenBox open;
    ASSERT_TRUE(Vantrelwood_SetMiscSettings(open.box, 0x25));
    // Reads the kept word from the box itself, apart from the getter checked next. No output
    // number is given because this setting is kept once for the box.
    EXPECT_EQ(open.sim->word(SetMiscSettings), std::vector<uint64_t>{0x25});
    // Starts from a value other than the one written, so the getter has to fill it.
    uint32_t misc = 0;
    ASSERT_TRUE(Vantrelwood_GetMiscSettings(open.box, &misc));
    EXPECT_EQ(misc, 0x25u);
    // An output the box lacks is refused.
    EXPECT_FALSE(Vantrelwood_SetSDIVideoSource(open.box, 2, 1));
    // The refused call does not count as a violation: asking for an output that is not there is
    // answered with an error, which the function returns as false.
    EXPECT_TRUE(open.sim->violations().empty());
}

}  // namespace
