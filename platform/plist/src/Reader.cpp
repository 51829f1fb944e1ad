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

enum class Element { Plist, Dict, Array, Key, String, Integer, Real, True, False, Data, Date };

struct ElementName {
    std::string_view name;
    Element element;
};

constexpr ElementName kElements[] = {
    {"plist", Element::Plist}, {"dict", Element::Dict},     {"array", Element::Array},
    {"key", Element::Key},     {"string", Element::String}, {"integer", Element::Integer},
    {"real", Element::Real},   {"true", Element::True},     {"false", Element::False},
    {"data", Element::Data},   {"date", Element::Date},
};

bool isBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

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

class Parser {
public:
    explicit Parser(const ReadLimits& limits) : mLimits(limits) {}

    ReadResult run(std::span<const uint8_t> bytes);

private:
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

    const ReadLimits& mLimits;
    xmlParserCtxtPtr mContext = nullptr;
    std::vector<Frame> mStack;
    unsigned mContainerDepth = 0;
    std::optional<Value> mResult;
    bool mRootClosed = false;
    std::string mError;
};

void Parser::fail(std::string message) {
    if (mError.empty())
        mError = std::move(message);
    if (mContext != nullptr)
        xmlStopParser(mContext);
}

void Parser::onStart(void* ctx, const xmlChar* localname, const xmlChar* prefix, const xmlChar* uri,
                     int nbNamespaces, const xmlChar**, int nbAttributes, int nbDefaulted,
                     const xmlChar** attributes) {
    Parser& p = self(ctx);
    if (!p.mError.empty())
        return;
    if (nbDefaulted != 0)
        return p.fail("attributes defaulted by a DTD");
    const bool qualified = prefix != nullptr || uri != nullptr || nbNamespaces != 0;
    p.start(reinterpret_cast<const char*>(localname), qualified, nbAttributes, attributes);
}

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

    if (element == Element::Plist) {
        if (!mStack.empty())
            return fail("<plist> inside a value");
        // Only version="1.0" is allowed; each attribute is five pointers (SAX2 layout).
        for (int i = 0; i < nbAttributes; ++i) {
            const xmlChar** a = attributes + 5 * i;
            const std::string_view attr(reinterpret_cast<const char*>(a[0]));
            const std::string_view value(reinterpret_cast<const char*>(a[3]),
                                         static_cast<size_t>(a[4] - a[3]));
            if (a[1] != nullptr || attr != "version" || value != "1.0") {
                return fail("unexpected attribute on <plist>");
            }
        }
        mStack.push_back(Frame{Element::Plist, {}, {}, {}, false});
        return;
    }
    if (nbAttributes != 0)
        return fail("attribute on <" + std::string(name) + ">");
    if (mStack.empty())
        return fail("root element is not <plist>");

    Frame& parent = mStack.back();
    switch (parent.element) {
        case Element::Plist:
            if (parent.hasValue)
                return fail("<plist> holds more than one value");
            if (element == Element::Key)
                return fail("<key> outside a dictionary");
            break;
        case Element::Dict:
            if (!parent.key && element != Element::Key)
                return fail("dictionary value without a key");
            if (parent.key && element == Element::Key)
                return fail("dictionary key without a value");
            break;
        case Element::Array:
            if (element == Element::Key)
                return fail("<key> in an array");
            break;
        default:
            return fail("element inside a scalar value");
    }
    if (!allBlank(parent.text))
        return fail("text between elements");
    parent.text.clear();

    Frame frame{element, {}, {}, {}, false};
    if (element == Element::Dict || element == Element::Array) {
        if (++mContainerDepth > mLimits.maxDepth)
            return fail("nesting too deep");
        if (element == Element::Array)
            frame.value = Value(Array{});
    }
    mStack.push_back(std::move(frame));
}

void Parser::onEnd(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
    Parser& p = self(ctx);
    if (p.mError.empty())
        p.end();
}

void Parser::attach(Value v) {
    Frame& parent = mStack.back();
    if (parent.element == Element::Plist) {
        parent.hasValue = true;
        mResult = std::move(v);
    } else if (parent.element == Element::Array) {
        parent.value.asArray()->push_back(std::move(v));
    } else {  // dictionary: the key is there, checked at the value's start
        auto [it, inserted] =
            parent.value.asDictionary()->emplace(std::move(*parent.key), std::move(v));
        parent.key.reset();
        if (!inserted)
            fail("duplicate dictionary key \"" + it->first + "\"");
    }
}

