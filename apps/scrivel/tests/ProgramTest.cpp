// The built scrivel program driven over pipes, as the recording plug-in drives it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "scrivel/ScrivelIPC.h"
#include "testsupport/TempFolder.h"

namespace {

using qmh_test::diagLines;

// scrivel with its standard input and output on pipes and its standard error in a file.
class Program {
public:
    // The program at path, started in directory cwd (unchanged when null).
    explicit Program(const char* program = SCRIVEL_PATH, const char* cwd = nullptr) {
        int in[2];
        int out[2];
        // O_CLOEXEC closes the child's original pipe ends at exec, while the dup2 copies on 0 and
        // 1 stay open. Without it the program would itself hold a writing end of its own input and
        // would wait forever for the end of that input.
        if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
            std::abort();
        }
        char path[] = "/tmp/qmh-scrivel-stderr-XXXXXX";
        err_ = mkstemp(path);
        // The file lives on through its open descriptor, so nothing has to be removed afterwards,
        // even if the test breaks off.
        unlink(path);
        pid_ = fork();
        // The child leaves with _exit when something fails, so it neither flushes stdio buffers
        // copied from the parent nor runs the parent's exit handlers. The directory changes before
        // execl, so a relative program path would be looked up from cwd.
        if (pid_ == 0) {
            dup2(in[0], 0);
            dup2(out[1], 1);
            dup2(err_, 2);
            if (cwd != nullptr && chdir(cwd) != 0) {
                _exit(126);
            }
            execl(program, "scrivel", static_cast<char*>(nullptr));
            _exit(127);
        }
        // The parent gives up the child's ends. If it kept out[1], reading replies would not reach
        // end of file once the program has gone.
        close(in[0]);
        close(out[1]);
        toServer = fdopen(in[1], "w");
        fromServer = fdopen(out[0], "r");
        client.Init(fromServer, toServer);
    }
    ~Program() {
        // Closing the input comes before waiting: it is what makes a program still running come to
        // its end. After an explicit wait() pid_ is -1, and the process isn't waited for twice.
        closeInput();
        closeOutput();
        if (pid_ > 0) {
            wait();
        }
        close(err_);
    }
    void closeInput() {
        // The null check lets a test close early and the destructor call this again. The client
        // was given the same stream, so it can't send anything after this.
        if (toServer != nullptr) {
            fclose(toServer);
            toServer = nullptr;
        }
    }
    void closeOutput() {
        if (fromServer != nullptr) {
            fclose(fromServer);
            fromServer = nullptr;
        }
    }
    // The exit status, or -signal.
    int wait() {
        int status = 0;
        while (waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
        }
        pid_ = -1;
        // A death by signal comes out negative, so it can't be confused with an exit status.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
    }
    // One raw line and its acknowledgement as written.
    std::string exchange(const std::string& line) {
        fputs(line.c_str(), toServer);
        // Without the flush the line could stay in the buffer while fgets waits for an answer to
        // it.
        fflush(toServer);
        char reply[8192];
        return fgets(reply, sizeof reply, fromServer) ? reply : "(end)";
    }
    std::vector<std::string> diagnostics() const {
        std::string text;
        char buffer[4096];
        ssize_t n;
        off_t at = 0;
        // The descriptor shares its file offset with the child's standard error. pread takes its
        // own position and leaves that offset alone, so reading doesn't disturb where the program
        // writes next.
        while ((n = pread(err_, buffer, sizeof buffer, at)) > 0) {
            text.append(buffer, static_cast<size_t>(n));
            at += n;
        }
        return diagLines(text);
    }

    QMH::ScrivelClientIPC client;
    FILE* toServer = nullptr;
    FILE* fromServer = nullptr;

private:
    pid_t pid_ = -1;
    int err_ = -1;
};

constexpr int kV210 = 0x76323130;
constexpr long kInvalidMovie = -2010;

