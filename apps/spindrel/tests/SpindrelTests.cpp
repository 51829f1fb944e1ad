// Spindrel as a program: a temporary preferences folder, a stand-in desktop-display tool
// that records its arguments, and python3's plistlib as an independent reader of the store.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "plist/Reader.h"
#include "plist/Writer.h"
#include "testsupport/TempFolder.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using qmh::plist::Dictionary;
using qmh::plist::Value;

// Serves three ways: name of the store file, prefix of the card keys, and key of the older
// domain-wide entry that a store removes.
const std::string kDomain = "com.quillmarsh-design.ombrelstream.prefspanel";

// A file that cannot be opened reads as empty, so a missing log or error file looks the same as
// one without output.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

// Starts a program with standard input read from `in` and standard error written to `err`;
// standard output is inherited. Returns the process id without waiting, or -1 when the start
// failed, which wait() passes on.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
            const fs::path& in, const fs::path& err) {
    std::vector<std::string> argv = args;
    std::vector<char*> argp;
    for (auto& a : argv)
        argp.push_back(a.data());
    argp.push_back(nullptr);
    std::vector<std::string> envs = env;
    for (char** e = environ; *e != nullptr; ++e)
        envs.emplace_back(*e);  // later entries lose
    // Pointers are taken only once envs is complete, because a growing vector moves its strings
    // and would leave earlier pointers dangling. The arguments above follow the same order.
    std::vector<char*> envp;
    for (auto& e : envs)
        envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, in.c_str(), O_RDONLY, 0);
    // Truncating means that a later run with the same file leaves only its own messages there.
    posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // The p variant searches PATH, which lets the tests name python3 and objcopy without a folder.
    // Failure comes back as the return value, not through errno.
    const int rc = posix_spawnp(&pid, argp[0], &actions, nullptr, argp.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    return rc == 0 ? pid : -1;
}

