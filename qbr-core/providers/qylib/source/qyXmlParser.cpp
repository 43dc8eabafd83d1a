// qyXmlParser.cpp - the XML state machine and its tree builders.
//
// States: 0 before the document element, 1 just after "<", 2 in a tag name,
// 3 between attributes, 4 in an attribute name, 5 after "=", 6 in an
// attribute value, 7 character data, 8 after "/" inside a tag, 9 and 10
// rejecting (the next byte fails), 11 a reference in character data, 12 a
// reference in an attribute value.
#include "qbr-core/providers/qylib/source/qyXmlParser.h"

#include "qbr-core/crypto/object/strings.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "quiblumo/zk_status.h"

namespace {
// Turns a stream of bytes into a node tree with a state machine that takes one byte at a time. The
// parser record carries what must last between bytes: the state, the name, value, text and
// reference buffers, and the stack of open elements. Machine moves the state and, when a tag or a
// run of text is complete, calls the handlers stored in the parser; the default ones attach nodes
// under the top of the stack. A failure in a byte is kept in the record, so parsing cannot resume
// after it.
constexpr const char kSource[] = "qbr-core/providers/qylib/source/qyXmlParser";

enum State : std::uint32_t {
    kBeforeDocument = 0,
    kAfterLess = 1,
    kTagName = 2,
    kBetweenAttributes = 3,
    kAttributeName = 4,
    kAfterEquals = 5,
    kAttributeValue = 6,
    kCharacterData = 7,
    kAfterSlash = 8,
    kNotEntered = 9,
    kRejected = 10,
    kTextReference = 11,
    kValueReference = 12,
};

// A reference in an attribute value is abandoned once it holds this many
// bytes without its semicolon.
constexpr std::uint32_t kMaxValueReference = 5;

bool isBlank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r'; }

// An empty buffer in *buffer: the one there is emptied in place (its block
// kept, so that a document of many small tags does not allocate and free a
// block per name, value and reference), else a new one.
int fresh(qyStringBuffer **buffer, ZkLibCtx *ctx) {
    if (*buffer == nullptr)
        return qyStringBufferCreate(buffer, ctx);
    qyStringBuffer *b = *buffer;
    // Clearing length bytes is enough, as the rest of the block is zero already.
    // qyStringBufferAppend writes no terminator and relies on this.
    ctx->memory->Memset(b->data, 0, b->length, ctx->memory);
    b->length = 0;
    return 0;
}

bool holds(const qyStringBuffer *buffer, const char *text, std::uint32_t length) {
    if (buffer == nullptr || buffer->length != length)
        return false;
    for (std::uint32_t i = 0; i < length; ++i)
        if (buffer->data[i] != text[i])
            return false;
    return true;
}

bool isHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool isDecimalDigit(char c) { return c >= '0' && c <= '9'; }

// The byte a reference (the text between "&" and ";") stands for.  In
// character data (record true) a failure is recorded and its status, the
// numeric conversions' included, ends the parse.  In an attribute value the
// reference is abandoned on any failure, so nothing is recorded: the digits
// are checked here before a conversion could record their refusal.
int decodeReference(const qyStringBuffer *entity, bool record, char *out, ZkLibCtx *ctx,
                    const qbr::ErrorSite &err) {
    auto fail = [&](int status, std::uint32_t line, const char *text) {
        return record ? err.raise(status, line, text) : status;
    };
    const char *e = entity->data;
    const std::uint32_t n = entity->length;
    // The conversions below take the digits as a C string, so an embedded NUL would cut a number
    // short: "#65", NUL, "9" would read as 65. A NUL-terminated length that differs from n reveals
    // it.
    if (qy::length(ctx, e) != n)
        return fail(ZK_ERROR_INVALID_INPUT, __LINE__, "NUL byte in a reference");
    static const struct {
        const char *name;
        std::uint32_t length;
        char byte;
    } kNamed[] = {{"quot", 4, '"'}, {"lt", 2, '<'}, {"gt", 2, '>'}, {"amp", 3, '&'}, {"apos", 4, '\''}};
    for (const auto &named : kNamed)
        if (holds(entity, named.name, named.length)) {
            *out = named.byte;
            return 0;
        }
    if (n == 0 || e[0] != '#')
        return fail(ZK_ERROR_INVALID_INPUT, __LINE__, "unknown reference");
    // Only a lower-case x selects hexadecimal: "#x41" leaves the digits "41" with count 2, "#65"
    // leaves "65" with count 2.
    const bool hex = n >= 2 && e[1] == 'x';
    const char *digits = e + (hex ? 2 : 1);
    const std::uint32_t count = n - (hex ? 2 : 1);
    if (count == 0)
        return fail(ZK_ERROR_INVALID_INPUT, __LINE__, "numeric reference without digits");
    if (!record)
        for (std::uint32_t i = 0; i < count; ++i)
            if (!(hex ? isHexDigit(digits[i]) : isDecimalDigit(digits[i])))
                return ZK_ERROR_INVALID_INPUT;
    std::uint64_t value = 0;
    const int status =
        hex ? CorxHexStringToNum(digits, &value, ctx) : CorxDecimalStringToNum(digits, &value, ctx);
    if (status != 0)
        return record ? err.pass(status, __LINE__) : status;
    // Only the low byte counts: "#65" gives 'A', "#321" is 0x141 and gives 0x41, 'A' as well, and
    // "#256" is refused since its low byte is 0. A NUL would cut the text short, as the handlers
    // receive C strings.
    if ((value & 0xFF) == 0)
        return fail(ZK_ERROR_INVALID_INPUT, __LINE__, "reference to a NUL byte");
    *out = static_cast<char>(value & 0xFF);
    return 0;
}

// Made for one byte and then discarded; what must survive lives in the parser record. Its
// ErrorSite names qyXmlParserParseChar, so failures in the steps are recorded under that function.
class Machine {
public:
    Machine(qyXmlParser *parser, ZkLibCtx *ctx)
        : p_(parser), ctx_(ctx), err_(ctx, nullptr, kSource, "qyXmlParserParseChar") {}

