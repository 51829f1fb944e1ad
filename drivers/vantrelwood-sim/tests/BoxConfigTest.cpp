// The options of one box as the device list gives them.
#include <gtest/gtest.h>

#include "vantrelwood-sim/VantrelwoodSim.h"

namespace qmh::vantrelwoodsim {
namespace {

// Starts from a default BoxConfig, so a case states just the fields its text changes and expects
// the rest at their defaults. The parameter is a plain function pointer, so the lambdas passed
// here cannot capture.
BoxConfig with(void (*change)(BoxConfig&)) {
    BoxConfig c;
    change(c);
    return c;
}

// Compares field by field, so a field added to BoxConfig has to be added here too; otherwise a
// parser that fills it wrongly still passes the Options test.
bool same(const BoxConfig& a, const BoxConfig& b) {
    return a.model == b.model && a.interfaceVersion == b.interfaceVersion && a.label == b.label &&
           a.fpgaRunning == b.fpgaRunning && a.firmwareMajor == b.firmwareMajor &&
           a.firmwareMinor == b.firmwareMinor && a.firmwareSupported == b.firmwareSupported &&
           a.usbProductID == b.usbProductID && a.ports == b.ports &&
           a.captureCard == b.captureCard && a.temperature == b.temperature &&
           a.fpgaStartPolls == b.fpgaStartPolls && a.segmentDelayMs == b.segmentDelayMs &&
           a.firmwareDump == b.firmwareDump && a.firmwareExpect == b.firmwareExpect &&
           a.stateFile == b.stateFile && a.controlPipe == b.controlPipe &&
           a.firmwareHold == b.firmwareHold && a.newFirmware == b.newFirmware;
}

// Each text is parsed on its own and the listed fields are all compared, so an option that also
// disturbs a field it does not name fails its case.
TEST(BoxConfig, Options) {
    struct Case {
        const char* text;
        BoxConfig expected;
    };
    const Case cases[] = {
        {"", BoxConfig{}},
        {"model=halvern:label=Bay 2", with([](BoxConfig& c) {
             c.model = kModelID_Halvern;
             c.label = "Bay 2";
         })},
        {"model=zavi2", with([](BoxConfig& c) { c.model = kModelID_Zavi2; })},
        {"model=trennel", with([](BoxConfig& c) { c.model = kModelID_Trennel; })},
        {"model=base", BoxConfig{}},
        {"model=15", with([](BoxConfig& c) { c.model = 15; })},
        {"version=4", with([](BoxConfig& c) { c.interfaceVersion = 4; })},
        {"fpga=off:fw=2.13:supported=0", with([](BoxConfig& c) {
             c.fpgaRunning = false;
             c.firmwareMajor = 2;
             c.firmwareMinor = 13;
             c.firmwareSupported = false;
         })},
        {"fwhold=0", with([](BoxConfig& c) { c.firmwareHold = 0; })},
        {"fwnew=2.14", with([](BoxConfig& c) {
             // The version is split at the dot into two whole numbers: 2.14 becomes {2, 14}, not a
             // decimal fraction.
             c.newFirmware = std::array<uint32_t, 2>{2, 14};
         })},
        {"product=0x1f:ports=1/2/0/3/4:capture:temp=60:fpgastart=5:fwdelay=20:fwhold=3",
         with([](BoxConfig& c) {
             c.usbProductID = 0x1f;
             // Slashes separate the five counts and their order is kept; zero is a valid count.
             c.ports = {1, 2, 0, 3, 4};
             c.captureCard = true;
             c.temperature = 60;
             c.fpgaStartPolls = 5;
             c.segmentDelayMs = 20;
             c.firmwareHold = 3;
         })},
        {"ports=16/16/16/16/16", with([](BoxConfig& c) {
             // 16 is the highest count taken; BadOptionsFail has the other side of the limit, with
             // 17 in the first and in the last place.
             c.ports = {16, 16, 16, 16, 16};
         })},
        {"fwdump=/tmp/fw:fwexpect=x.trace:state=s:control=/run/c", with([](BoxConfig& c) {
             c.firmwareDump = "/tmp/fw";
             c.firmwareExpect = "x.trace";
             c.stateFile = "s";
             c.controlPipe = "/run/c";
         })},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const ParseResult r = parseBoxOptions(c.text);
        EXPECT_EQ(r.error, "");
        EXPECT_TRUE(same(r.box, c.expected));
    }
}

TEST(BoxConfig, BadOptionsFail) {
    // Numbers have to use up their whole text, so 5x and a bare 0x fail. Ports need exactly five
    // counts: four and six both fail. The capture flag refuses a value, while state, control and
    // the firmware paths refuse an empty one.
    for (const char* text : {"model=16",         "model=halvern2",
                             "version=",         "version=5x",
                             "fpga=yes",         "fw=2",
                             "fw=2.3.4",         "supported=2",
                             "ports=1/2/3/4",    "ports=1/2/3/4/5/6",
                             "ports=a/2/3/4/5",  "ports=0/0/0/3/17",
                             "ports=17/0/0/0/0", "ports=0/0/0/3/94666685",
                             "label=a,b",        "colour=red",
                             "capture=1",        "temp=-1",
                             "fpgastart=0x",     "fwdelay=",
                             "state=",           "control=",
                             "fwdump=",          "fwexpect=",
                             "fwhold=",          "fwhold=two",
                             "fwnew=3",          "fwnew=3.x"}) {
        SCOPED_TRACE(text);
        // The wording of the message is left open.
        EXPECT_NE(parseBoxOptions(text).error, "");
    }
}

}  // namespace
}  // namespace qmh::vantrelwoodsim
