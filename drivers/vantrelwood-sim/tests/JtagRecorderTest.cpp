// The recorder against signal streams written by hand, one rising edge per nibble.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "vantrelwood-sim/JtagRecorder.h"

namespace {

using qmh::vantrelwoodsim::JtagRecorder;

// Nibbles as a box receives them: "T" TMS high, "t" TMS low; "1"/"0" TDI for the next clock;
// "x..." a raw nibble in hex. Blanks are ignored.
std::vector<uint8_t> stream(const std::string& script) {
    std::vector<uint8_t> nibbles;
    int tdi = 0;
    for (size_t i = 0; i < script.size(); ++i) {
        const char c = script[i];
        if (c == '1' || c == '0') {
            tdi = c - '0';
        } else if (c == 'T' || c == 't') {
            nibbles.push_back(static_cast<uint8_t>((c == 'T' ? 8 : 0) | tdi << 1 | 1));
            tdi = 0;
        } else if (c == 'x') {
            nibbles.push_back(static_cast<uint8_t>(std::stoi(script.substr(++i, 1), nullptr, 16)));
        }
    }
    EXPECT_EQ(nibbles.size() % 2, 0u) << script;
    std::vector<uint8_t> bytes;
    for (size_t i = 0; i + 1 < nibbles.size(); i += 2) {
        bytes.push_back(static_cast<uint8_t>(nibbles[i] << 4 | nibbles[i + 1]));
    }
    return bytes;
}

struct RecorderCase {
    const char* name;
    std::string script;
    std::string trace;
};

const RecorderCase kCases[] = {
    {"reset held", "TTTTTT", "RESET\nEND RESET\nPULSES 6\nSEGMENTS 3\n"},
    {"reset from idle after a wait", "tttt TTTT",
     "RUNTEST 3\nRESET\nEND RESET\nPULSES 8\nSEGMENTS 4\n"},
    // Idle, Select-DR, Select-IR, Capture-IR, Shift-IR, six bits 100100 (0x09, first bit
    // lowest, the last with TMS high), Update-IR, Idle.
    {"instruction scan", "t T T t t 1t 0t 0t 1t 0t 0T T t t",
     "SIR 6 0x09\nRUNTEST 1\nEND IDLE\nPULSES 14\nSEGMENTS 7\n"},
    // Four bits 1011, Pause-DR held twice, Exit2-DR, Shift-DR again, four bits 0001.
    {"data scan across a pause", "t T t t 1t 1t 0t 1T t t t T t 1t 0t 0t 0T T t t",
     "PAUSEDR 2\nSDR 8 0x1b\nRUNTEST 1\nEND IDLE\nPULSES 20\nSEGMENTS 10\n"},
    {"scan without shift", "t T t T T t", "SDR 0\nEND IDLE\nPULSES 6\nSEGMENTS 3\n"},
    {"instruction pause", "t T T t t 1T t t T T t t",
     "PAUSEIR 1\nSIR 1 0x1\nRUNTEST 1\nEND IDLE\nPULSES 12\nSEGMENTS 6\n"},
    {"scan open at the end", "t T t t 1t 0t 1t t",
     "SDR 4 0x5 open\nEND DRSHIFT\nPULSES 8\nSEGMENTS 4\n"},
    // No TCK, bit 2 set: neither clocks the TAP.
    {"violations", "t x0 t x7 T T",
     "RUNTEST 1\nEND IRSELECT\nPULSES 4\nSEGMENTS 3\nVIOLATIONS 2 FIRST 1\n"},
};

class RecorderTest : public testing::TestWithParam<RecorderCase> {};

TEST_P(RecorderTest, TraceAndCountsOfAStream) {
    const auto& c = GetParam();
    const auto bytes = stream(c.script);
    JtagRecorder recorder;
    recorder.beginSession();
    recorder.segment(bytes.data(), bytes.size());
    const auto& trace = recorder.endSession();
    EXPECT_EQ(trace.text(), c.trace);

    // The same stream in one-byte segments and counted only: the same pulses and violations.
    JtagRecorder counter(JtagRecorder::Mode::kCountOnly);
    counter.beginSession();
    for (uint8_t byte : bytes) {
        counter.segment(&byte, 1);
    }
    const auto& counted = counter.endSession();
    EXPECT_EQ(counted.pulses, trace.pulses);
    EXPECT_EQ(counted.violations, trace.violations);
    EXPECT_EQ(counted.firstViolation, trace.firstViolation);
    EXPECT_EQ(counted.segments.size(), bytes.size());
}

INSTANTIATE_TEST_SUITE_P(Streams, RecorderTest, testing::ValuesIn(kCases), [](const auto& info) {
    std::string name = info.param.name;
    for (char& ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch))) {
            ch = '_';
        }
    }
    return name;
});