    // Delivery follows the step in the same call, so a tag's handler runs as soon as its ">" is
    // fed, not at the next byte.
    int feed(char c) {
        if (const int status = step(c); status != 0)
            return status;
        return deliverPendingTag();
    }

private:
    int step(char c) {
        switch (p_->state) {
        // Blanks before the document element are skipped by qyXmlParserParse; a caller feeding
        // bytes directly must start with "<".
        case kBeforeDocument:
            p_->state = c == '<' ? kAfterLess : kRejected;
            return 0;
        case kAfterLess:
            p_->selfClosing = 0;
            if (isBlank(c) || c == '>') {
                p_->state = kRejected;
                return 0;
            }
            if (const int status = startTagName(); status != 0)
                return status;
            // A "/" directly after "<" becomes the first character of the name, so "</a>" is
            // collected as "/a"; deliverPendingTag tells end tags by it.
            p_->state = kTagName;
            return append(p_->tagName, c);
        case kTagName:
            if (c == '>')
                p_->state = kCharacterData;
            else if (c == '/')
                p_->state = kAfterSlash;
            else if (isBlank(c))
                return freshAttribute(); // -> 3
            else
                return append(p_->tagName, c);
            return 0;
        case kBetweenAttributes:
            if (isBlank(c))
                return 0;
            if (c == '>')
                p_->state = kCharacterData;
            else if (c == '/')
                p_->state = kAfterSlash;
            else {
                p_->state = kAttributeName;
                return append(p_->attributeName, c);
            }
            return 0;
        case kAttributeName:
            if (c == '>' || c == '/')
                p_->state = kRejected;
            else if (c == '=')
                p_->state = kAfterEquals;
            else
                return append(p_->attributeName, c);
            return 0;
        case kAfterEquals:
            // Only a double quote directly after "=" opens a value, so b='1' and b= "1" are
            // rejected.
            p_->state = c == '"' ? kAttributeValue : kRejected;
            return 0;
        case kAttributeValue:
            if (c == '&') {
                p_->state = kValueReference;
                return pass(fresh(&p_->entity, ctx_));
            }
            if (c == '"')
                return putAttribute(); // -> 3
            return append(p_->attributeValue, c);
        case kCharacterData:
            if (p_->textBuffer == nullptr)
                if (const int status = pass(qyStringBufferCreate(&p_->textBuffer, ctx_)); status != 0)
                    return status;
            if (c == '<') {
                // Called for an empty run too: with the default handler, "<a><b/></a>" gives a an
                // empty text node before b and another after it. Once the document element is
                // closed no element is open, so a further "<" makes that handler fail, while
                // blanks there just collect in the buffer.
                const int status = p_->text(p_, p_->textBuffer->data, ctx_);
                fresh(&p_->textBuffer, ctx_); // empties it: no allocation
                if (status != 0)
                    return pass(status);
                p_->state = kAfterLess;
                return 0;
            }
            if (c == '&') {
                p_->state = kTextReference;
                return pass(fresh(&p_->entity, ctx_));
            }
            return append(p_->textBuffer, c);
        case kAfterSlash:
            p_->selfClosing = 1;
            if (c == '>')
                p_->state = kCharacterData;
            return 0;
        case kTextReference:
            // Only ";" ends a reference in character data, and no length limit applies as it does
            // in values: after the "&" in "a & b", everything up to the next ";" is taken as the
            // reference.
            if (c == ';') {
                char decoded = 0;
                if (const int status = decodeReference(p_->entity, true, &decoded, ctx_, err_); status != 0)
                    return status;
                // The decoded byte goes straight to the buffer, not back through step, so "&lt;"
                // adds a "<" to the text without opening a tag.
                if (const int status = append(p_->textBuffer, decoded); status != 0)
                    return status;
                p_->state = kCharacterData; // the entity buffer is emptied at the next "&"

                return 0;
            }
            return append(p_->entity, c);
        case kValueReference:
            if (c == ';') {
                char decoded = 0;
                if (decodeReference(p_->entity, false, &decoded, ctx_, err_) != 0)
                    return abandon(c);
                if (const int status = append(p_->attributeValue, decoded); status != 0)
                    return status;
                p_->state = kAttributeValue;
                return 0;
            }
            if (c == '"' || c == '&')
                return abandon(c);
            if (const int status = append(p_->entity, c); status != 0)
                return status;
            // The length is tested after appending, so the fifth byte abandons the reference:
            // "quot" and "#x41" fit with 4 bytes, while "#x041" is given up at its "1".
            return p_->entity->length >= kMaxValueReference ? abandon(c) : 0;
        default:
            return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "byte not allowed here");
        }
    }

