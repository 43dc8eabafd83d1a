// urlutil.cpp - which activation addresses may be opened in the user's
// browser (RFC 3986 syntax, a narrow subset of it).
#include "qbr-core/providers/transport/secure/urlutil.h"

#include <cstring>

#include "qbr-core/providers/transport/secure/defaulttrans_url.h"
#include "qbr-core/providers/transport/transport_layout.h"

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// A character of a path, query or fragment that stands for itself
// (RFC 3986 sections 2.2, 2.3, 3.3 to 3.5: unreserved, sub-delims, ":",
// "@", "/", "?"), less the single quote, which some handlers' command
// lines would read as a quote.
bool isPlainTailChar(char c) {
    if (isAlpha(c) || isDigit(c))
        return true;
    return c != '\0' && std::strchr("-._~!$&()*+,;=:@/?", c) != nullptr;
}

// The authority [begin, end): a host name, optionally ":" and a port of 1
// to 65535.  User information ("@") and IP literals are not taken.
bool isAuthority(const char *begin, const char *end) {
    const char *colon = begin;
    while (colon < end && *colon != ':')
        ++colon;
    const auto hostLength = static_cast<std::uint32_t>(colon - begin);
    if (CorxIsHostName(begin, hostLength) == 0)
        return false;
    if (colon == end)
        return true;
    const char *digits = colon + 1;
    if (digits == end || end - digits > 5)
        return false;
    unsigned long port = 0;
    for (const char *p = digits; p < end; ++p) {
        if (!isDigit(*p))
            return false;
        port = port * 10 + static_cast<unsigned long>(*p - '0');
    }
    return port >= 1 && port <= 65535;
}

// Path, query and fragment: plain characters, "%" with two hexadecimal
// digits, and at most one "#" (the fragment's start).
bool isTail(const char *p) {
    bool inFragment = false;
    for (; *p != '\0'; ++p) {
        if (*p == '%') {
            if (!isHex(p[1]) || !isHex(p[2]))
                return false;
            p += 2;
        } else if (*p == '#') {
            if (inFragment)
                return false;
            inFragment = true;
        } else if (!isPlainTailChar(*p)) {
            return false;
        }
    }
    return true;
}

} // namespace

int CorxIsActivationUrl(const char *url) {
    if (url == nullptr)
        return 0;
    const std::size_t length = strnlen(url, kActivationUrlMaxLength + 1);
    if (length > kActivationUrlMaxLength)
        return 0;
    static constexpr char kScheme[] = "https://";
    for (std::size_t i = 0; i + 1 < sizeof kScheme; ++i) {
        const char c = url[i];
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        if (lower != kScheme[i])
            return 0;
    }
    const char *authority = url + sizeof kScheme - 1;
    const char *end = authority;
    while (*end != '\0' && *end != '/' && *end != '?' && *end != '#')
        ++end;
    if (!isAuthority(authority, end))
        return 0;
    return isTail(end) ? 1 : 0;
}

int CorxMayOpenActivationUrl(ZkTransportCtx *transport, ZkIdentityObject *identity, const char *url) {
    if (transport == nullptr || identity == nullptr || CorxIsActivationUrl(url) == 0)
        return 0;
    CorxHttpRequest request{identity, nullptr};
    const CorxHttpMethod method{kHttpMethodKeyRequest, kHttpUseKeyRequest, &request, transport};
    return CorxTransportMayAuthenticate(transport, &method, url, url) != 0 ? 1 : 0;
}
