// qyrequest.cpp - escaping, URLs, the key-request document and form body,
// and the host names of a district.
#include "qbr-core/providers/transport/keyrequest/qyrequest.h"

#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/providers/qylib/source/qy_memory.h"
#include "qbr-core/providers/qylib/source/qyutils.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/qylib/source/qyutils";
constexpr const char kServerSource[] = "qbr-core/providers/qylib/source/qyserver";

// A growing text whose storage is wiped before every release (documents
// carry tokens).
class Text {
public:
    explicit Text(ZkLibCtx *ctx) : bytes_(qbr::WipingAllocator<char>(ctx->memory)) {}
    Text &operator<<(const char *text) {
        if (text != nullptr)
            bytes_.insert(bytes_.end(), text, text + std::strlen(text));
        return *this;
    }
    Text &put(const char *text, std::size_t length) {
        bytes_.insert(bytes_.end(), text, text + length);
        return *this;
    }
    Text &escaped(const char *text, std::size_t length) {
        for (std::size_t i = 0; i < length; ++i) {
            switch (text[i]) {
            case '"': *this << "&quot;"; break;
            case '&': *this << "&amp;"; break;
            case '\'': *this << "&apos;"; break;
            case '<': *this << "&lt;"; break;
            case '>': *this << "&gt;"; break;
            default: bytes_.push_back(text[i]);
            }
        }
        return *this;
    }
    Text &escaped(const char *text) { return text == nullptr ? *this : escaped(text, std::strlen(text)); }

    // The text in a new block of the memory table, NUL-terminated.
    int handOut(ZkLibCtx *ctx, const qbr::ErrorSite &err, char **out) const {
        if (bytes_.size() >= UINT32_MAX)
            return err.raise(ZK_ERROR_MEMORY, __LINE__, "text above 2^32 - 2 bytes");
        auto *block = static_cast<char *>(
            qy::allocate(ctx, static_cast<std::uint32_t>(bytes_.size()) + 1, err.function(), __LINE__));
        if (block == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        if (!bytes_.empty())
            std::memcpy(block, bytes_.data(), bytes_.size());
        block[bytes_.size()] = '\0';
        *out = block;
        return 0;
    }

private:
    qbr::SecureVector<char> bytes_;
};

bool isNameStart(unsigned char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isNameChar(unsigned char c) { return isNameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

int hostOf(const char *label, const char *domain, char **host, ZkLibCtx *ctx, const qbr::ErrorSite &err) {
    return qbr::guarded(err, [&] {
        Text text(ctx);
        text << label << "." << domain;
        return text.handOut(ctx, err, host);
    });
}

} // namespace

int qyStringXMLEscapeAlloc(ZkLibCtx *ctx, const char *text, char **escaped) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyStringXMLEscapeAlloc");
    if (text == nullptr || escaped == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        Text out(ctx);
        out.escaped(text);
        return out.handOut(ctx, err, escaped);
    });
}

int qyIsRequestTagName(const char *name) {
    if (name == nullptr || !isNameStart(static_cast<unsigned char>(name[0])))
        return 0;
    for (const char *c = name + 1; *c != '\0'; ++c)
        if (!isNameChar(static_cast<unsigned char>(*c)))
            return 0;
    return 1;
}

int qyBuildURLAlloc(ZkLibCtx *ctx, std::uint32_t type, const char *scheme, const char *host, const char *name,
                    char **url) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyBuildURLAlloc");
    if (url == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        Text text(ctx);
        text << scheme << host;
        if (type == kQyUrlParamsPem || type == kQyUrlParamsIetf)
            text << "/params/" << name << (type == kQyUrlParamsPem ? ".pem" : ".ietf");
        else
            text << name;
        return text.handOut(ctx, err, url);
    });
}

namespace {

// *lines followed by line, into a new block; the old one wiped and freed.
int replaceWithJoined(ZkLibCtx *ctx, const qbr::ErrorSite &err, char **lines, void (*write)(Text &, const void *),
                      const void *arg) {
    char *fresh = nullptr;
    const int status = qbr::guarded(err, [&] {
        Text joined(ctx);
        joined << *lines;
        write(joined, arg);
        return joined.handOut(ctx, err, &fresh);
    });
    qbr::wipeFree(ctx->memory, *lines);
    *lines = fresh;
    return status;
}

} // namespace

int qyAppendTokenLine(ZkLibCtx *ctx, char **lines, const char *token) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyAppendTokenLine");
    if (lines == nullptr || token == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return replaceWithJoined(
        ctx, err, lines,
        [](Text &out, const void *arg) {
            out << "    <qx:authToken value=\"";
            out.escaped(static_cast<const char *>(arg));
            out << "\"/>\n";
        },
        token);
}

