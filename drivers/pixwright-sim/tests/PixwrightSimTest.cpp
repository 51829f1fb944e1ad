// The Pixwright stand-in loaded as the recording server loads it: by absolute path, its two
// entry points looked up by name. Its frames are read back with ffprobe and ffmpeg.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "pixwright/Pixwright.h"
#include "testsupport/TempFolder.h"
#include "testsupport/Tools.h"

namespace {

using qmh::testsupport::keyValues;
using qmh::testsupport::runTool;
using qmh::testsupport::ToolOutput;

using namespace qmh::pixwright;
using Bytes = std::vector<std::uint8_t>;

// A '2vuy' picture of smooth ramps and bars that moves with `index`.
Bytes makePicture(int width, int height, int index) {
    // Two bytes per pixel: each pair of pixels shares one Cb and one Cr, so a 960 x 720 picture
    // takes 1,382,400 bytes.
    Bytes p(std::size_t(width) * 2 * height);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; x += 2) {
            // x advances by two, so px is the start of a four-byte group, in the order Cb, Y0, Cr,
            // Y1. The width must be even, or the last group would run past its row.
            std::uint8_t* px = p.data() + (std::size_t(y) * width + x) * 2;
            // Each step of index shifts the bars nine pixels to the left: at x = 84 and index = 4
            // the sum is 120, so the next bar has begun. The y term flips the pattern every 90
            // rows.
            const int bar = ((x + 9 * index) / 120 + y / 90) % 2;
            px[0] = std::uint8_t(40 + (x * 180 / width));
            // Luma must stay below 256 or the cast would wrap and put hard edges into the ramp. At
            // width 960, index 8 and the last pixel pair, the second luma value peaks at 30 + 161
            // + 30 + 19 = 240.
            px[1] = std::uint8_t(30 + (x + 9 * index) * 150 / width + bar * 30 + y * 20 / height);
            px[2] = std::uint8_t(200 - (y * 160 / height));
            px[3] =
                std::uint8_t(30 + (x + 1 + 9 * index) * 150 / width + bar * 30 + y * 20 / height);
        }
    }
    return p;
}

// Peak signal-to-noise ratio in decibels over all bytes, luma and chroma alike. b must be at least
// as long as a. Equal buffers give 99 instead of a division by zero; an error of 8 in every byte
// gives about 30.1.
double psnr(const Bytes& a, const Bytes& b) {
    double sum = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const double d = double(a[i]) - double(b[i]);
        sum += d * d;
    }
    return sum == 0 ? 99 : 10 * std::log10(255.0 * 255.0 * double(a.size()) / sum);
}

// The library handle and the convert function are static because the test framework builds a new
// fixture object for each test, while the library is loaded and initialized once for all of them.
class PixwrightSim : public ::testing::Test {
protected:
    // Loaded once, from the place beside the server's directory; a conversion before
    // PW_Initialize is refused.
    static void SetUpTestSuite() {
        const std::filesystem::path expected =
            std::filesystem::weakly_canonical(std::filesystem::path(QMH_SCRIVEL_DIR) / ".." /
                                              "Frameworks/Pixwright.framework/libpixwright.so");
        ASSERT_EQ(expected, std::filesystem::path(QMH_PIXWRIGHT_LIBRARY));
        // RTLD_NOW makes an unresolved function fail here, with dlerror to explain it, and not in
        // the middle of a conversion. RTLD_LOCAL keeps the library's symbols out of global lookup,
        // so they are reached through this handle.
        sLibrary_ = dlopen(expected.c_str(), RTLD_NOW | RTLD_LOCAL);
        ASSERT_NE(sLibrary_, nullptr) << dlerror();
        auto init = reinterpret_cast<PW_InitializeFunc>(dlsym(sLibrary_, kInitializeName));
        sConvert_ = reinterpret_cast<PW_ConvertFunc>(dlsym(sLibrary_, kConvertName));
        ASSERT_NE(init, nullptr);
        ASSERT_NE(sConvert_, nullptr);
        // Every argument fits 720p60, so the missing initialization is the one reason left to
        // refuse the call. This has to run before init, whose effect lasts as long as the library
        // stays loaded.
        Bytes source = makePicture(960, 720, 0);
        Bytes destination(240000);
        ASSERT_NE(sConvert_(source.data(), 1920, kSource2vuy, destination.data(), 240000,
                            kDvcproHd720p60, 960, 720, 1),
                  0);
        ASSERT_EQ(init(), 0);
    }
    static void TearDownTestSuite() {
        // The handle is still null when the path check ended the setup before dlopen.
        if (sLibrary_ != nullptr) {
            dlclose(sLibrary_);
        }
    }

