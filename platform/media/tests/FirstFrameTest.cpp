/*
 * Checks the reader that turns the first frame of a picture or movie file into ARGB pixels, using
 * a separate run of the ffmpeg program as the reference. Each test writes its files into a
 * temporary folder, opens them by path and renders into a buffer it owns, then compares the bytes
 * or expects a refusal. The ffmpeg program has to be on the search path. The PSD cases also need
 * the writer script under the source folder, which is taken from the environment or else is the
 * current directory.
 */
#include "media/FirstFrame.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "Ffmpeg.h"
#include "testsupport/TempFolder.h"

namespace qmh::media {
namespace {

using test::ffmpegDecode;
using test::quoted;
using test::run;

struct Fixture {
    const char* name;
    const char* make;  // ffmpeg arguments after the input, before the output file
    uint32_t width, height;
};

// Each fixture is made here by the ffmpeg program, except the PSD, which the picture writer
// makes from ffmpeg's test pattern.
class FirstFrameTest : public ::testing::Test {
protected:
    // `source` and `args` go into the shell command as they are and only the path is quoted, so
    // both must be free of characters the shell would interpret. The suffix of `name` makes ffmpeg
    // choose the file format. A failed command is recorded, but the path is returned all the same.
    std::string make(const std::string& name, const std::string& source, const std::string& args) {
        const std::string path = (dir_.path() / name).string();
        EXPECT_TRUE(run("ffmpeg -v error -nostdin -f lavfi -i " + source + " " + args + " " +
                        quoted(path)));
        return path;
    }
    std::string makePsd(const std::string& name, uint32_t w, uint32_t h) {
        const std::string path = (dir_.path() / name).string();
        // ffmpeg pipes raw RGBA to the writer, which has to be told the size because raw pixels
        // carry none. Alpha is 4 * X, so the width should not exceed 64: column 63 gives 252, and
        // column 64 would no longer fit in a byte. The backslashes keep the commas inside the
        // expressions from separating filters.
        EXPECT_TRUE(
            run("ffmpeg -v error -nostdin -f lavfi -i testsrc=size=" + std::to_string(w) + "x" +
                std::to_string(h) +
                " -frames:v 1 -vf \"format=rgba,geq=r=r(X\\,Y):g=g(X\\,Y):b=b(X\\,Y):a=4*X\""
                " -pix_fmt rgba -f rawvideo - | " +
                quoted(test::sourceDir() + "/scripts/psd-write") + " " + std::to_string(w) + " " +
                std::to_string(h) + " " + quoted(path)));
        return path;
    }
    // The buffer is filled with 0xEE first, so pixels that the render leaves out show up as wrong
    // values. Lines are packed without padding, as in ffmpeg's raw output.
    std::vector<uint8_t> render(const FirstFrame& f, uint32_t w, uint32_t h) {
        std::vector<uint8_t> out(size_t(w) * h * 4, 0xEE);
        EXPECT_TRUE(f.render(w, h, out.data(), size_t(w) * 4));
        return out;
    }
    testsupport::TempFolder dir_{"qmh-firstframe"};
};

TEST_F(FirstFrameTest, NativeSizeEqualsFfmpegArgbDecode) {
    const std::string files[] = {
        make("still.png", "testsrc=size=64x48", "-frames:v 1"),
        make("still.bmp", "testsrc2=size=50x30", "-frames:v 1"),
        make("movie.mov", "testsrc2=size=96x64:rate=25",
             "-frames:v 6 -c:v mpeg4 -g 3 -pix_fmt yuv420p"),
        make("movie.mkv", "testsrc=size=40x40:rate=25", "-frames:v 4 -c:v ffv1 -pix_fmt yuv444p"),
        make("still.jpg", "testsrc2=size=40x30", "-frames:v 1"),
        make("movie.mp4", "testsrc2=size=64x48:rate=25",
             "-frames:v 5 -c:v libx264 -pix_fmt yuv420p"),
        make("movie.mpg", "testsrc2=size=64x48:rate=25", "-frames:v 5 -c:v mpeg2video"),
        make("movie.ts", "testsrc2=size=64x48:rate=25", "-frames:v 5 -c:v mpeg2video"),
        makePsd("picture.psd", 48, 20),
    };
    for (const std::string& path : files) {
        SCOPED_TRACE(path);
        auto frame = FirstFrame::open(path);
        ASSERT_TRUE(frame);
        const auto reference = ffmpegDecode(path, "argb");
        // ffmpegDecode returns nothing when it fails, and this stops the test there. For the 64x48
        // files the size is 12288 bytes.
        ASSERT_EQ(reference.size(), size_t(frame->width()) * frame->height() * 4);
        // Compared as a plain truth value, so that a mismatch does not print both pictures byte by
        // byte.
        EXPECT_TRUE(render(*frame, frame->width(), frame->height()) == reference);
        EXPECT_TRUE(canOpenAsImageOrMovie(path));
    }
}

TEST_F(FirstFrameTest, PsdKeepsItsAlpha) {
    auto frame = FirstFrame::open(makePsd("alpha.psd", 60, 4));
    ASSERT_TRUE(frame);
    const auto pixels = render(*frame, 60, 4);
    for (uint32_t x = 0; x < 60; ++x) {
        // Alpha is the first of the four bytes. The last column holds 59 * 4 = 236, so no value
        // wraps; the first line alone is checked.
        EXPECT_EQ(pixels[x * 4], uint8_t(x * 4)) << x;
    }
}

TEST_F(FirstFrameTest, ScaledRenderFillsTheBoxAndKeepsRowPadding) {
    auto frame = FirstFrame::open(make("big.png", "color=c=0x336699:size=200x100", "-frames:v 1"));
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 200u);
    EXPECT_EQ(frame->height(), 100u);
    // The box has another shape than the 2:1 picture, so a render that kept the proportions would
    // leave part of it unfilled.
    const uint32_t w = 37, h = 11;
    // 37 pixels take 148 bytes, and 12 bytes of padding make a line of 160.
    const size_t rowBytes = w * 4 + 12;
    std::vector<uint8_t> out(rowBytes * h, 0xEE);
    ASSERT_TRUE(frame->render(w, h, out.data(), rowBytes));
    for (uint32_t y = 0; y < h; ++y) {
        for (uint32_t x = 0; x < w; ++x) {
            const uint8_t* p = &out[y * rowBytes + x * 4];
            EXPECT_EQ(p[0], 0xFF);
            // The colour may be off by up to 3, which leaves room for rounding in the scaler;
            // alpha has to be exact.
            EXPECT_NEAR(p[1], 0x33, 3);
            EXPECT_NEAR(p[2], 0x66, 3);
            EXPECT_NEAR(p[3], 0x99, 3);
        }
        EXPECT_EQ(out[y * rowBytes + w * 4], 0xEE) << "padding written in line " << y;
    }
    EXPECT_FALSE(frame->render(0, h, out.data(), rowBytes));
    EXPECT_FALSE(frame->render(w, 0, out.data(), rowBytes));
    // One byte less than a line of pixels needs, 147 instead of 148.
    EXPECT_FALSE(frame->render(w, h, out.data(), w * 4 - 1));
    EXPECT_FALSE(frame->render(w, h, nullptr, rowBytes));
}

TEST_F(FirstFrameTest, NamesAreFilesNeverPatternsOrUrls) {
    const std::string real = make("a1.png", "testsrc=size=16x16", "-frames:v 1");
    // "a%d.png" would match a1.png as a sequence; it is a missing file here.
    const std::string pattern = (dir_.path() / "a%d.png").string();
    EXPECT_FALSE(FirstFrame::open(pattern));
    EXPECT_FALSE(canOpenAsImageOrMovie(pattern));
    // Once it exists it is read as itself.
    std::filesystem::copy_file(real, pattern);
    auto frame = FirstFrame::open(pattern);
    ASSERT_TRUE(frame);
    EXPECT_EQ(frame->width(), 16u);
    // A relative name that looks like a URL is looked up as a file.
    EXPECT_FALSE(FirstFrame::open("http://127.0.0.1:9/x.png"));
    EXPECT_FALSE(FirstFrame::open("pipe:0"));
}

TEST_F(FirstFrameTest, RefusesWhatIsNoPicture) {
    const std::string text = (dir_.path() / "notes.png").string();
    std::ofstream(text) << "not a picture at all\n";
    const std::string empty = (dir_.path() / "empty.mov").string();
    // The braces create a temporary that makes the file and closes it at once; with parentheses
    // this would declare a new variable called `empty`.
    std::ofstream{empty};
    // A valid media file that ffmpeg can read but that has sound only, so the refusal must come
    // from the lack of a picture.
    const std::string audio = make("tone.wav", "sine=duration=0.1", "");
    // The probe goes by the file's format; a text file named .png still fails to decode.
    EXPECT_FALSE(FirstFrame::open(text));
    for (const std::string& path : {empty, audio, dir_.path().string(),
                                    (dir_.path() / "missing.png").string(), std::string()}) {
        SCOPED_TRACE(path);
        EXPECT_FALSE(FirstFrame::open(path));
        EXPECT_FALSE(canOpenAsImageOrMovie(path));
    }
}

}  // namespace
}  // namespace qmh::media
