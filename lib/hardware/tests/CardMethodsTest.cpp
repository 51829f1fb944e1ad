/*
 * Checks the card method table at two moments: static assertions stop the build when basic lookups
 * or the table size change, and GoogleTest cases examine the contents at run time. Hand-written
 * rows are compared with the table field by field, while a sweep over the whole table tests rules
 * that hold for every row, such as the index matching the selector. Flag checks compare complete
 * selector sets, so both a missing and an extra mark fail. The remaining tests cover which
 * argument sizes a row accepts and what happens past the last selector.
 */
#include "hardware/CardMethods.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace {

// The table is usable in constant expressions.
static_assert(cardMethod(14).shape == CallShape::writeStructReadStruct);
static_assert(cardMethod(14).structInput.max == 168);
// A missed lookup would dereference a null pointer, which is not allowed in a constant expression,
// so a renamed row breaks the build here instead of crashing a test.
static_assert(findCardMethod("SetAlphaBlendModeOn")->selector == 157);
static_assert(findCardMethod("Count") == nullptr);
// Adding or removing a row means updating this count together with the boundary selectors 195 and
// 196 used in the tests below.
static_assert(kCardMethods.size() == 196);

// Rows are filled by position, so the field order must match the initialisers in kPicked. A
// StructSize reads as min, max, unit: {0, 4096, 2} allows up to 4096 bytes in steps of 2, and
// {168, 168, 1} allows exactly 168. Empty braces mean the call has no structure on that side.
struct Expected {
    uint32_t selector;
    const char* name;
    CallShape shape;
    uint8_t scalarsIn;
    uint8_t scalarsOut;
    StructSize structIn;
    StructSize structOut;
};

// Hand-picked rows of every call shape, as the driver's callers make them.
const Expected kPicked[] = {
    {13, "VideoOutputOff", CallShape::call, 0, 0, {}, {}},
    {33, "VideoInputOff", CallShape::call, 0, 0, {}, {}},
    {158, "SetAlphaBlendModeOff", CallShape::call, 0, 0, {}, {}},
    {0, "GetDeviceInfo", CallShape::readScalar, 0, 2, {}, {}},
    {24, "GetCurrentScheduledFrameTime", CallShape::readScalar, 0, 4, {}, {}},
    {104, "GetVideoOutputDownconversionMode", CallShape::readScalar, 0, 1, {}, {}},
    {154, "GetDeviceIdentificationEEPROMProgrammingStatus", CallShape::readScalar, 0, 3, {}, {}},
    {12, "VideoOutputOn", CallShape::writeScalar, 2, 0, {}, {}},
    {72, "SetComponentAnalogueOutputGainDelta", CallShape::writeScalar, 3, 0, {}, {}},
    {162, "SetAutoBlendSettings", CallShape::writeScalar, 4, 0, {}, {}},
    {194, "SetDriverAttribute", CallShape::writeScalar, 2, 0, {}, {}},
    {16, "GetDrawFrameNowSyncFrame", CallShape::writeScalarReadScalar, 2, 3, {}, {}},
    {21, "StopScheduledPlayback", CallShape::writeScalarReadScalar, 2, 2, {}, {}},
    {52, "AudioOutputGetAudioStreamTime", CallShape::writeScalarReadScalar, 1, 2, {}, {}},
    {195, "GetDriverAttribute", CallShape::writeScalarReadScalar, 1, 1, {}, {}},
    {3, "GetDeviceHardwareDescription", CallShape::readStruct, 0, 0, {}, {88, 88, 1}},
    {4, "GetDeviceSerialPortDescription", CallShape::readStruct, 0, 0, {}, {65, 65, 1}},
    {22, "GetCompletedPlaybackFrames", CallShape::readStruct, 0, 0, {}, {0, 4096, 2}},
    {39, "GetCompletedInputFrame", CallShape::readStruct, 0, 0, {}, {160, 160, 1}},
    {140, "SerialRead", CallShape::readStruct, 0, 0, {}, {1, 64, 1}},
    {18, "DrawFrameNow", CallShape::writeStruct, 0, 0, {168, 168, 1}, {}},
    {19, "StartScheduledPlayback", CallShape::writeStruct, 0, 0, {24, 24, 1}, {}},
    {37, "ProvideFrameForVideoInput", CallShape::writeStruct, 0, 0, {40, 40, 1}, {}},
    {38, "ReleasePartialPulldownInputFrame", CallShape::writeStruct, 0, 0, {8, 8, 1}, {}},
    {44, "VideoInputSetAudioInputResyncToken", CallShape::writeStruct, 0, 0, {0, 4096, 4}, {}},
    {153, "ProgramEEPROM", CallShape::writeStruct, 0, 0, {32, 32, 1}, {}},
    {14, "ScheduleFrame", CallShape::writeStructReadStruct, 0, 0, {168, 168, 1}, {4, 4, 1}},
    {50, "AudioOutputWriteSamples", CallShape::writeStructReadStruct, 0, 0, {32, 32, 1}, {4, 4, 1}},
    {57, "AudioInputReadSamples", CallShape::writeStructReadStruct, 0, 0, {24, 24, 1}, {16, 16, 1}},
    {116,
     "Read3DVideoOutputLookupTable",
     CallShape::writeStructReadStruct,
     0,
     0,
     {16, 16, 1},
     {8, 8, 1}},
    {142,
     "SerialReadWithInterrupt",
     CallShape::writeStructReadStruct,
     0,
     0,
     {4, 4, 1},
     {72, 72, 1}},
    {187, "ReadOEMPromSegment", CallShape::writeStructReadStruct, 0, 0, {48, 48, 1}, {48, 48, 1}},
    {111, "Write1DVideoInputLookupTable", CallShape::writeScalarWriteStruct, 1, 0, {24, 24, 1}, {}},
    {115,
     "Write3DVideoOutputLookupTable",
     CallShape::writeScalarWriteStruct,
     1,
     0,
     {16, 16, 1},
     {}},
};

