// The image view: fitting, the ARGB buffer and its on-screen copy, failed loads, drops.
#include <QMimeData>
#include <QUrl>
#include <cstring>

#include "FendralTestSupport.h"
#include "fendral/FendralMovieView.h"

namespace qmh::fendral::test {
namespace {

// The side that overshoots most sets the scale, and the other is cut down to a whole number:
// 1000x2000 in 720x576 gives 1000 x 576 / 2000 = 288 wide. A very flat picture can end with a
// height of 0, as 1 x 720 / 4000 does. The last two cases have products beyond 32 bits, such as
// 2500000 x 1920, so the arithmetic has to be wider than its inputs.
TEST(Fit, NeverEnlargesAndKeepsTheAspect) {
    const struct {
        uint32_t mw, mh, standardW, standardH, w, h;
    } cases[] = {
        {640, 480, 720, 486, 640, 480},        {720, 486, 720, 486, 720, 486},
        {1920, 1080, 720, 486, 720, 405},      {1000, 2000, 720, 576, 288, 576},
        {4000, 3000, 1920, 1080, 1440, 1080},  {1280, 720, 1280, 720, 1280, 720},
        {800, 100, 720, 576, 720, 90},         {100, 800, 720, 576, 72, 576},
        {4000, 1, 720, 486, 720, 0},           {70000, 70000, 1920, 1080, 1080, 1080},
        {4000000000u, 3, 1920, 1080, 1920, 0}, {3000000, 2500000, 1920, 1080, 1296, 1080},
    };
    for (const auto& c : cases) {
        const FittedSize f = fitIntoStandard(c.mw, c.mh, c.standardW, c.standardH);
        EXPECT_EQ(f.width, c.w) << c.mw << "x" << c.mh;
        EXPECT_EQ(f.height, c.h) << c.mw << "x" << c.mh;
    }
}

class MovieView : public FendralTest {
protected:
    void SetUp() override { start(); }
    FendralMovieView& view() { return *o().movieView; }
    // Makes a picture with exactly known pixels. The bytes are written as octal escapes for
    // printf, in R G B A order, and piped into the writer, which gets the width, the height and
    // the target path.
    std::string psd(const std::string& name, const std::string& rgbaBytes, int w, int h) {
        return makeFile(name, "printf \"" + rgbaBytes + "\" | " + psdWriter() + " " +
                                  std::to_string(w) + " " + std::to_string(h) + " \"$1\"");
    }
    // The pointer is the view's own buffer, not a copy. Comparing two results therefore compares
    // address and size, and says nothing about the pixels.
    std::tuple<void*, int, int> storage() {
        void* b = nullptr;
        int w = 0, h = 0;
        view().getImageGWorldStorage(&b, &w, &h);
        return {b, w, h};
    }
};

TEST_F(MovieView, OnScreenCopyIsRgbaOfTheArgbBuffer) {
    // One pixel R G B A = 10 20 30 80 (hex): the buffer holds 80 10 20 30.
    const std::string file = psd("pixel.psd", "\\020\\040\\060\\200", 1, 1);
    // The octal escapes 020 040 060 200 are the bytes 10 20 30 80 in hex. Four different values
    // make a swapped channel show up.
    ASSERT_TRUE(view().setMovieFile(QString::fromStdString(file), 0));
    auto [buffer, w, h] = storage();
    ASSERT_EQ(w, 1);
    ASSERT_EQ(h, 1);
    const uint8_t argb[4] = {0x80, 0x10, 0x20, 0x30};
    EXPECT_EQ(0, std::memcmp(buffer, argb, 4));
    const QImage& image = view().image();
    // This format fixes the order of bytes in memory whatever the machine's byte order, so the
    // scan line can be compared byte by byte.
    ASSERT_EQ(image.format(), QImage::Format_RGBA8888);
    const uint8_t rgba[4] = {0x10, 0x20, 0x30, 0x80};
    EXPECT_EQ(0, std::memcmp(image.constScanLine(0), rgba, 4));
}

TEST_F(MovieView, ImageIsFittedToTheStandardItIsLoadedFor) {
    const std::string file = makeFile(
        "wide.png", "ffmpeg -v error -f lavfi -i testsrc=size=1920x1080 -frames:v 1 \"$1\"");
    ASSERT_TRUE(view().setMovieFile(QString::fromStdString(file), 0));
    // The pointer is compared with itself, so only the size decides: 720 wide gives 1080 x 720 /
    // 1920 = 405 lines.
    EXPECT_EQ(storage(), std::make_tuple(std::get<0>(storage()), 720, 405));
    ASSERT_TRUE(view().setMovieFile(QString::fromStdString(file), 4));
    // Loading again for the larger standard starts from the file, not from the copy already
    // reduced to 720, so the full 1920 comes back.
    EXPECT_EQ(std::get<1>(storage()), 1920);
    EXPECT_EQ(view().image().size(), QSize(1920, 1080));
    // The same good file is refused here, so the standard's number alone makes the load fail.
    EXPECT_FALSE(view().setMovieFile(QString::fromStdString(file), 13));
}

// A new picture may replace the old one only after every step of its load has worked. The three
// bad files fail for different reasons: one fits to no lines, one is not a picture and one does
// not exist.
TEST_F(MovieView, AFailedLoadKeepsThePreviousImage) {
    const std::string good =
        makeFile("good.png", "ffmpeg -v error -f lavfi -i testsrc=size=64x48 -frames:v 1 \"$1\"");
    // Fitted to 720 wide, 2 lines become 2 x 720 / 4000 = 0.36, cut down to 0, so the file is
    // readable but leaves nothing to show.
    const std::string thin =
        makeFile("thin.png", "ffmpeg -v error -f lavfi -i color=size=4000x2 -frames:v 1 \"$1\"");
    const std::string text = makeFile("text.png", "echo not a picture > \"$1\"");
    ASSERT_TRUE(view().setMovieFile(QString::fromStdString(good), 0));
    const auto before = storage();
    const QImage shown = view().image();
    // Four bytes a pixel. The contents are copied out because the saved pointer would show any
    // overwriting on both sides of the comparison.
    std::vector<uint8_t> pixels(64 * 48 * 4);
    std::memcpy(pixels.data(), std::get<0>(before), pixels.size());
    for (const std::string& bad : {thin, text, (folder_.path() / "missing.png").string()}) {
        EXPECT_FALSE(view().setMovieFile(QString::fromStdString(bad), 0)) << bad;
        EXPECT_EQ(storage(), before) << bad;
        EXPECT_EQ(view().image(), shown);
        EXPECT_EQ(0, std::memcmp(pixels.data(), std::get<0>(storage()), pixels.size()));
    }
}

// Walks through a drag in the order the window system reports it: entered, exited or prepared,
// then performed. The highlight is on only between entering and one of the next two.
TEST_F(MovieView, DragsAreTakenOnlyWhileAccepted) {
    const std::string first =
        makeFile("first.png", "ffmpeg -v error -f lavfi -i testsrc=size=32x32 -frames:v 1 \"$1\"");
    const std::string second =
        makeFile("second.png", "ffmpeg -v error -f lavfi -i testsrc=size=48x48 -frames:v 1 \"$1\"");
    QMimeData files;
    files.setUrls({QUrl::fromLocalFile(QString::fromStdString(first)),
                   QUrl::fromLocalFile(QString::fromStdString(second))});
    QMimeData words;
    words.setText("hello");

    view().setAcceptDrags(false);
    EXPECT_EQ(view().draggingEntered(&files), FendralMovieView::kDragOperationNone);
    EXPECT_FALSE(view().highlight());
    // The drop is refused although the data holds good files, so the drop does not rely on the
    // answer given at entry.
    EXPECT_FALSE(view().performDragOperation(&files)) << "checked again at the drop";

    view().setAcceptDrags(true);
    EXPECT_EQ(view().draggingEntered(&words), FendralMovieView::kDragOperationNone);
    EXPECT_EQ(view().draggingEntered(&files), FendralMovieView::kDragOperationGeneric);
    EXPECT_TRUE(view().highlight());
    view().draggingExited();
    EXPECT_FALSE(view().highlight());
    view().draggingEntered(&files);
    // Preparing accepts the drop and already takes the highlight away, before any file is loaded.
    EXPECT_TRUE(view().prepareForDragOperation());
    EXPECT_FALSE(view().highlight());
    EXPECT_FALSE(view().performDragOperation(&words));
    EXPECT_TRUE(view().performDragOperation(&files));
    // The two pictures differ in width, 32 and 48, so the width tells which one was loaded.
    EXPECT_EQ(std::get<1>(storage()), 32) << "only the first file is loaded";
    EXPECT_EQ(defaults().stringForKey("InitialKeyImage"), first);

    // A drop that cannot be loaded is taken and changes nothing, with no message.
    const std::string text = makeFile("drop.txt", "echo words > \"$1\"");
    QMimeData bad;
    bad.setUrls({QUrl::fromLocalFile(QString::fromStdString(text))});
    EXPECT_TRUE(view().performDragOperation(&bad));
    EXPECT_EQ(std::get<1>(storage()), 32);
    EXPECT_TRUE(alerts_.empty());
}

}  // namespace
}  // namespace qmh::fendral::test