    // A reference in an attribute value that is not decoded: dropped with
    // the byte that ended it, except in the "url" attribute of "qx:location",
    // where it is kept as written so that query strings pass through.
    int abandon(char ended) {
        // For url="?a=1&b=2" the reference "b=2" is open when the closing quote comes: "&" and
        // "b=2" are appended, and the attribute is stored as "?a=1&b=2".
        if (holds(p_->tagName, "qx:location", 11) && holds(p_->attributeName, "url", 3)) {
            if (const int status = append(p_->attributeValue, '&'); status != 0)
                return status;
            for (std::uint32_t i = 0; i < p_->entity->length; ++i)
                if (const int status = append(p_->attributeValue, p_->entity->data[i]); status != 0)
                    return status;
            // The ";" is not in the entity buffer, so it is written back here. A byte that ended
            // the reference by the length limit is in the buffer and was copied by the loop.
            if (ended == ';') {
                if (const int status = append(p_->attributeValue, ';'); status != 0)
                    return status;
                p_->state = kAttributeValue;
                return 0;
            }
        }
        // The reference is dropped; its buffer is emptied at the next "&".
        if (ended == '"')
            return putAttribute();
        if (ended == '&') {
            p_->state = kValueReference;
            return pass(fresh(&p_->entity, ctx_));
        }
        // Outside the "url" case a reference cut off by the length limit loses just its five bytes
        // and the "&": the value "x&value=1" becomes "x=1".
        p_->state = kAttributeValue;
        return 0;
    }

    // Gives each tag, end tags included, an empty name and a new attribute table. tagName is NULL
    // after a delivery, and the spare buffer takes its place so that no new block is needed.
    int startTagName() {
        if (p_->tagName == nullptr) {
            p_->tagName = p_->spareTagName; // the last delivered tag's buffer
            p_->spareTagName = nullptr;
        }
        if (const int status = pass(fresh(&p_->tagName, ctx_)); status != 0)
            return status;
        qyTableFree(&p_->attributes, ctx_);
        p_->attributeCount = 0;
        return pass(qyTableCreate(&p_->attributes, ctx_));
    }

    // State 3 is entered only through here, so both attribute buffers exist and are empty before
    // the first byte of a name is appended.
    int freshAttribute() {
        if (const int status = pass(fresh(&p_->attributeName, ctx_)); status != 0)
            return status;
        if (const int status = pass(fresh(&p_->attributeValue, ctx_)); status != 0)
            return status;
        p_->state = kBetweenAttributes;
        return 0;
    }

