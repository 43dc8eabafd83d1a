// qyserver.cpp - the key-server exchange: the exchange object, the form
// body, the answer reader, the exchange and its answer codes.
#include "qbr-core/ibe/keyrequest/qyserver.h"

#include <cstring>
#include <string>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/policyctx.h"
#include "qbr-core/ibe/cert/p10request.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/distpending.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/qylib/source/qyInputStream.h"
#include "qbr-core/providers/qylib/source/qyXmlParser.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "qbr-core/providers/qylib/source/qyutils.h"
#include "qbr-core/providers/transport/keyrequest/qyrequest.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kServerSource[] = "qbr-core/providers/qylib/source/qyserver";
constexpr const char kObjectSource[] = "qbr-core/providers/transport/secure/qxserver";

// The longest part of an answer text an error record carries.
constexpr std::size_t kAttachedAnswerMax = 1024;

void releaseSecret(ZkLibCtx *ctx, void *block) { qbr::wipeFree(ctx->memory, block); }

// ---------------------------------------------------------------------------
// Reading the answer.

// The answer code: optional '-', 1 to 10 digits fitting a signed 32-bit
// integer, then the end or a space.
bool readAnswerCode(const char *text, std::int32_t &code) {
    const char *c = text;
    const bool negative = *c == '-';
    if (negative)
        ++c;
    std::int64_t value = 0;
    int digits = 0;
    for (; *c >= '0' && *c <= '9'; ++c) {
        if (++digits > 10)
            return false;
        value = value * 10 + (*c - '0');
    }
    if (digits == 0 || (*c != '\0' && *c != ' '))
        return false;
    if (negative)
        value = -value;
    if (value < INT32_MIN || value > INT32_MAX)
        return false;
    code = static_cast<std::int32_t>(value);
    return true;
}

// Base64 text of an answer element into a new block: text the decoder
// cannot take is a bad encoding, whatever status the decoder gives it (it
// answers ZK_ERROR_BUFFER_TOO_SMALL for a dangling fifth symbol).
int decodeBase64(const qbr::ErrorSite &err, ZkLibCtx *ctx, const char *text, std::uint8_t **bytes,
                 std::uint32_t *count) {
    const int status = qyBase64Decode(bytes, count, text, -1, ctx);
    if (status == 0 || status == ZK_ERROR_MEMORY)
        return err.pass(status, __LINE__);
    return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "an answer element whose Base64 does not decode");
}

const char *attribute(const qyXmlNode *node, const char *name, ZkLibCtx *ctx) {
    const char *value = nullptr;
    qyTableGet(node->attributes, name, &value, ctx);
    return value;
}

bool isElement(const qyXmlNode *node, const char *name) {
    return node != nullptr && node->kind == kQyXmlElement && node->name != nullptr && std::strcmp(node->name, name) == 0;
}

// The text of an element with exactly one child, a text node; else NULL.
const char *soleText(const qyXmlNode *node) {
    if (node->childCount != 1 || node->children[0]->kind != kQyXmlText)
        return nullptr;
    return node->children[0]->text;
}

// The answer text with the content of key and token elements blanked, cut
// to kAttachedAnswerMax characters, for an error record.
std::string blankedAnswer(const char *text) {
    static const char *const kSecretElements[] = {"<qx:privateKey", "<qx:symmetricKey", "<qx:encryptedPrivateKey",
                                                  "<qx:encryptedSymmetricKey", "<qx:authToken"};
    std::string out(text, strnlen(text, kAttachedAnswerMax));
    for (const char *open : kSecretElements) {
        const std::size_t openLength = std::strlen(open);
        for (std::size_t at = out.find(open); at != std::string::npos; at = out.find(open, at + 1)) {
            const char next = at + openLength < out.size() ? out[at + openLength] : '\0';
            if (next != '>' && next != ' ' && next != '\t' && next != '\r' && next != '\n' && next != '/')
                continue;
            // Blank everything from the start tag's end to the next tag, and
            // the start tag's attribute values too.
            std::size_t i = at + openLength;
            while (i < out.size() && out[i] != '>')
                ++i;
            for (std::size_t j = at + openLength; j < i; ++j)
                if (out[j] != ' ' && out[j] != '=' && out[j] != '"' && out[j] != '/')
                    out[j] = '*';
            for (++i; i < out.size() && out[i] != '<'; ++i)
                out[i] = '*';
        }
    }
    if (std::strlen(text) > kAttachedAnswerMax)
        out += "...";
    return out;
}