void Parser::end() {
    Frame frame = std::move(mStack.back());
    mStack.pop_back();
    const std::string_view text = frame.text;
    // libxml2 lets some malformed UTF-8 through inside CDATA sections; check every text.
    if (!text::isXmlText(text))
        return fail("text that is not XML characters");
    switch (frame.element) {
        case Element::Plist:
            if (!allBlank(text))
                return fail("text between elements");
            if (!frame.hasValue)
                return fail("<plist> holds no value");
            mRootClosed = true;
            return;
        case Element::Dict:
        case Element::Array:
            if (!allBlank(text))
                return fail("text between elements");
            if (frame.key)
                return fail("dictionary key without a value");
            --mContainerDepth;
            return attach(std::move(frame.value));
        case Element::Key:
            mStack.back().key = std::move(frame.text);
            return;
        case Element::String:
            return attach(Value(std::move(frame.text)));
        case Element::Integer:
            if (auto v = text::parseInteger(text))
                return attach(Value(*v));
            return fail("malformed integer");
        case Element::Real:
            if (auto v = text::parseReal(text))
                return attach(Value(*v));
            return fail("malformed real");
        case Element::True:
        case Element::False:
            if (!text.empty())
                return fail("content in a boolean");
            return attach(Value(frame.element == Element::True));
        case Element::Data:
            if (auto v = text::decodeBase64(text))
                return attach(Value(std::move(*v)));
            return fail("malformed base64 data");
        case Element::Date:
            if (auto v = text::parseDate(text))
                return attach(Value(*v));
            return fail("malformed date");
    }
}

void Parser::onText(void* ctx, const xmlChar* ch, int len) {
    Parser& p = self(ctx);
    if (!p.mError.empty())
        return;
    if (p.mStack.empty()) {
        // Outside the root libxml2 reports nothing but blanks; refuse anything else.
        if (!allBlank(
                std::string_view(reinterpret_cast<const char*>(ch), static_cast<size_t>(len)))) {
            p.fail("text outside <plist>");
        }
        return;
    }
    p.mStack.back().text.append(reinterpret_cast<const char*>(ch), static_cast<size_t>(len));
}

void Parser::onComment(void* ctx, const xmlChar*) {
    Parser& p = self(ctx);
    if (p.mRootClosed)
        p.fail("content after </plist>");
}

void Parser::onInstruction(void* ctx, const xmlChar*, const xmlChar*) {
    Parser& p = self(ctx);
    if (p.mRootClosed)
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
void Parser::onUnparsedEntity(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*,
                              const xmlChar*) {
    self(ctx).fail("entity declaration");
}
void Parser::onReference(void* ctx, const xmlChar*) {
    self(ctx).fail("entity reference");
}
xmlEntityPtr Parser::onGetEntity(void* ctx, const xmlChar*) {
    self(ctx).fail("entity reference");
    return nullptr;
}

void Parser::onError(void* userData, xmlErrorPtr error) {
    // Every diagnostic counts, warnings included: a strict reader has no use for them.
    auto* ctx = static_cast<xmlParserCtxtPtr>(userData);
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
        return ReadResult{std::nullopt, Format::Unknown, "out of memory"};
    mContext = context.get();
    mContext->_private = this;
    // The SAX callbacks get the context; the structured error handler gets its userData.
    mContext->userData = mContext;
    xmlCtxtUseOptions(mContext, XML_PARSE_NONET | XML_PARSE_NOCDATA);
    mContext->replaceEntities = 0;
    mContext->loadsubset = 0;
    mContext->validate = 0;

    xmlParseChunk(mContext, reinterpret_cast<const char*>(bytes.data()),
                  static_cast<int>(bytes.size()), 1);

    if (mError.empty() && !mContext->wellFormed)
        mError = "malformed XML";
    if (mError.empty() && !mRootClosed)
        mError = "document ends inside <plist>";
    if (!mError.empty())
        return ReadResult{std::nullopt, Format::Unknown, mError};
    return ReadResult{std::move(mResult), Format::Xml, {}};
}

}  // namespace

namespace {
// Messages libxml2 raises outside any parser context (encoding conversion) would go to
// standard error; the parser context reports the failure itself.
void ignoreGenericError(void*, const char*, ...) {}
}  // namespace

ReadResult read(std::span<const uint8_t> bytes, const ReadLimits& limits) {
    const std::string_view view(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (view.starts_with(kBinaryMagic)) {
        return ReadResult{std::nullopt, Format::Binary, "binary property list"};
    }
    if (bytes.size() > limits.maxBytes || bytes.size() > static_cast<size_t>(INT_MAX)) {
        return ReadResult{std::nullopt, Format::Unknown, "document too large"};
    }
    if (bytes.empty())
        return ReadResult{std::nullopt, Format::Unknown, "empty document"};
    static std::once_flag once;
    std::call_once(once, [] { xmlInitParser(); });
    xmlSetGenericErrorFunc(nullptr, ignoreGenericError);  // per thread in libxml2
    Parser parser(limits);
    return parser.run(bytes);
}

ReadResult read(std::string_view bytes, const ReadLimits& limits) {
    return read(
        std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()),
        limits);
}

}  // namespace qmh::plist
