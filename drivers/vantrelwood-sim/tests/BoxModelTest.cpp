// What each model has and starts with, the gamma table, the state file and the control pipe.
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "BoxTestSupport.h"
#include "testsupport/PollUntil.h"
#include "testsupport/TempFolder.h"

using S = BoxSelector;

namespace qmh::vantrelwoodsim::test {
namespace {

// A box with the default settings for everything but its model.
BoxConfig model(VantrelwoodModelID model) {
    BoxConfig config;
    config.model = model;
    return config;
}

TEST(BoxModels, PortsAndOutputsPerModel) {
    struct Case {
        VantrelwoodModelID model;
        // Indexed by port type: Halvern's {1, 1, 1, 4, 4} means one port each of types 0 to 2 and
        // four each of types 3 and 4.
        std::vector<uint64_t> counts;           // driver port types 0-4
        std::vector<uint64_t> deembedderPorts;  // device output ports the box has
        uint64_t sdiOutputs;
    };
    const Case cases[] = {
        {kModelID_Vantrelwood, {2, 2, 1, 4, 4}, {32, 33, 34, 35, 36, 37, 38}, 2},
        {kModelID_Lumo, {2, 2, 1, 4, 4}, {32, 33, 34, 35, 36, 37, 38}, 2},
        {kModelID_Halvern, {1, 1, 1, 4, 4}, {32, 34, 35, 36, 37, 38}, 2},
        {kModelID_Zavi, {1, 1, 0, 2, 2}, {32, 35, 36}, 1},
        {kModelID_Ostrell, {2, 2, 0, 6, 6}, {32, 33, 35, 36, 37, 38, 39, 40}, 1},
        {kModelID_Zavi2, {2, 2, 0, 6, 6}, {32, 33, 35, 36, 37, 38, 39, 40}, 1},
        {kModelID_Trennel, {2, 2, 0, 6, 6}, {32, 33, 35, 36, 37, 38, 39, 40}, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        RawBox raw(model(c.model));
        ASSERT_NE(raw.connect, 0u);
        std::vector<uint64_t> counts;
        for (uint64_t type = 0; type < 5; ++type) {
            std::vector<uint64_t> out;
            ASSERT_EQ(raw.callScalars(S::GetCountOfPortType, {type}, &out, 1), kIOReturnSuccess);
            counts.push_back(out[0]);
        }
        EXPECT_EQ(counts, c.counts);
        std::vector<uint64_t> ports;
        // Finds the ports by trying each number from 0 to 63 and keeping those the box accepts, so
        // a port too many fails the comparison just as a missing one does.
        for (uint64_t port = 0; port < 64; ++port) {
            if (raw.callScalars(S::SetAudioDeembedderSource, {port, 0}) == kIOReturnSuccess) {
                ports.push_back(port);
            }
        }
        EXPECT_EQ(ports, c.deembedderPorts);
        // Tries one output more than the largest model has. On Zavi, with one SDI output, 0 must
        // be accepted while 1 and 2 are refused.
        for (uint64_t output = 0; output < 3; ++output) {
            EXPECT_EQ(raw.callScalars(S::SetSDIVideoSource, {output, 1}) == kIOReturnSuccess,
                      output < c.sdiOutputs);
        }
        EXPECT_EQ(raw.callScalars(S::SetDVIVideoSource, {24, 2}), kIOReturnSuccess);
        EXPECT_EQ(raw.callScalars(S::SetDVIVideoSource, {23, 2}), kIOReturnBadArgument);
        EXPECT_EQ(raw.callScalars(S::SetAnalogVideoSource, {2, 1}), kIOReturnSuccess);
        EXPECT_EQ(raw.callScalars(S::SetAudioEmbedderSource, {55, 0}), kIOReturnSuccess);
        // 55 is accepted and 56 is refused, on every model in the table.
        EXPECT_EQ(raw.callScalars(S::SetAudioEmbedderSource, {56, 0}), kIOReturnBadArgument);
        // Asking for a port the model does not have is refused but not counted as a violation, or
        // the probing above would have left dozens.
        EXPECT_TRUE(raw.box->violations().empty());
    }
}

// The factory words are what every model's routing reads as valid, so bring-up has nothing
// to repair: component analog out, SDI from the SDI input on every SDI output, DVI from the
// SDI input, unity audio gains, the LED lit. Getters read them; no setter wrote them.
TEST(BoxModels, FactoryWords) {
    // The words that differ between models; those that are the same everywhere are written out in
    // the checks below.
    struct Case {
        VantrelwoodModelID model;
        bool capture;
        uint64_t colourspace, misc, embedder;
    };
    const Case cases[] = {
        {kModelID_Vantrelwood, false, 0x10, 0, 7}, {kModelID_Lumo, false, 0x10, 0, 7},
        {kModelID_Halvern, true, 0, 2, 7},         {kModelID_Zavi, false, 0, 0, 7},
        {kModelID_Ostrell, false, 0, 0, 255},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.model);
        BoxConfig config = model(c.model);
        config.captureCard = c.capture;
        RawBox raw(config);
        // Calls a getter with the id it needs, or with none, and returns the count of values asked
        // for. A failed call is reported here and the comparison at the caller still runs.
        auto read = [&](S getter, std::vector<uint64_t> id, uint32_t count) {
            std::vector<uint64_t> out;
            EXPECT_EQ(raw.callScalars(getter, id, &out, count), kIOReturnSuccess);
            return out;
        };
        EXPECT_EQ(read(S::GetOutputColourspaceSettings, {}, 1),
                  std::vector<uint64_t>{c.colourspace});
        EXPECT_EQ(read(S::GetMiscSettings, {}, 1), std::vector<uint64_t>{c.misc});
        EXPECT_EQ(read(S::GetAudioEmbedderSource, {48}, 1), std::vector<uint64_t>{c.embedder});
        EXPECT_EQ(read(S::GetAnalogVideoSource, {2}, 1), std::vector<uint64_t>{1});
        EXPECT_EQ(read(S::GetSDIVideoSource, {0}, 1), std::vector<uint64_t>{1});
        EXPECT_EQ(read(S::GetDVIVideoSource, {24}, 1), std::vector<uint64_t>{2});
        EXPECT_EQ(read(S::GetAnalogAudioInputGain, {}, 4),
                  (std::vector<uint64_t>{128, 128, 128, 128}));
        EXPECT_EQ(read(S::GetLedSettings, {}, 2), (std::vector<uint64_t>{127, 0}));
        // Nothing was written.
        EXPECT_TRUE(raw.box->word(S::SetMiscSettings).empty());
    }
}

// The caller's table through a 16-byte record of address and length.
IOReturn callTable(RawBox& raw, S selector, uint32_t* table, uint64_t length = 4096) {
    // The default length of 4096 is 1024 entries of four bytes. Address and length go in as plain
    // numbers, so a test can pass a null table or a wrong length and see the box refuse it.
    uint8_t record[16];
    const uint64_t address = reinterpret_cast<uintptr_t>(table);
    std::memcpy(record, &address, 8);
    std::memcpy(record + 8, &length, 8);
    return raw.callStruct(selector, record, sizeof record);
}

TEST(BoxGamma, LiveTableKeptOverAPowerCycleOnlyWhenSaved) {
    RawBox raw(model(kModelID_Halvern));
    std::vector<uint32_t> table(1024);
    ASSERT_EQ(callTable(raw, S::ReadGammaTable, table.data()), kIOReturnSuccess);
    // Each entry packs three ten-bit values. In the identity table all three equal the index, so
    // entry 5 is 5242880 + 5120 + 5 = 5248005.
    EXPECT_EQ(table[5], 5u << 20 | 5u << 10 | 5u);  // from the factory: identity
    const std::vector<uint32_t> identity = table;

    // The top value is 1023, the middle 0 and the low 512. As the three differ, no entry can equal
    // one of the identity table.
    std::vector<uint32_t> written(1024, 1023u << 20 | 512u);
    ASSERT_EQ(callTable(raw, S::WriteGammaTable, written.data()), kIOReturnSuccess);
    ASSERT_EQ(callTable(raw, S::ReadGammaTable, table.data()), kIOReturnSuccess);
    EXPECT_EQ(table, written);
    raw.box->powerCycle();
    // The write was live but never saved, so the power cycle brings the factory table back.
    EXPECT_EQ(raw.box->gammaTable(), identity);

    // Has to be written again, because the power cycle put the identity table back and saving now
    // would keep that one.
    ASSERT_EQ(callTable(raw, S::WriteGammaTable, written.data()), kIOReturnSuccess);
    ASSERT_EQ(raw.callScalars(S::SaveGammaTable, {}), kIOReturnSuccess);
    raw.box->powerCycle();
    EXPECT_EQ(raw.box->gammaTable(), written);
    EXPECT_EQ(raw.box->gammaTable(true), written);
    EXPECT_TRUE(raw.box->violations().empty());

    // Another length is a broken call; a bad address is refused, never followed.
    EXPECT_EQ(callTable(raw, S::ReadGammaTable, table.data(), 4095), kIOReturnBadArgument);
    // Only the wrong length counts here, as the list was empty just before it.
    EXPECT_EQ(raw.box->violations().size(), 1u);
    EXPECT_EQ(callTable(raw, S::WriteGammaTable, nullptr), kIOReturnBadArgument);
    // Neither refused call changed the table.
    EXPECT_EQ(raw.box->gammaTable(), written);
}

std::string fileText(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

TEST(BoxState, FileHoldsEachChangeOnceTheCallReturns) {
    qmh::testsupport::TempFolder dir("qmh-box-state");
    BoxConfig config = model(kModelID_Halvern);
    config.stateFile = (dir.path() / "state").string();
    RawBox raw(config);
    // The file is there with the factory words as soon as the box exists, before any call. The
    // last two numbers are the output and its source, so the call below turns 1 1 into 1 8.
    EXPECT_NE(fileText(config.stateFile).find("word 29 SetSDIVideoSource 1 1\n"),
              std::string::npos);
    ASSERT_EQ(raw.callScalars(S::SetSDIVideoSource, {1, 8}), kIOReturnSuccess);
    EXPECT_NE(fileText(config.stateFile).find("word 29 SetSDIVideoSource 1 8\n"),
              std::string::npos);
    // A label is 32 units of 16 bits. B, a and y are 66, 97 and 121, and the rest of the array is
    // zero, which gives the 0 after them in the file.
    const uint16_t name[32] = {'B', 'a', 'y'};
    ASSERT_EQ(raw.callStruct(S::SetLabel, name, sizeof name), kIOReturnSuccess);
    EXPECT_NE(fileText(config.stateFile).find("label 66 97 121 0 "), std::string::npos);
    std::vector<uint32_t> table(1024, 7);
    ASSERT_EQ(callTable(raw, S::WriteGammaTable, table.data()), kIOReturnSuccess);
    EXPECT_NE(fileText(config.stateFile).find("gamma live 7 7 7"), std::string::npos);
    // The session is left open on purpose: the file then shows the FPGA stopped, the end as open
    // and an empty list of segments.
    ASSERT_EQ(raw.callScalars(S::BeginFirmwareUpdate, {1}), kIOReturnSuccess);
    const std::string text = fileText(config.stateFile);
    EXPECT_NE(text.find("fpga stopped"), std::string::npos);
    EXPECT_NE(text.find("firmware 0 begin 1 end open programmed 0 segments\n"), std::string::npos);
    // Replaced whole: nothing half-written is left beside it.
    EXPECT_FALSE(std::filesystem::exists(config.stateFile + ".tmp"));
}

// Counts the boxes a client would find by service class; a failed lookup counts as none. The
// lookup consumes the matching dictionary, so only the services and the iterator are released
// here.
size_t boxesInRegistry() {
    io_iterator_t it = 0;
    if (IOServiceGetMatchingServices(
            kIOMasterPortDefault, IOServiceMatching(qmh::converter::kBoxServiceClass), &it) != 0) {
        return 0;
    }
    size_t n = 0;
    while (io_service_t s = IOIteratorNext(it)) {
        IOObjectRelease(s);
        ++n;
    }
    IOObjectRelease(it);
    return n;
}

TEST(BoxControl, RemoveAndAddUnplugAndReplug) {
    qmh::testsupport::TempFolder dir("qmh-box-control");
    BoxConfig config;
    config.controlPipe = (dir.path() / "control").string();
    RawBox raw(config);
    ASSERT_NE(raw.connect, 0u);
    // Kept open for the whole test, so that a line can be split over two writes on the same
    // descriptor.
    const int pipe = open(config.controlPipe.c_str(), O_WRONLY | O_CLOEXEC);
    ASSERT_GE(pipe, 0);
    auto say = [&](const char* line) {
        ASSERT_EQ(write(pipe, line, std::strlen(line)), ssize_t(std::strlen(line)));
    };
    say("remove\n");
    // The pipe is read in the box's own time, so the test waits for the effect of the line and not
    // just for the write.
    ASSERT_TRUE(qmh::testsupport::pollUntil([&] { return raw.box->isUnplugged(); }));
    EXPECT_EQ(boxesInRegistry(), 0u);
    EXPECT_EQ(raw.callScalars(S::SetMiscSettings, {1}), kIOReturnNoDevice);
    // A line in two writes, and one the box does not know, which changes nothing.
    say("ad");
    // Together with the write before, the box gets the lines add and reboot. It must hold the
    // unfinished ad until the newline comes; taken as they arrive, neither piece would be a
    // command.
    say("d\nreboot\n");
    ASSERT_TRUE(qmh::testsupport::pollUntil([&] { return boxesInRegistry() == 1; }));
    EXPECT_FALSE(raw.box->isUnplugged());
    // The old connection stays dead; a new one reaches the same box.
    EXPECT_EQ(raw.callScalars(S::SetMiscSettings, {1}), kIOReturnNoDevice);
    // The old handle is kept because reopen puts a new one in raw.connect. While both are open
    // they cannot have the same value, which the check after it relies on; the old one is closed
    // by hand at the end.
    io_connect_t old = raw.connect;
    RawBox::reopen(raw);
    ASSERT_NE(raw.connect, old);
    EXPECT_EQ(raw.callScalars(S::SetMiscSettings, {1}), kIOReturnSuccess);
    // The value written over the new connection shows up in the same SimBox object, so replugging
    // did not make another box.
    EXPECT_EQ(raw.box->word(S::SetMiscSettings), std::vector<uint64_t>{1});
    IOServiceClose(old);
    close(pipe);
}

}  // namespace
}  // namespace qmh::vantrelwoodsim::test