class AnswerReader {
public:
    AnswerReader(ZkLibCtx *ctx, qyServerAnswerRecord *answer, const qbr::ErrorSite &err)
        : ctx_(ctx), answer_(answer), err_(err) {}

    int read(const qyXmlNode *root, std::int32_t *answerCode) {
        if (!isElement(root, "qx:response"))
            return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the document element is not qx:response");
        const char *codeText = attribute(root, "code", ctx_);
        if (codeText == nullptr)
            return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no answer code");
        std::int32_t code = 0;
        if (!readAnswerCode(codeText, code))
            return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a malformed answer code");
        if (const char *message = attribute(root, "message", ctx_); message != nullptr)
            qySafeStrncpy(answer_->message, message, kQyMessageSize, ctx_);

        const qyXmlNode *key = nullptr;
        const qyXmlNode *token = nullptr;
        const qyXmlNode *cert = nullptr;
        for (std::int32_t i = 0; i < root->childCount; ++i) {
            const qyXmlNode *child = root->children[i];
            if (isElement(child, "qx:header")) {
                if (int status = readHeader(child); status != 0)
                    return status;
            } else if (isElement(child, "qx:body")) {
                for (std::int32_t j = 0; j < child->childCount; ++j) {
                    const qyXmlNode *part = child->children[j];
                    if (part->kind != kQyXmlElement)
                        continue;
                    if (isElement(part, "qx:privateKey") || isElement(part, "qx:symmetricKey")) {
                        key = part;
                        answer_->encrypted = 0;
                    } else if (isElement(part, "qx:encryptedPrivateKey") ||
                               isElement(part, "qx:encryptedSymmetricKey")) {
                        key = part;
                        answer_->encrypted = 1;
                    } else if (isElement(part, "qx:authToken")) {
                        token = part;
                    } else if (isElement(part, "qx:cert")) {
                        cert = part;
                    } else if (isElement(part, "qx:location")) {
                        if (int status = readLocation(part); status != 0)
                            return status;
                    }
                }
            }
        }
        if (token != nullptr) {
            const char *text = soleText(token);
            if (text == nullptr)
                return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "qx:authToken without one text");
            answer_->token = qy::duplicate(ctx_, text, err_.function(), __LINE__);
            if (answer_->token == nullptr)
                return err_.raise(ZK_ERROR_MEMORY, __LINE__);
        }
        if (key != nullptr) {
            const char *text = soleText(key);
            if (text == nullptr)
                return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a key element without one text");
            if (int status = decodeBase64(err_, ctx_, text, &answer_->key, &answer_->keyLength); status != 0)
                return status;
        }
        if (cert != nullptr)
            if (int status = readCertificate(cert); status != 0)
                return status;
        if (code == kQyAnswerKey && answer_->key == nullptr)
            return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "code 100 without a key");
        if (code == kQyAnswerToken && (answer_->token == nullptr || answer_->identity == nullptr))
            return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "code 101 without a token and an identity");
        if (code == kQyAnswerActivate && answer_->location == nullptr)
            return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "code 201 without a location");
        *answerCode = code;
        return 0;
    }

private:
    int readHeader(const qyXmlNode *header) {
        for (std::int32_t i = 0; i < header->childCount; ++i) {
            const qyXmlNode *child = header->children[i];
            if (!isElement(child, "qx:id"))
                continue;
            const char *text = soleText(child);
            if (text == nullptr)
                return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "qx:id without one text");
            std::uint8_t *bytes = nullptr;
            std::uint32_t count = 0;
            if (int status = decodeBase64(err_, ctx_, text, &bytes, &count); status != 0)
                return status;
            qy::release(ctx_, answer_->identity);
            answer_->identity = bytes;
            answer_->identityLength = count;
        }
        return 0;
    }

    int readLocation(const qyXmlNode *location) {
        const char *url = attribute(location, "url", ctx_);
        if (url == nullptr)
            return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "qx:location without url");
        char *copy = qy::duplicate(ctx_, url, err_.function(), __LINE__);
        if (copy == nullptr)
            return err_.raise(ZK_ERROR_MEMORY, __LINE__);
        qy::release(ctx_, answer_->location);
        answer_->location = copy;
        return 0;
    }

    int readCertificate(const qyXmlNode *cert) {
        const char *text = soleText(cert);
        if (text == nullptr)
            return err_.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "qx:cert without one text");
        std::uint8_t *der = nullptr;
        std::uint32_t count = 0;
        if (int status = decodeBase64(err_, ctx_, text, &der, &count); status != 0)
            return status;
        Asn1X509Cert *decoded = nullptr;
        const int status = count == 0 ? ZK_ERROR_UNKNOWN_BER : CorxDecodeX509CertCreate(ctx_, der, count, &decoded);
        qy::release(ctx_, der);
        if (status == ZK_ERROR_MEMORY)
            return err_.pass(status, __LINE__);
        if (status != 0)
            return err_.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "qx:cert holds no X.509 certificate");
        answer_->certificate = decoded;
        return 0;
    }

    ZkLibCtx *ctx_;
    qyServerAnswerRecord *answer_;
    const qbr::ErrorSite &err_;
};

