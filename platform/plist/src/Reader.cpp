/*
 * Turns the bytes of an XML property list into a Value, or into an error message with no value.
 * read() screens the input, then a Parser feeds it to libxml2 as one chunk and receives SAX
 * callbacks. Start tags push a Frame after being checked against the parent, text gathers in the
 * top Frame, and end tags pop it, convert the text with the helpers in Text.h and attach the
 * result to the new top. The first failure is kept in error_, which silences later start, end and
 * text events, so the stack is not touched once it may no longer match the document.
 */
#include "plist/Reader.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/tree.h>

#include <climits>
#include <cstring>
#include <memory>
#include <mutex>
#include <string_view>
#include <vector>

#include "Text.h"

namespace qmh::plist {

namespace {

constexpr std::string_view kBinaryMagic = "bplist";

enum class Element {
    kPlist,
    kDict,
    kArray,
    kKey,
    kString,
    kInteger,
    kReal,
    kTrue,
    kFalse,
    kData,
    kDate
};

struct ElementName {
    std::string_view name;
    Element element;
};

// start() looks names up here by exact comparison, so <Dict> is an unknown element.
constexpr ElementName kElements[] = {
    {"plist", Element::kPlist}, {"dict", Element::kDict},     {"array", Element::kArray},
    {"key", Element::kKey},     {"string", Element::kString}, {"integer", Element::kInteger},
    {"real", Element::kReal},   {"true", Element::kTrue},     {"false", Element::kFalse},
    {"data", Element::kData},   {"date", Element::kDate},
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// True for an empty view as well, so an element with no text passes the same test as one with only
// indentation.
bool allBlank(std::string_view s) {
    for (char c : s) {
        if (!isBlank(c))
            return false;
    }
    return true;
}

// One open element. Containers collect their children; leaves collect their text.
struct Frame {
    Element element;
    Value value;                     // the dictionary or array being filled
    std::string text;                // leaf text
    std::optional<std::string> key;  // a dictionary's key waiting for its value
    bool hasValue = false;           // <plist> already holds its value
};

// One Parser serves one document: nothing resets the stack, depth, result or error between runs.
// It keeps a reference to the limits, which must outlive it.
class Parser {
public:
    explicit Parser(const ReadLimits& limits) : limits_(limits) {}

    ReadResult run(std::span<const uint8_t> bytes);

private:
    // Static callbacks find their object through the context's _private field. This works only
    // because run() stores the Parser there, and makes userData the context itself, before parsing
    // begins.
    static Parser& self(void* ctx) {
        return *static_cast<Parser*>(static_cast<xmlParserCtxtPtr>(ctx)->_private);
    }
    static void onStart(void* ctx, const xmlChar* localname, const xmlChar* prefix,
                        const xmlChar* uri, int nbNamespaces, const xmlChar**, int nbAttributes,
                        int nbDefaulted, const xmlChar** attributes);
    static void onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*);
    static void onText(void* ctx, const xmlChar* ch, int len);
    static void onComment(void* ctx, const xmlChar*);
    static void onInstruction(void* ctx, const xmlChar*, const xmlChar*);
    static void onDeclaration(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*,
                              xmlChar*);
    static void onElementDeclaration(void* ctx, const xmlChar*, int, xmlElementContentPtr);
    static void onAttributeDeclaration(void* ctx, const xmlChar*, const xmlChar*, int, int,
                                       const xmlChar*, xmlEnumerationPtr tree);
    static void onNotation(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*);
    static void onUnparsedEntity(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*,
                                 const xmlChar*);
    static void onReference(void* ctx, const xmlChar* name);
    static xmlEntityPtr onGetEntity(void* ctx, const xmlChar*);
    static void onError(void* userData, xmlErrorPtr error);

    void fail(std::string message);
    void start(std::string_view name, bool qualified, int nbAttributes, const xmlChar** attributes);
    void end();
    void attach(Value v);

    const ReadLimits& limits_;
    xmlParserCtxtPtr context_ = nullptr;
    std::vector<Frame> stack_;
    // Open dictionaries and arrays; the <plist> frame and scalars are not counted.
    unsigned containerDepth_ = 0;
    // Filled when the child of <plist> closes, so it can hold a value before the document is known
    // to be good. run() hands it out only after the final checks.
    std::optional<Value> result_;
    // Set once </plist> has been accepted; comments and processing instructions are refused from
    // then on.
    bool rootClosed_ = false;
    // Empty means no failure so far, and the callbacks use it as their stop flag.
    std::string error_;
};

// Keeps the first message, since later ones tend to be consequences of it, such as what libxml2
// reports about a parse that was stopped. Callers must still return by themselves: stopping the
// parser does not unwind the handler that is running.
void Parser::fail(std::string message) {
    if (error_.empty())
        error_ = std::move(message);
    if (context_ != nullptr)
        xmlStopParser(context_);
}

void Parser::onStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                     int nbNamespaces, const xmlChar**, int nbAttributes, int nbDefaulted,
                     const xmlChar** attributes) {
    Parser& p = self(ctx);
    if (!p.error_.empty())
        return;
    // Defaulted attributes would come from a DTD and not from the element as written, so they are
    // refused before the attribute list is looked at.
    if (nbDefaulted != 0)
        return p.fail("attributes defaulted by a DTD");
    // A namespace declaration alone is enough to refuse the element, even when its name has no
    // prefix.
    const bool qualified = prefix != nullptr || uri != nullptr || nbNamespaces != 0;
    p.start(reinterpret_cast<const char*>(localname), qualified, nbAttributes, attributes);
}

// Checks the element against its parent and pushes its frame. On failure nothing is pushed, so the
// matching end event must not reach end(); onEnd() sees to that by testing error_.
void Parser::start(std::string_view name, bool qualified, int nbAttributes,
                   const xmlChar** attributes) {
    if (qualified)
        return fail("namespaced element <" + std::string(name) + ">");
    const ElementName* found = nullptr;
    for (const auto& e : kElements) {
        if (e.name == name)
            found = &e;
    }
    if (found == nullptr)
        return fail("unknown element <" + std::string(name) + ">");
    const Element element = found->element;

    // The <plist> frame is pushed only on an empty stack and stays at the bottom until it closes.
    // That is why the value handlers can use stack_.back() after popping their own frame.
    if (element == Element::kPlist) {
        if (!stack_.empty())
            return fail("<plist> inside a value");
        // Only version="1.0" is allowed; each attribute is five pointers (SAX2 layout).
        for (int i = 0; i < nbAttributes; ++i) {
            // Each group holds local name, prefix, URI, value start and value end. The value is
            // not null-terminated, so its length comes from the two pointers: "1.0" gives a[4] -
            // a[3] = 3.
            const xmlChar** a = attributes + 5 * i;
            const std::string_view attr(reinterpret_cast<const char*>(a[0]));
            const std::string_view value(reinterpret_cast<const char*>(a[3]),
                                         static_cast<size_t>(a[4] - a[3]));
            if (a[1] != nullptr || attr != "version" || value != "1.0") {
                return fail("unexpected attribute on <plist>");
            }
        }
        stack_.push_back(Frame{Element::kPlist, {}, {}, {}, false});
        return;
    }
    if (nbAttributes != 0)
        return fail("attribute on <" + std::string(name) + ">");
    if (stack_.empty())
        return fail("root element is not <plist>");

    Frame& parent = stack_.back();
    switch (parent.element) {
        case Element::kPlist:
            if (parent.hasValue)
                return fail("<plist> holds more than one value");
            if (element == Element::kKey)
                return fail("<key> outside a dictionary");
            break;
        // Keys and values must alternate. parent.key is set when </key> is handled and cleared
        // when the value is attached, so its presence tells which of the two is due.
        case Element::kDict:
            if (!parent.key && element != Element::kKey)
                return fail("dictionary value without a key");
            if (parent.key && element == Element::kKey)
                return fail("dictionary key without a value");
            break;
        case Element::kArray:
            if (element == Element::kKey)
                return fail("<key> in an array");
            break;
        // Scalars and keys take no child elements, so <string>a<dict/></string> fails here.
        default:
            return fail("element inside a scalar value");
    }
    // The parent's text up to this child must be blank. Text after the last child is checked in
    // end(), so both tests are needed to cover the whole container.
    if (!allBlank(parent.text))
        return fail("text between elements");
    // Dropping the blanks keeps each check limited to the gap since the previous child, rather
    // than rescanning all the indentation.
    parent.text.clear();

    Frame frame{element, {}, {}, {}, false};
    if (element == Element::kDict || element == Element::kArray) {
        // With maxDepth 2, an array inside a dictionary is accepted and a further container inside
        // that array is refused. The count is not restored on failure because the parse ends
        // there.
        if (++containerDepth_ > limits_.maxDepth)
            return fail("nesting too deep");
        // Only arrays are set up explicitly. A dictionary frame keeps the default Value, and
        // attach() fills it through asDictionary(), so this code depends on a default Value being
        // a dictionary.
        if (element == Element::kArray)
            frame.value = Value(Array{});
    }
    stack_.push_back(std::move(frame));
}

void Parser::onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Parser& p = self(ctx);
    if (p.error_.empty())
        p.end();
}

