// Python's plistlib as an independent reader and writer of the format.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <sstream>

#include "PrintValue.h"
#include "plist/Reader.h"
#include "plist/Writer.h"
#include "testsupport/TempFolder.h"

// Handed to posix_spawnp below so that the child gets this process's environment.
extern char** environ;

namespace qmh::plist {
namespace {

namespace fs = std::filesystem;

class PlistlibTest : public ::testing::Test {
protected:
    // Declared before dir_, because members are initialised in order of declaration and dir_ is
    // taken from it.
    testsupport::TempFolder folder_{"plistlib"};
    fs::path dir_ = folder_.path();

    // Runs python3 with a script and arguments; returns its exit status.
    int python(const std::string& script, std::vector<std::string> args) {
        // With -c, Python drops the script from its own argument list, so args[0] reaches the
        // script as sys.argv[1] and args[1] as sys.argv[2].
        std::vector<std::string> argv{"python3", "-c", script};
        argv.insert(argv.end(), args.begin(), args.end());
        std::vector<char*> ptrs;
        // The pointers lead into the strings of argv, so argv must not change from here until the
        // spawn. The list has to end with a null pointer.
        for (auto& a : argv)
            ptrs.push_back(a.data());
        ptrs.push_back(nullptr);
        pid_t pid = 0;
        // Returns an error number rather than setting errno. The name without a slash is looked up
        // on PATH.
        if (posix_spawnp(&pid, "python3", nullptr, nullptr, ptrs.data(), environ) != 0)
            return -1;
        int status = 0;
        // Tries again when the wait fails, as it does when a signal interrupts it.
        while (waitpid(pid, &status, 0) < 0) {
        }
        // A child ended by a signal has no exit status and gives -1. A failed assert in a script
        // makes Python exit with 1, so the tests need only compare with 0.
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    static void save(const fs::path& p, const std::string& s) {
        // The temporary stream is closed at the end of this statement, so the bytes are in the
        // file before Python opens it. Binary mode keeps CR LF as written.
        std::ofstream(p, std::ios::binary) << s;
    }
    static std::string load(const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        std::stringstream ss;
        ss << in.rdbuf();
        return ss.str();
    }
};

// Takes one value through both directions: our writer to plistlib, which asserts the content in
// Python's terms, then plistlib's own dump of it to our reader.
TEST_F(PlistlibTest, PlistlibReadsOurOutput) {
    // The pattern wraps at 256, so i = 20 gives 261, stored as 5. The script rebuilds it with &
    // 255.
    Data bytes(1000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13 + 1);
    const Value v(Dictionary{
        {"text", Value("a & b <c> \xC3\xA9 \r\n end")},
        {"min", Value::integer(std::numeric_limits<int64_t>::min())},
        {"max", Value(Integer::fromUnsigned(UINT64_MAX))},
        {"real", Value(0.1)},
        {"tiny", Value(5e-324)},
        {"flags", Value(Array{Value(true), Value(false)})},
        {"data", Value(bytes)},
        {"date", Value(Date{978307200})},
        {"nested", Value(Dictionary{{"e", Value()}, {"a", Value(Array{})}})},
    });
    const auto text = writeXml(v);
    ASSERT_TRUE(text);
    save(dir_ / "ours.plist", *text);

    // Reads the file named first, checks it and dumps the same object to the file named second.
    // The count of 9 shows that no extra key appeared beside those asserted.
    const std::string script = R"(
import plistlib, sys, datetime
with open(sys.argv[1], 'rb') as f:
    d = plistlib.load(f)
assert d['text'] == 'a & b <c> \u00e9 \r\n end', repr(d['text'])
assert d['min'] == -2**63 and d['max'] == 2**64 - 1
assert d['real'] == 0.1 and d['tiny'] == 5e-324
assert d['flags'] == [True, False]
assert d['data'] == bytes((i * 13 + 1) & 255 for i in range(1000))
assert d['date'] == datetime.datetime(2001, 1, 1)
assert d['nested'] == {'e': {}, 'a': []}
assert len(d) == 9
with open(sys.argv[2], 'wb') as f:
    plistlib.dump(d, f)
)";
    ASSERT_EQ(python(script, {(dir_ / "ours.plist").string(), (dir_ / "theirs.plist").string()}),
              0);
    // And plistlib's rendering of the same value reads back equal; plistlib turns CR LF
    // and CR into LF, everything else must survive.
    const ReadResult r = read(load(dir_ / "theirs.plist"));
    ASSERT_TRUE(r.value) << r.error;
    Value expected = v;
    (*expected.asDictionary())["text"] = Value("a & b <c> \xC3\xA9 \n end");
    EXPECT_EQ(*r.value, expected);
}

// Here the data starts in Python, so our reader is tested on text that our writer had no part in.
// The integers sit at both ends of the signed range and at the top of the unsigned one.
TEST_F(PlistlibTest, WeReadPlistlibOutput) {
    const std::string script = R"(
import plistlib, sys, datetime
d = {
    'unicode': 'caf\u00e9 \u20ac \U0001F600 <&>',
    'ints': [0, -1, 2**63 - 1, -2**63, 2**64 - 1],
    'reals': [1.5, -0.0, 1e300, float('inf')],
    'bools': [True, False],
    'data': bytes(range(256)) * 3,
    'date': datetime.datetime(1999, 12, 31, 23, 59, 58),
    'deep': {'a': {'b': {'c': []}}},
    'empty': '',
}
with open(sys.argv[1], 'wb') as f:
    plistlib.dump(d, f)
)";
    ASSERT_EQ(python(script, {(dir_ / "theirs.plist").string()}), 0);
    const ReadResult r = read(load(dir_ / "theirs.plist"));
    ASSERT_TRUE(r.value) << r.error;
    EXPECT_EQ(r.format, Format::kXml);

    // Matches bytes(range(256)) * 3 in the script: 768 bytes with each byte value present three
    // times.
    Data data;
    for (int k = 0; k < 3; ++k) {
        for (int i = 0; i < 256; ++i)
            data.push_back(static_cast<uint8_t>(i));
    }
    // The same content written out by hand: the escapes are the UTF-8 bytes of the script's
    // characters, and 946684798 is two seconds before 2000-01-01T00:00:00Z.
    const Value expected(Dictionary{
        {"unicode", Value("caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80 <&>")},
        {"ints", Value(Array{Value::integer(0), Value::integer(-1),
                             Value::integer(std::numeric_limits<int64_t>::max()),
                             Value::integer(std::numeric_limits<int64_t>::min()),
                             Value(Integer::fromUnsigned(UINT64_MAX))})},
        {"reals", Value(Array{Value(1.5), Value(-0.0), Value(1e300),
                              Value(std::numeric_limits<double>::infinity())})},
        {"bools", Value(Array{Value(true), Value(false)})},
        {"data", Value(data)},
        {"date", Value(Date{946684798})},
        {"deep", Value(Dictionary{
                     {"a", Value(Dictionary{{"b", Value(Dictionary{{"c", Value(Array{})}})}})}})},
        {"empty", Value("")},
    });
    EXPECT_EQ(*r.value, expected);

    // plistlib's binary output is recognised as another format.
    ASSERT_EQ(python("import plistlib,sys\nopen(sys.argv[1],'wb').write(plistlib.dumps({'a':1},"
                     "fmt=plistlib.FMT_BINARY))",
                     {(dir_ / "bin.plist").string()}),
              0);
    EXPECT_EQ(read(load(dir_ / "bin.plist")).format, Format::kBinary);
}

}  // namespace
}  // namespace qmh::plist