// ---------------------------------------------------------------------------
// The form body.

struct PolicyText {
    ZkPolicyCtx *policy = nullptr;
    void *block = nullptr;
    ~PolicyText() {
        if (block != nullptr)
            CorxPolicyGetInfoFree(policy, block);
    }
    const char *text() const {
        const auto *answer = static_cast<const ZkPolicyTextAnswer *>(block);
        return answer == nullptr || answer->text.data == nullptr ? "" : reinterpret_cast<const char *>(answer->text.data);
    }
};

int buildAttrTags(ZkLibCtx *ctx, ZkIdentityObject *identity, ZkPolicyCtx *policy, char **lines) {
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "CorxBuildAttrTagsAlloc");
    PolicyText brand;
    PolicyText locale;
    if (policy != nullptr) {
        brand.policy = policy;
        locale.policy = policy;
        if (int status = CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_BRAND, nullptr, &brand.block); status != 0)
            return err.pass(status, __LINE__);
        if (int status = CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_LOCALE, nullptr, &locale.block); status != 0)
            return err.pass(status, __LINE__);
    }
    const bool hasBrand = brand.text()[0] != '\0';
    const bool hasLocale = locale.text()[0] != '\0';
    if (hasBrand)
        if (int status = qyAppendAttrTagLine(ctx, lines, "brand", reinterpret_cast<const std::uint8_t *>(brand.text()),
                                             static_cast<std::uint32_t>(std::strlen(brand.text())));
            status != 0)
            return err.pass(status, __LINE__);
    if (hasLocale)
        if (int status =
                qyAppendAttrTagLine(ctx, lines, "locale", reinterpret_cast<const std::uint8_t *>(locale.text()),
                                    static_cast<std::uint32_t>(std::strlen(locale.text())));
            status != 0)
            return err.pass(status, __LINE__);
    for (const CorxRequestAttr *attr = identity != nullptr ? identity->attributes : nullptr; attr != nullptr;
         attr = attr->next) {
        if (attr->name == nullptr || attr->name[0] == '\0')
            continue;
        if (hasBrand && qyXstricmpsafe("brand", attr->name, ctx) != 0)
            continue;
        if (hasLocale && qyXstricmpsafe("locale", attr->name, ctx) != 0)
            continue;
        if (int status = qyAppendAttrTagLine(ctx, lines, attr->name, attr->value, attr->valueLength); status != 0)
            return err.pass(status, __LINE__);
    }
    return 0;
}

// The DER of a PKCS#10 request structure, in a block released with
// qy::release.
int encodePkcs10(const qbr::ErrorSite &err, ZkLibCtx *ctx, const Asn1P10Request *request, std::uint8_t **der,
                 std::uint32_t *length) {
    const int size = i2d_Asn1P10Request(request, nullptr);
    if (size <= 0)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "the PKCS#10 request does not encode");
    auto *block = static_cast<std::uint8_t *>(qy::allocate(ctx, static_cast<std::uint32_t>(size), "encodePkcs10", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    unsigned char *at = block;
    if (i2d_Asn1P10Request(request, &at) != size) {
        qy::release(ctx, block);
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "the PKCS#10 request does not encode");
    }
    *der = block;
    *length = static_cast<std::uint32_t>(size);
    return 0;
}

// Owns a block that may hold secrets (wiped when released).
struct Owned {
    ZkLibCtx *ctx;
    char *text = nullptr;
    explicit Owned(ZkLibCtx *c) : ctx(c) {}
    ~Owned() { releaseSecret(ctx, text); }
    Owned(const Owned &) = delete;
    Owned &operator=(const Owned &) = delete;
};

} // namespace

