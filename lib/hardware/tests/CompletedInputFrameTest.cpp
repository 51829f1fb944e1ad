/*
 * Each test builds a captured frame in a `CaptureFixture`, adjusts the record that describes it,
 * and calls `finish`, which merges the second field and then blacks out and replicates lines.
 * `expectLines` then compares the whole frame with a list of tags, so a line that was wrongly
 * moved, overwritten or left alone fails by number. The last two tests bypass that path and check
 * the line layout and the black fill directly.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "hardware/BlackPattern.h"
#include "hardware/CompletedInputFrame.h"
#include "hardware/PixelFormats.h"

namespace {

constexpr uint32_t kRowBytes = 48;  // a multiple of 8, so a blacked-out row is black throughout
constexpr int kBlack = -1;

// A captured frame whose every line carries its own number (second-field lines 1000 + n), so
// the finished picture shows where each line came from. Buffers are exactly as large as the
// record describes: a write outside them is caught by the address sanitizer.
struct CaptureFixture {
    // Holds the raw addresses of the two vectors below, so they must not be resized after
    // construction, and a copied fixture would still point at the original's buffers.
    CompletedInputFrameRec record{};
    std::vector<uint8_t> frame;
    std::vector<uint8_t> secondField;

    CaptureFixture(uint32_t pictureLines, const uint16_t (&segmentLines)[3], bool withSecondField) {
        record.pixelFormat = qmhFormat10BitYUV;
        record.rowBytes = kRowBytes;
        record.pictureLines = pictureLines;
        uint32_t lines = pictureLines;
        for (int s = 0; s < 3; ++s) {
            record.segments[s].lineCount = segmentLines[s];
            lines += segmentLines[s];
        }
        // A zeroed record would ask for the first line below the picture to be copied over the top
        // lines; -1 is the value that means no copy.
        for (int16_t& source : record.replicationSource) {
            source = -1;
        }
        frame = numberedLines(lines, 0);
        record.frameBuffer = reinterpret_cast<uintptr_t>(frame.data());
        if (withSecondField) {
            // The base of 1000 keeps second-field tags apart from the frame's own line numbers.
            secondField = numberedLines(pictureLines, 1000);
            record.secondFieldBuffer = reinterpret_cast<uintptr_t>(secondField.data());
        }
    }

    static std::vector<uint8_t> numberedLines(uint32_t lines, int base) {
        std::vector<uint8_t> buffer(size_t(lines) * kRowBytes);
        for (uint32_t line = 0; line < lines; ++line) {
            fillLine(buffer.data() + size_t(line) * kRowBytes, int(base + line));
        }
        return buffer;
    }
    // The tag is stored low byte first in each byte pair, so 1002 (0x03EA) becomes EA 03. The
    // black tag has to be handled before that, or -1 would be written as 0xFF bytes.
    static void fillLine(uint8_t* row, int tag) {
        if (tag == kBlack) {
            fillBlack(row, kRowBytes, qmhFormat10BitYUV);
            return;
        }
        for (uint32_t i = 0; i < kRowBytes; i += 2) {
            row[i] = uint8_t(tag);
            row[i + 1] = uint8_t(tag >> 8);
        }
    }

    void finish() {
        mergeSecondField(record);
        blackOutAndReplicateLines(record);
    }

    // The frame equals these line tags, line by line.
    void expectLines(const std::vector<int>& tags) const {
        // The sizes must agree before the loop, which would otherwise read past the frame. A
        // failed assertion leaves this helper but not the calling test.
        ASSERT_EQ(tags.size() * kRowBytes, frame.size());
        for (size_t line = 0; line < tags.size(); ++line) {
            uint8_t expected[kRowBytes];
            fillLine(expected, tags[line]);
            EXPECT_EQ(std::memcmp(frame.data() + line * kRowBytes, expected, kRowBytes), 0)
                << "line " << line << " should be " << tags[line];
        }
    }
};

std::vector<int> identity(size_t lines) {
    std::vector<int> tags(lines);
    for (size_t i = 0; i < lines; ++i) {
        tags[i] = int(i);
    }
    return tags;
}

TEST(CompletedInputFrame, NothingToDoLeavesTheFrame) {
    CaptureFixture f(5, {2, 2, 2}, false);
    f.finish();
    f.expectLines(identity(11));
}

TEST(CompletedInputFrame, MergeTakesTheSecondFieldsEvenOrOddLines) {
    CaptureFixture even(5, {1, 0, 0}, true);
    even.finish();
    even.expectLines({1000, 1, 1002, 3, 4, 5});

    CaptureFixture odd(5, {1, 0, 0}, true);
    odd.record.frameFlags = CompletedInputFlagSecondFieldOdd;
    odd.finish();
    odd.expectLines({0, 1001, 2, 1003, 4, 5});
}

TEST(CompletedInputFrame, BlackOutRangesStartAtTheirSegments) {
    CaptureFixture f(4, {3, 3, 2}, false);
    f.record.segments[1].blackOutLines = 2;  // segment 2 starts at 4 + 3, whatever segment 1 does
    f.record.segments[2].blackOutLines = 1;
    f.finish();
    f.expectLines({0, 1, 2, 3, 4, 5, 6, kBlack, kBlack, 9, kBlack, 11});
}

TEST(CompletedInputFrame, ReplicationCopiesLinesFromBelowThePictureAfterBlackOut) {
    CaptureFixture f(4, {3, 0, 0}, false);
    f.record.segments[0].blackOutLines = 1;
    f.record.replicationSource[0] = 0;   // line 4, blacked out first
    f.record.replicationSource[1] = -1;  // nothing
    f.record.replicationSource[2] = 2;   // line 6
    f.finish();
    f.expectLines({kBlack, 1, 6, 3, kBlack, 5, 6});
}

TEST(CompletedInputFrame, DriverCountsAreBoundedByTheDescribedLines) {
    CaptureFixture f(4, {2, 1, 1}, true);
    f.record.segments[0].blackOutLines = 0xFFFF;  // runs past the end: cut at the last line
    f.record.segments[2].blackOutLines = 9;
    f.record.replicationSource[0] = 3;       // the last described line: copied
    f.record.replicationSource[1] = 4;       // past the end: skipped
    f.record.replicationSource[2] = 0x7FFF;  // far past the end: skipped
    f.finish();
    f.expectLines({kBlack, 1, 1002, 3, kBlack, kBlack, kBlack, kBlack});
}

TEST(CompletedInputFrame, MissingFrameBufferIsLeftAlone) {
    CaptureFixture f(4, {1, 0, 0}, true);
    // Merge, black-out and replication are each given work here, so each of them has to cope with
    // a zero address.
    f.record.frameBuffer = 0;
    f.record.segments[0].blackOutLines = 1;
    f.record.replicationSource[0] = 0;
    f.finish();
    f.expectLines(identity(5));
}

TEST(CompletedInputFrame, LineLayoutPointsBelowThePicture) {
    CaptureFixture f(4, {2, 3, 1}, false);
    f.record.segments[0].firstWord = 0x1111;
    f.record.segments[1].firstWord = 0x2222;
    f.record.segments[2].firstWord = 0xFFFF;
    const MulticamLineLayoutRec layout = multicamLineLayoutFor(f.record);
    EXPECT_EQ(layout.firstLineBelowPicture, f.frame.data() + 4 * kRowBytes);
    EXPECT_EQ(layout.rowBytes, kRowBytes);
    EXPECT_EQ(layout.segment1FirstWord, 0x1111u);
    EXPECT_EQ(layout.segment1LineCount, 2u);
    EXPECT_EQ(layout.segment2FirstWord, 0x2222u);
    EXPECT_EQ(layout.segment2LineCount, 3u);
    EXPECT_EQ(layout.segment3FirstWord, 0xFFFFu);
    EXPECT_EQ(layout.segment3LineCount, 1u);
    // Four picture lines and 2 + 3 + 1 segment lines make 10 rows of 48 bytes, 480 in total.
    EXPECT_EQ(describedFrameBytes(f.record), 10u * kRowBytes);
}

TEST(CompletedInputFrame, BlackOutBufferWritesWholePairsOnly) {
    std::vector<uint8_t> buffer(20, 0xEE);
    // Black is written in units of eight bytes: 20 bytes hold two units, so 16 bytes are filled
    // and the last four keep their 0xEE.
    BlackOutBuffer(buffer.data(), 20, qmhFormat8BitYUV);
    for (size_t i = 0; i < 16; ++i) {
        EXPECT_EQ(buffer[i], i % 2 ? 0x10 : 0x80);
    }
    for (size_t i = 16; i < 20; ++i) {
        EXPECT_EQ(buffer[i], 0xEE);
    }
    std::vector<uint8_t> untouched(16, 0xEE);
    // For this format nothing is written, even though the length is a whole number of units.
    BlackOutBuffer(untouched.data(), 16, qmhFormat10BitYUVA);
    EXPECT_EQ(untouched, std::vector<uint8_t>(16, 0xEE));
}

}  // namespace
