// The Halvern's lookup table in the box and in a text file, checked by a strict reader of the
// file's format; a file write that cannot finish; re-initialisation through the card driver;
// a box unplugged in the middle of an operation.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "FamilyRig.h"
#include "converter/VantrelwoodDeviceHalvern.h"
#include "pellorin-sim/PellorinSim.h"

namespace {

using namespace qmh::converter::test;
using enum BoxSelector;

// One entry per ten-bit input value, so an index from 0 to 1023 is itself a legal component and
// identityTable can store it unchanged.
constexpr size_t kEntries = 1024;

// Fixes the box configuration to the plain Halvern. A test that needs another configuration, such
// as a stopped FPGA, uses ModelRig directly with a changed BoxConfig.
struct HalvernRig : ModelRig<VantrelwoodDeviceHalvern> {
    HalvernRig() : ModelRig(modelBox(kModelID_Halvern)) {}
};

struct Table {
    std::vector<uint16_t> red, green, blue;
    // f gets the entry index and the channel, 0 for red, 1 for green and 2 for blue. It is a plain
    // function pointer, so a lambda passed here must capture nothing.
    explicit Table(uint16_t (*f)(size_t, int)) {
        for (size_t i = 0; i < kEntries; ++i) {
            red.push_back(f(i, 0));
            green.push_back(f(i, 1));
            blue.push_back(f(i, 2));
        }
    }
    // Zero-filled at full length, because readGammaTables writes through data() and parseTableFile
    // writes by index. An empty vector would give them no storage.
    Table() : red(kEntries), green(kEntries), blue(kEntries) {}
    // Compares the three channels in full, so one EXPECT_EQ on two tables covers all 3072
    // components.
    bool operator==(const Table&) const = default;
};

Table identityTable() {
    return Table([](size_t i, int) { return uint16_t(i); });
}

Table curveTable() {
    // 7 has no common factor with 1024, so a channel takes each ten-bit value once and wraps on
    // the way: red is 1022 at entry 146 and 5 at entry 147. The offset of 300 per channel keeps
    // the channels different, so swapped channels show up. Entry 1 is 7, 307, 607.
    return Table([](size_t i, int c) { return uint16_t((i * 7 + size_t(c) * 300) % 1024); });
}

std::string readFile(const std::filesystem::path& path) {
    // Binary mode keeps CR LF as two bytes on any platform, which the byte-exact checks need. A
    // file that cannot be opened gives an empty string, which parseTableFile then refuses at the
    // header.
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The strict reader: the header, then exactly 1024 lines of three "%.2f" numbers 0-1023 with
// zero decimals, one blank apart, every line ended by CR LF, nothing after.
bool parseTableFile(const std::string& text, Table* table) {
    const std::string header = "R      G      B - QUILLMARSH GAMMA TABLE\r\n";
    // A text shorter than the header also compares unequal, so the later steps can rely on the
    // header being there.
    if (text.compare(0, header.size(), header) != 0) {
        return false;
    }
    // From here on, at is the offset of the first byte of the next unread line.
    size_t at = header.size();
    for (size_t i = 0; i < kEntries; ++i) {
        const size_t end = text.find("\r\n", at);
        if (end == std::string::npos) {
            return false;
        }
        std::istringstream line(text.substr(at, end - at));
        std::string parts[3];
        std::string extra;
        // Extraction skips any run of blanks, so this only proves that the line has exactly three
        // words; the exact spacing is checked further down.
        if (!(line >> parts[0] >> parts[1] >> parts[2]) || (line >> extra)) {
            return false;
        }
        uint16_t* out[3] = {&table->red[i], &table->green[i], &table->blue[i]};
        for (int c = 0; c < 3; ++c) {
            const std::string& p = parts[c];
            // The length test must come first: with fewer than three characters, size() - 3 would
            // wrap and substr would throw. The last test wants the first non-digit to be the point
            // itself. For "1023.00" that is position 4, which is 7 - 3, so stoul below sees digits
            // alone.
            if (p.size() < 4 || p.substr(p.size() - 3) != ".00" ||
                p.find_first_not_of("0123456789") != p.size() - 3) {
                return false;
            }
            const unsigned long v = std::stoul(p.substr(0, p.size() - 3));
            if (v > 1023) {
                return false;
            }
            *out[c] = uint16_t(v);
        }
        // Rebuilding the line with single blanks and comparing it catches what the extraction
        // skipped over: doubled blanks, tabs, and blanks at either end.
        if (text.substr(at, end - at) != parts[0] + " " + parts[1] + " " + parts[2]) {
            return false;
        }
        at = end + 2;
    }
    // True only when the last CR LF is also the end of the text; an extra line leaves at short of
    // the size.
    return at == text.size();
}

// The first write passes false for saving and must change the live table alone; the second passes
// true, and the saved table must then equal the live one.
TEST(DeviceGamma, BoxRoundTripAndSave) {
    HalvernRig rig;
    Table curve = curveTable();
    ASSERT_TRUE(rig.dev->writeGammaTables(curve.red.data(), curve.green.data(), curve.blue.data(),
                                          false, nullptr));
    Table back;
    ASSERT_TRUE(rig.dev->readGammaTables(back.red.data(), back.green.data(), back.blue.data()));
    EXPECT_EQ(back, curve);
    const std::vector<uint32_t> live = rig.sim->gammaTable();
    // One entry is packed into 30 bits, with red from bit 20, green from bit 10 and blue from bit
    // 0. Entry 1 of the curve is 7, 307, 607, so the word is 7655007.
    EXPECT_EQ(live[1], uint32_t(7) << 20 | uint32_t(307) << 10 | 607);
    EXPECT_TRUE(rig.sim->callsOf(SaveGammaTable).empty());
    // The curve is live but not yet saved, so the two copies must differ here. Without this check,
    // the equality after the saving write would prove little.
    EXPECT_NE(rig.sim->gammaTable(true), live);
    ASSERT_TRUE(rig.dev->writeGammaTables(curve.red.data(), curve.green.data(), curve.blue.data(),
                                          true, nullptr));
    EXPECT_EQ(rig.sim->gammaTable(true), live);
    EXPECT_FALSE(rig.dev->readGammaTables(nullptr, back.green.data(), back.blue.data()));
}

TEST(DeviceGamma, AComponentAboveTenBitsWritesNothing) {
    qmh::testsupport::TempFolder folder("qmh-gamma");
    HalvernRig rig;
    Table t = identityTable();
    // 1024 is the first value that needs an eleventh bit; shifted into green's place it would land
    // in red's field. It sits in the middle of the table, so a writer that checked entries while
    // sending them would already have made calls before finding it.
    t.green[512] = 1024;
    rig.sim->clearCalls();
    EXPECT_FALSE(
        rig.dev->writeGammaTables(t.red.data(), t.green.data(), t.blue.data(), false, nullptr));
    // The same bad table with a path: the refusal must come before the file is created, as it must
    // come before the first call to the box.
    const std::filesystem::path file = folder.path() / "table.txt";
    EXPECT_FALSE(rig.dev->writeGammaTables(t.red.data(), t.green.data(), t.blue.data(), false,
                                           file.c_str()));
    EXPECT_TRUE(rig.sim->calls().empty());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST(DeviceGamma, IdentityFileIsByteExact) {
    qmh::testsupport::TempFolder folder("qmh-gamma");
    HalvernRig rig;
    Table t = identityTable();
    t.red[1023] = 1023;
    // Identity would end in three equal numbers, which could not show swapped columns. Three
    // different values in the last row fix the column order as well as the last bytes.
    t.green[1023] = 0;
    t.blue[1023] = 512;
    const std::filesystem::path file = folder.path() / "table.txt";
    rig.sim->clearCalls();
    ASSERT_TRUE(rig.dev->writeGammaTables(t.red.data(), t.green.data(), t.blue.data(), false,
                                          file.c_str()));
    EXPECT_TRUE(rig.sim->calls().empty());  // the box is not touched
    const std::string text = readFile(file);
    const std::string head = "R      G      B - QUILLMARSH GAMMA TABLE\r\n0.00 0.00 0.00\r\n";
    const std::string tail = "\r\n1023.00 0.00 512.00\r\n";
    EXPECT_EQ(text.substr(0, head.size()), head);
    EXPECT_EQ(text.substr(text.size() - tail.size()), tail);
    Table back;
    ASSERT_TRUE(parseTableFile(text, &back));
    EXPECT_EQ(back, t);

    const Table identity = identityTable();
    ASSERT_TRUE(rig.dev->writeGammaTables(identity.red.data(), identity.green.data(),
                                          identity.blue.data(), false, file.c_str()));
    // The header takes 42 bytes. The numbers 0 to 1023 have 2986 digits in total and 3072 bytes of
    // ".00", so a column takes 6058 and three take 18174. Two blanks and CR LF add 4 bytes on 1024
    // lines, 4096. Together 42 + 18174 + 4096 = 22312.
    EXPECT_EQ(std::filesystem::file_size(file), 22312u);
    ASSERT_TRUE(parseTableFile(readFile(file), &back));
    EXPECT_EQ(back, identity);
    // Nothing but the table is left in the folder.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
}

// Tests the reader itself, since the file tests are worth no more than its strictness. The good
// file is accepted first, so each refusal below comes from the one change made to it.
TEST(DeviceGamma, TheStrictReaderRefusesBadFiles) {
    qmh::testsupport::TempFolder folder("qmh-gamma");
    HalvernRig rig;
    const Table curve = curveTable();
    const std::filesystem::path file = folder.path() / "table.txt";
    ASSERT_TRUE(rig.dev->writeGammaTables(curve.red.data(), curve.green.data(), curve.blue.data(),
                                          false, file.c_str()));
    const std::string good = readFile(file);
    Table back;
    ASSERT_TRUE(parseTableFile(good, &back));
    // The changes stop at different checks: the missing CR LF at the search for the last line's
    // end, the extra line at the final offset, the lone LF and the other header at the header
    // comparison, and the fraction at the ".00" test on the last blue value.
    const std::string bad[] = {
        good.substr(0, good.size() - 2),                         // last CR LF missing
        good + "0.00 0.00 0.00\r\n",                             // an extra line
        std::string(good).replace(good.find("\r\n"), 2, "\n"),   // LF alone
        "R G B" + good.substr(good.find("\r\n")),                // another header
        std::string(good).replace(good.rfind(".00"), 3, ".50"),  // a fraction
    };
    for (const std::string& text : bad) {
        EXPECT_FALSE(parseTableFile(text, &back));
    }
}

TEST(DeviceGamma, APathWithSaveIsRefused) {
    qmh::testsupport::TempFolder folder("qmh-gamma");
    HalvernRig rig;
    // The table is valid, so the refusal can come only from asking for a file and for saving in
    // the same call.
    const Table t = identityTable();
    const std::filesystem::path file = folder.path() / "table.txt";
    rig.sim->clearCalls();
    EXPECT_FALSE(
        rig.dev->writeGammaTables(t.red.data(), t.green.data(), t.blue.data(), true, file.c_str()));
    EXPECT_FALSE(std::filesystem::exists(file));
    EXPECT_TRUE(rig.sim->calls().empty());
}

// Holds the file size limit below the table's size, with SIGXFSZ ignored, while it lives.
struct FileSizeLimit {
    // Limit and signal action belong to the whole process, so both old values are kept for the
    // destructor to put back.
    rlimit previous{};
    struct sigaction oldAction {};
    explicit FileSizeLimit(rlim_t bytes) {
        getrlimit(RLIMIT_FSIZE, &previous);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        // The signal is ignored before the limit drops, because the default action of SIGXFSZ ends
        // the process. With it ignored, a write past the limit returns an error that the code
        // under test can handle.
        sigaction(SIGXFSZ, &ignore, &oldAction);
        rlimit limited = previous;
        // Only the soft limit is lowered. An unprivileged process may raise that again up to the
        // hard limit, but could not undo a lowered hard limit.
        limited.rlim_cur = bytes;
        setrlimit(RLIMIT_FSIZE, &limited);
    }
    // Undone in reverse order: the limit is lifted while the signal is still ignored, so no write
    // can meet the low limit with the old action in force.
    ~FileSizeLimit() {
        setrlimit(RLIMIT_FSIZE, &previous);
        sigaction(SIGXFSZ, &oldAction, nullptr);
    }
};

TEST(DeviceGamma, AWriteThatCannotFinishLeavesThePreviousFileWhole) {
    qmh::testsupport::TempFolder folder("qmh-gamma");
    HalvernRig rig;
    const Table identity = identityTable();
    const Table curve = curveTable();
    const std::filesystem::path file = folder.path() / "table.txt";
    ASSERT_TRUE(rig.dev->writeGammaTables(identity.red.data(), identity.green.data(),
                                          identity.blue.data(), false, file.c_str()));
    const std::string before = readFile(file);
    {
        // 4096 bytes is less than a fifth of the finished table, so the write fails part way. The
        // inner block ends the limit before the checks that follow.
        FileSizeLimit limit(4096);
        EXPECT_FALSE(rig.dev->writeGammaTables(curve.red.data(), curve.green.data(),
                                               curve.blue.data(), false, file.c_str()));
    }
    EXPECT_EQ(readFile(file), before);
    // Exactly one entry in the folder: a half-written helper file left beside the table would make
    // it two.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()),
                            std::filesystem::directory_iterator()),
              1);
    // A folder in the path that is a file.
    const std::filesystem::path underFile = file / "table.txt";
    EXPECT_FALSE(rig.dev->writeGammaTables(curve.red.data(), curve.green.data(), curve.blue.data(),
                                           false, underFile.c_str()));
    EXPECT_EQ(readFile(file), before);
}

TEST(DeviceGamma, ReinitialiseResetsTheFpgaAndTheFirstCard) {
    RecordedSleeps sleeps;
    HalvernRig rig;
    // Without a card the result is false, yet the FPGA has been reset and both waits have run. The
    // card is therefore looked for last, not as a condition for starting.
    EXPECT_FALSE(rig.dev->reinitialiseHardware());  // no card
    EXPECT_EQ(sleeps.sleeps_, (std::vector<uint64_t>{200, 2000}));
    EXPECT_EQ(rig.sim->callsOf(ResetFPGA).size(), 1u);

    qmh::pellorinsim::CardConfig config;
    config.deviceId = 33;
    auto card = qmh::pellorinsim::publishCard(config);
    // Emptied so that the second run's waits can be compared alone; otherwise the list would hold
    // four entries.
    sleeps.sleeps_.clear();
    ASSERT_TRUE(rig.dev->reinitialiseHardware());
    EXPECT_EQ(sleeps.sleeps_, (std::vector<uint64_t>{200, 2000}));
    const auto calls = card->callsOf(CardSelector::ReinitialiseHardware);
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].scalarsIn, std::vector<uint64_t>{0});
    EXPECT_TRUE(card->violations().empty());

    // The card is still present but now fails the call, and that failure must reach the caller
    // just as a missing card does.
    card->failSelector(CardSelector::ReinitialiseHardware, kIOReturnNotReady);
    EXPECT_FALSE(rig.dev->reinitialiseHardware());
}

