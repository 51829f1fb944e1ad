/*
 * Pins the exact texts that Printer produces and the way the per-thread ring hands out space for
 * them. Each request takes the next bytes of a 2048-byte ring and goes back to the start when it
 * does not fit, so a returned text lasts only until the ring comes round again. Tests that depend
 * on exact offsets therefore run on a new thread. The rest compare text only and can start at
 * whatever offset the thread has reached.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "core/Printer.h"
#include "testsupport/StderrCapture.h"

namespace {

using qmh::testsupport::StderrCapture;
using QMH::Util::GetPerThreadBuffer;
using QMH::Util::Printer;

// Packs four characters with the first in the most significant byte, so "v210" becomes 0x76323130.
// The casts to uint8_t keep characters above 0x7F from being sign-extended into the higher bytes.
// The text must have at least four characters, which is why shorter codes such as "pal " are
// padded with a space.
long fourCharCode(const char* text) {
    return (long(uint8_t(text[0])) << 24) | (long(uint8_t(text[1])) << 16) |
           (long(uint8_t(text[2])) << 8) | long(uint8_t(text[3]));
}

// Runs body on a new thread, whose ring starts empty.
template <typename Body>
void onFreshThread(Body body) {
    std::thread(body).join();
}

TEST(PerThreadBuffer, RingOffsets) {
    onFreshThread([] {
        // The first three requests take bytes 0 to 999, 1000 to 1999 and 2000 to 2047, which fills
        // the ring without a gap.
        char* first = GetPerThreadBuffer(1000);
        ASSERT_NE(first, nullptr);
        EXPECT_EQ(GetPerThreadBuffer(1000), first + 1000);
        EXPECT_EQ(GetPerThreadBuffer(48), first + 2000);  // ends exactly at byte 2048
        // At offset 2048 not even one byte fits, so the request wraps to the start.
        EXPECT_EQ(GetPerThreadBuffer(1), first);
        // One byte is in use, so a request for the whole ring wraps as well. It fills the ring,
        // and the next request wraps again.
        EXPECT_EQ(GetPerThreadBuffer(2048), first);
        EXPECT_EQ(GetPerThreadBuffer(1), first);
        // A request for nothing returns the current position, one byte in, and is still not null.
        EXPECT_EQ(GetPerThreadBuffer(0), first + 1);
        std::memset(first, 'x', 2048);  // the whole ring is the thread's to write
    });
}

TEST(PerThreadBuffer, OversizedRequestIsRefused) {
    StderrCapture capture;
    // One byte more than the ring can ever hold. Wrapping would not help, so the request is
    // refused with a line.
    EXPECT_EQ(GetPerThreadBuffer(2049), nullptr);
    EXPECT_EQ(capture.text(), "Per-thread buffer of 2049 requested but limit is 2048\n");
}

TEST(PerThreadBuffer, EveryThreadHasItsOwnRing) {
    constexpr int kThreads = 6;
    std::vector<std::thread> threads;
    // Both vectors get their full size before the threads start. Each thread writes only its own
    // element and the test reads them after the joins, so no lock is needed.
    std::vector<std::string> texts(kThreads);
    std::vector<const char*> rings(kThreads);
    std::atomic<int> started{0};
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            rings[t] = GetPerThreadBuffer(2048);
            // All rings exist at once, so none can reuse the memory of another.
            started.fetch_add(1);
            while (started.load() < kThreads) {
                std::this_thread::yield();
            }
            for (int i = 0; i < 500; ++i) {
                // a is still in use while the next call makes b, so the two texts must lie in
                // different parts of the ring. A ring shared with another thread would sooner or
                // later mix up the texts.
                const char* a = Printer::Fcc(0x41424341 + t, 0);
                const char* b =
                    Printer::FixedShort(static_cast<unsigned short>(t * 256 + i % 256), 0);
                texts[t] = std::string(a) + " " + b;
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    for (int t = 0; t < kThreads; ++t) {
        char expected[64];
        // Only the last round, i = 499, is left in texts, and 499 % 256 is 243. Thread 2 printed
        // 0x41424343 and 2 * 256 + 243, which gives "'ABCC' 2.243".
        std::snprintf(expected, sizeof expected, "'ABC%c' %d.%d", 'A' + t, t, 499 % 256);
        EXPECT_EQ(texts[t], expected) << t;
        for (int u = 0; u < t; ++u) {
            EXPECT_NE(rings[t], rings[u]);
        }
    }
}

TEST(Printer, Fcc) {
    struct Case {
        int value;
        std::string text;
    };
    // Values from 0 to 0xFFFF print as hex and decimal, everything else as four quoted characters,
    // including negative numbers. The 0x80 literal is split in two because a hex escape would
    // otherwise swallow the letters ABC as further digits.
    const Case cases[] = {
        {int(fourCharCode("v210")), "'v210'"},
        {0xFFFF, "0xffff (65535)"},
        {0, "0x0 (0)"},
        {32, "0x20 (32)"},
        {int(0x80414243u), std::string("'\x80"
                                       "ABC'")},
        {-1, "'\xff\xff\xff\xff'"},
        {0x10000, "'"},  // most significant byte 0 ends the text
        {0xFFFFFF, "'"},
        {0x01020304, "'\x01\x02\x03\x04'"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(std::string(Printer::Fcc(c.value, 0)), c.text) << c.value;
    }
}

TEST(Printer, FixedShort) {
    // The high byte goes before the dot and the low byte after it as a plain integer, so 0x0080
    // reads 0.128 and not 0.5.
    EXPECT_STREQ(Printer::FixedShort(0x0102, 0), "1.2");
    EXPECT_STREQ(Printer::FixedShort(0xFFFF, 0), "255.255");
    EXPECT_STREQ(Printer::FixedShort(0x0080, 0), "0.128");
}

TEST(Printer, Unknown) {
    EXPECT_EQ(std::string(Printer::Unknown(0x12345678)),
              "Unknown (305419896, 0x12345678, '\x12\x34\x56\x78')");
    // The first byte of 5 as four characters is 0, which ends the C string right after the opening
    // quote. The closing quote and bracket are lost with it.
    EXPECT_STREQ(Printer::Unknown(5), "Unknown (5, 0x00000005, '");
    // The hex field shows the whole 64-bit long, hence sixteen digits, while the character field
    // uses only the low four bytes.
    EXPECT_STREQ(Printer::Unknown(-1), "Unknown (-1, 0xffffffffffffffff, '\xff\xff\xff\xff')");
    EXPECT_EQ(std::string(Printer::Mode(0x12345678, 0)),
              "Unknown (305419896, 0x12345678, '\x12\x34\x56\x78')");
}

TEST(Printer, ModeNames) {
    const std::pair<const char*, const char*> names[] = {
        {"ntsc", "qmhModeNTSC"},
        {"nt23", "qmhModeNTSC2398"},
        {"pal ", "qmhModePAL"},
        {"23ps", "qmhModeHD1080p2398"},
        {"H23d", "qmhModeHD1080p2398Pulldown"},
        {"24ps", "qmhModeHD1080p24"},
        {"Hp25", "qmhModeHD1080p25"},
        {"Hp29", "qmhModeHD1080p2997"},
        {"Hp30", "qmhModeHD1080p30"},
        {"Hi50", "qmhModeHD1080i50"},
        {"Hi59", "qmhModeHD1080i5994"},
        {"Hi60", "qmhModeHD1080i6000"},
        {"Hp50", "qmhModeHD1080p50"},
        {"Hp59", "qmhModeHD1080p5994"},
        {"Hp60", "qmhModeHD1080p6000"},
        {"hp50", "qmhModeHD720p50"},
        {"hp59", "qmhModeHD720p5994"},
        {"hp60", "qmhModeHD720p60"},
        {"2k23", "qmhMode2k2398"},
        {"2k24", "qmhMode2k24"},
        {"2k25", "qmhMode2k25"},
        {"23p#", "qmhMode3DHD1080p2398"},
        {"24p#", "qmhMode3DHD1080p24"},
        {"2d23", "qmhMode2kDCI2398"},
        {"2d24", "qmhMode2kDCI24"},
        {"2d25", "qmhMode2kDCI25"},
    };
    for (const auto& [code, name] : names) {
        EXPECT_STREQ(Printer::Mode(fourCharCode(code), 0), name) << code;
        // The second argument has no influence on the name.
        EXPECT_STREQ(Printer::Mode(fourCharCode(code), 123), name) << code;
    }
    // A pixel format code is not a mode, so it takes the path for unknown values.
    EXPECT_STREQ(Printer::Mode(fourCharCode("2vuy"), 0), "Unknown (846624121, 0x32767579, '2vuy')");
}

TEST(Printer, PixelFormatNames) {
    // The key is a long and not a text because the first entry is the bare number 32. Codes are
    // case-sensitive, as "2vuy" and "2Vuy" show, and several codes may share one name.
    const std::pair<long, const char*> names[] = {
        {32, "qmhFormat8BitARGB"},
        {fourCharCode("2vuy"), "qmhFormat8BitYUV"},
        {fourCharCode("v210"), "qmhFormat10BitYUV"},
        {fourCharCode("BGRA"), "qmhFormat8BitBGRA"},
        {fourCharCode("r210"), "qmhFormat10BitRGB"},
        {fourCharCode("R10b"), "qmhFormat10BitRGBX"},
        {fourCharCode("R10l"), "qmhFormat10BitRGBXLE"},
        {fourCharCode("R10B"), "qmhFormat10BitRGBX_FULL"},
        {fourCharCode("R10L"), "qmhFormat10BitRGBXLE_FULL"},
        {fourCharCode("2Vuy"), "2Vuy"},
        {fourCharCode("jpeg"), "JPEG"},
        {fourCharCode("dvc "), "DV NTSC"},
        {fourCharCode("dvsd"), "DV NTSC"},
        {fourCharCode("dvcp"), "DV PAL"},
        {fourCharCode("dvpp"), "DV PAL"},
        {fourCharCode("pvsd"), "DV PAL"},
        {fourCharCode("dv5n"), "DVCPRO50 NTSC"},
        {fourCharCode("dv5p"), "DVCPRO50 PAL"},
        {fourCharCode("dv1n"), "DVCPRO100 NTSC"},
        {fourCharCode("dv1p"), "DVCPRO100 PAL"},
        {fourCharCode("dvhq"), "DVCPROHD 720p50"},
        {fourCharCode("dvhp"), "DVCPROHD 720p59.94"},
        {fourCharCode("dvh5"), "DVCPROHD 1080i50"},
        {fourCharCode("dvh6"), "DVCPROHD 1080i59.94"},
    };
    for (const auto& [code, name] : names) {
        EXPECT_STREQ(Printer::PixelFormat(code, 0), name) << code;
    }
    EXPECT_STREQ(Printer::PixelFormat(fourCharCode("ntsc"), 0),
                 "Unknown (1853125475, 0x6e747363, 'ntsc')");
    // Differs from the known "v210" only in its last character, so a match on part of the code
    // would be caught here.
    EXPECT_STREQ(Printer::PixelFormat(fourCharCode("v212"), 0),
                 "Unknown (1983000882, 0x76323132, 'v212')");
}

TEST(Printer, StringList) {
    // The input is a run of C strings closed by an empty one. The literal's own terminator
    // supplies that closing zero, so "a\0b\0" holds two entries.
    EXPECT_STREQ(Printer::StringList("\0", 0), "\"\"");
    EXPECT_STREQ(Printer::StringList("a\0b\0", 0), "\"a\" \"b\"");
    EXPECT_STREQ(Printer::StringList("one\0", 0), "\"one\"");
    EXPECT_STREQ(Printer::StringList("x y\0\0z\0", 0), "\"x y\"");  // the empty string ends it
}

// A list longer than the 1024-byte text is cut inside its own region of the ring.
TEST(Printer, StringListNeverOverrunsItsRegion) {
    onFreshThread([] {
        std::string list;
        // Each entry takes 40 letters plus quotes and a separator in the output, so 100 of them
        // need far more than 1024 bytes.
        for (int i = 0; i < 100; ++i) {
            list += std::string(40, char('a' + i % 26)) + '\0';
        }
        list += '\0';
        char* low = GetPerThreadBuffer(1024);
        char* high = GetPerThreadBuffer(1024);  // the ring is full: the list goes to `low`
        ASSERT_EQ(high, low + 1024);
        // Marks the neighbouring region, so that a single byte written past the end of the list's
        // own region is noticed.
        std::memset(high, 'Z', 1024);
        const char* text = Printer::StringList(list.c_str(), 0);
        // The text starts at the second byte of the region. Its 1022 characters fill bytes 1 to
        // 1022, and the terminator takes byte 1023, the last one.
        EXPECT_EQ(text, low + 1);
        EXPECT_EQ(std::strlen(text), 1022u);
        EXPECT_EQ(std::string(text, 42), "\"" + std::string(40, 'a') + "\"");
        EXPECT_EQ(std::string(high, 1024), std::string(1024, 'Z'));
    });
}

TEST(Printer, BundleName) {
    EXPECT_STREQ(Printer::BundleName("a/b/Tool.bundle"), "Tool");
    EXPECT_STREQ(Printer::BundleName("a/b/Tool.bundle/Contents"), "Contents");
    // Both suffixes go, not just the last one.
    EXPECT_STREQ(Printer::BundleName("Tool.bundle.bundle"), "Tool");
    EXPECT_STREQ(Printer::BundleName("Tool"), "Tool");
    EXPECT_STREQ(Printer::BundleName("a/b/"), "");
    // The name without "dir/" is 3000 + 7 characters, and its terminator makes the 3008 bytes in
    // the refusal below. The result is then a pointer into the caller's own string, just past the
    // slash.
    std::string longPath = "dir/" + std::string(3000, 'n') + ".bundle";
    StderrCapture capture;
    EXPECT_EQ(Printer::BundleName(longPath.c_str()), longPath.c_str() + 4);  // uncut
    EXPECT_EQ(capture.text(), "Per-thread buffer of 3008 requested but limit is 2048\n");
}

}  // namespace