int wait(pid_t pid) {
    int status = 0;
    if (pid < 0 || waitpid(pid, &status, 0) != pid)
        return -1;
    // A death by signal maps to 128 plus its number, as in a shell: an abort, signal 6, gives 134.
    // A crash can thus never pass for exit status 0.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// An XML property list of exactly `size` bytes (blanks before </plist> fill it up).
std::string sized(const Value& v, size_t size) {
    // Text already longer than `size` comes back uncut, so tests that need an exact length assert
    // it.
    std::string text = *qmh::plist::writeXml(v);
    const size_t at = text.rfind("</plist>");
    if (text.size() < size)
        text.insert(at, size - text.size(), ' ');
    return text;
}

// Mixes strings, an integer, a real, data and an array so that a store has to preserve each type.
// A null `idle` leaves the key out, which the tool sees as operation 0.
Value panelList(const char* idle) {
    Dictionary d{{"AnalogVideoOutput", Value("Composite")},
                 {"VANCLine1", Value::integer(11)},
                 {"AudioScale", Value(0.5)},
                 {"Table", Value(qmh::plist::Data(100, 7))},
                 {"Unchecked", Value(qmh::plist::Array{Value(true), Value("any")})}};
    if (idle != nullptr)
        d.emplace("IdleOutputOperation", Value(idle));
    return Value(d);
}

class Spindrel : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_FALSE(root_.empty());
        // Only named here, not created: unless a test seeds the store, the first run has to make
        // both folder levels.
        prefsDir_ = root_ / "var lib" / "prefs";
        // A blank in the tool's path: it must reach exec as one argument, no shell.
        fs::create_directories(root_ / "Application Support");
        tool_ = root_ / "Application Support" / "Glass wick";
        toolLog_ = root_ / "tool.log";
        // The whole line goes out in one write on an appending descriptor, so the lines of
        // concurrent runs never interleave.
        std::ofstream(tool_) << "#!/bin/sh\nline=$(printf '%s|' \"$@\")\n"
                                "printf '%s\\n' \"$line\" >> \"$GLASSWICK_LOG\"\nexit 3\n";
        fs::permissions(tool_, fs::perms::owner_all);
    }

    std::vector<std::string> env() const {
        return {"QMH_PREFS_DIR=" + prefsDir_.string(), "QMH_GLASSWICK_PATH=" + tool_.string(),
                "GLASSWICK_LOG=" + toolLog_.string()};
    }

    // Returns while the program may still be running. The tag keeps the input and error files of
    // overlapping runs apart; diagnostics() needs the same tag to find the messages.
    pid_t start(const std::string& input, std::vector<std::string> args, const std::string& tag) {
        const fs::path in = root_ / ("in-" + tag), err = root_ / ("err-" + tag);
        std::ofstream(in, std::ios::binary) << input;
        args.insert(args.begin(), SPINDREL_PATH);
        return spawn(args, env(), in, err);
    }
    // Runs Spindrel to the end; returns its exit status.
    int run(const std::string& input, std::vector<std::string> args = {}) {
        return wait(start(input, std::move(args), "0"));
    }
    std::string diagnostics(const std::string& tag = "0") const {
        return slurp(root_ / ("err-" + tag));
    }

    fs::path store() const { return prefsDir_ / (kDomain + ".plist"); }
    // Empty both when no store exists and when the file cannot be read as a property list, so
    // tests assert it before looking up keys.
    std::optional<Value> stored() const {
        if (!fs::exists(store()))
            return std::nullopt;
        auto r = qmh::plist::read(slurp(store()));
        return r.value;
    }
    std::string cardKey(const std::string& index) const { return kDomain + "." + index; }
    // The lines the stand-in tool recorded, one per run: "index|idle|".
    std::vector<std::string> toolRuns() const {
        std::vector<std::string> lines;
        std::istringstream in(slurp(toolLog_));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    // Leaves one entry that a successful store must drop and one that it must keep.
    void seedDomainWideEntry() {
        fs::create_directories(prefsDir_);
        std::ofstream(store()) << *qmh::plist::writeXml(Value(Dictionary{
            {kDomain, Value(Dictionary{{"Old", Value(true)}})}, {"Other", Value::integer(1)}}));
    }
    // An assertion that fails in the script ends python3 with a non-zero status, and its traceback
    // goes to python-err, which callers can print.
    int python(const std::string& script, const std::vector<std::string>& args) {
        std::vector<std::string> argv{"python3", "-c", script};
        argv.insert(argv.end(), args.begin(), args.end());
        const fs::path none = root_ / "none";
        // The child opens its input without O_CREAT, so the empty file has to exist beforehand.
        std::ofstream(none).flush();
        return wait(spawn(argv, {}, none, root_ / "python-err"));
    }

    qmh::testsupport::TempFolder folder_{"spindrel"};
    const fs::path& root_ = folder_.path();
    fs::path prefsDir_, tool_, toolLog_;
};

TEST_F(Spindrel, StoresTheListAsGivenAndStartsTheTool) {
    seedDomainWideEntry();
    const Value list = panelList("Last Frame");
    // Exactly 1000 bytes is the smallest input accepted, as only sizes below the minimum are
    // refused.
    const std::string input = sized(list, 1000);
    ASSERT_EQ(input.size(), 1000u);
    EXPECT_EQ(run(input, {"3"}), 0);

    const auto s = stored();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->find(cardKey("3")), list);
    EXPECT_EQ(s->find(kDomain), nullptr) << "the older domain-wide entry is removed";
    EXPECT_EQ(*s->find("Other"), Value::integer(1)) << "other keys stay";
    EXPECT_EQ(toolRuns(), std::vector<std::string>{"3|1|"});
    EXPECT_EQ(diagnostics(), "");

    // An independent reader agrees on the stored file.
    const fs::path in = root_ / "in-0";
    ASSERT_EQ(python(R"(
import plistlib, sys
stored = plistlib.load(open(sys.argv[1], 'rb'))
given = plistlib.load(open(sys.argv[2], 'rb'))
key = 'com.quillmarsh-design.ombrelstream.prefspanel'
assert stored[key + '.3'] == given, stored
assert key not in stored and stored['Other'] == 1
)",
                     {store().string(), in.string()}),
              0)
        << slurp(root_ / "python-err");
}