    int putAttribute() {
        // attributeCount counts puts, not distinct names: b="1" b="2" counts as two, though the
        // table keeps only "2". The test comes before the put, so kQyXmlMaxAttributes attributes
        // pass and the next one fails.
        if (p_->attributeCount == kQyXmlMaxAttributes)
            return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "more than 1024 attributes in a tag");
        if (const int status =
                pass(qyTablePut(p_->attributes, p_->attributeName->data, p_->attributeValue->data, ctx_));
            status != 0)
            return status;
        ++p_->attributeCount;
        return freshAttribute();
    }

    // A tag just finished (state 7 with a tag name) goes to its handler.
    int deliverPendingTag() {
        if (p_->state != kCharacterData || p_->tagName == nullptr)
            return 0;
        qyTable *attributes = p_->attributes;
        // Taken out of the parser before the handler runs, because the start handler becomes the
        // table's owner even when it fails; a pointer left in the parser would be freed a second
        // time.
        p_->attributes = nullptr;
        int status = 0;
        const char *name = p_->tagName->data;
        if (name[0] == '/') {
            status = p_->endTag(p_, name + 1, ctx_);
            qyTableFree(&attributes, ctx_);
        } else {
            status = p_->startTag(p_, name, attributes, p_->selfClosing, ctx_);
        }
        // The tag name is cleared; its buffer is kept for the next tag.
        qyStringBufferFree(&p_->spareTagName, ctx_);
        // The buffer is set aside only after the handler has returned, since name points into it.
        // With tagName NULL, the text bytes that follow in state 7 do not deliver the tag again.
        p_->spareTagName = p_->tagName;
        p_->tagName = nullptr;
        return pass(status);
    }

    int append(qyStringBuffer *buffer, char c) { return pass(qyStringBufferAppend(buffer, c, ctx_)); }
    int pass(int status) { return err_.pass(status, __LINE__); }

    qyXmlParser *p_;
    ZkLibCtx *ctx_;
    qbr::ErrorSite err_;
};

qyXmlNode *openElement(const qyXmlParser *parser) {
    const qyStack *stack = parser->openElements;
    return stack->count == 0 ? nullptr : stack->items[stack->count - 1];
}
} // namespace