// Must run after the finished element's frame has been popped, so that the top of the stack is its
// parent.
void Parser::attach(Value v) {
    Frame& parent = stack_.back();
    if (parent.element == Element::kPlist) {
        parent.hasValue = true;
        result_ = std::move(v);
    } else if (parent.element == Element::kArray) {
        parent.value.asArray()->push_back(std::move(v));
    } else {  // dictionary: the key is there, checked at the value's start
        // emplace leaves an existing entry alone, so a repeated key is detected without
        // overwriting the first value. The message reads the key from the map because parent.key
        // has been moved from and reset by then.
        auto [it, inserted] =
            parent.value.asDictionary()->emplace(std::move(*parent.key), std::move(v));
        parent.key.reset();
        if (!inserted)
            fail("duplicate dictionary key \"" + it->first + "\"");
    }
}

// Pops the frame first, so that attach() and the key case see the parent on top. The local frame
// owns the text that the view below refers to, and that text is moved away only once the view is
// no longer needed.
void Parser::end() {
    Frame frame = std::move(stack_.back());
    stack_.pop_back();
    const std::string_view text = frame.text;
    // libxml2 lets some malformed UTF-8 through inside CDATA sections; check every text.
    if (!text::isXmlText(text))
        return fail("text that is not XML characters");
    switch (frame.element) {
        case Element::kPlist:
            if (!allBlank(text))
                return fail("text between elements");
            // Together with the check in start(), this gives exactly one value per <plist>, so
            // result_ is set whenever rootClosed_ is.
            if (!frame.hasValue)
                return fail("<plist> holds no value");
            rootClosed_ = true;
            return;
        case Element::kDict:
        case Element::kArray:
            if (!allBlank(text))
                return fail("text between elements");
            // Catches a key that is last in its dictionary, as in <dict><key>a</key></dict>;
            // start() sees the fault only when another key follows.
            if (frame.key)
                return fail("dictionary key without a value");
            --containerDepth_;
            return attach(std::move(frame.value));
        // start() admits <key> only inside a dictionary, so the parent here is one. An empty key
        // is kept as a present but empty string and still counts as waiting for its value.
        case Element::kKey:
            stack_.back().key = std::move(frame.text);
            return;
        case Element::kString:
            return attach(Value(std::move(frame.text)));
        // The text goes to the parser untrimmed, so blanks around the digits make the integer
        // malformed. Reals and dates are treated the same way, whereas base64 data may contain
        // blanks.
        case Element::kInteger:
            if (auto v = text::parseInteger(text))
                return attach(Value(*v));
            return fail("malformed integer");
        case Element::kReal:
            if (auto v = text::parseReal(text))
                return attach(Value(*v));
            return fail("malformed real");
        case Element::kTrue:
        case Element::kFalse:
            // <true/> and <true></true> are accepted, but even a single blank between the tags is
            // refused.
            if (!text.empty())
                return fail("content in a boolean");
            return attach(Value(frame.element == Element::kTrue));
        case Element::kData:
            if (auto v = text::decodeBase64(text))
                return attach(Value(std::move(*v)));
            return fail("malformed base64 data");
        case Element::kDate:
            if (auto v = text::parseDate(text))
                return attach(Value(*v));
            return fail("malformed date");
    }
}