// ---------------------------------------------------------------------------

void qyClearServerAnswer(ZkLibCtx *ctx, qyServerAnswerRecord *answer) {
    if (answer == nullptr)
        return;
    qy::release(ctx, answer->identity);
    releaseSecret(ctx, answer->token);
    releaseSecret(ctx, answer->key);
    qy::release(ctx, answer->location);
    releaseSecret(ctx, answer->answerText);
    if (answer->certificate != nullptr)
        Asn1X509Cert_free(answer->certificate);
    std::memset(answer, 0, sizeof *answer);
}

int mQyServerCreateObject(ZkLibCtx *ctx, CorxDoHttpFunction doHttp, const char *httpContext, const char *trustStore,
                          std::uint32_t timeoutMs, qyServerObject **object) {
    const qbr::ErrorSite err(ctx, nullptr, kObjectSource, "mQyServerCreateObject");
    if (doHttp == nullptr || object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto *made = static_cast<qyServerObject *>(qy::allocateZeroed(ctx, sizeof(qyServerObject), err.function(), __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    made->libCtx = ctx;
    made->doHttp = doHttp;
    made->httpContext = httpContext;
    made->trustStore = trustStore;
    made->timeoutMs = timeoutMs;
    CorxSetServerMessageReader(qyReadServerMessage);
    *object = made;
    return 0;
}

void mQyServerDestroyObject(qyServerObject **object) {
    if (object == nullptr || *object == nullptr)
        return;
    ZkLibCtx *ctx = (*object)->libCtx;
    qyClearServerAnswer(ctx, &(*object)->answer);
    qy::release(ctx, *object);
    *object = nullptr;
}

int mQyServerIsEncryptedKey(ZkTransportCtx *transport, const char *district, std::uint32_t *keyForm,
                            std::uint32_t *entryIndex) {
    *entryIndex = 0;
    if (transport == nullptr || (transport->flags.load() & ZK_TRANSPORT_FLAG_LOCAL_TEST) != 0)
        return 0;
    const auto *record = static_cast<const ZkHttpsProviderCtx *>(transport->providerCtx);
    if (record == nullptr) {
        *keyForm = kQyKeyFormPlain;
        return 0;
    }
    if (record->acceptAllEncryptedKeys != 0) {
        *keyForm = kQyKeyFormEither;
        return 0;
    }
    *keyForm = kQyKeyFormPlain;
    if (record->encryptedKeyDistrictCount == 0 || district == nullptr)
        return 0;
    const std::size_t length = std::strlen(district);
    bool remembered = false;
    std::uint32_t rememberedIndex = 0;
    for (std::uint32_t i = 0; i < record->encryptedKeyDistrictCount; ++i) {
        const char *pattern = record->encryptedKeyDistricts[i].districtPattern;
        if (pattern == nullptr)
            continue;
        const std::size_t patternLength = std::strlen(pattern);
        if (patternLength == length && std::memcmp(pattern, district, length) == 0) {
            *keyForm = kQyKeyFormEncrypted;
            *entryIndex = i;
            return 0;
        }
        // The part before the last '#', searched from the end down to the
        // third character.
        for (std::size_t at = length; at-- > 2;) {
            if (district[at] != '#')
                continue;
            if (patternLength == at && std::memcmp(pattern, district, at) == 0) {
                remembered = true;
                rememberedIndex = i;
            }
            break;
        }
    }
    if (remembered) {
        *keyForm = kQyKeyFormEncrypted;
        *entryIndex = rememberedIndex;
    }
    return 0;
}

int qyParseServerResponse(std::int32_t *answerCode, qyServerAnswerRecord *answer, const char *answerText,
                          ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "qyParseServerResponse");
    if (answerCode == nullptr || answer == nullptr || answerText == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *answerCode = 0;
    qyInputStream *stream = nullptr;
    qyXmlParser *parser = nullptr;
    int status = qyInputStreamCreate(QYInputStreamImplString, answerText, std::strlen(answerText), 0, &stream, ctx);
    if (status == 0)
        status = qyXmlParserCreate(&parser, ctx);
    if (status == 0)
        status = qyXmlParserParse(parser, stream, ctx);
    if (status != 0) {
        // Text that does not parse is bad input, whatever the parser's
        // reason (it answers ZK_ERROR_NULL_ARG for text outside an element).
        if (status != ZK_ERROR_MEMORY)
            status = err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the answer is not XML the reader takes");
    } else if (parser->document == nullptr) {
        status = err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "no document element");
    } else {
        // The answer text the caller may have kept in the record survives
        // the clearing of the rest.
        char *kept = answer->answerText;
        answer->answerText = nullptr;
        qyClearServerAnswer(ctx, answer);
        answer->answerText = kept;
        std::int32_t code = 0;
        status = AnswerReader(ctx, answer, err).read(parser->document, &code);
        if (status == 0)
            *answerCode = code;
    }
    qyXmlParserFree(&parser, ctx);
    qyInputStreamFree(&stream, ctx);
    if (status != 0) {
        qyClearServerAnswer(ctx, answer);
        // The failure again, with the answer it concerns (keys and tokens
        // blanked) for whoever reads the error record.
        std::string attached;
        try {
            attached = "answer: " + blankedAnswer(answerText);
        } catch (...) {
            attached.clear();
        }
        CorxLogErrorInfo(ctx, nullptr, static_cast<std::uint32_t>(status), 0, 0, kServerSource,
                         "qyParseServerResponse", __LINE__, attached.empty() ? nullptr : attached.c_str());
    }
    return status;
}

int qyReadServerMessage(ZkLibCtx *ctx, const char *answerText, char *message, std::uint32_t size) {
    if (ctx == nullptr || answerText == nullptr || message == nullptr || size == 0)
        return 0;
    qyInputStream *stream = nullptr;
    qyXmlParser *parser = nullptr;
    int written = 0;
    if (qyInputStreamCreate(QYInputStreamImplString, answerText, std::strlen(answerText), 0, &stream, ctx) == 0 &&
        qyXmlParserCreate(&parser, ctx) == 0 && qyXmlParserParse(parser, stream, ctx) == 0 &&
        isElement(parser->document, "qx:response")) {
        const char *text = attribute(parser->document, "message", ctx);
        if (text != nullptr && text[0] != '\0') {
            qySafeStrncpy(message, text, size, ctx);
            written = 1;
        }
    }
    qyXmlParserFree(&parser, ctx);
    qyInputStreamFree(&stream, ctx);
    return written;
}

int qyFormServerRequest(ZkLibCtx *ctx, const qyServerRequestRecord *request, ZkIdentityObject *identity,
                        ZkPolicyCtx *policy, char **body) {
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "qyFormServerRequest");
    if (request == nullptr || body == nullptr || request->identity == nullptr || request->identityLength == 0 ||
        (request->tokenCount != 0 && request->tokens == nullptr))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    Owned tokenLines(ctx);
    for (std::uint32_t i = 0; i < request->tokenCount; ++i)
        if (int status = qyAppendTokenLine(ctx, &tokenLines.text, request->tokens[i]); status != 0)
            return err.pass(status, __LINE__);
    Owned identityBase64(ctx);
    std::uint32_t length = 0;
    if (int status = qyBase64Encode(&identityBase64.text, &length, request->identity, request->identityLength, 1, ctx);
        status != 0)
        return err.pass(status, __LINE__);
    Owned tags(ctx);
    if (int status = buildAttrTags(ctx, identity, policy, &tags.text); status != 0)
        return err.pass(status, __LINE__);
    Owned pkcs10Base64(ctx);
    if (request->pkcs10 != nullptr) {
        std::uint8_t *der = nullptr;
        std::uint32_t derLength = 0;
        if (int status = encodePkcs10(err, ctx, request->pkcs10, &der, &derLength); status != 0)
            return status;
        if (derLength == 0) {
            qy::release(ctx, der);
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "an empty PKCS#10 encoding");
        }
        const int status = qyBase64Encode(&pkcs10Base64.text, &length, der, derLength, 1, ctx);
        qy::release(ctx, der);
        if (status != 0)
            return err.pass(status, __LINE__);
    }
    Owned document(ctx);
    if (int status = qyBuildServerRequestAlloc(ctx, request->keyForm, request->clientVersion, tokenLines.text,
                                               identityBase64.text, pkcs10Base64.text, tags.text, &document.text);
        status != 0)
        return err.pass(status, __LINE__);
    return err.pass(qyWrapServerRequestAlloc(ctx, document.text, body), __LINE__);
}