int qyAppendAttrTagLine(ZkLibCtx *ctx, char **lines, const char *name, const std::uint8_t *value,
                        std::uint32_t valueLength) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyAppendAttrTagLine");
    if (lines == nullptr || name == nullptr || (value == nullptr && valueLength != 0))
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (name[0] == '\0')
        return 0;
    if (qyIsRequestTagName(name) == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a tag name outside the XML name characters");
    if (valueLength != 0 && std::memchr(value, 0, valueLength) != nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a tag value holding a NUL byte");
    struct Tag {
        const char *name;
        const char *value;
        std::uint32_t length;
    } tag{name, reinterpret_cast<const char *>(value), valueLength};
    return replaceWithJoined(
        ctx, err, lines,
        [](Text &out, const void *arg) {
            const auto *t = static_cast<const Tag *>(arg);
            out << "    <qx:" << t->name << ">";
            out.escaped(t->value, t->length);
            out << "</qx:" << t->name << ">\n";
        },
        &tag);
}

int qyBuildServerRequestAlloc(ZkLibCtx *ctx, std::uint32_t keyForm, const char *clientVersion,
                              const char *tokenLines, const char *identityBase64, const char *pkcs10Base64,
                              const char *attrTagLines, char **document) {
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "qyBuildServerRequestAlloc");
    if (identityBase64 == nullptr || document == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return qbr::guarded(err, [&] {
        Text text(ctx);
        text << "<qx:request xmlns:qx=\"" << kQyRequestNamespace << "\">\n";
        text << "  <qx:header>\n";
        text << "    <qx:client version=\"";
        text.escaped(clientVersion);
        text << "\"/>\n";
        text << attrTagLines << tokenLines;
        text << "  </qx:header>\n";
        text << "  <qx:body>\n";
        if (keyForm == kQyKeyFormPlain)
            text << "    <qx:keyRequest>\n";
        else if (keyForm == kQyKeyFormEither)
            text << "    <qx:keyRequest returnEncryptedKey=\"either\">\n";
        else
            text << "    <qx:keyRequest returnEncryptedKey=\"true\">\n";
        text << "      <qx:id>\n";
        text << "        " << identityBase64 << "\n";
        text << "      </qx:id>\n";
        text << "    </qx:keyRequest>\n";
        if (pkcs10Base64 != nullptr) {
            text << "    <qx:pkcs10>\n";
            text << "      " << pkcs10Base64 << "\n";
            text << "    </qx:pkcs10>\n";
        }
        text << "  </qx:body>\n";
        text << "</qx:request>\n";
        return text.handOut(ctx, err, document);
    });
}

int qyWrapServerRequestAlloc(ZkLibCtx *ctx, const char *document, char **body) {
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "qyFormServerRequest");
    if (document == nullptr || body == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    char *base64 = nullptr;
    std::uint32_t base64Length = 0;
    const auto documentLength = static_cast<std::uint32_t>(std::strlen(document));
    if (int status = qyBase64Encode(&base64, &base64Length, reinterpret_cast<const unsigned char *>(document),
                                    documentLength, 1, ctx);
        status != 0)
        return err.pass(status, __LINE__);
    const int status = qbr::guarded(err, [&] {
        Text text(ctx);
        text << "request=";
        for (std::uint32_t i = 0; i < base64Length; ++i) {
            if (base64[i] == '+')
                text << "%2B";
            else if (base64[i] == '=')
                text << "%3D";
            else
                text.put(base64 + i, 1);
        }
        return text.handOut(ctx, err, body);
    });
    qbr::wipeFree(ctx->memory, base64);
    return status;
}

int qyGetDomainFromDistrict(const char *district, char **domain, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "qyGetDomainFromDistrict");
    if (district == nullptr || domain == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const char *hash = std::strchr(district, '#');
    if (hash == nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a district name without '#'");
    return qbr::guarded(err, [&] {
        Text text(ctx);
        text.put(district, static_cast<std::size_t>(hash - district));
        char *out = nullptr;
        if (int status = text.handOut(ctx, err, &out); status != 0)
            return status;
        qyStringlower(out, ctx);
        *domain = out;
        return 0;
    });
}

int qyDistrictToServer(const char *district, char **host, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "qyDistrictToServer");
    if (host == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    char *domain = nullptr;
    if (int status = qyGetDomainFromDistrict(district, &domain, ctx); status != 0)
        return err.pass(status, __LINE__);
    const int status = hostOf(kQyKeyServerLabel, domain, host, ctx, err);
    qy::release(ctx, domain);
    return status;
}

int qyDistrictToParameterServer(const char *district, char **host, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "qyDistrictToParameterServer");
    if (host == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    char *domain = nullptr;
    if (int status = qyGetDomainFromDistrict(district, &domain, ctx); status != 0)
        return err.pass(status, __LINE__);
    const int status = hostOf(kQyParameterServerLabel, domain, host, ctx, err);
    qy::release(ctx, domain);
    return status;
}

int qyDomainToServer(const char *domain, char **host, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "qyDomainToServer");
    if (domain == nullptr || host == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return hostOf(kQyKeyServerLabel, domain, host, ctx, err);
}

int qyDomainToParameterServer(const char *domain, char **host, ZkLibCtx *ctx) {
    const qbr::ErrorSite err(ctx, nullptr, kServerSource, "qyDomainToParameterServer");
    if (domain == nullptr || host == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    return hostOf(kQyParameterServerLabel, domain, host, ctx, err);
}