// libxml2 may deliver one run of text in several calls, for example around a character reference,
// so pieces are appended and judged only when the element ends or a child starts.
void Parser::onText(void* ctx, const xmlChar* ch, int len) {
    Parser& p = self(ctx);
    if (!p.error_.empty())
        return;
    if (p.stack_.empty()) {
        // Outside the root libxml2 reports nothing but blanks; refuse anything else.
        if (!allBlank(
                std::string_view(reinterpret_cast<const char*>(ch), static_cast<size_t>(len)))) {
            p.fail("text outside <plist>");
        }
        return;
    }
    p.stack_.back().text.append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}

// Comments before or inside <plist> are ignored. One in the middle of a string leaves no trace:
// a<!-- x -->b reads as "ab".
void Parser::onComment(void* ctx, const xmlChar*) {
    Parser& p = self(ctx);
    if (p.rootClosed_)
        p.fail("content after </plist>");
}

void Parser::onInstruction(void* ctx, const xmlChar*, const xmlChar*) {
    Parser& p = self(ctx);
    if (p.rootClosed_)
        p.fail("content after </plist>");
}

// Any declaration in an internal DTD subset is refused: entities above all.
void Parser::onDeclaration(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*,
                           xmlChar*) {
    self(ctx).fail("entity declaration");
}
void Parser::onElementDeclaration(void* ctx, const xmlChar*, int, xmlElementContentPtr) {
    self(ctx).fail("DTD declaration");
}
void Parser::onAttributeDeclaration(void* ctx, const xmlChar*, const xmlChar*, int, int,
                                    const xmlChar*, xmlEnumerationPtr tree) {
    // The handler owns the enumeration it is given.
    if (tree != nullptr)
        xmlFreeEnumeration(tree);
    self(ctx).fail("DTD declaration");
}
void Parser::onNotation(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    self(ctx).fail("DTD declaration");
}
// Covers entities declared with a notation, which libxml2 reports separately from ordinary entity
// declarations.
void Parser::onUnparsedEntity(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*,
                              const xmlChar*) {
    self(ctx).fail("entity declaration");
}
void Parser::onReference(void* ctx, const xmlChar*) {
    self(ctx).fail("entity reference");
}
// Serves both general and parameter entities. The predefined ones such as &amp; are resolved by
// libxml2 itself and do not need this lookup.
xmlEntityPtr Parser::onGetEntity(void* ctx, const xmlChar*) {
    self(ctx).fail("entity reference");
    return nullptr;
}

