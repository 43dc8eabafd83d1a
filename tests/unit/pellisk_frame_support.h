// pellisk_frame_support.h - frames an EnvelopedData message as a secure
// mail for the reader tests: the armour lines, the policy header lines, the
// Base64 body (OpenSSL's EVP_EncodeBlock, cut into lines of a given width)
// and text before, between and after, as a test asks.
#pragma once

#include <openssl/evp.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelliskframe {

inline const std::string kAB = "-----BEGIN CORVANE MESSAGE BLOCK V1-----";
inline const std::string kSB = "-----BEGIN CORVANE SECURE BLOCK V1-----";
inline const std::string kSE = "-----END CORVANE SECURE BLOCK V1-----";
inline const std::string kAE = "-----END CORVANE MESSAGE BLOCK V1-----";

inline std::string base64Lines(const std::vector<std::uint8_t> &der, std::size_t width, const std::string &nl) {
    std::string chars(4 * ((der.size() + 2) / 3) + 1, '\0');
    const int n =
        EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&chars[0]), der.data(), static_cast<int>(der.size()));
    chars.resize(static_cast<std::size_t>(n));
    std::string out;
    for (std::size_t at = 0; at < chars.size(); at += width)
        out += chars.substr(at, width) + nl;
    return out;
}

struct Frame {
    std::string nl = "\r\n";
    std::size_t width = 64;
    std::string header;      // policy header lines, each with its newline
    std::string before;      // text before the armour
    std::string between;     // text between the two end lines
    std::string after;       // text after the armour (its newline included)
    bool endTerminated = true;
};

inline std::vector<std::uint8_t> frameMail(const std::vector<std::uint8_t> &envelope, const Frame &f) {
    const std::string text = f.before + kAB + f.nl + f.header + kSB + f.nl + base64Lines(envelope, f.width, f.nl) +
                             kSE + f.nl + f.between + kAE + (f.endTerminated ? f.nl : "") + f.after;
    return std::vector<std::uint8_t>(text.begin(), text.end());
}

} // namespace pelliskframe