TEST(Program, AnswersEveryCommandAndEdgeLineInStep) {
    Program p;
    QMH::ScrivelClientIPC& c = p.client;
    EXPECT_EQ(c.Begin(), 0);
    EXPECT_EQ(c.GetCodecManufacturer(0x7A7A7A7A), 0);  // no compressor, no conversion
    EXPECT_EQ(c.SetVideoEnabled(false), 0);
    EXPECT_EQ(c.SetVideoDuration(1001), 0);
    EXPECT_EQ(c.SetVideoTimescale(30000), 0);
    EXPECT_EQ(c.SetVideoWidth(1920), 0);
    EXPECT_EQ(c.SetVideoHeight(1080), 0);
    EXPECT_EQ(c.SetPixelAspectRatioX(1), 0);
    EXPECT_EQ(c.SetPixelAspectRatioY(1), 0);
    EXPECT_EQ(c.SetVideoCodecType(kV210), 0);
    EXPECT_EQ(c.SetVideoCodecVendor(-1), 0);
    EXPECT_EQ(c.SetVideoCodecQuality(1023), 0);
    EXPECT_EQ(c.SetAudioEnabled(true), 0);
    EXPECT_EQ(c.SetAudioChannels(8), 0);
    EXPECT_EQ(c.SetAudioType(24), 0);
    EXPECT_EQ(c.SetAudioRate(48000), 0);
    EXPECT_EQ(c.SetFieldDominance(QMH::kScrivelFieldDominanceUpperFirst), 0);
    // No movie where no directory is: no track either.
    EXPECT_EQ(c.SetFilePath("/nonexistent-qmh-scrivel/take one.mov"), ENOENT);
    EXPECT_EQ(c.Prepare(), kInvalidMovie);
    EXPECT_EQ(c.MapVideo(5529600), EINVAL);
    // Eight channels of 24 bits make 24 bytes per frame, so this is a block of 1920 whole frames:
    // it is refused for the missing track, not for its size.
    EXPECT_EQ(c.MapAudio(1920 * 24), EINVAL);
    EXPECT_EQ(c.Stop(), 0);

    const std::string longest = std::string(32, 'W') + " " + std::string(4096, 'a') + "\n";
    struct Line {
        std::string sent;
        std::string reply;
    };
    // The longest line, 4130 characters, is still read whole and fails as an unknown command; the
    // 5013 characters of the SetFilePath line are discarded instead. Both get one answer of 22.
    // Words match by exact case, an unreadable number still answers 0, and a surplus argument to
    // Begin is accepted.
    const std::vector<Line> lines = {
        {"exit\n", "exit 22\n"},
        {"\n", " 22\n"},
        {"Stop\r\n", "Stop\r 22\n"},
        {"MapVideo\n", "MapVideo 22\n"},
        {"SetVideoWidth abc\n", "SetVideoWidth 0\n"},
        {longest, std::string(32, 'W') + " 22\n"},
        {"SetFilePath " + std::string(5000, 'p') + "\n", "SetFilePath 22\n"},
        {"Begin now\n", "Begin 0\n"},
    };
    for (const Line& line : lines) {
        EXPECT_EQ(p.exchange(line.sent), line.reply) << line.sent.substr(0, 40);
    }
    EXPECT_EQ(c.Exit(), 0);
    // The input is still open here, so the program has to end because of Exit. Waiting first also
    // makes the diagnostics complete.
    EXPECT_EQ(p.wait(), 0);
    EXPECT_EQ(p.diagnostics(),
              (std::vector<std::string>{
                  "SetFilePath: CreateMovieStorage returned 2",
                  "InitialiseVideoTrack: NewMovieTrack returned -2010",
                  "Prepare: InitialiseVideoTrack returned -2010",
                  "MapVideo: No video track prepared",
                  "MapAudio: No sound track prepared",
                  "Execute: Can't dispatch cmd \"exit\" with arg \"(null)\"",
                  "Execute: Can't dispatch cmd \"\" with arg \"(null)\"",
                  "Execute: Can't dispatch cmd \"Stop\r\" with arg \"(null)\"",
                  "Execute: Can't dispatch cmd \"MapVideo\" with arg \"(null)\"",
                  "Execute: Can't dispatch cmd \"" + std::string(32, 'W') + "\" with arg \"" +
                      std::string(4096, 'a') + "\"",
                  "Run: Discarding line longer than 4130 characters, command \"SetFilePath\"",
              }));
}

