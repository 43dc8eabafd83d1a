// defaulttrans_url.cpp - the address of a district's parameters.
#include "qbr-core/providers/transport/secure/defaulttrans_url.h"

#include <cstring>
#include <string>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/transport/keyrequest/qyrequest.h"
#include "quiblumo/zk_status.h"

namespace {

// Checks host names and server addresses and builds the https address under which a domain's or
// district's parameters are found. qyBuildParamsURLAlloc has CorxIsHostName approve the name,
// derives the server host from it and appends the percent-encoded name as the path.
// CorxIsServerAddress combines the same host check with a port check.
constexpr const char kSource[] = "qbr-core/providers/transport/secure/defaulttransprov";

bool letterOrDigit(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

bool unreserved(char c) { return letterOrDigit(c) || c == '.' || c == '-' || c == '_' || c == '~'; }

void percentEncode(std::string &out, const char *text) {
    static const char kHex[] = "0123456789ABCDEF";
    for (const char *p = text; *p != '\0'; ++p) {
        // Plain char may be signed, and a byte from 0x80 up would then give a negative index into
        // kHex. For '#', 0x23, the indexes are 2 and 3, giving "%23".
        const auto c = static_cast<unsigned char>(*p);
        if (unreserved(*p)) {
            out += *p;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0xF];
        }
    }
}

} // namespace

// Takes a length, so the text need not be terminated.
int CorxIsHostName(const char *text, std::uint32_t length) {
    if (text == nullptr || length == 0 || length > 253)
        return 0;
    std::uint32_t label = 0;
    // Runs one step past the end with an imagined dot, so the last label gets the same checks:
    // "ab.c" is checked at indexes 2 and 4, and "ab." fails because its last label is empty.
    for (std::uint32_t i = 0; i <= length; ++i) {
        const char c = i < length ? text[i] : '.';
        if (c == '.') {
            // The empty label test comes first and guarantees that i is at least 1 when text[i -
            // 1] is read.
            if (label == 0 || label > 63 || text[i - 1] == '-')
                return 0;
            label = 0;
            continue;
        }
        if (!letterOrDigit(c) && c != '-')
            return 0;
        if (label == 0 && c == '-')
            return 0;
        ++label;
    }
    return 1;
}

int CorxIsServerAddress(const char *text) {
    if (text == nullptr)
        return 0;
    const char *colon = std::strchr(text, ':');
    const std::size_t hostLength = colon != nullptr ? static_cast<std::size_t>(colon - text) : std::strlen(text);
    // The length is compared before the cast, as a huge one could shrink to a valid value in 32
    // bits.
    if (hostLength > 253 || CorxIsHostName(text, static_cast<std::uint32_t>(hostLength)) == 0)
        return 0;
    if (colon == nullptr)
        return 1;
    std::size_t digits = 0;
    for (const char *p = colon + 1; *p != '\0'; ++p, ++digits)
        if (*p < '0' || *p > '9')
            return 0;
    // A colon needs one to five digits after it, so "host:" is refused and "host:8080" accepted.
    return digits > 0 && digits <= 5 ? 1 : 0;
}

// A non-empty district takes precedence over the domain. The address is set only on success, is
// null otherwise, and belongs to the caller, allocated from the context's memory table.
int qyBuildParamsURLAlloc(ZkLibCtx *ctx, const char *domain, const char *district, std::uint32_t form, char **url) {
    const qbr::ErrorSite err(ctx, nullptr, kSource, "qyBuildURLAlloc");
    *url = nullptr;
    const bool named = district != nullptr && district[0] != '\0';
    if (!named && (domain == nullptr || domain[0] == '\0'))
        return err.raise(ZK_ERROR_INVALID_PARAMS, __LINE__, "neither a domain nor a district name");
    const char *hostDomain = named ? district : domain;
    const char *hash = named ? std::strchr(district, '#') : nullptr;
    // Only the part before '#' must be a host name: "example.com#abc" is checked over 11
    // characters, yet the path carries the full name as "example.com%23abc".
    const auto hostLength = static_cast<std::uint32_t>(hash != nullptr ? hash - district : std::strlen(hostDomain));
    if (CorxIsHostName(hostDomain, hostLength) == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a district domain that is no host name");
    char *host = nullptr;
    const int status = named && hash != nullptr ? qyDistrictToParameterServer(district, &host, ctx)
                                                : qyDomainToParameterServer(named ? district : domain, &host, ctx);
    if (status != 0)
        return err.pass(status, __LINE__);
    // String operations can throw when memory runs out; the handler turns that into a status.
    try {
        std::string text = "https://";
        text += host;
        text += "/params/";
        percentEncode(text, named ? district : domain);
        text += form == 2 ? ".ietf" : ".pem";
        qbr::tableFree(ctx->memory, host);
        char *copy = qbr::tableCopyText(ctx->memory, text.data(), static_cast<std::uint32_t>(text.size()),
                                        "qyBuildURLAlloc", __LINE__);
        if (copy == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        *url = copy;
        return 0;
    } catch (...) {
        qbr::tableFree(ctx->memory, host);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
}
