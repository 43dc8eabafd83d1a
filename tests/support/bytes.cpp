// bytes.cpp - hex text for tests.
#include "support/bytes.h"

namespace qbr::test {

std::string toHex(const unsigned char *data, std::size_t length) {
    static const char digits[] = "0123456789abcdef";
    std::string text;
    text.reserve(2 * length);
    for (std::size_t i = 0; i < length; ++i) {
        text += digits[data[i] >> 4];
        text += digits[data[i] & 15];
    }
    return text;
}

std::string toHex(const std::vector<unsigned char> &bytes) { return toHex(bytes.data(), bytes.size()); }

} // namespace qbr::test