TEST(CardMethods, PickedRowsOfEveryShape) {
    std::set<CallShape> shapes;
    for (const Expected& e : kPicked) {
        const CardMethodInfo& m = cardMethod(e.selector);
        SCOPED_TRACE(e.name);
        EXPECT_EQ(m.selector, e.selector);
        // The table's name is a string object rather than a bare pointer, so this compares the
        // text.
        EXPECT_EQ(m.name, e.name);
        EXPECT_EQ(m.shape, e.shape);
        EXPECT_EQ(m.scalarInputs, e.scalarsIn);
        EXPECT_EQ(m.scalarOutputs, e.scalarsOut);
        EXPECT_EQ(m.structInput, e.structIn);
        EXPECT_EQ(m.structOutput, e.structOut);
        EXPECT_TRUE(m.described);
        shapes.insert(m.shape);
    }
    // The shapes were collected from the table rows, not from the expectations. Eight distinct
    // values match the eight cases in shapeAgreesWithCounts, so dropping the last picked row of a
    // shape fails here.
    EXPECT_EQ(shapes.size(), 8u);
}

// The predicate is a plain function pointer, so the lambdas passed in must not capture anything.
// Returning a set lets a failed comparison print the selectors that differ.
std::set<uint32_t> selectorsWhere(bool (*pred)(const CardMethodInfo&)) {
    std::set<uint32_t> s;
    for (const CardMethodInfo& m : kCardMethods) {
        if (pred(m)) {
            s.insert(m.selector);
        }
    }
    return s;
}

TEST(CardMethods, MarkedRows) {
    // Structures holding addresses of caller memory: frames, input buffers, samples and the
    // lookup tables.
    EXPECT_EQ(selectorsWhere([](const CardMethodInfo& m) { return m.inputCarriesAddresses; }),
              (std::set<uint32_t>{14, 18, 37, 50, 57, 111, 112, 113, 114, 115, 116}));
    EXPECT_EQ(selectorsWhere([](const CardMethodInfo& m) { return m.outputCarriesAddresses; }),
              (std::set<uint32_t>{39}));
    // Calls that park until the card raises an event or the wait is ended.
    EXPECT_EQ(selectorsWhere([](const CardMethodInfo& m) { return m.waitsForEvent; }),
              (std::set<uint32_t>{10, 28, 54}));
    // Methods the driver has and no client calls.
    EXPECT_EQ(selectorsWhere([](const CardMethodInfo& m) { return !m.described; }),
              (std::set<uint32_t>{53, 60, 61, 151, 156, 190, 191}));
    // Methods missing from the driver's own name list.
    EXPECT_EQ(selectorsWhere([](const CardMethodInfo& m) { return !m.namedByDriver; }),
              (std::set<uint32_t>{46, 194, 195}));
}

// Ties the declared shape to the arguments a row really has, in both directions: required ones
// must be present and the others absent. A writeScalar row with 2 inputs and 0 outputs passes, but
// giving it one output makes it fail.
bool shapeAgreesWithCounts(const CardMethodInfo& m) {
    const bool in = m.scalarInputs > 0, out = m.scalarOutputs > 0;
    // Presence is judged against kNoStruct, not by a zero minimum, because a row such as selector
    // 22 has a real structure whose minimum is 0.
    const bool sIn = m.structInput != kNoStruct, sOut = m.structOutput != kNoStruct;
    switch (m.shape) {
        case CallShape::call:
            return !in && !out && !sIn && !sOut;
        case CallShape::readScalar:
            return !in && out && !sIn && !sOut;
        case CallShape::writeScalar:
            return in && !out && !sIn && !sOut;
        case CallShape::writeScalarReadScalar:
            return in && out && !sIn && !sOut;
        case CallShape::readStruct:
            return !in && !out && !sIn && sOut;
        case CallShape::writeStruct:
            return !in && !out && sIn && !sOut;
        case CallShape::writeStructReadStruct:
            return !in && !out && sIn && sOut;
        case CallShape::writeScalarWriteStruct:
            return in && !out && sIn && !sOut;
    }
    // Reached only when the shape holds a value outside the listed cases, which then counts as a
    // mismatch.
    return false;
}