TEST_F(Spindrel, IgnoresShortForeignAndBrokenInput) {
    seedDomainWideEntry();
    // Comparing the raw bytes later also shows that the seeded domain-wide entry survives refused
    // input.
    const std::string before = slurp(store());

    std::string binary;
    {
        // A real binary property list of more than 1000 bytes, written by plistlib.
        ASSERT_EQ(python("import plistlib,sys\nopen(sys.argv[1],'wb').write(plistlib.dumps("
                         "{'IdleOutputOperation':'Black','Table':bytes(2000)},"
                         "fmt=plistlib.FMT_BINARY))",
                         {(root_ / "binary").string()}),
                  0);
        binary = slurp(root_ / "binary");
        ASSERT_GE(binary.size(), 1000u);
    }
    // A well-formed list one byte below the minimum, so its length is the only reason to refuse
    // it.
    const std::string valid999 = sized(panelList(nullptr), 999);
    ASSERT_EQ(valid999.size(), 999u);
    // Losing its last 20 bytes below takes off the closing tag and leaves 1480, enough to get past
    // the length check and reach the parser.
    const std::string unclosed = sized(panelList(nullptr), 1500);

    const std::pair<std::string, std::string> cases[] = {
        {valid999, "shorter than 1000 bytes"},
        {"", "shorter than 1000 bytes"},
        {binary, "binary property list"},
        {std::string(3000, 'x'), "not an XML property list"},
        {unclosed.substr(0, unclosed.size() - 20), "not an XML property list"},
    };
    for (const auto& [input, why] : cases) {
        SCOPED_TRACE(why);
        EXPECT_EQ(run(input, {"1"}), 0);
        EXPECT_EQ(slurp(store()), before) << "nothing written, nothing removed";
        EXPECT_NE(diagnostics().find(why), std::string::npos) << diagnostics();
        // The first newline is also the last character, so the message is one complete line.
        EXPECT_EQ(diagnostics().find('\n'), diagnostics().size() - 1) << "one line";
    }
    EXPECT_TRUE(toolRuns().empty());
}

// The three runs share one store, so this also shows that each card's key survives the later
// writes. Arguments after the first are not used.
TEST_F(Spindrel, CardIndexOfTheCommandLine) {
    EXPECT_EQ(run(sized(panelList(nullptr), 2000)), 0);  // no argument: card 0
    EXPECT_EQ(run(sized(panelList("Desktop Display"), 2000), {"-1"}), 0);
    EXPECT_EQ(run(sized(panelList("Black"), 2000), {"7x", "ignored"}), 0);
    const auto s = stored();
    ASSERT_TRUE(s);
    EXPECT_NE(s->find(cardKey("0")), nullptr);
    EXPECT_NE(s->find(cardKey("4294967295")), nullptr);
    EXPECT_NE(s->find(cardKey("7")), nullptr);
    EXPECT_EQ(toolRuns(), (std::vector<std::string>{"0|0|", "4294967295|2|", "7|0|"}));
}

// An array has no idle entry to look up, so the tool gets 0, yet the list is still stored whole
// under the card's key.
TEST_F(Spindrel, ANonDictionaryListIsStoredAsGiven) {
    const Value list(qmh::plist::Array{Value(std::string(1200, 'a'))});
    EXPECT_EQ(run(sized(list, 1300), {"2"}), 0);
    const auto s = stored();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->find(cardKey("2")), list);
    EXPECT_EQ(toolRuns(), std::vector<std::string>{"2|0|"});
}

TEST_F(Spindrel, AStoreThatFailsLeavesTheToolUnstarted) {
    // The parent must exist for the blocking file to be created in it.
    fs::create_directories(prefsDir_.parent_path());
    std::ofstream(prefsDir_) << "a file where the folder should be";
    EXPECT_EQ(run(sized(panelList("Last Frame"), 1000), {"0"}), 0);
    EXPECT_TRUE(toolRuns().empty());
    EXPECT_NE(diagnostics().find("could not store"), std::string::npos);
}

