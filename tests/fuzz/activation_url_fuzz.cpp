// activation_url_fuzz.cpp - activation addresses from a key server.
//
// The whole input, cut at its first NUL, is the address.  The check
// CorxIsActivationUrl is held against a model written here from its
// description (an absolute https URL, a host name of RFC 1123 labels with
// an optional port of 1 to 65535 and no user information, then RFC 3986
// path, query and fragment characters without the single quote, "%" only
// with two hexadecimal digits, one "#" at most, 2,048 bytes at most).  An
// address it takes is printable ASCII without blanks, quotes or
// backslashes (so it stays one argument of whatever program is started
// with it), and taking it stays the same with the scheme in capitals.
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

#include "fuzz/fuzz_check.h"
#include "qbr-core/providers/transport/secure/urlutil.h"

namespace {

bool modelLabel(const std::string &label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-')
        return false;
    for (unsigned char c : label)
        if (!std::isalnum(c) && c != '-')
            return false;
    return true;
}

bool modelHost(const std::string &host) {
    if (host.empty() || host.size() > 253)
        return false;
    std::size_t start = 0;
    for (;;) {
        const std::size_t dot = host.find('.', start);
        if (!modelLabel(host.substr(start, dot == std::string::npos ? std::string::npos : dot - start)))
            return false;
        if (dot == std::string::npos)
            return true;
        start = dot + 1;
    }
}

bool modelPort(const std::string &port) {
    if (port.empty() || port.size() > 5 || port.find_first_not_of("0123456789") != std::string::npos)
        return false;
    const unsigned long value = std::stoul(port);
    return value >= 1 && value <= 65535;
}

bool modelTail(const std::string &tail) {
    static const std::string plain = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789-._~!$&()*+,;=:@/?";
    static const std::string hex = "0123456789abcdefABCDEF";
    int hashes = 0;
    for (std::size_t i = 0; i < tail.size(); ++i) {
        const char c = tail[i];
        if (c == '%') {
            if (i + 2 >= tail.size() || hex.find(tail[i + 1]) == std::string::npos ||
                hex.find(tail[i + 2]) == std::string::npos)
                return false;
            i += 2;
        } else if (c == '#') {
            if (++hashes > 1)
                return false;
        } else if (plain.find(c) == std::string::npos) {
            return false;
        }
    }
    return true;
}

bool model(const std::string &url) {
    if (url.size() > 2048 || url.size() < 8)
        return false;
    std::string scheme = url.substr(0, 8);
    for (char &c : scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    if (scheme != "https://")
        return false;
    const std::string rest = url.substr(8);
    const std::size_t cut = rest.find_first_of("/?#");
    const std::string authority = rest.substr(0, cut);
    const std::string tail = cut == std::string::npos ? std::string() : rest.substr(cut);
    const std::size_t colon = authority.find(':');
    if (!modelHost(authority.substr(0, colon)))
        return false;
    if (colon != std::string::npos && !modelPort(authority.substr(colon + 1)))
        return false;
    return modelTail(tail);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t *data, std::size_t size) {
    if (size > 4096)
        return 0;
    std::string url(reinterpret_cast<const char *>(data), size);
    url.resize(std::strlen(url.c_str()));
    const int verdict = CorxIsActivationUrl(url.c_str());
    FUZZ_CHECK(verdict == 0 || verdict == 1);
    FUZZ_CHECK((verdict == 1) == model(url));
    if (verdict == 1) {
        for (unsigned char c : url)
            FUZZ_CHECK(c > 0x20 && c < 0x7F && c != '"' && c != '\'' && c != '\\');
        std::string upper = url;
        for (std::size_t i = 0; i < 5; ++i)
            upper[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(upper[i])));
        FUZZ_CHECK(CorxIsActivationUrl(upper.c_str()) == 1);
    }
    return 0;
}
