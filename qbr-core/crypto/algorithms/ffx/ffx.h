// ffx.h - the FFX cipher's own fields, its class-context operations, and
// FFX over numbers.
//
// An FFX object's class-context block is the common FPE head (class context
// and FPE context, fpectx.h) followed by CorxFFXOwn.  FFX over numbers has
// the same head followed by CorxFFXNumOwn and runs an inner FFX object over
// a 32-bit string packer.
#pragma once

#include <cstdint>

#include "qbr-core/crypto/algorithms/ffx/ff1.h"
#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "quiblumo/zk_ffx.h"

// The FFX cipher's fields behind the FPE head.
struct CorxFFXOwn {
    std::uint32_t blockLength;      // 16, the inner AES object's block
    ZkAlgorithmObject *blockCipher; // owned: the AES object of the info, never run (FF1 keys its own)
    ZkMpIntCtx *mpCtx;              // a held reference
    const unsigned char *tweak;     // the class context's vector, copied per value
    std::uint32_t tweakLength;
    std::uint32_t variant;          // 0 or 1
    qbr::ff1::Key key;              // FF1's AES context, loaded by Init
};

// The FFX-over-numbers fields behind the FPE head.
struct CorxFFXNumOwn {
    std::uint32_t blockLength;   // 16
    std::uint32_t numeralCount;  // n of the last radix search
    std::uint32_t radix;         // r of the last radix search
    unsigned char *buffer;       // owned: X, then Mx, capacity bytes each
    std::uint32_t capacity;
    std::uint32_t valueLength;   // X of the last output-size call
    std::uint32_t largestLength; // Mx of the last output-size call
    std::uint32_t outputSize;    // the length that call promised
    ZkAlgorithmObject *inner;    // the inner FFX object, owned
    ZkMpIntCtx *mpCtx;           // a held reference
    const unsigned char *tweak;  // the class context's vector
    std::uint32_t tweakLength;   // 0 or 16
    std::uint32_t variant;       // 0 or 1
    bool sized;                  // an output-size call left X and Mx for Update
    unsigned char searched[33];  // N of the last radix search, minimal big-endian
    std::uint32_t searchedLength; // its length; 0 before the first search
    bool wordSized;              // r^n of that search fits 64 bits
};

// The radix cache of a library context (info key 18): (N, r, n) entries,
// the key bytes (N, minimal big-endian) stored right behind each entry.
// Read and extended under the library context's lock; entries are never
// removed before the context goes.
struct CorxFFXRadixEntry {
    const unsigned char *key;
    std::uint32_t keyLength;
    std::uint32_t radix;
    std::uint32_t n;
    CorxFFXRadixEntry *next;
};

struct CorxFFXRadixCache {
    CorxFFXRadixEntry *head;
    std::uint32_t count;
};

// The info-key destroy function of the cache: frees every entry.
void CorxFFXRadixCacheCtxDestroy(ZkLibCtx *ctx, void *cache);

// The slots of the FFX class context (the operations of ffximpl).
int FFXEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input, ZkU32 inputLength,
                           ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random);
int FFXInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int FFXUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
              unsigned char *output, ZkU32 *written);

// The FFX class-context destroy function: releases the packer state, the AES
// context, the inner object and the multiple-precision reference, and frees
// the block.  NULL arguments do nothing; returns 0.
int FFXClassCtxDestroy(ZkObject *object, void *classCtx);

// result = base^exponent, exact, through the context's operations (square
// and multiply from the top bit).  0; ZK_ERROR_NULL_ARG for a NULL
// argument; the status of the first failing operation.  Recorded.
int CorxComputePower(ZkMpIntCtx *ctx, const ZkMpInt *base, std::uint32_t exponent, ZkMpInt *result);

// ---------------------------------------------------------------------------
// FFX over numbers.

// The implementation (selector 560, a ZkFFXInfo with a tweak of 0 or 16
// bytes).  Statuses as ZkAlgorithmImplFFX.
int CorxAlgorithmImplFFXNumbers(ZkAlgorithmObject **object, void *info, ZkU32 selector);

// The class-context operations.
int FFXNumEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
                              ZkU32 inputLength, ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *random);
int FFXNumEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int FFXNumDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key);
int FFXNumUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                 unsigned char *output, ZkU32 *written);
int FFXNumClassCtxDestroy(ZkObject *object, void *classCtx);

// The largest domain FFX over numbers takes: N = Mx + 1 up to 2^256, 33
// bytes.
inline constexpr std::uint32_t kFFXNumMaxDomainBytes = 33;

// Room for a value while it is walked: r^n < N * r <= 2^256 * 2^16, 40
// bytes.
inline constexpr std::uint32_t kFFXNumValueRoom = 40;

// The numeral conversions of FFX over numbers, each in a general form (any
// value up to kFFXNumValueRoom bytes, bytewise) and a machine-word form
// used when the value fits 64 bits.  Exposed so that tests can hold the two
// against each other.
//
// ToNumerals: X (length bytes big-endian, length <= kFFXNumValueRoom; the
// Fast form needs length <= 8) as n big-endian 32-bit numerals of radix r,
// least significant last; the first numeral holds the whole quotient left,
// cut to 32 bits.
void CorxFFXNumToNumeralsGeneral(const unsigned char *value, std::uint32_t length, std::uint32_t radix,
                                 std::uint32_t n, unsigned char *numerals);
void CorxFFXNumToNumeralsFast(const unsigned char *value, std::uint32_t length, std::uint32_t radix,
                              std::uint32_t n, unsigned char *numerals);
// FromNumerals: Y = sum of numeral_i r^(n-1-i) into out, kFFXNumValueRoom
// bytes big-endian (modulo 2^320).  The Fast form returns false, leaving out
// unspecified, when Y would reach 2^64.
void CorxFFXNumFromNumeralsGeneral(const unsigned char *numerals, std::uint32_t radix, std::uint32_t n,
                                   unsigned char *out);
bool CorxFFXNumFromNumeralsFast(const unsigned char *numerals, std::uint32_t radix, std::uint32_t n,
                                unsigned char *out);

// The radix search for N = Mx + 1 (big-endian, minimal, at most 33 bytes):
// (r, n) with r^n >= N, from the library context's cache when it holds N,
// else searched and added.  0; ZK_ERROR_INVALID_ASSOCIATED_INFO for an N
// outside 101 .. 2^256; ZK_ERROR_MEMORY; the thread table's status.
// Recorded against object.
int CorxFindRadixFromMax(ZkAlgorithmObject *object, const unsigned char *domain, std::uint32_t domainLength,
                         std::uint32_t *radix, std::uint32_t *n);

// The search alone, no cache: for tests and benchmarks.  N as above; false
// for an N outside 101 .. 2^256.
bool CorxSearchRadix(const unsigned char *domain, std::uint32_t domainLength, std::uint32_t *radix,
                     std::uint32_t *n);

// The cache of a library context (info key 18): lookup (radix 0 when N is
// not cached) and insertion.  Safe under concurrent use.  0;
// ZK_ERROR_MEMORY; the thread table's or the info list's status.  Not
// recorded.
int CorxGetRadixFromCache(ZkLibCtx *ctx, const unsigned char *domain, std::uint32_t domainLength,
                          std::uint32_t *radix, std::uint32_t *n);
int CorxAddRadixToCache(ZkLibCtx *ctx, const unsigned char *domain, std::uint32_t domainLength, std::uint32_t radix,
                        std::uint32_t n);

// The number of entries in ctx's cache (0 when it has none).
std::uint32_t CorxRadixCacheSize(ZkLibCtx *ctx);
