// mixed_radix.h - mixed-radix numbers of any length on 64-bit limbs, for the
// ranges packer's long texts.
//
// A text of n digits d_0 .. d_(n-1) (most significant first) over radices
// r_0 .. r_(n-1) stands for sum d_i * r_(i+1) * ... * r_(n-1).  Where every
// radix is a power of two the digits are bit fields and both directions are
// linear in n; otherwise digits are taken a 64-bit chunk at a time (as many
// positions as their radices' product fits 64 bits) and every chunk costs
// one pass over the limbs.
//
// Limbs are little-endian and normalized: no zero limb at the top, so that
// zero is the empty vector.  Their storage is wiped when it goes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "qbr-core/crypto/util/secure_buffer.h"

namespace qbr::packers::radix {

using Limbs = qbr::SecureVector<std::uint64_t>;

// Whether r is a power of two (1 included).
constexpr bool powerOfTwo(std::uint32_t r) { return r != 0 && (r & (r - 1)) == 0; }

// v = the number the digits spell (every digit below its radix, every radix
// at least 1).
void fromDigits(const std::uint32_t *digits, const std::uint32_t *radices, std::uint32_t n, Limbs &v);

// p = r_0 * ... * r_(n-1) (1 when n is 0).
void product(const std::uint32_t *radices, std::uint32_t n, Limbs &p);

// p = radix^count * last (each at least 1).
void productRepeated(std::uint32_t radix, std::uint32_t count, std::uint32_t last, Limbs &p);

// v = v - 1; v must not be zero.
void decrement(Limbs &v);

// v = v * q + k.
void multiplyAdd(Limbs &v, const Limbs &q, std::uint32_t k);

// The digits of v over the radices (every one at least 1), most significant
// first; v is used up.  False when v does not fit: v >= the radices'
// product.
bool toDigits(Limbs &v, const std::uint32_t *radices, std::uint32_t n, std::uint32_t *digits);

// Digits of width bits (1, 2, 4 or 8) a limb at a time.
//
// fieldsToLimbs ORs the digits of count characters (code: each byte's
// digit, or 0x100 for a byte without one), the last character lowest, into
// v from bit shift (below 64) up; v holds at least
// (width * count + shift) / 64 + 2 limbs.  False when a character has no
// digit.
bool fieldsToLimbs(std::uint32_t width, const std::uint8_t *chars, std::uint32_t count, const std::uint16_t *code,
                   std::uint32_t shift, std::uint64_t *v);

// fieldsFromLimbs writes the characters of count fields of v (size limbs)
// from bit shift (below 64) up: the lowest field's into out[0], the next
// one's into out[-1], and so on (chars: each digit's character, or 0x100
// for a digit without one).  False when a digit has no character.
bool fieldsFromLimbs(std::uint32_t width, const std::uint64_t *v, std::size_t size, std::uint32_t shift,
                     std::uint32_t count, const std::uint16_t *chars, unsigned char *out);

// -1, 0 or 1 as a < b, a == b, a > b.
int compare(const Limbs &a, const Limbs &b);

std::uint32_t bitLength(const Limbs &v);
// Octets of the minimal big-endian form; 1 for zero.
std::uint32_t octetLength(const Limbs &v);
// v as exactly length big-endian octets (length >= octetLength(v)).
void toOctets(const Limbs &v, unsigned char *out, std::uint32_t length);
// v = the big-endian octets.
void fromOctets(const unsigned char *bytes, std::uint32_t length, Limbs &v);

} // namespace qbr::packers::radix