// The unit is tested first so that the remainders never divide by zero. Both limits must be whole
// multiples of it: {0, 4096, 4} passes, while {0, 4095, 4} would fail. Rows without a structure go
// through this check too, so kNoStruct itself has to satisfy it.
bool sizeWellFormed(const StructSize& s) {
    return s.unit > 0 && s.min <= s.max && s.max <= kMaxInlineStructSize && s.min % s.unit == 0 &&
           s.max % s.unit == 0;
}

TEST(CardMethods, EveryRowIsWellFormed) {
    // An assertion that ends the test, since the loop below takes its bounds from this size.
    ASSERT_EQ(kCardMethods.size(), 196u);
    std::set<std::string> names;
    for (uint32_t i = 0; i < kCardMethods.size(); ++i) {
        const CardMethodInfo& m = kCardMethods[i];
        SCOPED_TRACE(testing::Message() << "selector " << i);
        EXPECT_EQ(m.selector, i);
        EXPECT_FALSE(m.name.empty());
        // The insert reports false for a name already seen. Names must be unique because
        // findCardMethod has to lead back to this very row.
        EXPECT_TRUE(names.insert(std::string(m.name)).second) << "duplicate name " << m.name;
        EXPECT_LE(m.scalarInputs, kMaxScalarCount);
        EXPECT_LE(m.scalarOutputs, kMaxScalarCount);
        EXPECT_TRUE(shapeAgreesWithCounts(m));
        EXPECT_TRUE(sizeWellFormed(m.structInput));
        EXPECT_TRUE(sizeWellFormed(m.structOutput));
        // Comparing addresses shows that both lookups hand out the table's own element, not a copy
        // or an equal row elsewhere.
        EXPECT_EQ(&cardMethod(i), &m);
        EXPECT_EQ(findCardMethod(m.name), &m);
        // The minimum is checked, not the maximum, so even the smallest permitted structure has
        // room for one 8-byte address.
        if (m.inputCarriesAddresses) {
            EXPECT_GE(m.structInput.min, 8u);
        }
        if (m.outputCarriesAddresses) {
            EXPECT_GE(m.structOutput.min, 8u);
        }
        // Each address the output hands back is named, whole, inside the structure.
        EXPECT_EQ(m.outputAddresses.empty(), !m.outputCarriesAddresses);
        // The end of a range is exclusive: bytes 8 to 16 hold one address. Bounding it by the
        // minimum size keeps the address inside the shortest permitted output.
        for (const ByteRange& r : m.outputAddresses) {
            EXPECT_EQ(r.to - r.from, 8u);
            EXPECT_LE(r.to, m.structOutput.min);
        }
    }
    EXPECT_FALSE(isCardMethod(196));
    EXPECT_TRUE(isCardMethod(195));
}

TEST(CardMethods, Accepts) {
    struct Case {
        uint32_t selector;
        uint32_t scalarsIn, scalarsOut;
        uint64_t structIn, structOut;
        bool accepted;
    };
    // Scalar counts must match exactly, so selector 16 with 2 outputs instead of 3 is refused.
    // Structure sizes need both range and step: for selector 22, 16 fits, 7 is in range but odd,
    // and 4098 is even but too large. Selector 140 refuses 0 because its minimum is 1.
    const Case cases[] = {
        {14, 0, 0, 168, 4, true},   {14, 0, 0, 100, 4, false},  // short frame record
        {14, 1, 0, 168, 4, false},                              // a scalar too many
        {13, 0, 0, 0, 0, true},     {12, 2, 0, 0, 0, true},    {12, 1, 0, 0, 0, false},
        {16, 2, 3, 0, 0, true},     {16, 2, 2, 0, 0, false},   {22, 0, 0, 0, 16, true},
        {22, 0, 0, 0, 7, false},                              // entries are 2 bytes
        {22, 0, 0, 0, 4098, false},                           // beyond the bound
        {44, 0, 0, 12, 0, true},    {44, 0, 0, 6, 0, false},  // tokens are 4 bytes
        {140, 0, 0, 0, 64, true},   {140, 0, 0, 0, 65, false}, {140, 0, 0, 0, 0, false},
        {141, 0, 0, 1, 4, true},    {111, 1, 0, 24, 0, true},  {111, 1, 0, 16, 0, false},
        {53, 0, 0, 0, 0, false},  // no known arguments
        {190, 1, 1, 0, 0, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(
            cardMethod(c.selector).accepts(c.scalarsIn, c.scalarsOut, c.structIn, c.structOut),
            c.accepted)
            << "selector " << c.selector << " in " << c.scalarsIn << "/" << c.structIn << " out "
            << c.scalarsOut << "/" << c.structOut;
    }
}

// GoogleTest runs suites whose names end in DeathTest before the others, which is why this case
// has a suite of its own.
TEST(CardMethodsDeathTest, SelectorBeyondTheTableAborts) {
    // Volatile keeps the compiler from treating the index as a known constant, so the bounds check
    // is exercised at run time.
    volatile uint32_t selector = 196;
    EXPECT_DEATH((void)cardMethod(selector), "");
}

}  // namespace