TEST(Program, EndOfInputEndsWithStatusOne) {
    Program p;
    EXPECT_EQ(p.client.SetVideoWidth(720), 0);
    p.closeInput();
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.diagnostics(),
              (std::vector<std::string>{"Run: ReadLine returned 5", "main: Run() returned 5"}));
}

TEST(Program, AVanishedClientEndsItWithStatusOneNotASignal) {
    Program p;
    // The reading end goes away before the command is sent, so the acknowledgement is certain to
    // fail. "Begin" may sit in the buffer until closeInput flushes it, and the program still reads
    // it ahead of the end of input.
    p.closeOutput();
    fputs("Begin\n", p.toServer);
    p.closeInput();
    EXPECT_EQ(p.wait(), 1);
    EXPECT_EQ(p.diagnostics(),
              (std::vector<std::string>{"Acknowledge: fflush returned 32 (Broken pipe)",
                                        "Run: acknowledge(\"Begin\") returned 32",
                                        "main: Run() returned 32"}));
}

// A copy of the program with no Pixwright beside it, started where one sits relative to the
// current directory: it must not load that one.
TEST(Program, PixwrightComesFromBesideTheProgramOnly) {
    namespace fs = std::filesystem;
    const qmh::testsupport::TempFolder folder("qmh-scrivel-copy");
    const fs::path& root = folder.path();
    // With an empty root the paths below would be relative and land in the test's own directory.
    ASSERT_FALSE(root.empty());
    fs::create_directories(root / "bin");
    fs::create_directories(root / "cwd" / "here");
    fs::create_directories(root / "cwd" / "Frameworks" / "Pixwright.framework");
    fs::copy_file(SCRIVEL_PATH, root / "bin" / "scrivel");
    // Seen from cwd/here, ../Frameworks leads to this link; seen from bin, the same path leads to
    // a Frameworks folder that isn't there.
    fs::create_symlink(QMH_PIXWRIGHT_LIBRARY,
                       root / "cwd" / "Frameworks" / "Pixwright.framework" / "libpixwright.so");
    const int dvh6 = 0x64766836;
    {
        Program p((root / "bin" / "scrivel").c_str(), (root / "cwd" / "here").c_str());
        QMH::ScrivelClientIPC& c = p.client;
        EXPECT_EQ(c.GetCodecManufacturer(dvh6), 0);
        EXPECT_EQ(c.SetVideoEnabled(true), 0);
        EXPECT_EQ(c.SetVideoDuration(1001), 0);
        EXPECT_EQ(c.SetVideoTimescale(30000), 0);
        EXPECT_EQ(c.SetVideoWidth(1920), 0);
        EXPECT_EQ(c.SetVideoHeight(1080), 0);
        EXPECT_EQ(c.SetVideoCodecType(dvh6), 0);
        EXPECT_EQ(c.SetFilePath((root / "take.mov").c_str()), 0);
        EXPECT_EQ(c.Prepare(), 2);
        EXPECT_EQ(c.Exit(), 0);
    }
    {
        // The built program, with the stand-in beside it.
        Program p;
        // The same codec gets a number here, so the 0 above comes from the library not being found
        // and not from the codec.
        EXPECT_EQ(p.client.GetCodecManufacturer(dvh6), 1999646836);
        EXPECT_EQ(p.client.Exit(), 0);
    }
}

}  // namespace
