// Track sets through the Toolbox calls into movie atoms, read back with a small parser and
// compared field by field with the layout the file format and the recorder fix.
#include <gtest/gtest.h>

#include "AtomParser.h"
#include "MovieMaker.h"
#include "testsupport/TempFolder.h"

namespace qmh::media::test {
namespace {

// The first offset that a 32-bit 'stco' entry cannot hold. WideOffsetsAndTimes places its second
// frame exactly here, so the sample table must carry 'co64' with 8-byte offsets, while its first
// frame at 4096 shows that the small offsets move into the wide form as well.
constexpr std::uint64_t k4G = 1ull << 32;
// 'v210' packs 6 pixels into 16 bytes, so a row of 1920 takes 320 * 16 = 5120 bytes, and 1080 rows
// take 5529600.
constexpr std::uint64_t kV210 = 5529600;  // one 1920 x 1080 'v210' frame

// `children` is the whole list of child types in file order, with single spaces between. It is
// compared as one string, so a missing, an extra or a reordered child fails the case. In a path,
// "trak" is the first atom of that type and "trak#2" the second.
struct Shape {
    const char* path;
    const char* children;
};
// One big-endian number of `width` bytes. A width of 8 also serves to read two neighbouring 32-bit
// fields at once, the earlier one in the high half: 'stsz' at 4 with 256ull << 32 | 3 means a
// common size of 256 and 3 samples. When the frames differ in size the common size is 0, so the
// same read gives just the count, 2, and the sizes 1000 and 2000 follow from 12 on.
struct Field {
    const char* path;
    std::size_t at;  // in the payload, after size and type
    int width;
    std::uint64_t value;
};
// `set` is what the movie is made from, the two lists are what its atom must show. Either aspect
// may be left thin: UnequalFramesListTheirSizes has no shapes, and fields that a case does not
// list are not checked by it. `name` becomes part of the test's name.
struct Case {
    const char* name;
    TrackSet set;
    std::vector<Shape> shapes;
    std::vector<Field> fields;
};

// Frames of one size lying back to back, frame k at first + k * size. Ten frames of kV210 from
// 4096 put the last at 4096 + 9 * kV210, which is the tenth 'stco' entry, at 8 + 9 * 4 = 44 in the
// payload. A count of 0 gives an empty list.
std::vector<Frame> frames(std::uint64_t first, std::uint64_t size, int count) {
    std::vector<Frame> frames;
    for (int k = 0; k < count; ++k) {
        // k is converted to 64 bits before the product, so offsets past 4 GiB do not wrap.
        frames.push_back({first + k * size, size});
    }
    return frames;
}

// Offsets into 'stsd' count from its version field: the first description's size is at 8 and its
// type at 12, so a field of the description lies 8 further than in the description itself. The
// sizes are sums of the parts. A video description is 86 bytes, plus 16 for 'pasp' and 10 for
// 'fiel', 112 in all. A 'sowt' description is 52 plus 24 for 'chan', 76. 'in24' adds a 'wave' of
// 38, made of its 8-byte header, 'frma' 12, 'enda' 10 and an 8-byte terminator, which gives 114.
const std::vector<Case>& cases() {
    // Track durations are in the movie's scale, media durations in the media's own. With scale
    // 30000 three frames of 1001 last 3003. The 9000 samples at 48000 would last 5625, so their
    // edit is cut to 3003 while 'mdhd' keeps 9000; 4801 samples last 3000.625 and round to 3001.
    // At scale 25, 1000 samples are 0.52 and become 1, and 4800 samples are 2.5 and become 3.
    // Three frames of 2^31 exceed 32 bits, so the headers take version 1: 'mvhd' then has three
    // fields wider by 4 bytes, which moves the next track number from 96 to 108.
    static const std::vector<Case> kCases = {
        {"V210Alone",
         {25, VideoSpec{Fcc("v210"), 1920, 1080, 0, 1, 1, 1, frames(4096, kV210, 10)}, {}},
         {{"moov", "mvhd trak"},
          {"moov/trak", "tkhd edts mdia"},
          {"moov/trak/edts", "elst"},
          {"moov/trak/mdia", "mdhd hdlr minf"},
          {"moov/trak/mdia/minf", "vmhd hdlr dinf stbl"},
          {"moov/trak/mdia/minf/dinf", "dref"},
          {"moov/trak/mdia/minf/stbl", "stsd stts stsc stsz stco"}},
         {{"moov/mvhd", 0, 1, 0},
          {"moov/mvhd", 12, 4, 25},
          {"moov/mvhd", 16, 4, 10},
          {"moov/mvhd", 20, 4, 0x00010000},
          {"moov/mvhd", 96, 4, 2},
          {"moov/trak/tkhd", 0, 4, 0xF},
          {"moov/trak/tkhd", 12, 4, 1},
          {"moov/trak/tkhd", 20, 4, 10},
          {"moov/trak/tkhd", 36, 2, 0},
          {"moov/trak/tkhd", 76, 4, 1920u << 16},
          {"moov/trak/tkhd", 80, 4, 1080u << 16},
          {"moov/trak/edts/elst", 4, 4, 1},
          {"moov/trak/edts/elst", 8, 4, 10},
          {"moov/trak/edts/elst", 12, 4, 0},
          {"moov/trak/edts/elst", 16, 4, 0x00010000},
          {"moov/trak/mdia/mdhd", 12, 4, 25},
          {"moov/trak/mdia/mdhd", 16, 4, 10},
          {"moov/trak/mdia/hdlr", 4, 4, Fcc("mhlr")},
          {"moov/trak/mdia/hdlr", 8, 4, Fcc("vide")},
          {"moov/trak/mdia/minf/vmhd", 0, 4, 1},
          {"moov/trak/mdia/minf/hdlr", 4, 4, Fcc("dhlr")},
          {"moov/trak/mdia/minf/hdlr", 8, 4, Fcc("alis")},
          {"moov/trak/mdia/minf/dinf/dref", 4, 4, 1},
          {"moov/trak/mdia/minf/dinf/dref", 8, 4, 12},
          {"moov/trak/mdia/minf/dinf/dref", 12, 4, Fcc("alis")},
          {"moov/trak/mdia/minf/dinf/dref", 16, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsd", 4, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsd", 8, 4, 86 + 16 + 10},
          {"moov/trak/mdia/minf/stbl/stsd", 12, 4, Fcc("v210")},
          {"moov/trak/mdia/minf/stbl/stsd", 22, 2, 1},
          {"moov/trak/mdia/minf/stbl/stsd", 28, 4, Fcc("qmhd")},
          {"moov/trak/mdia/minf/stbl/stsd", 40, 2, 1920},
          {"moov/trak/mdia/minf/stbl/stsd", 42, 2, 1080},
          {"moov/trak/mdia/minf/stbl/stsd", 44, 4, 0x00480000},
          {"moov/trak/mdia/minf/stbl/stsd", 56, 2, 1},
          {"moov/trak/mdia/minf/stbl/stsd", 58, 1, 25},
          {"moov/trak/mdia/minf/stbl/stsd", 59, 4, Fcc("Unco")},
          {"moov/trak/mdia/minf/stbl/stsd", 90, 2, 24},
          {"moov/trak/mdia/minf/stbl/stsd", 92, 2, 0xFFFF},
          {"moov/trak/mdia/minf/stbl/stsd", 94, 4, 16},
          {"moov/trak/mdia/minf/stbl/stsd", 98, 4, Fcc("pasp")},
          {"moov/trak/mdia/minf/stbl/stsd", 102, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsd", 106, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsd", 110, 4, 10},
          {"moov/trak/mdia/minf/stbl/stsd", 114, 4, Fcc("fiel")},
          {"moov/trak/mdia/minf/stbl/stsd", 118, 2, 0x0100},
          {"moov/trak/mdia/minf/stbl/stts", 4, 4, 1},
          {"moov/trak/mdia/minf/stbl/stts", 8, 4, 10},
          {"moov/trak/mdia/minf/stbl/stts", 12, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsc", 4, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsc", 8, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsc", 12, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsc", 16, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsz", 4, 4, kV210},
          {"moov/trak/mdia/minf/stbl/stsz", 8, 4, 10},
          {"moov/trak/mdia/minf/stbl/stco", 4, 4, 10},
          {"moov/trak/mdia/minf/stbl/stco", 8, 4, 4096},
          {"moov/trak/mdia/minf/stbl/stco", 44, 4, 4096 + 9 * kV210}}},

        {"TwoSoundTracksRoundedAndCut",
         {30000,
          VideoSpec{Fcc("2vuy"), 720, 486, 1, 10, 11, 1001, frames(4096, 699840, 3)},
          {{16, 48000, 2101248, 9000}, {16, 48000, 2101248 + 36000, 4801}}},
         {{"moov", "mvhd trak trak trak"},
          {"moov/trak#2", "tkhd edts mdia"},
          {"moov/trak#2/mdia/minf", "smhd hdlr dinf stbl"}},
         {{"moov/mvhd", 16, 4, 3003},
          {"moov/mvhd", 96, 4, 4},
          {"moov/trak/mdia/minf/stbl/stsd", 102, 4, 10},
          {"moov/trak/mdia/minf/stbl/stsd", 106, 4, 11},
          {"moov/trak/mdia/minf/stbl/stsd", 118, 2, 0x0209},
          {"moov/trak#2/tkhd", 0, 4, 0xF},
          {"moov/trak#2/tkhd", 12, 4, 2},
          {"moov/trak#2/tkhd", 20, 4, 3003},
          {"moov/trak#2/tkhd", 36, 2, 0x0100},
          {"moov/trak#2/tkhd", 76, 4, 0},
          {"moov/trak#2/edts/elst", 4, 4, 1},
          {"moov/trak#2/edts/elst", 8, 4, 3003},
          {"moov/trak#2/edts/elst", 12, 4, 0},
          {"moov/trak#2/mdia/mdhd", 12, 4, 48000},
          {"moov/trak#2/mdia/mdhd", 16, 4, 9000},
          {"moov/trak#2/mdia/hdlr", 8, 4, Fcc("soun")},
          {"moov/trak#2/mdia/minf/stbl/stsd", 8, 4, 76},
          {"moov/trak#2/mdia/minf/stbl/stsd", 12, 4, Fcc("sowt")},
          {"moov/trak#2/mdia/minf/stbl/stsd", 22, 2, 1},
          {"moov/trak#2/mdia/minf/stbl/stsd", 24, 2, 1},
          {"moov/trak#2/mdia/minf/stbl/stsd", 32, 2, 2},
          {"moov/trak#2/mdia/minf/stbl/stsd", 34, 2, 16},
          {"moov/trak#2/mdia/minf/stbl/stsd", 36, 2, 0xFFFF},
          {"moov/trak#2/mdia/minf/stbl/stsd", 40, 4, 48000u << 16},
          {"moov/trak#2/mdia/minf/stbl/stsd", 44, 4, 1},
          {"moov/trak#2/mdia/minf/stbl/stsd", 48, 4, 2},
          {"moov/trak#2/mdia/minf/stbl/stsd", 52, 4, 4},
          {"moov/trak#2/mdia/minf/stbl/stsd", 56, 4, 2},
          {"moov/trak#2/mdia/minf/stbl/stsd", 60, 4, 24},
          {"moov/trak#2/mdia/minf/stbl/stsd", 64, 4, Fcc("chan")},
          {"moov/trak#2/mdia/minf/stbl/stsd", 72, 4, 0x00650002},
          {"moov/trak#2/mdia/minf/stbl/stts", 4, 4, 1},
          {"moov/trak#2/mdia/minf/stbl/stts", 8, 4, 9000},
          {"moov/trak#2/mdia/minf/stbl/stts", 12, 4, 1},
          {"moov/trak#2/mdia/minf/stbl/stsc", 12, 4, 9000},
          {"moov/trak#2/mdia/minf/stbl/stsz", 4, 4, 1},
          {"moov/trak#2/mdia/minf/stbl/stsz", 8, 4, 9000},
          {"moov/trak#2/mdia/minf/stbl/stco", 4, 4, 1},
          {"moov/trak#2/mdia/minf/stbl/stco", 8, 4, 2101248},
          {"moov/trak#3/tkhd", 20, 4, 3001},
          {"moov/trak#3/edts/elst", 8, 4, 3001},
          {"moov/trak#3/mdia/minf/stbl/stco", 8, 4, 2101248 + 36000}}},

        {"In24Alone",
         {25, std::nullopt, {{24, 48000, 4096, 1000}}},
         {{"moov", "mvhd trak"}},
         {{"moov/mvhd", 16, 4, 1},
          {"moov/trak/edts/elst", 8, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsd", 8, 4, 114},
          {"moov/trak/mdia/minf/stbl/stsd", 12, 4, Fcc("in24")},
          {"moov/trak/mdia/minf/stbl/stsd", 48, 4, 3},
          {"moov/trak/mdia/minf/stbl/stsd", 52, 4, 6},
          {"moov/trak/mdia/minf/stbl/stsd", 56, 4, 2},
          {"moov/trak/mdia/minf/stbl/stsd", 60, 4, 38},
          {"moov/trak/mdia/minf/stbl/stsd", 64, 4, Fcc("wave")},
          {"moov/trak/mdia/minf/stbl/stsd", 68, 4, 12},
          {"moov/trak/mdia/minf/stbl/stsd", 72, 4, Fcc("frma")},
          {"moov/trak/mdia/minf/stbl/stsd", 76, 4, Fcc("in24")},
          {"moov/trak/mdia/minf/stbl/stsd", 80, 4, 10},
          {"moov/trak/mdia/minf/stbl/stsd", 84, 4, Fcc("enda")},
          {"moov/trak/mdia/minf/stbl/stsd", 88, 2, 1},
          {"moov/trak/mdia/minf/stbl/stsd", 90, 8, 8ull << 32},
          {"moov/trak/mdia/minf/stbl/stsd", 98, 4, 24},
          {"moov/trak/mdia/minf/stbl/stsd", 102, 4, Fcc("chan")},
          {"moov/trak/mdia/minf/stbl/stsz", 4, 8, 1ull << 32 | 1000}}},

        {"EmptyVideoTrackKeepsItsDescription",
         {25, VideoSpec{Fcc("r210"), 1920, 1080, 2, 1, 1, 1, {}}, {{16, 48000, 4096, 4800}}},
         {{"moov", "mvhd trak trak"},
          {"moov/trak", "tkhd mdia"},
          {"moov/trak/mdia/minf/stbl", "stsd stts stsc stsz stco"}},
         {{"moov/mvhd", 16, 4, 3},
          {"moov/trak/tkhd", 20, 4, 0},
          {"moov/trak/mdia/mdhd", 16, 4, 0},
          {"moov/trak/mdia/minf/stbl/stsd", 4, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsd", 8, 4, 112},
          {"moov/trak/mdia/minf/stbl/stsd", 12, 4, Fcc("r210")},
          {"moov/trak/mdia/minf/stbl/stsd", 118, 2, 0x020E},
          {"moov/trak/mdia/minf/stbl/stts", 4, 4, 0},
          {"moov/trak/mdia/minf/stbl/stsc", 4, 4, 0},
          {"moov/trak/mdia/minf/stbl/stsz", 4, 8, 0},
          {"moov/trak/mdia/minf/stbl/stco", 4, 4, 0},
          {"moov/trak#2/edts/elst", 8, 4, 3}}},

        {"WideOffsetsAndTimes",
         {1000,
          VideoSpec{
              Fcc("v210"), 48, 2, 0, 1, 1, 1ll << 31, {{4096, 256}, {k4G, 256}, {k4G + 256, 256}}},
          {}},
         {{"moov/trak/mdia/minf/stbl", "stsd stts stsc stsz co64"}},
         {{"moov/mvhd", 0, 1, 1},
          {"moov/mvhd", 20, 4, 1000},
          {"moov/mvhd", 24, 8, 3ull << 31},
          {"moov/mvhd", 108, 4, 2},
          {"moov/trak/tkhd", 0, 4, 0x0100000F},
          {"moov/trak/tkhd", 20, 4, 1},
          {"moov/trak/tkhd", 28, 8, 3ull << 31},
          {"moov/trak/edts/elst", 0, 1, 1},
          {"moov/trak/edts/elst", 8, 8, 3ull << 31},
          {"moov/trak/edts/elst", 16, 8, 0},
          {"moov/trak/edts/elst", 24, 4, 0x00010000},
          {"moov/trak/mdia/mdhd", 0, 1, 1},
          {"moov/trak/mdia/mdhd", 24, 8, 3ull << 31},
          {"moov/trak/mdia/minf/stbl/stts", 8, 8, 3ull << 32 | 1ull << 31},
          {"moov/trak/mdia/minf/stbl/stsz", 4, 8, 256ull << 32 | 3},
          {"moov/trak/mdia/minf/stbl/co64", 4, 4, 3},
          {"moov/trak/mdia/minf/stbl/co64", 8, 8, 4096},
          {"moov/trak/mdia/minf/stbl/co64", 16, 8, k4G},
          {"moov/trak/mdia/minf/stbl/co64", 24, 8, k4G + 256}}},

        {"UnequalFramesListTheirSizes",
         {25, VideoSpec{Fcc("r210"), 64, 2, 0, 1, 1, 2, {{4096, 1000}, {8192, 2000}}}, {}},
         {},
         {{"moov/trak/mdia/minf/stbl/stts", 8, 8, 2ull << 32 | 2},
          {"moov/trak/mdia/minf/stbl/stsc", 4, 4, 1},
          {"moov/trak/mdia/minf/stbl/stsz", 4, 8, 2},
          {"moov/trak/mdia/minf/stbl/stsz", 12, 8, 1000ull << 32 | 2000},
          {"moov/trak/mdia/minf/stbl/stco", 4, 4, 2},
          {"moov/trak/mdia/minf/stbl/stco", 8, 8, 4096ull << 32 | 8192}}},
    };
    // The table is a local static, built on the first call, so registering the tests does not
    // depend on the order in which globals are initialised.
    return kCases;
}

// GoogleTest finds its printer by this name.
// NOLINTNEXTLINE(readability-identifier-naming)
void PrintTo(const Case& c, std::ostream* os) {
    *os << c.name;
}

// Holds no state of its own: each case runs as a separate test with its own folder and movie, so a
// failure in one leaves the others to run.
class MovieAtomTest : public ::testing::TestWithParam<Case> {};

// Both loops look atoms up by path, and a missing atom ends the case at once because the lines
// after it dereference the pointer. Wrong values only use EXPECT, so one run reports all the
// fields that differ.
TEST_P(MovieAtomTest, LaysOutTheTrackSet) {
    const Case& c = GetParam();
    qmh::testsupport::TempFolder dir;
    Made made = makeMovie(c.set, dir.file("movie.mov"));
    std::vector<Atom> roots;
    // The parse has to succeed and give exactly one root before roots[0] is read; a second atom
    // beside 'moov' would fail here.
    ASSERT_TRUE(parseAtoms(made.moov.data(), made.moov.size(), roots));
    ASSERT_EQ(roots.size(), 1u);
    ASSERT_EQ(roots[0].type, "moov");
    for (const Shape& s : c.shapes) {
        const Atom* atom = find(roots, s.path);
        ASSERT_NE(atom, nullptr) << s.path;
        // Checked before the fields, so a wrong structure is reported as such ahead of the values
        // that it would shift.
        EXPECT_EQ(childTypes(*atom), s.children) << s.path;
    }
    for (const Field& f : c.fields) {
        const Atom* atom = find(roots, f.path);
        ASSERT_NE(atom, nullptr) << f.path;
        // readBe gets a bare pointer and no length, so the bounds are checked first. A field may
        // end exactly at the payload's end: in V210Alone the 'stsd' field at 118 of width 2 needs
        // 120 bytes, the 8 before the description and its 112.
        ASSERT_LE(f.at + f.width, atom->payload.size()) << f.path << " @" << f.at;
        // The path and offset go into the message because the values alone would not tell which
        // row of the table failed.
        EXPECT_EQ(readBe(atom->payload.data() + f.at, f.width), f.value) << f.path << " @" << f.at;
    }
}

// GoogleTest accepts only letters, digits and underscores in these names and wants them unique, so
// a new case needs a name without spaces that no other case has.
INSTANTIATE_TEST_SUITE_P(TrackSets, MovieAtomTest, ::testing::ValuesIn(cases()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace qmh::media::test