TEST_F(Spindrel, AListTheStoreCouldNotReadBackLeavesTheOtherCardsAlone) {
    ASSERT_EQ(run(sized(panelList("Black"), 1000), {"0"}), 0);
    // As deep as a list may be on its own: inside the store it would be one level deeper.
    Value deep{qmh::plist::Array{}};
    // Builds maxDepth - 1 nested arrays. With a limit of 5, i runs over 2, 3 and 4 and wraps the
    // first array three times, giving 4; the dictionary around them makes 5, and the store's own
    // dictionary would make 6.
    for (unsigned i = 2; i < qmh::plist::ReadLimits{}.maxDepth; ++i)
        deep = Value(qmh::plist::Array{std::move(deep)});
    const Value list(Dictionary{{"Deep", deep}, {"IdleOutputOperation", Value("Last Frame")}});
    const std::string input = sized(list, 1000);
    // Shows that the list is readable by itself, so the refusal that follows comes from storing it
    // and not from parsing the input.
    ASSERT_TRUE(qmh::plist::read(input).value);
    EXPECT_EQ(run(input, {"1"}), 0);
    EXPECT_NE(diagnostics().find("could not store"), std::string::npos);
    // A further store for another card must still work after the refused one.
    ASSERT_EQ(run(sized(panelList("Black"), 1000), {"2"}), 0);

    const auto s = stored();
    ASSERT_TRUE(s);
    EXPECT_EQ(*s->find(cardKey("0")), panelList("Black"));
    EXPECT_EQ(s->find(cardKey("1")), nullptr);
    EXPECT_EQ(toolRuns(), (std::vector<std::string>{"0|0|", "2|0|"}));
}

// Both processes update the same file. If each read it before the other wrote, the later write
// would drop the other card's key. Several rounds give the timing a chance to vary.
TEST_F(Spindrel, ConcurrentRunsForTwoCardsKeepBothKeys) {
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        // Without a fresh start, a key left by the previous round could hide a lost update.
        fs::remove_all(prefsDir_);
        fs::remove(toolLog_);
        const pid_t a = start(sized(panelList("Black"), 40000), {"0"}, "a");
        const pid_t b = start(sized(panelList("Last Frame"), 40000), {"1"}, "b");
        EXPECT_EQ(wait(a), 0);
        EXPECT_EQ(wait(b), 0);
        const auto s = stored();
        ASSERT_TRUE(s);
        EXPECT_EQ(*s->find(cardKey("0")), panelList("Black"));
        EXPECT_EQ(*s->find(cardKey("1")), panelList("Last Frame"));
        auto runs = toolRuns();
        // Either process may reach its tool first, so the order of the lines is not fixed.
        std::sort(runs.begin(), runs.end());
        EXPECT_EQ(runs, (std::vector<std::string>{"0|0|", "1|1|"}));
    }
}

TEST_F(Spindrel, CarriesItsBundleIdentity) {
    const fs::path none = root_ / "none", info = root_ / "info.plist";
    std::ofstream(none).flush();
    // Copies the raw section out of the built program, so the test sees what the binary really
    // carries.
    ASSERT_EQ(wait(spawn({"objcopy", "-O", "binary", "--only-section=.qmh_info_plist",
                          SPINDREL_PATH, info.string()},
                         {}, none, root_ / "objcopy-err")),
              0);
    // The section holds a C string with its terminating zero, which must be stripped before
    // plistlib parses the text.
    ASSERT_EQ(python(R"(
import plistlib, sys
d = plistlib.loads(open(sys.argv[1], 'rb').read().rstrip(b'\0'))
assert d == {'CFBundleIdentifier': 'com.quillmarsh-design.ombrelstream.spindrel',
             'CFBundleName': 'Quillmarsh Pellorin Spindrel'}, d
)",
                     {info.string()}),
              0)
        << slurp(root_ / "python-err");
}

}  // namespace
