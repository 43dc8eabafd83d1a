// sieve.cpp - the small-prime table, the sieve of a window of odd
// candidates, and the quick small-factor check.
#include <cstdint>

#include "qbr-core/crypto/algorithms/primes/mp_scratch.h"
#include "qbr-core/crypto/algorithms/primes/primes.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {
constexpr const char kSource[] = "qbr-core/crypto/algorithms/primes/sieve";
}

const std::uint32_t CorxSievePrimes[kCorxSievePrimeCount] = {
    3,   5,   7,   11,  13,  17,  19,  23,  29,  31,  37,  41,  43,  47,  53,  59,  61,  67,  71,  73,
    79,  83,  89,  97,  101, 103, 107, 109, 113, 127, 131, 137, 139, 149, 151, 157, 163, 167, 173, 179,
    181, 191, 193, 197, 199, 211, 223, 227, 229, 233, 239, 241, 251, 257, 263, 269, 271, 277, 281, 283,
    293, 307, 311, 313, 317, 331, 337, 347, 349, 353, 359, 367, 373, 379, 383, 389, 397, 401, 409, 419,
    421, 431, 433, 439, 443, 449, 457, 461, 463, 467, 479, 487, 491, 499, 503, 509, 521, 523, 541, 547};

int CorxSieveCandidate(const ZkMpInt *base, const std::uint32_t *primes, std::uint32_t primeCount,
                       unsigned char *sieve, std::uint32_t sieveLength) {
    qbr::ErrorSite err(qbr::libCtxOf(base), nullptr, kSource, "CorxSieveCandidate");
    const ZkMpIntOps &ops = qbr::mpOps(base);
    qbr::MpScratch<1> t(base->ctx);
    if (int status = t.status(); status != 0)
        return err.pass(status, __LINE__);
    for (std::uint32_t k = 0; k < sieveLength; ++k)
        sieve[k] = 0;
    for (std::uint32_t i = 0; i < primeCount; ++i) {
        const std::uint32_t p = primes[i];
        ZkU32 r = 0;
        if (int status = ops.DivideUInt32(base, p, t[0], &r); status != 0)
            return err.pass(status, __LINE__);
        // The first k with base + 2k = 0 mod p: 2k = p - r (mod p), and p
        // odd makes p - r or 2p - r even.
        if (r != 0) {
            r = p - r;
            if ((r & 1u) != 0)
                r += p;
            r /= 2;
        }
        for (std::uint32_t k = r; k < sieveLength; k += p)
            sieve[k] = 1;
    }
    return 0;
}

int CorxHasSmallFactor(const ZkMpInt *n, bool *hasFactor) {
    qbr::ErrorSite err(qbr::libCtxOf(n), nullptr, kSource, "CorxHasSmallFactor");
    const ZkMpIntOps &ops = qbr::mpOps(n);
    *hasFactor = false;
    qbr::MpScratch<1> t(n->ctx);
    if (int status = t.status(); status != 0)
        return err.pass(status, __LINE__);
    int bits = 0;
    if (int status = ops.GetBitLength(n, &bits); status != 0)
        return err.pass(status, __LINE__);
    if (bits <= 10)
        return 0; // small enough to be one of the table's primes: the test decides
    for (std::uint32_t i = 0; i < kCorxSievePrimeCount; ++i) {
        ZkU32 r = 0;
        if (int status = ops.DivideUInt32(n, CorxSievePrimes[i], t[0], &r); status != 0)
            return err.pass(status, __LINE__);
        if (r == 0) {
            *hasFactor = true;
            return 0;
        }
    }
    return 0;
}

void CorxAddValueToBuffer(unsigned char *buf, std::uint32_t length, std::uint32_t value) {
    std::uint64_t carry = value;
    for (std::uint32_t i = length; i-- > 0 && carry != 0;) {
        carry += buf[i];
        buf[i] = static_cast<unsigned char>(carry & 0xFF);
        carry >>= 8;
    }
}