    static void* sLibrary_;
    static PW_ConvertFunc sConvert_;
};
void* PixwrightSim::sLibrary_ = nullptr;
PW_ConvertFunc PixwrightSim::sConvert_ = nullptr;

TEST_F(PixwrightSim, OnlyTheTwoEntryPointsAreExported) {
    EXPECT_EQ(dlsym(sLibrary_, "_ZN12_GLOBAL__N_17ProfileE"), nullptr);
    Dl_info info{};
    // dladdr goes from the address back to the nearest symbol the dynamic linker knows, so getting
    // the same name back shows that the pointer is that exported function.
    ASSERT_NE(dladdr(reinterpret_cast<void*>(sConvert_), &info), 0);
    EXPECT_EQ(std::string(info.dli_sname), kConvertName);
}

struct ProfileCase {
    const char* name;
    std::uint32_t format;
    int width;
    int height;
    int bytes;
};
// The order matters: the concurrency test picks its two formats by position, 2 and 3.
constexpr ProfileCase kProfiles[] = {
    {"dvh5", kDvcproHd1080i50, 1440, 1080, 576000},
    {"dvh6", kDvcproHd1080i60, 1280, 1080, 480000},
    {"dvhp", kDvcproHd720p60, 960, 720, 240000},
    {"dvhq", kDvcproHd720p50, 960, 720, 288000},
};

// Frames of each format fill exactly the destination and decode, in order, at their size.
TEST_F(PixwrightSim, FramesDecodeAtTheFormatsSize) {
    for (const ProfileCase& p : kProfiles) {
        SCOPED_TRACE(p.name);
        const qmh::testsupport::TempFolder folder("qmh-pw");
        const std::string dvFile = folder.path() / "frames.dv";
        const std::string yuvFile = folder.path() / "frames.yuv";
        Bytes stream;
        Bytes pictures;
        // Pictures 0, 4 and 8 lie 36 pixels apart, so a swapped or repeated frame differs from the
        // one expected at its place.
        for (int k = 0; k < 3; ++k) {
            Bytes picture = makePicture(p.width, p.height, 4 * k);
            // Rows wider than the picture: only 2 x width bytes of each are read.
            const int rowBytes = 2 * p.width + 64;
            // A converter that ignored the row size would drift 64 bytes further with each row,
            // and the comparison after decoding would show it.
            Bytes padded(std::size_t(rowBytes) * p.height, 0);
            for (int y = 0; y < p.height; ++y) {
                std::memcpy(padded.data() + std::size_t(y) * rowBytes,
                            picture.data() + std::size_t(y) * 2 * p.width, 2 * p.width);
            }
            // The 64 extra bytes are a guard: they must still hold 0xEE after the call, which
            // shows that nothing was written past the stated size.
            Bytes frame(p.bytes + 64, 0xEE);
            ASSERT_EQ(sConvert_(padded.data(), rowBytes, kSource2vuy, frame.data(), p.bytes,
                                p.format, p.width, p.height, 1),
                      0);
            EXPECT_EQ(Bytes(frame.end() - 64, frame.end()), Bytes(64, 0xEE));
            // The guard is left off, since a raw DV file is frames laid end to end.
            stream.insert(stream.end(), frame.begin(), frame.end() - 64);
            pictures.insert(pictures.end(), picture.begin(), picture.end());
        }
        {
            // The inner scope closes the file, so all bytes are written out before ffprobe opens
            // it.
            std::ofstream out(dvFile, std::ios::binary);
            out.write(reinterpret_cast<const char*>(stream.data()), std::streamsize(stream.size()));
        }
        // With -count_frames ffprobe decodes the stream and counts what it read, instead of
        // relying on a header.
        ToolOutput probe = runTool(
            "ffprobe -v error -f dv -count_frames -show_entries "
            "stream=codec_name,width,height,nb_read_frames -of default=noprint_wrappers=1 '" +
            dvFile + "'");
        ASSERT_EQ(probe.status, 0);
        auto info = keyValues(probe.text);
        EXPECT_EQ(info["codec_name"], "dvvideo");
        EXPECT_EQ(info["width"], std::to_string(p.width));
        EXPECT_EQ(info["height"], std::to_string(p.height));
        EXPECT_EQ(info["nb_read_frames"], "3");
        // uyvy422 has the byte order of '2vuy', so the output can be compared byte for byte with
        // the source pictures. -xerror turns a decoding error into a failing exit status.
        ToolOutput decoded = runTool("ffmpeg -nostdin -v error -xerror -f dv -i '" + dvFile +
                                     "' -f rawvideo -pix_fmt uyvy422 -y '" + yuvFile + "'");
        ASSERT_EQ(decoded.status, 0);
        std::ifstream in(yuvFile, std::ios::binary);
        Bytes back((std::istreambuf_iterator<char>(in)), {});
        // This must stop the test on a mismatch, because psnr indexes both buffers by the length
        // of the first.
        ASSERT_EQ(back.size(), pictures.size());
        // In order: each decoded frame is closest to its own picture.
        EXPECT_GT(psnr(back, pictures), 30.0);
    }
}