void Parser::onError(void* userData, xmlErrorPtr error) {
    // Every diagnostic counts, warnings included: a strict reader has no use for them.
    auto* ctx = static_cast<xmlParserCtxtPtr>(userData);
    // libxml2 messages usually end in a line feed, which is trimmed so that the text fits on one
    // line in ReadResult.
    std::string message =
        error != nullptr && error->message != nullptr ? error->message : "malformed XML";
    while (!message.empty() && message.back() == '\n')
        message.pop_back();
    self(ctx).fail("XML: " + message);
}

struct ContextDeleter {
    void operator()(xmlParserCtxtPtr c) const {
        // An entity declaration makes libxml2 build a document to hold it, even under SAX.
        if (c->myDoc != nullptr)
            xmlFreeDoc(c->myDoc);
        xmlFreeParserCtxt(c);
    }
};

ReadResult Parser::run(std::span<const uint8_t> bytes) {
    xmlSAXHandler sax;
    // Handlers left null are simply not called, so events without a handler below are ignored. The
    // magic number is what makes libxml2 use the namespace-aware element callbacks and the
    // structured error handler.
    std::memset(&sax, 0, sizeof sax);
    sax.initialized = XML_SAX2_MAGIC;
    sax.startElementNs = onStart;
    sax.endElementNs = onEnd;
    sax.characters = onText;
    sax.cdataBlock = onText;
    sax.ignorableWhitespace = onText;
    sax.comment = onComment;
    sax.processingInstruction = onInstruction;
    sax.entityDecl = onDeclaration;
    sax.elementDecl = onElementDeclaration;
    sax.attributeDecl = onAttributeDeclaration;
    sax.notationDecl = onNotation;
    sax.unparsedEntityDecl = onUnparsedEntity;
    sax.reference = onReference;
    sax.getEntity = onGetEntity;
    sax.getParameterEntity = onGetEntity;
    sax.serror = onError;
    // No resolveEntity and no externalSubset: nothing outside the document is ever read.

    std::unique_ptr<xmlParserCtxt, ContextDeleter> context(
        xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, nullptr));
    if (!context)
        return ReadResult{std::nullopt, Format::kUnknown, "out of memory"};
    // Set before the first chunk, because the callbacks reach the Parser through _private and
    // fail() stops the parse through context_.
    context_ = context.get();
    context_->_private = this;
    // The SAX callbacks get the context; the structured error handler gets its userData.
    context_->userData = context_;
    // NONET forbids network access, and NOCDATA has CDATA sections delivered as ordinary text.
    // Entity replacement is not requested.
    xmlCtxtUseOptions(context_, XML_PARSE_NONET | XML_PARSE_NOCDATA);
    // Assigned after xmlCtxtUseOptions, so that these values are the ones in force during the
    // parse.
    context_->replaceEntities = 0;
    context_->loadsubset = 0;
    context_->validate = 0;

    // The final 1 marks the end of input, which lets libxml2 report a truncated document. The cast
    // to int relies on read() having refused sizes above INT_MAX.
    xmlParseChunk(context_, reinterpret_cast<const char*>(bytes.data()),
                  static_cast<int>(bytes.size()), 1);

    // Backstops for a parse that ended badly without any callback recording a message. The order
    // matters: a specific message is never replaced by one of these general ones.
    if (error_.empty() && !context_->wellFormed)
        error_ = "malformed XML";
    if (error_.empty() && !rootClosed_)
        error_ = "document ends inside <plist>";
    if (!error_.empty())
        return ReadResult{std::nullopt, Format::kUnknown, error_};
    return ReadResult{std::move(result_), Format::kXml, {}};
}

}  // namespace