int qyServerRequest(qyServerObject *object, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                    ZkTransportCtx *transport, std::uint32_t requestKind) {
    ZkLibCtx *ctx = object->libCtx;
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "qyServerRequest");
    Owned body(ctx);
    if (int status = qyFormServerRequest(ctx, &object->request, identity, policy, &body.text); status != 0)
        return err.pass(status, __LINE__);
    Owned url(ctx);
    if (int status = qyBuildURLAlloc(ctx, kQyUrlPlain, "https://", object->request.keyServerHost, kQyEnrollPath,
                                     &url.text);
        status != 0)
        return err.pass(status, __LINE__);

    CorxHttpRequest post{identity, body.text};
    CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &post, transport};
    Owned answerText(ctx);
    std::uint32_t httpStatus = 0;
    const int httpResult = object->doHttp(&method, &answerText.text, &httpStatus, url.text, nullptr,
                                          object->trustStore, object->timeoutMs, object->httpContext);
    object->answerCode = static_cast<std::int32_t>(httpStatus);

    if (transport != nullptr && transport->traceAdd != nullptr) {
        const ZkDistrictObject *district = identity != nullptr ? identity->district : nullptr;
        const char *domain =
            district != nullptr ? reinterpret_cast<const char *>(district->domainName.data) : nullptr;
        const char *qualified =
            district != nullptr ? reinterpret_cast<const char *>(district->qualifiedName.data) : nullptr;
        // The trace is a record of what happened; its failure (recorded
        // where it arose) never changes the exchange's result.
        transport->traceAdd(transport, answerText.text, requestKind, url.text, domain, qualified, identity,
                            httpStatus, static_cast<std::uint32_t>(httpResult));
    }

    if (httpResult != 0)
        return err.pass(httpResult, __LINE__);
    if (httpStatus == 401)
        return err.raise(ZK_ERROR_AUTHORIZATION_DENIED, __LINE__, "the key server answered 401");
    if (httpStatus != 200)
        return err.raise(ZK_ERROR_DOWNLOAD_FAILURE, __LINE__, "the key server answered other than 200");
    if (answerText.text == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "an empty answer");

    std::int32_t code = 0;
    if (int status = qyParseServerResponse(&code, &object->answer, answerText.text, ctx); status != 0)
        return err.pass(status, __LINE__);
    object->answerCode = code;
    releaseSecret(ctx, object->answer.answerText);
    object->answer.answerText = answerText.text;
    answerText.text = nullptr;
    if (object->answer.location == nullptr) {
        object->answer.location = url.text;
        url.text = nullptr;
    }
    if (object->answer.encrypted == 0)
        object->request.keyForm = kQyKeyFormPlain;
    return 0;
}