int qyXmlParserCreate(qyXmlParser **parser, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyXmlParserCreate");
    if (parser == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Zeroed memory is already a valid start: state 0 is kBeforeDocument, and the NULL buffers are
    // created on first use. Only the handlers and the stack need setting up.
    auto *made =
        static_cast<qyXmlParser *>(qy::allocateZeroed(ctx, sizeof(qyXmlParser), "qyXmlParserCreate", __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    made->startTag = qyXmlHandleStartTag;
    made->endTag = qyXmlHandleEndTag;
    made->text = qyXmlHandleText;
    if (const int status = qyStackCreate(&made->openElements, ctx); status != 0) {
        qy::release(ctx, made);
        return err.pass(status, __LINE__);
    }
    *parser = made;
    return 0;
}

int qyXmlParserParseChar(qyXmlParser *parser, char byte, ZkLibCtx *ctx) {
    // The first failure is final: it is stored below and raised again for each later byte, without
    // entering the state machine.
    if (parser->failure != 0)
        return qbr::ErrorSite(ctx, nullptr, kSource, "qyXmlParserParseChar")
            .raise(parser->failure, __LINE__, "the parse has already failed");
    const int status = Machine(parser, ctx).feed(byte);
    parser->failure = status;
    return status;
}

int qyXmlParserParse(qyXmlParser *parser, qyInputStream *stream, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyXmlParserParse");
    if (parser == nullptr || stream == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (const int status = qyInputStreamSkipWhitespace(stream, nullptr, ctx); status != 0)
        return err.pass(status, __LINE__);
    for (;;) {
        char byte = 0;
        std::uint32_t got = 0;
        if (const int status = qyInputStreamRead(stream, &byte, 1, &got, ctx); status != 0)
            return err.pass(status, __LINE__);
        if (got == 0)
            return 0;
        if (const int status = qyXmlParserParseChar(parser, byte, ctx); status != 0)
            return err.pass(status, __LINE__);
    }
}

void qyXmlParserFree(qyXmlParser **parser, ZkLibCtx *ctx) {
    if (parser == nullptr || *parser == nullptr)
        return;
    qyXmlParser *gone = *parser;
    qyStringBufferFree(&gone->tagName, ctx);
    qyStringBufferFree(&gone->attributeName, ctx);
    qyStringBufferFree(&gone->attributeValue, ctx);
    qyStringBufferFree(&gone->textBuffer, ctx);
    qyStringBufferFree(&gone->entity, ctx);
    qyStringBufferFree(&gone->spareTagName, ctx);
    qyTableFree(&gone->attributes, ctx);
    // The tree goes with the parser, so a caller that wants to keep it has to take the pointer and
    // clear document first. The stack only borrows the nodes, so it can be freed after them.
    qyXmlNodeFree(&gone->document, ctx);
    qyStackFree(&gone->openElements, ctx);
    qy::release(ctx, gone);
    *parser = nullptr;
}

// Owns attributes from entry: it frees the table on each failure until the node takes it over, and
// from then on qyXmlNodeFree covers it. The name is copied because Machine reuses its buffer for
// the next tag.
int qyXmlHandleStartTag(qyXmlParser *parser, const char *name, qyTable *attributes, std::int32_t selfClosing,
                        ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyXmlHandleStartTag");
    qyXmlNode *parent = openElement(parser);
    // A document with no open element means that the first element is finished. A self-closing
    // document element is not pushed, so this holds right after it too.
    if (parser->document != nullptr && parent == nullptr) {
        qyTableFree(&attributes, ctx);
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "second top-level element");
    }
    // Counts the open ancestors, so a self-closing element is refused too when kQyXmlMaxDepth
    // elements are open.
    if (parser->openElements->count >= kQyXmlMaxDepth) {
        qyTableFree(&attributes, ctx);
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "elements nested deeper than 256 levels");
    }
    qyXmlNode *node = nullptr;
    if (const int status = qyXmlNodeCreate(&node, kQyXmlElement, ctx); status != 0) {
        qyTableFree(&attributes, ctx);
        return err.pass(status, __LINE__);
    }
    node->attributes = attributes;
    node->name = qy::duplicate(ctx, name, "qyXmlHandleStartTag", __LINE__);
    if (node->name == nullptr) {
        qyXmlNodeFree(&node, ctx);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    if (parent == nullptr) {
        parser->document = node;
    } else if (const int status = qyXmlNodeAddChild(parent, node, ctx); status != 0) {
        qyXmlNodeFree(&node, ctx);
        return err.pass(status, __LINE__);
    }
    // A self-closing element gets no end tag; if it were pushed, the siblings after it would
    // become its children.
    if (selfClosing == 0)
        if (const int status = qyStackPush(parser->openElements, node, ctx); status != 0)
            return err.pass(status, __LINE__); // the node is in the tree already
    return 0;
}

int qyXmlHandleEndTag(qyXmlParser *parser, const char *name, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyXmlHandleEndTag");
    const qyXmlNode *open = openElement(parser);
    if (open == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__, "end tag with no open element");
    // Elements must close in reverse order of opening: in "<a><b></a>" the name "a" is compared
    // with the open "b" and refused.
    if (CorxStrcmp(open->name, name, ctx) != 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "end tag does not match the open element");
    // The node stays in the tree, so the popped pointer is not needed; later nodes now attach to
    // its parent.
    return err.pass(qyStackPop(parser->openElements, nullptr, ctx), __LINE__);
}

int qyXmlHandleText(qyXmlParser *parser, const char *text, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyXmlHandleText");
    qyXmlNode *open = openElement(parser);
    if (open == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__, "character data with no open element");
    qyXmlNode *node = nullptr;
    if (const int status = qyXmlNodeCreate(&node, kQyXmlText, ctx); status != 0)
        return err.pass(status, __LINE__);
    // The text is copied because Machine empties its buffer as soon as this handler returns.
    node->text = qy::duplicate(ctx, text, "qyXmlHandleText", __LINE__);
    if (node->text == nullptr) {
        qyXmlNodeFree(&node, ctx);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    // Until it is attached the node belongs to this function, so a failure frees it together with
    // its text.
    if (const int status = qyXmlNodeAddChild(open, node, ctx); status != 0) {
        qyXmlNodeFree(&node, ctx);
        return err.pass(status, __LINE__);
    }
    return 0;
}
