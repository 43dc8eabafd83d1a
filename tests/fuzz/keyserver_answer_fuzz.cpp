// keyserver_answer_fuzz.cpp - the key-server answer reader
// (qyParseServerResponse) on outside bytes.
//
// Input: the answer text (cut at its first NUL, as the engine hands a
// NUL-terminated body).
//
//  - The status is one the reader may answer: 0, ZK_ERROR_INVALID_INPUT,
//    ZK_ERROR_INVALID_ENCODING or ZK_ERROR_MEMORY.
//  - A failure leaves the record empty (message included) and the code 0.
//  - A success keeps what its code needs (100 a key, 101 a token and an
//    identity, 201 a location) and a terminated message of at most 255
//    characters.
//  - The code against a model written here from the rule alone (optional
//    '-', 1 to 10 digits fitting a signed 32-bit integer, then the end or a
//    space), over the root element the qy parser reads: a code the model
//    refuses fails with ZK_ERROR_INVALID_INPUT; a success answers the
//    model's value.
//  - Reading into a record that holds an earlier answer gives the same
//    result as reading into an empty one, and the trace's message reader
//    agrees with the reader on the message.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "qbr-core/ibe/keyrequest/qyserver.h"
#include "qbr-core/providers/qylib/source/qyInputStream.h"
#include "qbr-core/providers/qylib/source/qyXmlParser.h"
#include "quiblumo/quiblumo.h"

namespace keyserver_answer_fuzz {

namespace {

using namespace qbr::fuzz;

// The code rule, from its statement.
bool modelCode(const char *text, std::int32_t &value) {
    std::size_t i = 0;
    bool negative = false;
    if (text[i] == '-') {
        negative = true;
        ++i;
    }
    const std::size_t first = i;
    long long v = 0;
    while (text[i] >= '0' && text[i] <= '9' && i - first < 11) {
        v = v * 10 + (text[i] - '0');
        ++i;
    }
    const std::size_t digits = i - first;
    if (digits == 0 || digits > 10)
        return false;
    if (text[i] != '\0' && text[i] != ' ')
        return false;
    v = negative ? -v : v;
    if (v < INT32_MIN || v > INT32_MAX)
        return false;
    value = static_cast<std::int32_t>(v);
    return true;
}

// The root's name and code attribute as the qy parser reads them.
struct Root {
    bool parsed = false;
    std::string name;
    bool hasCode = false;
    std::string code;
};

Root readRoot(ZkLibCtx *ctx, const std::string &text) {
    Root root;
    qyInputStream *stream = nullptr;
    qyXmlParser *parser = nullptr;
    if (qyInputStreamCreate(QYInputStreamImplString, text.data(), text.size(), 0, &stream, ctx) == 0 &&
        qyXmlParserCreate(&parser, ctx) == 0 && qyXmlParserParse(parser, stream, ctx) == 0 &&
        parser->document != nullptr) {
        root.parsed = true;
        root.name = parser->document->name;
        const char *code = nullptr;
        qyTableGet(parser->document->attributes, "code", &code, ctx);
        if (code != nullptr) {
            root.hasCode = true;
            root.code = code;
        }
    }
    qyXmlParserFree(&parser, ctx);
    qyInputStreamFree(&stream, ctx);
    return root;
}

bool empty(const qyServerAnswerRecord &a) {
    return a.identity == nullptr && a.identityLength == 0 && a.token == nullptr && a.key == nullptr &&
           a.keyLength == 0 && a.encrypted == 0 && a.location == nullptr && a.certificate == nullptr &&
           a.message[0] == '\0' && a.answerText == nullptr;
}

std::string summary(int status, std::int32_t code, const qyServerAnswerRecord &a) {
    std::string s = std::to_string(status) + "/" + std::to_string(code) + "/" + a.message + "/";
    s += std::string(reinterpret_cast<const char *>(a.identity), a.identity == nullptr ? 0 : a.identityLength) + "/";
    s += std::string(a.token == nullptr ? "-" : a.token) + "/";
    s += std::string(reinterpret_cast<const char *>(a.key), a.key == nullptr ? 0 : a.keyLength) + "/";
    s += std::to_string(a.encrypted) + "/" + (a.location == nullptr ? "-" : a.location) + "/";
    s += a.certificate != nullptr ? "cert" : "-";
    return s;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    ZkLibCtx *ctx = context();
    const std::string text(reinterpret_cast<const char *>(data), strnlen(reinterpret_cast<const char *>(data), size));

    qyServerAnswerRecord answer{};
    std::int32_t code = 77;
    const int status = qyParseServerResponse(&code, &answer, text.c_str(), ctx);
    FUZZ_CHECK_STATUS(status, {0, ZK_ERROR_INVALID_INPUT, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_MEMORY});
    FUZZ_CHECK(std::memchr(answer.message, 0, sizeof answer.message) != nullptr);
    if (status != 0) {
        FUZZ_CHECK(code == 0);
        FUZZ_CHECK(empty(answer));
    } else {
        FUZZ_CHECK(code != kQyAnswerKey || answer.key != nullptr);
        FUZZ_CHECK(code != kQyAnswerToken || (answer.token != nullptr && answer.identity != nullptr));
        FUZZ_CHECK(code != kQyAnswerActivate || answer.location != nullptr);
        FUZZ_CHECK(answer.key == nullptr || answer.encrypted <= 1);
    }

    const Root root = readRoot(ctx, text);
    if (!root.parsed || root.name != "qx:response" || !root.hasCode) {
        FUZZ_CHECK(status == ZK_ERROR_INVALID_INPUT || status == ZK_ERROR_MEMORY);
    } else {
        std::int32_t modelled = 0;
        if (!modelCode(root.code.c_str(), modelled))
            FUZZ_CHECK(status == ZK_ERROR_INVALID_INPUT || status == ZK_ERROR_MEMORY);
        else if (status == 0)
            FUZZ_CHECK(code == modelled);
    }

    // Over an earlier answer: the same result.
    qyServerAnswerRecord again{};
    std::int32_t againCode = 0;
    FUZZ_CHECK(qyParseServerResponse(&againCode, &again,
                                     "<qx:response code=\"101\" message=\"m\"><qx:header><qx:id>AQ==</qx:id>"
                                     "</qx:header><qx:body><qx:authToken>t</qx:authToken><qx:location url=\"u\"/>"
                                     "<qx:encryptedPrivateKey>AQ==</qx:encryptedPrivateKey></qx:body></qx:response>",
                                     ctx) == 0);
    const int againStatus = qyParseServerResponse(&againCode, &again, text.c_str(), ctx);
    FUZZ_CHECK(summary(againStatus, againCode, again) == summary(status, code, answer));

    // The trace's message reader: the reader's message on success.
    char message[kQyMessageSize];
    const int written = qyReadServerMessage(ctx, text.c_str(), message, sizeof message);
    if (status == 0)
        FUZZ_CHECK(written == (answer.message[0] != '\0' ? 1 : 0) &&
                   (written == 0 || std::strcmp(message, answer.message) == 0));

    qyClearServerAnswer(ctx, &answer);
    qyClearServerAnswer(ctx, &again);
    return 0;
}

} // namespace keyserver_answer_fuzz