// A scan's bits split across segments and sessions that start afresh.
TEST(RecorderSessionTest, SegmentsJoinAndSessionsRestart) {
    const auto bytes = stream("t T T t t 1t 0t 0t 1t 0t 0T T t t");
    JtagRecorder recorder;
    recorder.beginSession();
    recorder.segment(bytes.data(), 3);
    recorder.segment(bytes.data() + 3, bytes.size() - 3);
    const std::string first = recorder.endSession().text();
    EXPECT_EQ(first, "SIR 6 0x09\nRUNTEST 1\nEND IDLE\nPULSES 14\nSEGMENTS 3 4\n");
    recorder.beginSession();
    recorder.segment(bytes.data(), bytes.size());
    EXPECT_EQ(recorder.endSession().text(),
              "SIR 6 0x09\nRUNTEST 1\nEND IDLE\nPULSES 14\nSEGMENTS 7\n");
}

// Wide values print every digit, most significant first.
TEST(RecorderSessionTest, LongScanValue) {
    std::string script = "t T t t";
    for (int i = 0; i < 40; ++i) {
        script += (i % 8 == 0 || i == 39) ? "1" : "0";
        script += i == 39 ? "T" : "t";
    }
    script += " T t";
    const auto bytes = stream(script);
    JtagRecorder recorder;
    recorder.beginSession();
    recorder.segment(bytes.data(), bytes.size());
    EXPECT_EQ(recorder.endSession().events, std::vector<std::string>{"SDR 40 0x8101010101"});
}

// Long streams counted in one segment, whole words at a time, against the tracing decoder:
// clean ones and ones with violations at every distance from a word's start.
TEST(RecorderSessionTest, CountingAgreesOnLongStreams) {
    std::mt19937 random(7);
    for (int bad = -1; bad < 24; ++bad) {
        std::vector<uint8_t> bytes(1000);
        for (auto& b : bytes) {
            // Valid nibbles only: TCK set, bit 2 clear.
            b = static_cast<uint8_t>((random() & 0xAA) | 0x11);
        }
        if (bad >= 0) {
            bytes[static_cast<size_t>(bad) * 37 % bytes.size()] &= 0xEF;  // high nibble, no TCK
            bytes[static_cast<size_t>(bad) * 41 % bytes.size() + 1] |= 0x04;
        }
        JtagRecorder trace;
        JtagRecorder counter(JtagRecorder::Mode::kCountOnly);
        trace.beginSession();
        counter.beginSession();
        trace.segment(bytes.data(), bytes.size());
        counter.segment(bytes.data(), 3);
        counter.segment(bytes.data() + 3, bytes.size() - 3);
        const auto& traced = trace.endSession();
        const auto& counted = counter.endSession();
        SCOPED_TRACE(bad);
        EXPECT_EQ(counted.pulses, traced.pulses);
        EXPECT_EQ(counted.violations, traced.violations);
        EXPECT_EQ(counted.firstViolation, traced.firstViolation);
        EXPECT_EQ(traced.violations, bad < 0 ? 0u : 2u);
    }
}

}  // namespace