TEST_F(PixwrightSim, AnyMismatchIsRefusedWithTheDestinationUntouched) {
    Bytes source = makePicture(1440, 1080, 0);
    struct Case {
        const char* what;
        bool noSource;
        int rowBytes;
        int format;
        bool noDestination;
        int size;
        std::uint32_t word;
        int width;
        int height;
        int one;
    };
    const Case good{"none", false, 2880, kSource2vuy, false, 576000, kDvcproHd1080i50,
                    1440,   1080,  1};
    // The unchanged case has to succeed first; otherwise the refusals below could come from
    // something all cases share.
    ASSERT_EQ(sConvert_(source.data(), good.rowBytes, good.format, Bytes(576000).data(), good.size,
                        good.word, good.width, good.height, good.one),
              0);
    std::vector<Case> cases;
    // Each case is a copy of the good one with one field changed, so a refusal can be put down to
    // that field.
    auto with = [&](const char* what, auto change) {
        Case c = good;
        c.what = what;
        change(c);
        cases.push_back(c);
    };
    with("no source", [](Case& c) { c.noSource = true; });
    // Two bytes short of the 2 x 1440 = 2880 that a row needs.
    with("rows narrower than the width", [](Case& c) { c.rowBytes = 2878; });
    with("source format", [](Case& c) { c.format = 16; });
    with("no destination", [](Case& c) { c.noDestination = true; });
    with("destination too small", [](Case& c) { c.size = 575999; });
    // This is the right size for 1080i60, so the size must be checked against the requested format
    // and not against a list of known sizes.
    with("destination of another format", [](Case& c) { c.size = 480000; });
    with("unknown format word", [](Case& c) { c.word = 0x07000221; });
    with("width of 1080i60", [](Case& c) { c.width = 1280; });
    with("full width", [](Case& c) { c.width = 1920; });
    with("height", [](Case& c) { c.height = 720; });
    with("last argument", [](Case& c) { c.one = 0; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Bytes destination(576000, 0xEE);
        EXPECT_NE(sConvert_(c.noSource ? nullptr : source.data(), c.rowBytes, c.format,
                            c.noDestination ? nullptr : destination.data(), c.size, c.word, c.width,
                            c.height, c.one),
                  0);
        EXPECT_EQ(destination, Bytes(576000, 0xEE));
    }
}

// Several threads at once, two formats: each call gives the bytes a lone call gives.
TEST_F(PixwrightSim, ConcurrentCallsGiveTheSameFrames) {
    // Both formats are 960 x 720 but differ in frame size, 240000 and 288000 bytes, so an encoder
    // taken from the wrong pool would show.
    const ProfileCase& a = kProfiles[2];
    const ProfileCase& b = kProfiles[3];
    const Bytes pictureA = makePicture(a.width, a.height, 1);
    const Bytes pictureB = makePicture(b.width, b.height, 2);
    Bytes expectedA(a.bytes), expectedB(b.bytes);
    // The lone calls also leave one idle encoder per format. Threads that overlap must open more,
    // so reused and new encoders are held to the same bytes.
    ASSERT_EQ(sConvert_(pictureA.data(), 2 * a.width, kSource2vuy, expectedA.data(), a.bytes,
                        a.format, a.width, a.height, 1),
              0);
    ASSERT_EQ(sConvert_(pictureB.data(), 2 * b.width, kSource2vuy, expectedB.data(), b.bytes,
                        b.format, b.width, b.height, 1),
              0);
    constexpr int kThreads = 6;
    // Each thread writes only its own slot, so the counts need no lock.
    std::vector<int> mismatches(kThreads, 0);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        // t is captured by value because the loop changes it while threads run; everything else is
        // captured by reference and outlives the joins.
        threads.emplace_back([&, t] {
            const ProfileCase& p = t % 2 ? b : a;
            const Bytes& picture = t % 2 ? pictureB : pictureA;
            const Bytes& expected = t % 2 ? expectedB : expectedA;
            for (int k = 0; k < 3; ++k) {
                Bytes out(p.bytes);
                if (sConvert_(picture.data(), 2 * p.width, kSource2vuy, out.data(), p.bytes,
                              p.format, p.width, p.height, 1) != 0 ||
                    out != expected) {
                    ++mismatches[t];
                }
            }
        });
    }
    // The counts may be read only after the joins, and destroying a thread that was not joined
    // would end the program.
    for (std::thread& t : threads) {
        t.join();
    }
    EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
}

}  // namespace
