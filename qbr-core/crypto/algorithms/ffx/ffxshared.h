// ffxshared.h - what FFX and FFX over numbers both use: comparing
// big-endian numbers.
#pragma once

#include <cstdint>
#include <cstring>

namespace qbr::ffx {

// Big-endian numbers without leading zero bytes (an empty view is zero).
struct Number {
    const unsigned char *bytes;
    std::uint32_t length;
};

inline Number trimmed(const unsigned char *bytes, std::uint32_t length) {
    while (length > 0 && bytes[0] == 0) {
        ++bytes;
        --length;
    }
    return {bytes, length};
}

// <0, 0 or >0 as a is below, equal to or above b (both trimmed).
inline int compare(Number a, Number b) {
    if (a.length != b.length)
        return a.length < b.length ? -1 : 1;
    return a.length == 0 ? 0 : std::memcmp(a.bytes, b.bytes, a.length);
}

} // namespace qbr::ffx
