/*
 * Feeds whole documents to read and checks what comes back. Two tables drive most of it: documents
 * that must give an expected value, and malformed or hostile ones that must give no value but an
 * error text. Two further tests cover the recognition of other formats and the exact edges of the
 * size and depth limits. The helpers doc and nested build the inputs, so a table row shows little
 * more than the part under test.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "PrintValue.h"
#include "plist/Reader.h"

namespace qmh::plist {
namespace {

// Declaration and DOCTYPE as the writer emits them. An external identifier like this one is
// accepted, while the refused cases below put declarations inside the DOCTYPE.
const std::string kHead =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n";

// Puts no blanks around the body, so that text the reader finds directly in the plist element
// comes from the case itself.
std::string doc(const std::string& body) {
    return kHead + "<plist version=\"1.0\">" + body + "</plist>\n";
}

// Repeats the opening text and then the closing text, so depth 2 with array tags gives two arrays,
// one in the other, the inner one empty.
std::string nested(const std::string& open, const std::string& close, int depth) {
    std::string s;
    for (int i = 0; i < depth; ++i)
        s += open;
    for (int i = 0; i < depth; ++i)
        s += close;
    return s;
}

// A row of the accepting table; name appears in the trace when a check fails.
struct Good {
    const char* name;
    std::string document;
    Value expected;
};

TEST(PlistReader, ReadsEveryKindOfValue) {
    // The data row shows how base64 maps: AAEC is the bytes 0, 1, 2, and /w== is 255 with its four
    // unused bits zero. The old date row falls one second before the epoch and so gives -1. The
    // dict row lists b before a, and the order plays no part in equality. Blanks count inside a
    // string but are skipped between the elements of an array or dictionary.
    const Good cases[] = {
        {"string", doc("<string>a &amp; b &lt;&#65;&#x42;&gt;</string>"), Value("a & b <AB>")},
        {"cdata", doc("<string><![CDATA[<raw>&]]></string>"), Value("<raw>&")},
        {"empty string", doc("<string/>"), Value("")},
        {"utf8 string", doc("<string>\xC3\xA9\xE2\x82\xAC</string>"),
         Value("\xC3\xA9\xE2\x82\xAC")},
        {"blank string kept", doc("<string>  </string>"), Value("  ")},
        {"integer", doc("<integer>-42</integer>"), Value::integer(-42)},
        {"plus integer", doc("<integer>+7</integer>"), Value::integer(7)},
        {"hex integer", doc("<integer>0x1F</integer>"), Value::integer(31)},
        {"min integer", doc("<integer>-9223372036854775808</integer>"),
         Value::integer(std::numeric_limits<int64_t>::min())},
        {"max unsigned", doc("<integer>18446744073709551615</integer>"),
         Value(Integer::fromUnsigned(UINT64_MAX))},
        {"real", doc("<real>-1.5e3</real>"), Value(-1500.0)},
        {"real no int part", doc("<real>.5</real>"), Value(0.5)},
        {"real integer", doc("<real>3</real>"), Value(3.0)},
        {"real inf", doc("<real>-inf</real>"), Value(-std::numeric_limits<double>::infinity())},
        {"real nan", doc("<real>nan</real>"), Value(std::numeric_limits<double>::quiet_NaN())},
        {"true", doc("<true/>"), Value(true)},
        {"false", doc("<false></false>"), Value(false)},
        {"data", doc("<data>\n\tAAEC\n\t/w==\n</data>"), Value(Data{0, 1, 2, 255})},
        {"empty data", doc("<data></data>"), Value(Data{})},
        {"date", doc("<date>2001-01-01T00:00:00Z</date>"), Value(Date{978307200})},
        {"leap date", doc("<date>2024-02-29T23:59:59Z</date>"), Value(Date{1709251199})},
        {"old date", doc("<date>1969-12-31T23:59:59Z</date>"), Value(Date{-1})},
        {"array", doc("<array> <true/> <integer>1</integer> </array>"),
         Value(Array{Value(true), Value::integer(1)})},
        {"empty array", doc("<array/>"), Value(Array{})},
        {"dict", doc("<dict>\n<key>b</key><string>x</string><key>a</key><dict/></dict>"),
         Value(Dictionary{{"b", Value("x")}, {"a", Value()}})},
        {"comment and no doctype",
         "<?xml version=\"1.0\"?><!-- c --><plist version=\"1.0\"><!-- c --><true/></plist>",
         Value(true)},
        {"no declaration, no version", "<plist><false/></plist>\n\n", Value(false)},
        {"latin-1 encoding",
         "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?><plist><string>\xE9</string></plist>",
         Value("\xC3\xA9")},
        {"depth at limit", doc(nested("<array>", "</array>", 128)), Value()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = read(c.document);
        // An assertion rather than an expectation, since the value is dereferenced below.
        ASSERT_TRUE(r.value.has_value()) << r.error;
        EXPECT_EQ(r.format, Format::kXml);
        EXPECT_TRUE(r.error.empty());
        // This row's expected value is a filler and is not compared; the nesting is counted
        // instead.
        if (std::string(c.name) == "depth at limit") {
            const Value* v = &*r.value;
            int depth = 0;
            // Steps into the first item until an empty array is met. Of 128 nested arrays the
            // outermost is where the count starts, so 127 steps lead to the innermost.
            while (v->asArray() != nullptr && !v->asArray()->empty()) {
                v = &v->asArray()->front();
                ++depth;
            }
            EXPECT_EQ(depth, 127);
        } else {
            EXPECT_EQ(*r.value, c.expected);
        }
    }
}

// A row of the refusing table. The document is a std::string rather than a plain pointer, so that
// it can hold a NUL byte.
struct Bad {
    const char* name;
    std::string document;
};

TEST(PlistReader, RefusesHostileAndMalformedDocuments) {
    // Entities built on entities: a is 10 letters, b is ten times a, or 100, and c is eight times
    // b, or 800. The full expansion is small, so a refusal here cannot be put down to the amount
    // of text.
    const std::string billion =
        "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY a \"aaaaaaaaaa\">"
        "<!ENTITY b \"&a;&a;&a;&a;&a;&a;&a;&a;&a;&a;\"><!ENTITY c \"&b;&b;&b;&b;&b;&b;&b;&b;\">]>"
        "<plist><string>&c;</string></plist>";
    // Many rows sit just past an edge that the accepting table touches: 129 arrays against 128,
    // 18446744073709551616 against one less, 29 February 2023 against 2024. In the stray bits row,
    // B ends in a 1 bit that no output byte uses. The NUL row passes the length 20 (8 + 3 + 9),
    // because the literal would otherwise end at the NUL. The bytes C1 BA are an overlong form of
    // the letter z, tried in CDATA for both a string and a key. Blank lines may follow the closing
    // plist tag, but a comment or instruction there is refused.
    const Bad cases[] = {
        {"empty", ""},
        {"blank", "   \n"},
        {"not xml", "this is no property list"},
        {"deep arrays", doc(nested("<array>", "</array>", 129))},
        {"very deep arrays", doc(nested("<array>", "</array>", 100000))},
        {"deep dicts", doc(nested("<dict><key>k</key>", "</dict>", 200))},
        {"unclosed tag", doc("<dict><key>a</key><string>x</string>")},
        {"unclosed plist", kHead + "<plist><true/>"},
        {"mismatched tag", doc("<array></dict>")},
        {"trailing junk", doc("<true/>") + "junk"},
        {"trailing element", doc("<true/>") + "<plist><true/></plist>"},
        {"trailing comment", doc("<true/>") + "<!-- after -->"},
        {"trailing instruction", doc("<true/>") + "<?pi x?>"},
        {"wrong root", "<dict><key>a</key><true/></dict>"},
        {"wrong root name", "<plists><true/></plists>"},
        {"two values", doc("<true/><false/>")},
        {"no value", doc("")},
        {"text in plist", doc("x<true/>")},
        {"text in array", doc("<array>x</array>")},
        {"text in dict", doc("<dict>x<key>a</key><true/></dict>")},
        {"unknown element", doc("<number>1</number>")},
        {"nested plist", doc("<array><plist/></array>")},
        {"element in string", doc("<string>a<b/></string>")},
        {"content in true", doc("<true>1</true>")},
        {"attribute on string", doc("<string id=\"x\">a</string>")},
        {"bad plist version", "<plist version=\"2.0\"><true/></plist>"},
        {"namespaced", "<plist xmlns=\"urn:x\"><true/></plist>"},
        {"prefixed", "<p:plist xmlns:p=\"urn:x\"><true/></p:plist>"},
        {"key in array", doc("<array><key>a</key></array>")},
        {"key at top", doc("<key>a</key>")},
        {"dict value without key", doc("<dict><true/></dict>")},
        {"dict key without value", doc("<dict><key>a</key></dict>")},
        {"dict two keys", doc("<dict><key>a</key><key>b</key><true/></dict>")},
        {"duplicate key", doc("<dict><key>a</key><true/><key>a</key><false/></dict>")},
        {"integer empty", doc("<integer></integer>")},
        {"integer blank", doc("<integer> 1</integer>")},
        {"integer letters", doc("<integer>12a</integer>")},
        {"integer real", doc("<integer>1.0</integer>")},
        {"integer overflow", doc("<integer>18446744073709551616</integer>")},
        {"integer underflow", doc("<integer>-9223372036854775809</integer>")},
        {"integer bare sign", doc("<integer>-</integer>")},
        {"integer bare hex", doc("<integer>0x</integer>")},
        {"integer underscore", doc("<integer>1_000</integer>")},
        {"real empty", doc("<real></real>")},
        {"real dot", doc("<real>.</real>")},
        {"real exponent only", doc("<real>1e</real>")},
        {"real hex", doc("<real>0x10</real>")},
        {"real overflow", doc("<real>1e999</real>")},
        {"real two dots", doc("<real>1.2.3</real>")},
        {"base64 bad char", doc("<data>AA*A</data>")},
        {"base64 short", doc("<data>AAA</data>")},
        {"base64 padding inside", doc("<data>AA==AAAA</data>")},
        {"base64 too much padding", doc("<data>A===</data>")},
        {"base64 stray bits", doc("<data>AB==</data>")},
        {"date short", doc("<date>2001-01-01</date>")},
        {"date month 13", doc("<date>2001-13-01T00:00:00Z</date>")},
        {"date feb 29", doc("<date>2023-02-29T00:00:00Z</date>")},
        {"date hour 24", doc("<date>2001-01-01T24:00:00Z</date>")},
        {"date offset", doc("<date>2001-01-01T00:00:00+01:00</date>")},
        {"date year 0", doc("<date>0000-01-01T00:00:00Z</date>")},
        {"internal entity", billion},
        {"external entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY x SYSTEM \"file:///etc/passwd\">]>"
         "<plist><string>&x;</string></plist>"},
        {"parameter entity",
         "<?xml version=\"1.0\"?><!DOCTYPE plist [<!ENTITY % p SYSTEM \"http://127.0.0.1/x\">%p;]>"
         "<plist><true/></plist>"},
        {"undeclared entity", doc("<string>&nbsp;</string>")},
        {"attribute default",
         "<!DOCTYPE plist [<!ATTLIST plist version CDATA \"1.0\">]><plist><true/></plist>"},
        {"element declaration", "<!DOCTYPE plist [<!ELEMENT plist ANY>]><plist><true/></plist>"},
        {"nul byte", doc(std::string("<string>a\0b</string>", 20))},
        {"bad utf8", doc("<string>\xC3\x28</string>")},
        {"bad utf8 in cdata", doc("<string><![CDATA[\xC1\xBA]]></string>")},
        {"bad utf8 key in cdata", doc("<dict><key><![CDATA[\xC1\xBA]]></key><true/></dict>")},
        {"control char ref", doc("<string>&#1;</string>")},
        {"binary magic", "bplist00\xD1\x01\x02"},
    };
    // The format is left unchecked, because the table mixes broken XML with input of other kinds.
    // The error must hold some text, so that a caller can report why there is no value.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const ReadResult r = read(c.document);
        EXPECT_FALSE(r.value.has_value());
        EXPECT_FALSE(r.error.empty());
    }
}

TEST(PlistReader, ReportsBinaryPropertyListsAsAnotherFormat) {
    // What follows the eight signature bytes is all zero, so nothing in the content after them
    // hints at the format.
    std::string binary = "bplist00";
    binary.append(2000, '\0');
    const ReadResult r = read(binary);
    EXPECT_FALSE(r.value);
    EXPECT_EQ(r.format, Format::kBinary);
    // Text that is neither XML nor binary must not be claimed as either format.
    EXPECT_EQ(read(std::string("not xml")).format, Format::kUnknown);
}

// ReadLimits takes the largest size in bytes first and the deepest nesting second. Both bounds are
// inclusive.
TEST(PlistReader, HonoursItsLimits) {
    // Two arrays around a scalar count as depth 2, since the scalar adds no level: a limit of 1
    // refuses the document and 2 accepts it.
    const std::string d = doc("<array><array><true/></array></array>");
    EXPECT_TRUE(read(d).value);
    EXPECT_FALSE(read(d, ReadLimits{1u << 20, 1}).value);
    EXPECT_TRUE(read(d, ReadLimits{1u << 20, 2}).value);
    // One byte below the document's size is refused, and the next check shows that the exact size
    // passes.
    EXPECT_FALSE(read(d, ReadLimits{d.size() - 1, 128}).value);
    EXPECT_TRUE(read(d, ReadLimits{d.size(), 128}).value);
}

}  // namespace
}  // namespace qmh::plist
