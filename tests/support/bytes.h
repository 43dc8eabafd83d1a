// bytes.h - byte strings in tests: hex text and reproducible random bytes.
#pragma once

#include <cstddef>
#include <cstdint>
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

// Fills n bytes at out with the draws of the linear congruential generator
// state = state * 1664525 + 1013904223 (mod 2^32), each draw's four bytes
// least significant first (the last draw cut short when n is not a
// multiple of four); state carries over from call to call.  For the tests
// that stream gigabytes: this file's library compiles optimised, where a
// test file's own loop at -O0 costs more than the library's work on the
// same bytes.
void fillLcgBytes(unsigned char *out, std::size_t n, std::uint32_t &state);

} // namespace qbr::test
