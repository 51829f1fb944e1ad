// The box against its contract through a raw connection: every selector with the shape the
// table gives and with shapes it does not allow; the words every setter keeps; the label;
// the call log, scripted replies, injected faults and unplugging.
#include <cstring>
#include <string>

#include "BoxTestSupport.h"

using S = BoxSelector;

namespace qmh::vantrelwoodsim::test {
namespace {

using qmh::simcore::testing::Shape;

// Where the table gives a range of structure sizes, the smallest one is used, so adding a byte may
// still give an allowed shape.
Shape ownShape(const CardMethodInfo& m) {
    return {m.scalarInputs, m.scalarOutputs, m.structInput.min, m.structOutput.min};
}

// Wraps the shared helper of the same name, adding real contents for structures that carry an
// address; other shapes go on with an empty structIn.
IOReturn callWithShape(RawBox& raw, uint32_t selector, const Shape& s) {
    // Caller memory for the structures that carry an address.
    static std::vector<uint32_t> memory(qmh::converter::kBoxGammaTableWords);
    std::vector<uint8_t> structIn;
    // The record is recognised by its size alone, not by the selector. The memory it points to is
    // static, so the address stays valid after the call returns.
    if (s.structIn == qmh::converter::kBoxBufferRecordSize) {
        const uint64_t address = reinterpret_cast<uintptr_t>(memory.data());
        const uint64_t length = qmh::converter::kBoxGammaTableSize;
        // The record is laid out by hand: the address in bytes 0 to 7, the length in bytes 8 to
        // 15.
        structIn.resize(16);
        std::memcpy(&structIn[0], &address, 8);
        std::memcpy(&structIn[8], &length, 8);
    }
    return qmh::simcore::testing::callWithShape(raw.connect, selector, s, structIn);
}

TEST(BoxContract, EverySelectorTakesItsOwnShapeAndNoOther) {
    RawBox raw;
    ASSERT_NE(raw.connect, 0u);
    for (const CardMethodInfo& m : kBoxMethods) {
        SCOPED_TRACE(std::string(m.name));
        // Segments and the end are taken inside a firmware session only.
        ASSERT_EQ(raw.callScalars(S::BeginFirmwareUpdate, {1}), kIOReturnSuccess);
        // Drops what the session start or an earlier row left behind, so the count below belongs
        // to the next call alone.
        raw.box->clearViolations();
        // The result is ignored on purpose: this step is about the shape, and a shape the box does
        // not allow shows up as a violation.
        callWithShape(raw, m.selector, ownShape(m));
        // Unused selectors have no shape: every call of them is refused.
        EXPECT_EQ(raw.box->violations().size(), m.described ? 0u : 1u);
        // Two near misses are derived from the valid shape, one scalar too many and one input byte
        // too many, each with the rest unchanged.
        Shape scalarMore = ownShape(m);
        ++scalarMore.scalarsIn;
        Shape byteMore = ownShape(m);
        byteMore.structIn += 1;
        for (const Shape& wrong : {scalarMore, byteMore}) {
            // The scalar comparison limits the skip to byteMore. Without it scalarMore would be
            // skipped too, because its structure size is still the table's own minimum.
            if (m.structInput.allows(wrong.structIn) && wrong.scalarsIn == m.scalarInputs) {
                continue;  // the label takes one byte more
            }
            raw.box->clearViolations();
            EXPECT_EQ(callWithShape(raw, m.selector, wrong), kIOReturnBadArgument);
            EXPECT_EQ(raw.box->violations().size(), 1u);
        }
    }
    raw.box->clearViolations();
    // The method count serves as a selector outside the table; it has to be refused like a wrong
    // shape, with one violation.
    EXPECT_EQ(callWithShape(raw, kBoxMethodCount, {}), kIOReturnBadArgument);
    EXPECT_EQ(raw.box->violations().size(), 1u);
}

// One row of the round trip. An empty id means the setter takes none, so no id scalar is sent;
// values holds what follows the id and what has to come back.
struct WordCase {
    S setter;
    S getter;  // the setter itself when nothing reads the word back
    std::vector<uint64_t> id;
    std::vector<uint64_t> values;
};

// Every setter: a word written is the word read back; the id names which output or port.
const WordCase kWords[] = {
    {S::SetLedSettings, S::GetLedSettings, {}, {0x55, 1}},
    {S::SetLowSpeedFanOperation, S::GetLowSpeedFanOperation, {}, {1}},
    {S::SetAnalogVideoSource, S::GetAnalogVideoSource, {2}, {4}},
    {S::SetAnalogVideoInputSource, S::GetAnalogVideoInputSource, {}, {2}},
    {S::SetComponentUsesSMPTELevels, S::GetComponentUsesSMPTELevels, {}, {1}},
    {S::SetCompositeUses75Setup, S::GetCompositeUses75Setup, {}, {1}},
    {S::SetSDIVideoSource, S::GetSDIVideoSource, {1}, {8}},
    {S::SetDVIVideoSource, S::GetDVIVideoSource, {24}, {2}},
    {S::SetAudioEmbedderEnabled, S::SetAudioEmbedderEnabled, {}, {1}},
    {S::SetAudioEmbedderSource, S::GetAudioEmbedderSource, {55}, {3}},
    {S::SetAudioDeembedderSource, S::GetAudioDeembedderSource, {38}, {0x15}},
    {S::SetDownconverterSettings, S::GetDownconverterSettings, {}, {3}},
    {S::SetADCSettings, S::GetADCSettings, {}, {0x2F}},
    {S::SetMiscSettings, S::GetMiscSettings, {}, {0x27}},
    {S::SetDVIGeneralSettings, S::GetDVIGeneralSettings, {}, {0x9F}},
    {S::SetInputColourspaceSettings, S::GetInputColourspaceSettings, {}, {2}},
    {S::SetOutputColourspaceSettings, S::GetOutputColourspaceSettings, {}, {0xA5}},
    {S::SetAnalogAudioInputGain, S::GetAnalogAudioInputGain, {}, {32, 128, 300, 509}},
    {S::SetAnalogAudioOutputGain, S::GetAnalogAudioOutputGain, {}, {509, 300, 128, 32}},
    {S::SetAESAudioInputGain, S::GetAESAudioInputGain, {}, {200}},
    {S::SetAESAudioOutputGain, S::GetAESAudioOutputGain, {}, {100}},
    {S::SetRCAAudioOutputGain, S::GetRCAAudioOutputGain, {}, {0xFFFFFFFA}},
    {S::SetAnalogVideoInputAGCenabled, S::GetAnalogVideoInputAGCenabled, {}, {1}},
    {S::SetAnalogComponentInGain, S::GetAnalogComponentInGain, {}, {0x112233}},
    {S::SetAnalogCompositeInGain, S::GetAnalogCompositeInGain, {}, {0x4455}},
    {S::SetAnalogSVideoInGain, S::GetAnalogSVideoInGain, {}, {0x6677}},
    {S::SetAnalogComponentOutGain, S::GetAnalogComponentOutGain, {}, {0x8899AA}},
    {S::SetAnalogCompositeOutGain, S::GetAnalogCompositeOutGain, {}, {0xBBCC}},
    {S::SetDVIScaleSettings, S::GetDVIScaleSettings, {}, {0xC}},
    {S::SetDVIOutputPosition, S::GetDVIOutputPosition, {}, {4}},
    {S::SetDVIForceFrameRateValue, S::GetDVIForceFrameRateValue, {}, {3}},
};

TEST(BoxContract, EverySetterKeepsItsWord) {
    // The ids in kWords, such as DVI output 24, need a model that has those outputs; a box lacking
    // one would refuse the call.
    BoxConfig halvern;  // a model with every output
    halvern.model = kModelID_Halvern;
    RawBox raw(halvern);
    ASSERT_NE(raw.connect, 0u);
    for (const WordCase& w : kWords) {
        SCOPED_TRACE(std::string(boxMethod(w.setter).name));
        // The id goes first and the values follow: the SetDVIVideoSource row sends 24, 2.
        std::vector<uint64_t> in = w.id;
        in.insert(in.end(), w.values.begin(), w.values.end());
        ASSERT_EQ(raw.callScalars(w.setter, in), kIOReturnSuccess);
        // Words of setters without an id are kept under id 0.
        const uint32_t id = w.id.empty() ? 0 : uint32_t(w.id[0]);
        // The kept word leaves out the id: after sending 24, 2 it is {2} under id 24.
        EXPECT_EQ(raw.box->word(w.setter, id), w.values);
        if (w.getter != w.setter) {
            std::vector<uint64_t> out;
            // The getter takes the id alone as input and is asked for as many scalars as the row
            // has values, four for the analog audio gains.
            ASSERT_EQ(raw.callScalars(w.getter, w.id, &out, uint32_t(w.values.size())),
                      kIOReturnSuccess);
            EXPECT_EQ(out, w.values);
        }
    }
    // Every setter of the table is covered.
    size_t setters = 0;
    // Guards the list above: a new scalar setter in the table makes the counts differ until kWords
    // gets a row for it. SetLabel stays out because it passes a structure.
    for (const CardMethodInfo& m : kBoxMethods) {
        setters += m.name.starts_with("Set") && m.scalarInputs > 0;
    }
    EXPECT_EQ(setters, std::size(kWords));
    EXPECT_TRUE(raw.box->violations().empty());
}

TEST(BoxContract, RefusesOutputsChannelsAndPortsTheBoxLacks) {
    BoxConfig config;
    // Small counts put the limits within reach: with two SDI outputs, ids 0 and 1 exist and 2 is
    // the first one refused.
    config.ports = {2, 2, 0, 1, 1};
    RawBox raw(config);
    ASSERT_NE(raw.connect, 0u);
    struct Case {
        S setter;
        uint64_t id;
        IOReturn expected;
    };
    // Ids are tried on both sides of a limit, as with 47 and 48 for the embedder. The de-embedder
    // takes 33 and 35 but not 34, so its valid ids have gaps and a plain upper bound would not do.
    const Case cases[] = {
        {S::SetAnalogVideoSource, 1, kIOReturnBadArgument},
        {S::SetSDIVideoSource, 0, kIOReturnSuccess},
        {S::SetSDIVideoSource, 2, kIOReturnBadArgument},
        {S::SetDVIVideoSource, 23, kIOReturnBadArgument},
        {S::SetAudioEmbedderSource, 47, kIOReturnBadArgument},
        {S::SetAudioEmbedderSource, 48, kIOReturnSuccess},
        {S::SetAudioEmbedderSource, 56, kIOReturnBadArgument},
        {S::SetAudioDeembedderSource, 33, kIOReturnSuccess},
        {S::SetAudioDeembedderSource, 34, kIOReturnBadArgument},  // no RCA output
        {S::SetAudioDeembedderSource, 35, kIOReturnSuccess},
        {S::SetAudioDeembedderSource, 36, kIOReturnBadArgument},  // one AES output
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(boxMethod(c.setter).name) + " " + std::to_string(c.id));
        EXPECT_EQ(raw.callScalars(c.setter, {c.id, 1}), c.expected);
        // A refused call must leave no trace: the word stays empty, as if never written. An
        // accepted one keeps {1}, without the id.
        EXPECT_EQ(raw.box->word(c.setter, uint32_t(c.id)),
                  c.expected != 0 ? std::vector<uint64_t>{} : std::vector<uint64_t>{1});
    }
    std::vector<uint64_t> out;
    // The port type indexes the configured counts from zero: type 3 gives the fourth entry, 1.
    // Type 5 is one past the last entry and is refused.
    EXPECT_EQ(raw.callScalars(S::GetCountOfPortType, {3}, &out, 1), kIOReturnSuccess);
    EXPECT_EQ(out, std::vector<uint64_t>{1});
    EXPECT_EQ(raw.callScalars(S::GetCountOfPortType, {5}, &out, 1), kIOReturnBadArgument);
    // An id the box lacks is refused without being recorded as a violation, unlike a wrong shape,
    // which adds one.
    EXPECT_TRUE(raw.box->violations().empty());
}

TEST(BoxContract, LabelHoldsThirtyTwoBytesOrSixtyFourForTheHalvernFamily) {
    for (VantrelwoodModelID model : {kModelID_Vantrelwood, kModelID_Lumo, kModelID_Halvern,
                                     kModelID_Zavi2, kModelID_Trennel}) {
        SCOPED_TRACE(model);
        BoxConfig config;
        config.model = model;
        config.label = "Bay 2";
        RawBox raw(config);
        ASSERT_NE(raw.connect, 0u);
        const size_t size = labelSize(model);
        // The buffer is larger than either label size, and its 0xEE filling shows where the answer
        // ended.
        std::vector<uint8_t> label(128, 0xEE);
        // Goes in as the room in the buffer and comes back as the number of bytes the box
        // answered.
        size_t got = label.size();
        ASSERT_EQ(raw.callStruct(S::GetLabel, nullptr, 0, label.data(), &got), kIOReturnSuccess);
        ASSERT_EQ(got, size);
        // The label travels as 16-bit units closed by a zero, so "Bay 2" takes 6 units, 12 bytes.
        const uint16_t units[] = {'B', 'a', 'y', ' ', '2', 0};
        EXPECT_EQ(std::memcmp(label.data(), units, sizeof units), 0);
        EXPECT_EQ(label[size], 0xEE);  // nothing past what the box answered

        // 96 bytes are more than any of these models keeps. The call still succeeds, and the box
        // holds the first labelSize bytes.
        std::vector<uint8_t> written(96, 0x41);
        ASSERT_EQ(raw.callStruct(S::SetLabel, written.data(), written.size()), kIOReturnSuccess);
        EXPECT_EQ(raw.box->label(), std::vector<uint8_t>(size, 0x41));
    }
}

TEST(BoxContract, IdentityFromTheConfiguration) {
    BoxConfig config;
    config.model = kModelID_Ostrell;
    config.interfaceVersion = 4;
    config.usbProductID = 0x1234;
    config.firmwareMajor = 3;
    config.firmwareMinor = 7;
    config.firmwareSupported = false;
    config.temperature = 51;
    config.fpgaStartPolls = 2;
    RawBox raw(config);
    ASSERT_NE(raw.connect, 0u);
    struct Case {
        S selector;
        std::vector<uint64_t> expected;
    };
    // IsFPGARunning answers 1 here although two start polls are configured: the countdown begins
    // with a reset, not with opening the box. The last scalar of GetFPGAVersion is 0 because
    // firmwareSupported is false.
    const Case cases[] = {
        {S::GetDriverInterfaceVersion, {4}}, {S::GetModelID, {5}},
        {S::GetUsbProductID, {0x1234}},      {S::GetFPGAVersion, {3, 7, 0}},
        {S::GetThermalStatus, {51, 0}},      {S::IsFPGARunning, {1}},
    };
    for (const Case& c : cases) {
        std::vector<uint64_t> out;
        EXPECT_EQ(raw.callScalars(c.selector, {}, &out, uint32_t(c.expected.size())),
                  kIOReturnSuccess);
        EXPECT_EQ(out, c.expected) << boxMethod(c.selector).name;
    }
    // After a reset the FPGA is down for the configured number of polls.
    ASSERT_EQ(raw.callScalars(S::ResetFPGA, {}), kIOReturnSuccess);
    std::vector<uint64_t> polls;
    // The polls themselves drive the start: with fpgaStartPolls at 2 the first two answer 0 and
    // the third 1. An extra IsFPGARunning call between the reset and this loop would shift the
    // result.
    for (int i = 0; i < 3; ++i) {
        std::vector<uint64_t> out;
        ASSERT_EQ(raw.callScalars(S::IsFPGARunning, {}, &out, 1), kIOReturnSuccess);
        polls.push_back(out[0]);
    }
    EXPECT_EQ(polls, (std::vector<uint64_t>{0, 0, 1}));
}

TEST(BoxContract, TestLayer) {
    RawBox raw;
    ASSERT_NE(raw.connect, 0u);
    std::vector<uint64_t> out;
    // A scripted reply replaces the answer, more scalars than asked included.
    raw.box->scriptReply(S::GetModelID, {kIOReturnSuccess, std::vector<uint64_t>{9, 9}, {}, 1});
    // The script holds two scalars while the caller has room for one, hence the overrun. It was
    // set for one call, so the next one gets the model's own answer again.
    EXPECT_EQ(raw.callScalars(S::GetModelID, {}, &out, 1), kIOReturnOverrun);
    EXPECT_EQ(raw.callScalars(S::GetModelID, {}, &out, 1), kIOReturnSuccess);
    EXPECT_EQ(out, std::vector<uint64_t>{0});
    // A selector fault after two good calls.
    raw.box->failSelector(S::SetMiscSettings, kIOReturnNotReady, {.after = 2});
    EXPECT_EQ(raw.callScalars(S::SetMiscSettings, {1}), kIOReturnSuccess);
    EXPECT_EQ(raw.callScalars(S::SetMiscSettings, {2}), kIOReturnSuccess);
    // With after = 2 the first two calls pass and the third meets the fault.
    EXPECT_EQ(raw.callScalars(S::SetMiscSettings, {3}), kIOReturnNotReady);
    // The failed call did not reach the stored word, which still holds the 2 of the second call.
    EXPECT_EQ(raw.box->word(S::SetMiscSettings), std::vector<uint64_t>{2});
    // The log also keeps calls that failed, with their input scalars: entry 2 is the refused 3.
    ASSERT_EQ(raw.box->callsOf(S::SetMiscSettings).size(), 3u);
    EXPECT_EQ(raw.box->callsOf(S::SetMiscSettings)[2].scalarsIn, std::vector<uint64_t>{3});
    raw.box->clearFaults();
    // Unplugged after two more calls: later calls answer no device.
    raw.box->unplugAfterCalls(2);
    EXPECT_EQ(raw.callScalars(S::GetModelID, {}, &out, 1), kIOReturnSuccess);
    EXPECT_FALSE(raw.box->isUnplugged());
    // The second call is still answered in full; the box goes away once it is done, so the third
    // is the first to find no device.
    EXPECT_EQ(raw.callScalars(S::GetModelID, {}, &out, 1), kIOReturnSuccess);
    EXPECT_TRUE(raw.box->isUnplugged());
    EXPECT_EQ(raw.callScalars(S::GetModelID, {}, &out, 1), kIOReturnNoDevice);
    // Scripted replies, injected faults and unplugging leave the violation list empty, since the
    // calls themselves had valid shapes.
    EXPECT_TRUE(raw.box->violations().empty());
}

TEST(BoxContract, FailOpenAndConnectionsHeld) {
    // RawBox is not used here because it opens its connection while being constructed, which
    // leaves no chance to set the open failure first.
    qmh::iokit::testing::ScopedRegistry registry;
    std::shared_ptr<SimBox> box = publishBox({});
    // The failure is used up by one open, so the same service can be opened on the second try.
    box->failOpen(kIOReturnExclusiveAccess, {.times = 1});
    io_iterator_t it = 0;
    // IOServiceGetMatchingServices consumes the matching dictionary, so it is not released here.
    ASSERT_EQ(IOServiceGetMatchingServices(
                  kIOMasterPortDefault, IOServiceMatching(qmh::converter::kBoxServiceClass), &it),
              0);
    // The service comes with a reference of its own: the iterator can go at once, while the
    // service is released at the end of the test.
    const io_service_t service = IOIteratorNext(it);
    IOObjectRelease(it);
    ASSERT_NE(service, 0u);
    io_connect_t connect = 0;
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connect), kIOReturnExclusiveAccess);
    // A failed open must not count as a held connection.
    EXPECT_EQ(box->openConnections(), 0);
    EXPECT_EQ(IOServiceOpen(service, mach_task_self(), 0, &connect), kIOReturnSuccess);
    EXPECT_EQ(box->openConnections(), 1);
    // A connection of an earlier plug-in counts until it is closed.
    box->unplug();
    // Plugging the box in again does not reset the count; the old handle has to be closed by its
    // owner before it drops to 0.
    box->replug();
    EXPECT_EQ(box->openConnections(), 1);
    IOServiceClose(connect);
    EXPECT_EQ(box->openConnections(), 0);
    IOObjectRelease(service);
}

}  // namespace
}  // namespace qmh::vantrelwoodsim::test