TEST(DeviceGamma, ReinitialiseGivesUpWhenTheFpgaDoesNotReturn) {
    RecordedSleeps sleeps;
    qmh::vantrelwoodsim::BoxConfig config = modelBox(kModelID_Halvern);
    config.fpgaRunning = false;
    ModelRig<VantrelwoodDeviceHalvern> rig(config);
    EXPECT_FALSE(rig.dev->reinitialiseHardware());
    // A run that went on past the failed wait would add the 2000 sleep and make eight. No card is
    // published here, so the result would be false either way, and it is this count that shows
    // where the method stopped.
    EXPECT_EQ(sleeps.sleeps_.size(), 7u);  // 200, then six polls' waits
}

// Each operation on a box that is unplugged after any of the calls it needs.
TEST(DeviceGamma, UnplugMidwayGivesFalse) {
    RecordedSleeps sleeps;  // an unplugged box's FPGA never runs
    using Step = std::function<bool(HalvernRig&)>;
    // prepare brings a new rig to the starting state and operation is the part under test. They
    // are separate so that the calls of prepare are neither counted nor cut off by the unplugging.
    struct Case {
        const char* name;
        Step prepare, operation;
        size_t untested;  // trailing calls whose outcome the operation does not test
    };
    const Case cases[] = {
        {"bring-up", [](HalvernRig&) { return true; },
         [](HalvernRig& r) { return r.dev->initialiseHardware(); }, 2},  // the LED read and write
        {"DVI change", [](HalvernRig&) { return true; },
         [](HalvernRig& r) {
             _VantrelwoodPort dvi = dviOutPort(1);
             return r.dev->setDviVideoOutSrc(&dvi);
         },
         0},
        {"profile apply",
         [](HalvernRig& r) {
             _VantrelwoodPort dvi = dviOutPort(1);
             return r.dev->createProfileOfSettings("Studio") && r.dev->setDviVideoOutSrc(&dvi) &&
                    r.dev->setDviBlueOnlyMode(true);
         },
         [](HalvernRig& r) { return r.dev->initialiseFromProfile("Studio"); }, 0},
    };
    for (const Case& c : cases) {
        // A first run on a box that stays plugged in counts the calls the operation makes, so the
        // test follows the implementation instead of holding fixed numbers.
        size_t needed = 0;
        {
            HalvernRig rig;
            ASSERT_TRUE(c.prepare(rig));
            rig.sim->clearCalls();
            ASSERT_TRUE(c.operation(rig));
            needed = rig.sim->calls().size();
        }
        // Every call of short operations; a spread of points through long ones.
        const size_t stride = std::max<size_t>(1, needed / 8);
        // With 10 calls needed and 2 untested, the last point is 7, where the eighth call fails
        // and must still matter. Adding to calls, rather than subtracting from needed, keeps the
        // unsigned values from wrapping.
        for (size_t calls = 1; calls + c.untested < needed; calls += stride) {
            SCOPED_TRACE(testing::Message() << c.name << " after " << calls << " of " << needed);
            HalvernRig rig;
            ASSERT_TRUE(c.prepare(rig));
            // Set after prepare, so that the preparation runs on a connected box and the operation
            // alone meets the unplugging.
            rig.sim->unplugAfterCalls(int(calls));
            EXPECT_FALSE(c.operation(rig));
        }
    }
}

}  // namespace
