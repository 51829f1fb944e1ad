// The dispatcher over the 23 command words, on a server that records each operation it is
// asked for, and the enables of the recording server's own operations.
#include <gtest/gtest.h>

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "scrivel/Scrivel.h"
#include "scrivel/ScrivelIPC.h"

namespace {

using qmh_test::diagLines;
using qmh_test::StderrCapture;

// Records "Operation(value)" and answers 100 + the number of calls so far.
class RecordingServer : public QMH::ScrivelIPC {
public:
    // In call order, so a test sees a missing, extra or repeated call as well as a wrong value.
    std::vector<std::string> calls;

    long record(std::string call) {
        calls.push_back(std::move(call));
        // The first call answers 101, which differs from both success (0) and EINVAL (22), so a
        // test can tell that the operation's own result was passed on.
        return 100 + static_cast<long>(calls.size());
    }
    // The quotes make an empty text visible, as in SetFilePath(""). A null pointer must not get
    // here; Execute holds back words whose required argument is missing.
    static std::string text(const char* s) { return "\"" + std::string(s) + "\""; }

    long GetCodecManufacturer(int v) override {
        return record("GetCodecManufacturer(" + std::to_string(v) + ")");
    }
    long Begin() override { return record("Begin()"); }
    long SetVideoEnabled(bool v) override {
        // std::to_string has no bool overload, so the flag prints as 0 or 1: "-3" is recorded as
        // 1.
        return record("SetVideoEnabled(" + std::to_string(v) + ")");
    }
    long SetVideoDuration(long long v) override {
        // The base setter runs first and the member is recorded instead of the parameter, so that
        // the test covers storing the value as well as reading it. The other setters with a member
        // do the same.
        ScrivelIPC::SetVideoDuration(v);
        return record("SetVideoDuration(" + std::to_string(mVideoDuration) + ")");
    }
    long SetVideoTimescale(long long v) override {
        ScrivelIPC::SetVideoTimescale(v);
        return record("SetVideoTimescale(" + std::to_string(mVideoTimescale) + ")");
    }
    long SetVideoWidth(int v) override {
        ScrivelIPC::SetVideoWidth(v);
        return record("SetVideoWidth(" + std::to_string(mVideoWidth) + ")");
    }
    long SetVideoHeight(int v) override {
        ScrivelIPC::SetVideoHeight(v);
        return record("SetVideoHeight(" + std::to_string(mVideoHeight) + ")");
    }
    long SetPixelAspectRatioX(int v) override {
        ScrivelIPC::SetPixelAspectRatioX(v);
        return record("SetPixelAspectRatioX(" + std::to_string(mPixelAspectRatioX) + ")");
    }
    long SetPixelAspectRatioY(int v) override {
        ScrivelIPC::SetPixelAspectRatioY(v);
        return record("SetPixelAspectRatioY(" + std::to_string(mPixelAspectRatioY) + ")");
    }
    long SetVideoCodecType(int v) override {
        ScrivelIPC::SetVideoCodecType(v);
        return record("SetVideoCodecType(" + std::to_string(mVideoCodecType) + ")");
    }
    long SetVideoCodecVendor(int v) override {
        ScrivelIPC::SetVideoCodecVendor(v);
        return record("SetVideoCodecVendor(" + std::to_string(mVideoCodecVendor) + ")");
    }
    long SetVideoCodecQuality(int v) override {
        ScrivelIPC::SetVideoCodecQuality(v);
        return record("SetVideoCodecQuality(" + std::to_string(mVideoCodecQuality) + ")");
    }
    long SetAudioEnabled(bool v) override {
        return record("SetAudioEnabled(" + std::to_string(v) + ")");
    }
    long SetAudioChannels(int v) override {
        ScrivelIPC::SetAudioChannels(v);
        return record("SetAudioChannels(" + std::to_string(mAudioChannels) + ")");
    }
    long SetAudioType(int v) override {
        ScrivelIPC::SetAudioType(v);
        return record("SetAudioType(" + std::to_string(mAudioType) + ")");
    }
    long SetAudioRate(int v) override {
        ScrivelIPC::SetAudioRate(v);
        return record("SetAudioRate(" + std::to_string(mAudioRate) + ")");
    }
    long SetFieldDominance(QMH::ScrivelFieldDominance v) override {
        ScrivelIPC::SetFieldDominance(v);
        return record("SetFieldDominance(" + std::to_string(mFieldDominance) + ")");
    }
    long SetFilePath(const char* path) override {
        return record("SetFilePath(" + text(path) + ")");
    }
    long Prepare() override { return record("Prepare()"); }
    long MapVideo(unsigned long long v) override {
        // Printed unsigned, so a saturated size shows as 18446744073709551615 and not as -1.
        return record("MapVideo(" + std::to_string(v) + ")");
    }
    long MapAudio(unsigned long long v) override {
        return record("MapAudio(" + std::to_string(v) + ")");
    }
    long Stop() override { return record("Stop()"); }
    // Its answer would be 101 as well, but Execute is expected to replace it with 0.
    long Exit() override { return record("Exit()"); }
};

struct DispatchCase {
    const char* cmd;
    // No value stands for a line without a blank, passed on as a null pointer; an empty string
    // stands for a line that ends right after its blank.
    std::optional<std::string> arg;
    std::string call;  // empty: nothing runs, 22 and the "Can't dispatch" line
};

TEST(Execute, RunsTheOperationOfItsWord) {
    // The number cases pin down the conversions. "  +30000 fps" skips the leading blanks and stops
    // at the next one, giving 30000; "abc" has no digits and gives 0; "-4294967296" fits in 64
    // bits and is then limited to -2147483648 for an int.
    const std::vector<DispatchCase> cases = {
        {"GetCodecManufacturer", "1999646836", "GetCodecManufacturer(1999646836)"},
        {"GetCodecManufacturer", "-2147483648", "GetCodecManufacturer(-2147483648)"},
        {"Begin", std::nullopt, "Begin()"},
        {"Begin", "", "Begin()"},
        {"SetVideoEnabled", "0", "SetVideoEnabled(0)"},
        {"SetVideoEnabled", "-3", "SetVideoEnabled(1)"},
        {"SetVideoDuration", "1001", "SetVideoDuration(1001)"},
        {"SetVideoDuration", "99999999999999999999", "SetVideoDuration(9223372036854775807)"},
        {"SetVideoTimescale", "-99999999999999999999", "SetVideoTimescale(-9223372036854775808)"},
        {"SetVideoTimescale", "  +30000 fps", "SetVideoTimescale(30000)"},
        {"SetVideoWidth", "abc", "SetVideoWidth(0)"},
        {"SetVideoWidth", "1920", "SetVideoWidth(1920)"},
        {"SetVideoHeight", "4294967296", "SetVideoHeight(2147483647)"},
        {"SetPixelAspectRatioX", "-4294967296", "SetPixelAspectRatioX(-2147483648)"},
        {"SetPixelAspectRatioY", "11", "SetPixelAspectRatioY(11)"},
        // 'appl' and a code from 0x80000000, which travels as a negative number.
        {"SetVideoCodecType", "1634759020", "SetVideoCodecType(1634759020)"},
        {"SetVideoCodecType", "-1", "SetVideoCodecType(-1)"},
        {"SetVideoCodecType", "2147483648", "SetVideoCodecType(2147483647)"},
        {"SetVideoCodecVendor", "-2147483648", "SetVideoCodecVendor(-2147483648)"},
        {"SetVideoCodecQuality", "1023", "SetVideoCodecQuality(1023)"},
        {"SetAudioEnabled", "0", "SetAudioEnabled(0)"},
        {"SetAudioChannels", "8", "SetAudioChannels(8)"},
        {"SetAudioType", "24", "SetAudioType(24)"},
        {"SetAudioRate", "48000", "SetAudioRate(48000)"},
        {"SetFieldDominance", "7", "SetFieldDominance(7)"},
        {"SetFilePath", "/Movies/My Take.mov", "SetFilePath(\"/Movies/My Take.mov\")"},
        {"SetFilePath", "", "SetFilePath(\"\")"},
        {"Prepare", "ignored", "Prepare()"},
        {"MapVideo", "5529600", "MapVideo(5529600)"},
        {"MapVideo", "99999999999999999999999", "MapVideo(18446744073709551615)"},
        {"MapAudio", "0", "MapAudio(0)"},
        {"Stop", std::nullopt, "Stop()"},
        {"exit", std::nullopt, ""},
        {"Stop\r", std::nullopt, ""},
        {"", std::nullopt, ""},
        {"", "", ""},
        {"Unknown", "1", ""},
    };
    // Every word that needs an argument, sent without one.
    std::vector<DispatchCase> all = cases;
    // Taken from the table itself, so that a newly added word with an argument is covered without
    // a new case.
    for (const QMH::ScrivelCommand& command : QMH::kScrivelCommands) {
        if (command.argumentRequired) {
            all.push_back({command.word, std::nullopt, ""});
        }
    }
    for (const DispatchCase& c : all) {
        // A new server for each case, so the one expected call always answers 101 and no value is
        // left from the case before.
        RecordingServer server;
        bool exit = false;
        StderrCapture capture;
        long result = server.Execute(c.cmd, c.arg ? c.arg->c_str() : nullptr, &exit);
        std::vector<std::string> diag = diagLines(capture.text());
        std::string what = std::string(c.cmd) + " " + c.arg.value_or("(none)");
        // None of the cases sends "Exit", the one word that may set the flag.
        EXPECT_FALSE(exit) << what;
        // A refused command must leave no trace on the server: EINVAL, no recorded call, and
        // exactly one diagnostic line.
        if (c.call.empty()) {
            EXPECT_EQ(result, EINVAL) << what;
            EXPECT_TRUE(server.calls.empty()) << what;
            EXPECT_EQ(diag, std::vector<std::string>{"Execute: Can't dispatch cmd \"" +
                                                     std::string(c.cmd) + "\" with arg \"" +
                                                     c.arg.value_or("(null)") + "\""})
                << what;
        } else {
            EXPECT_EQ(result, 101) << what;
            EXPECT_EQ(server.calls, std::vector<std::string>{c.call}) << what;
            // A command that runs writes no diagnostics, even when its argument was limited or had
            // no digits.
            EXPECT_TRUE(diag.empty()) << what;
        }
    }
}

TEST(Execute, ExitEndsTheLoopWithZeroAfterFinishingTheRecording) {
    // "Exit" takes no argument, so "now" must make no difference. The cast gives both list
    // elements the same type, which a plain nullptr would not.
    for (const char* arg : {static_cast<const char*>(nullptr), "now"}) {
        RecordingServer server;
        bool exit = false;
        // The recorder answers 101 to Exit(), so a 0 here shows that the operation's result was
        // not passed on.
        EXPECT_EQ(server.Execute("Exit", arg, &exit), 0);
        EXPECT_TRUE(exit);
        EXPECT_EQ(server.calls, std::vector<std::string>{"Exit()"});
    }
}

TEST(ScrivelClientIPC, EachSenderSendsItsWordWithTheArgumentAsItTravels) {
    struct Case {
        std::function<long(QMH::ScrivelClientIPC&)> send;
        std::string line;
    };
    using C = QMH::ScrivelClientIPC;
    // The extremes show how each type travels: INT_MIN and LLONG_MIN keep their sign, ULLONG_MAX
    // prints in full, and a dominance of -1 becomes 4294967295. The path keeps its blank because
    // the server splits a line only at the first one.
    const Case cases[] = {
        {[](C& c) { return c.Begin(); }, "Begin"},
        {[](C& c) { return c.Exit(); }, "Exit"},
        {[](C& c) { return c.SetVideoEnabled(false); }, "SetVideoEnabled 0"},
        {[](C& c) { return c.SetAudioEnabled(true); }, "SetAudioEnabled 1"},
        {[](C& c) { return c.GetCodecManufacturer(INT_MIN); }, "GetCodecManufacturer -2147483648"},
        {[](C& c) { return c.SetVideoDuration(LLONG_MIN); },
         "SetVideoDuration -9223372036854775808"},
        {[](C& c) { return c.SetVideoWidth(-5); }, "SetVideoWidth -5"},
        {[](C& c) { return c.SetFieldDominance(static_cast<QMH::ScrivelFieldDominance>(-1)); },
         "SetFieldDominance 4294967295"},
        {[](C& c) { return c.SetFilePath("/a b/c.mov"); }, "SetFilePath /a b/c.mov"},
        {[](C& c) { return c.MapAudio(ULLONG_MAX); }, "MapAudio 18446744073709551615"},
    };
    for (const Case& c : cases) {
        // For a line without a blank, find returns npos and substr takes the whole line.
        const std::string word = c.line.substr(0, c.line.find(' '));
        // The acknowledgement is ready before the command is sent. The client writes first and
        // reads afterwards, so one thread can play both sides. It must repeat the word, or the
        // client would return EINVAL instead of 3.
        std::string reply = word + " 3\n";
        // The stream reads straight from reply's buffer, so reply must outlive it and stay
        // unchanged.
        FILE* in = fmemopen(reply.data(), reply.size(), "r");
        char* sent = nullptr;
        size_t size = 0;
        // The pointer and size are set by a flush or a close of the stream, not by the writes
        // themselves.
        FILE* out = open_memstream(&sent, &size);
        QMH::ScrivelClientIPC client;
        client.Init(in, out);
        EXPECT_EQ(c.send(client), 3) << c.line;
        // Closed before the comparison, which makes sent and size final.
        fclose(out);
        fclose(in);
        EXPECT_EQ(std::string(sent, size), c.line + "\n");
        // The buffer of open_memstream belongs to the caller once the stream is closed.
        free(sent);
    }
}

// Derives from the real server to read its track flags, while its operations stay as they are.
class EnableProbe : public QMH::Scrivel {
public:
    std::string enabled() const {
        // One letter for the video track, then one for each sound track in order: "-AA------"
        // means the first two sound tracks are on.
        std::string s = mVideoTrack.enabled ? "V" : "-";
        for (const auto& track : mAudioTracks) {
            s += track.enabled ? "A" : "-";
        }
        return s;
    }
};

TEST(Scrivel, EnablesFollowTheCommands) {
    struct Case {
        std::vector<std::pair<const char*, const char*>> commands;
        std::string enabled;
    };
    // An odd channel count leaves its last channel without a track: 3 / 2 enables one, and 17 / 2
    // enables the same eight as 16. -1 / 2 rounds to 0 and enables none. Going from 17 to 6 has to
    // switch tracks off again, and Begin has to clear whatever was enabled before it.
    const std::vector<Case> cases = {
        {{}, "---------"},
        {{{"SetVideoEnabled", "0"}}, "V--------"},
        {{{"SetAudioEnabled", "0"}}, "-A-------"},
        {{{"SetAudioChannels", "3"}}, "-A-------"},
        {{{"SetAudioChannels", "8"}}, "-AAAA----"},
        {{{"SetAudioChannels", "17"}}, "-AAAAAAAA"},
        {{{"SetAudioChannels", "16"}}, "-AAAAAAAA"},
        {{{"SetAudioChannels", "-1"}}, "---------"},
        {{{"SetAudioChannels", "17"}, {"SetAudioChannels", "6"}}, "-AAA-----"},
        {{{"SetVideoEnabled", "1"}, {"SetAudioChannels", "4"}, {"Begin", nullptr}}, "---------"},
    };
    for (const Case& c : cases) {
        // Init is not called, so these commands have to work on a server that has only been
        // constructed.
        EnableProbe server;
        bool exit = false;
        for (const auto& [cmd, arg] : c.commands) {
            // For Begin this checks the result of Clean; a failing Stop would only be logged.
            EXPECT_EQ(server.Execute(cmd, arg, &exit), 0) << cmd;
        }
        EXPECT_EQ(server.enabled(), c.enabled);
    }
}

}  // namespace
