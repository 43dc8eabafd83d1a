// des.h - the DES and triple-DES block transforms (FIPS 46-3, NIST SP 800-67).
//
// These are the ciphers' cores: the key schedule and the transform of whole
// 8-byte blocks in either direction.  The algorithm objects put a Cipher or a
// TripleCipher into their cipher context, key it at Init and hand Update's
// whole blocks to encrypt() or decrypt(); the feedback modes and the padding
// sit on top of that.  Nothing here allocates, locks or records errors: a
// status comes back and the caller records it where it has the object.
//
// Triple DES is the encrypt-decrypt-encrypt form with three independent keys
// (SP 800-67 keying option 1, ANSI X9.52): E(K3, D(K2, E(K1, x))).  With
// K1 = K2 = K3 it equals single DES.  Two-key triple DES (16-byte keys) is not
// offered: such a key is refused like any other wrong length.
//
// The schedules are secrets: both classes wipe them with OPENSSL_cleanse when
// re-keyed, when wipe() is called and when destroyed, and neither can be
// copied.  A context placed in a memory-table block is built with placement
// new and destroyed with an explicit destructor call before the block is
// freed.
//
// One object serves one thread at a time; different objects run in parallel
// (the tables are constant).
#pragma once

#include <cstddef>
#include <cstdint>

namespace qbr::des {

inline constexpr std::size_t kBlockLength = 8;
inline constexpr std::size_t kKeyLength = 8;
inline constexpr std::size_t kTripleKeyLength = 24;

// 0 when length is a DES key length (8), else ZK_ERROR_INVALID_KEY_LENGTH.
int checkKeyLength(std::size_t length);
// 0 when length is a three-key triple-DES key length (24), else
// ZK_ERROR_INVALID_KEY_LENGTH (a 16-byte two-key length included).
int checkTripleKeyLength(std::size_t length);

// Replaces every byte of key by its odd-parity form: bits 7 to 1 kept, bit 0
// set so that the byte holds an odd number of one bits (FIPS 46-3 section 3,
// the parity bits of a DES key).  The key schedule never reads bit 0, so the
// corrected key encrypts exactly as the original did.
void setOddParity(unsigned char *key, std::size_t length);

// True when every byte of key has an odd number of one bits.
bool hasOddParity(const unsigned char *key, std::size_t length);

// The sixteen round keys of one DES key, two 32-bit words each: the 48 bits
// of the round key in eight 6-bit groups, laid out for the round function.
// The same schedule serves both directions; decryption walks it backwards.
struct Schedule {
    std::uint32_t roundKeys[16][2];
};

// Single DES.
class Cipher {
public:
    Cipher() = default;
    ~Cipher();
    Cipher(const Cipher &) = delete;
    Cipher &operator=(const Cipher &) = delete;

    // Computes the schedule of an 8-byte key (parity bits ignored).  Returns
    // ZK_ERROR_INVALID_KEY_LENGTH for any other length, leaving the current
    // schedule untouched; ZK_ERROR_NULL_ARG for a NULL key.
    int setKey(const unsigned char *key, std::size_t length);

    // Transform every whole 8-byte block of in[0 .. length) into out and
    // return the number of bytes written (length rounded down to a multiple
    // of 8); bytes after the last whole block are neither read nor written.
    // in and out are the same buffer or do not overlap.  Before setKey the
    // schedule is all zero (a usable but meaningless key).
    std::size_t encrypt(const unsigned char *in, std::size_t length, unsigned char *out) const;
    std::size_t decrypt(const unsigned char *in, std::size_t length, unsigned char *out) const;

    // Overwrites the schedule with zeros.
    void wipe();

private:
    Schedule schedule_{};
};

// Three-key triple DES, EDE.
class TripleCipher {
public:
    TripleCipher() = default;
    ~TripleCipher();
    TripleCipher(const TripleCipher &) = delete;
    TripleCipher &operator=(const TripleCipher &) = delete;

    // Computes the schedules of K1 (bytes 0 to 7), K2 (8 to 15) and K3 (16 to
    // 23) of a 24-byte key.  Returns ZK_ERROR_INVALID_KEY_LENGTH for any other
    // length, leaving the current schedules untouched; ZK_ERROR_NULL_ARG for
    // a NULL key.
    int setKey(const unsigned char *key, std::size_t length);

    // As Cipher::encrypt and decrypt: E(K1), D(K2), E(K3) forwards and
    // D(K3), E(K2), D(K1) backwards, per whole block.
    std::size_t encrypt(const unsigned char *in, std::size_t length, unsigned char *out) const;
    std::size_t decrypt(const unsigned char *in, std::size_t length, unsigned char *out) const;

    void wipe();

private:
    Schedule schedules_[3]{};
};

} // namespace qbr::des