int qyAnswerCodeStatus(std::int32_t answerCode) {
    switch (answerCode) {
    case 0:
    case 100:
        return 0;
    case 3:
        return ZK_ERROR_MEMORY;
    case 201:
        return ZK_ERROR_ASYNC_DOWNLOAD;
    case 300:
    case 301:
    case 303:
    case -10002:
        return ZK_ERROR_INVALID_ENCODING;
    case 302:
        return ZK_ERROR_WRONG_DISTRICT;
    case 304:
        return ZK_ERROR_AUTHORIZATION_DENIED;
    case -10001:
        return ZK_ERROR_NETWORK_CONNECT;
    default:
        return ZK_ERROR_INVALID_INPUT;
    }
}

int mQyServerRequest(qyServerObject *object, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                     ZkTransportCtx *transport, std::uint32_t requestKind) {
    const qbr::ErrorSite err(object != nullptr ? object->libCtx : nullptr, nullptr, kObjectSource, "mQyServerRequest");
    if (object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (int status = qyServerRequest(object, identity, policy, transport, requestKind); status != 0)
        return err.pass(status, __LINE__);
    const int status = qyAnswerCodeStatus(object->answerCode);
    return status == 0 ? 0 : err.raise(status, __LINE__, object->answer.message[0] != '\0' ? object->answer.message : nullptr);
}

int mQyDistrictToServerAlloc(ZkLibCtx *ctx, ZkDistrictObject *district, char **host) {
    const qbr::ErrorSite err(ctx, nullptr, kObjectSource, "mQyDistrictToServerAlloc");
    if (host != nullptr)
        *host = nullptr;
    if (district == nullptr || host == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (district->qualifiedName.data == nullptr || district->qualifiedName.len == 0)
        return err.raise(ZK_ERROR_INVALID_DIST_OBJ, __LINE__, "a district without a qualified name");
    return err.pass(qyDistrictToServer(reinterpret_cast<const char *>(district->qualifiedName.data), host, ctx),
                    __LINE__);
}
