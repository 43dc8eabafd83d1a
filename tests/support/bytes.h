// bytes.h - byte strings in tests: hex text and reproducible random bytes.
#pragma once

#include <cstddef>
#include <random>
#include <string>
#include <vector>

namespace qbr::test {

// Lower-case hex of length bytes at data, two digits a byte ("" for none).
std::string toHex(const unsigned char *data, std::size_t length);
std::string toHex(const std::vector<unsigned char> &bytes);

// n bytes, each the low byte of one draw of rng (std::mt19937,
// std::mt19937_64, ...): the same seed always gives the same bytes.
template <class Engine>
std::vector<unsigned char> randomBytes(Engine &rng, std::size_t n) {
    std::vector<unsigned char> bytes(n);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

} // namespace qbr::test
