/*
 * Turns a value tree into an XML property list in one pass. writeXml puts the fixed header into an
 * Emitter's buffer, lets Emitter::value walk the tree depth first and append to that buffer, then
 * adds the footer. A string, key or date that XML cannot carry makes value return false; the false
 * passes up through the enclosing containers, and writeXml drops the partly filled buffer and
 * returns nothing.
 */
#include "plist/Writer.h"

#include "Text.h"

namespace qmh::plist {

namespace {

constexpr std::string_view kHeader =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
    "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
    "<plist version=\"1.0\">\n";
constexpr std::string_view kFooter = "</plist>\n";
constexpr size_t kBase64Line = 68;

class Emitter {
public:
    bool value(const Value& v, unsigned depth);
    std::string out;

private:
    void indent(unsigned depth) { out.append(depth, '\t'); }
    bool escaped(std::string_view s);
    bool element(std::string_view name, std::string_view body, unsigned depth);
};

// Escapes markup; a carriage return goes as a reference, since XML turns a raw one into LF.
bool Emitter::escaped(std::string_view s) {
    // The whole string is checked first, because the loop below works byte by byte and copies the
    // bytes of multi-byte characters through unchanged.
    if (!text::isXmlText(s))
        return false;
    for (char c : s) {
        switch (c) {
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '\r':
                out += "&#13;";
                break;
            default:
                out += c;
        }
    }
    return true;
}

// Appends the body as it stands, without escaping, so it suits texts free of markup such as
// numbers and dates. It returns true so that value can return its result directly.
bool Emitter::element(std::string_view name, std::string_view body, unsigned depth) {
    indent(depth);
    out += '<';
    out += name;
    out += '>';
    out += body;
    out += "</";
    out += name;
    out += ">\n";
    return true;
}

bool Emitter::value(const Value& v, unsigned depth) {
    switch (v.type()) {
        case Type::kDictionary: {
            const Dictionary& dict = *v.asDictionary();
            indent(depth);
            if (dict.empty()) {
                out += "<dict/>\n";
                return true;
            }
            out += "<dict>\n";
            // Items go out in the dictionary's own order, not the order of insertion: b then a is
            // written as a, b.
            for (const auto& [key, item] : dict) {
                indent(depth + 1);
                out += "<key>";
                if (!escaped(key))
                    return false;
                out += "</key>\n";
                if (!value(item, depth + 1))
                    return false;
            }
            indent(depth);
            out += "</dict>\n";
            return true;
        }
        case Type::kArray: {
            const Array& array = *v.asArray();
            indent(depth);
            if (array.empty()) {
                out += "<array/>\n";
                return true;
            }
            out += "<array>\n";
            for (const Value& item : array) {
                if (!value(item, depth + 1))
                    return false;
            }
            indent(depth);
            out += "</array>\n";
            return true;
        }
        case Type::kString:
            indent(depth);
            out += "<string>";
            if (!escaped(*v.asString()))
                return false;
            out += "</string>\n";
            return true;
        case Type::kInteger:
            return element("integer", text::formatInteger(*v.asInteger()), depth);
        case Type::kReal:
            return element("real", text::formatReal(*v.asReal()), depth);
        case Type::kBoolean:
            indent(depth);
            out += *v.asBoolean() ? "<true/>\n" : "<false/>\n";
            return true;
        case Type::kData: {
            indent(depth);
            out += "<data>\n";
            out += text::encodeBase64(*v.asData(), std::string(depth, '\t'), kBase64Line);
            indent(depth);
            out += "</data>\n";
            return true;
        }
        case Type::kDate: {
            // Nothing comes back for a date outside years 1 to 9999, and the whole document is
            // then refused.
            const auto d = text::formatDate(*v.asDate());
            return d && element("date", *d, depth);
        }
    }
    return false;
}

}  // namespace

std::optional<std::string> writeXml(const Value& value) {
    Emitter e;
    e.out = kHeader;
    if (!e.value(value, 0))
        return std::nullopt;
    e.out += kFooter;
    // A member of a local object is not moved by a plain return; without std::move the whole text
    // would be copied.
    return std::move(e.out);
}

}  // namespace qmh::plist
