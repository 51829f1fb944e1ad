/*
 * Checks the reader of 1024-entry text gamma tables by writing files to a temporary folder and
 * reading them back. Most tests start from a valid ramp that differs in each channel and damage
 * one spot by text replacement; the result code and the tables in the fixture then show what the
 * reader made of it. Those tables are shared by the reads of one test, so loops that expect a full
 * ramp clear them first.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <clocale>
#include <cstdio>
#include <fstream>
#include <string>

#include "testsupport/TempFolder.h"
#include "vantrelwood-utility/LookupTableFile.h"

namespace qmh::vantrelwood {
namespace {

constexpr char kHeader[] = "R      G      B - QUILLMARSH GAMMA TABLE";

// A file of the header and `lines` entries (entry i: i, 1023 - i, i / 2) with the line end.
std::string tableText(int lines, const std::string& eol = "\r\n") {
    std::string s = std::string(kHeader) + eol;
    char line[64];
    for (int i = 0; i < lines; ++i) {
        // Entry 700 becomes "700.00 323.00 350.00". The remainder makes lines past the table start
        // over at 0 instead of leaving the range.
        std::snprintf(line, sizeof line, "%d.00 %d.00 %d.00", i % 1024, 1023 - i % 1024,
                      (i % 1024) / 2);
        s += line + eol;
    }
    return s;
}

class LookupTableFileTest : public ::testing::Test {
protected:
    std::string write(const std::string& text) {
        const std::string path = (folder_.path() / ("t" + std::to_string(++n_))).string();
        // The stream is a temporary, so it is closed at the end of this statement, before the path
        // is read. Binary mode keeps the line ends as given.
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }
    LookupTableRead read(const std::string& text) { return readLookupTableFile(write(text), out_); }

    testsupport::TempFolder folder_{"qmh-lut"};
    int n_ = 0;
    GammaTables out_;
};

// ASSERT returns from this function at the first wrong entry, so a bad table gives one failure,
// and the calling test carries on.
void expectRamp(const GammaTables& t) {
    for (size_t i = 0; i < 1024; ++i) {
        ASSERT_EQ(t.red[i], i);
        ASSERT_EQ(t.green[i], 1023 - i);
        ASSERT_EQ(t.blue[i], i / 2);
    }
}

TEST_F(LookupTableFileTest, ReadsEveryLineEnd) {
    for (const char* eol : {"\r\n", "\n", "\r"}) {
        out_ = {};
        ASSERT_EQ(read(tableText(1024, eol)), LookupTableRead::kOk);
        expectRamp(out_);
    }
}

TEST_F(LookupTableFileTest, ValuesAreTruncatedAndLimited) {
    std::string text = tableText(1024);
    const std::string first = "0.00 1023.00 0.00\r\n";
    // 1023.9 loses its fraction, -4 rises to 0, 2000 drops to 1023, and words after the third
    // field are ignored.
    text.replace(text.find(first), first.size(), "1023.9 -4 2000 trailing words\r\n");
    ASSERT_EQ(read(text), LookupTableRead::kOk);
    EXPECT_EQ(out_.red[0], 1023);
    EXPECT_EQ(out_.green[0], 0);
    EXPECT_EQ(out_.blue[0], 1023);
    // Digits beyond any integer range saturate.
    text.replace(0, text.find("\r\n1.00"),
                 std::string(kHeader) + "\r\n" + std::string(400, '9') + " -" +
                     std::string(400, '9') + " +7.5");
    // The replacement covered the header and all of entry 0; "\r\n1.00" finds entry 1, since the
    // edited entry 0 starts with "1023.9". A leading plus is accepted, and 7.5 gives 7.
    ASSERT_EQ(read(text), LookupTableRead::kOk);
    EXPECT_EQ(out_.red[0], 1023);
    EXPECT_EQ(out_.green[0], 0);
    EXPECT_EQ(out_.blue[0], 7);
}

TEST_F(LookupTableFileTest, EntryCounts) {
    struct Case {
        const char* what;
        std::string text;
        LookupTableRead expected;
    };
    // At least 1024 entries are needed and nothing after them counts, not even junk. The blank
    // line case ends each line, header included, with "\r\n\r\n\n"; the last case cuts the two
    // bytes of the closing "\r\n".
    const Case cases[] = {
        {"1023 lines", tableText(1023), LookupTableRead::kBadFormat},
        {"1030 lines use the first 1024", tableText(1030) + "junk\r\n", LookupTableRead::kOk},
        {"header only", tableText(0), LookupTableRead::kBadFormat},
        {"empty", "", LookupTableRead::kBadFormat},
        {"blank lines between entries",
         [] {
             std::string t = tableText(1024, "\r\n\r\n\n");
             return t;
         }(),
         LookupTableRead::kOk},
        {"no line end after the last", tableText(1024).substr(0, tableText(1024).size() - 2),
         LookupTableRead::kOk},
    };
    for (const Case& k : cases) {
        out_ = {};
        EXPECT_EQ(read(k.text), k.expected) << k.what;
        if (k.expected == LookupTableRead::kOk) {
            expectRamp(out_);
        }
    }
}

TEST_F(LookupTableFileTest, FieldsOutsideTheFormEndTheEntries) {
    // A field is an optional sign and digits, with digits on both sides of a point if there is
    // one. The empty string leaves just two fields on the line.
    for (const char* field : {"nan", "inf", "-inf", "1e999", "1e3", "0x10", "1,5", ".5", "5.",
                              "1.2.3", "--1", "", "12abc"}) {
        std::string text = tableText(1024);
        // The 700 entries before this one are valid, so the count ends short of 1024.
        const std::string line = "700.00 323.00 350.00";
        text.replace(text.find(line), line.size(), std::string("700.00 ") + field + " 350.00");
        // A failed read must leave the caller's tables as they were; the red one is compared.
        GammaTables before = out_;
        EXPECT_EQ(read(text), LookupTableRead::kBadFormat) << field;
        EXPECT_EQ(out_.red, before.red) << field;
    }
}

TEST_F(LookupTableFileTest, LongLineEndsTheEntries) {
    std::string text = tableText(1024);
    const std::string line = "600.00 423.00 300.00";
    // The line now has its own 20 characters on top of kMaxLookupTableLine and is refused, though
    // its values are fine. Padded to exactly kMaxLookupTableLine, as below, it is still accepted.
    text.replace(text.find(line), line.size(), line + std::string(kMaxLookupTableLine, ' '));
    EXPECT_EQ(read(text), LookupTableRead::kBadFormat);
    text = tableText(1024);
    text.replace(text.find(line), line.size(),
                 line + std::string(kMaxLookupTableLine - line.size(), ' '));
    EXPECT_EQ(read(text), LookupTableRead::kOk);
}

TEST_F(LookupTableFileTest, DecimalCommaLocaleDoesNotMatter) {
    // A later setlocale call may overwrite the returned text, so the name is copied first.
    const std::string old = std::setlocale(LC_ALL, nullptr);
    if (!std::setlocale(LC_ALL, "de_DE.UTF-8")) {
        GTEST_SKIP() << "locale de_DE.UTF-8 is not installed (scripts/install-deps makes it)";
    }
    const LookupTableRead r = read(tableText(1024));
    // Restored before the assertion, because ASSERT leaves the test and would pass the German
    // locale on to later ones.
    std::setlocale(LC_ALL, old.c_str());
    ASSERT_EQ(r, LookupTableRead::kOk);
    expectRamp(out_);
}

TEST_F(LookupTableFileTest, OnlyRegularFilesAreRead) {
    const std::string fifo = (folder_.path() / "fifo").string();
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
    // Nothing writes to this FIFO, so an ordinary blocking open would hang here.
    EXPECT_EQ(readLookupTableFile(fifo, out_), LookupTableRead::kUnreadable);
    EXPECT_EQ(readLookupTableFile(folder_.path().string(), out_), LookupTableRead::kUnreadable);
    EXPECT_EQ(readLookupTableFile((folder_.path() / "missing").string(), out_),
              LookupTableRead::kUnreadable);
    const std::string locked = write(tableText(1024));
    ::chmod(locked.c_str(), 0);
    if (::access(locked.c_str(), R_OK) != 0) {  // root reads anything
        EXPECT_EQ(readLookupTableFile(locked, out_), LookupTableRead::kUnreadable);
    }
}

TEST_F(LookupTableFileTest, HugeFilesEndQuickly) {
    constexpr off_t kHundredMegabytes = 100 << 20;
    // A valid table followed by 100 MB is read up to its last entry; 100 MB of NUL bytes after
    // the header is one over-long line; 100 MB of line ends are skipped to the end.
    const std::string afterTable = write(tableText(1024));
    const std::string afterHeader = write(tableText(0));
    for (const std::string& path : {afterTable, afterHeader}) {
        // truncate() lengthens the file, and the added bytes read as NUL.
        ASSERT_EQ(::truncate(path.c_str(), kHundredMegabytes), 0);
    }
    EXPECT_EQ(readLookupTableFile(afterTable, out_), LookupTableRead::kOk);
    expectRamp(out_);
    EXPECT_EQ(readLookupTableFile(afterHeader, out_), LookupTableRead::kBadFormat);
    // However many of the 16,777,216 line feeds are skipped, the count stays at three entries.
    const std::string lineEnds = write(tableText(3) + std::string(16 << 20, '\n'));
    EXPECT_EQ(readLookupTableFile(lineEnds, out_), LookupTableRead::kBadFormat);
}

}  // namespace
}  // namespace qmh::vantrelwood