namespace {
// Messages libxml2 raises outside any parser context (encoding conversion) would go to
// standard error; the parser context reports the failure itself.
void ignoreGenericError(void*, const char*, ...) {}
}  // namespace

// The binary signature is tested before the size, so a large binary list is still reported as
// kBinary rather than as too large. Other failures are reported as kUnknown, and kXml comes only
// with a value.
ReadResult read(std::span<const uint8_t> bytes, const ReadLimits& limits) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (view.starts_with(kBinaryMagic)) {
        return ReadResult{std::nullopt, Format::kBinary, "binary property list"};
    }
    if (bytes.size() > limits.maxBytes || bytes.size() > static_cast<size_t>(INT_MAX)) {
        return ReadResult{std::nullopt, Format::kUnknown, "document too large"};
    }
    if (bytes.empty())
        return ReadResult{std::nullopt, Format::kUnknown, "empty document"};
    // call_once lets several threads call read() at the same time while the libxml2 setup runs a
    // single time.
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);  // per thread in libxml2
    Parser parser(limits);
    return parser.run(bytes);
}

// Views the same bytes as unsigned without copying them, so the caller's buffer must stay valid
// during the call.
ReadResult read(std::string_view bytes, const ReadLimits& limits) {
    return read(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        limits);
}

}  // namespace qmh::plist
