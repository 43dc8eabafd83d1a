// rabinmiller.cpp - the Miller-Rabin probable-prime test with bases derived
// from the candidate.
#include <openssl/crypto.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

#include "qbr-core/crypto/algorithms/primes/mp_scratch.h"
#include "qbr-core/crypto/algorithms/primes/primes.h"
#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/crypto/algorithms/primes/rabinmiller";

// Exact answer for a candidate below 2^8.
bool smallIsPrime(std::uint32_t v) {
    if (v < 2)
        return false;
    for (std::uint32_t d = 2; d * d <= v; ++d)
        if (v % d == 0)
            return false;
    return true;
}

// Refills the base buffer: chunks of 20 bytes, each SHA-1(octets of n ||
// buffer as it stands), then the buffer's top bit cleared.
void nextBase(const std::vector<unsigned char> &nOctets, std::vector<unsigned char> &buffer) {
    unsigned char digest[qbr::sha::kSha1Length];
    for (std::size_t at = 0; at < buffer.size(); at += qbr::sha::kSha1Length) {
        qbr::sha::Sha1State state;
        qbr::sha::sha1SetupStandard(state);
        qbr::sha::sha1Init(state);
        qbr::sha::sha1Update(state, nOctets.data(), nOctets.size());
        qbr::sha::sha1Update(state, buffer.data(), buffer.size());
        qbr::sha::sha1Final(state, digest);
        const std::size_t take = std::min<std::size_t>(qbr::sha::kSha1Length, buffer.size() - at);
        std::memcpy(buffer.data() + at, digest, take);
        OPENSSL_cleanse(&state, sizeof state);
    }
    if (!buffer.empty())
        buffer[0] &= 0x7F;
}

} // namespace

int CorxRabinMillerTest(const ZkMpInt *n, std::uint32_t bitLength, std::uint32_t rounds, ZkRandomObject *,
                        int *isPrime) {
    qbr::ErrorSite err(qbr::libCtxOf(n), nullptr, kSource, "CorxRabinMillerTest");
    *isPrime = 0;
    if (bitLength <= 1)
        return err.raise(ZK_ERROR_MP_INT_RANGE, __LINE__);
    if (rounds == 0) {
        *isPrime = 1;
        return 0;
    }
    const ZkMpIntOps &ops = qbr::mpOps(n);
    int cls = 0;
    if (int status = ops.EvenOddZeroPositiveNegative(n, &cls); status != 0)
        return err.pass(status, __LINE__);
    if (cls <= 0)
        return 0; // zero and negative numbers are not prime
    int bits = 0;
    if (int status = ops.GetBitLength(n, &bits); status != 0)
        return err.pass(status, __LINE__);
    if (bits < 9) {
        ZkU32 value = 0;
        if (int status = ops.MpIntToUInt32(n, &value, 1); status != 0)
            return err.pass(status, __LINE__);
        *isPrime = smallIsPrime(value) ? 1 : 0;
        return 0;
    }
    if (cls == ZK_MP_INT_POSITIVE_EVEN)
        return 0;

    // The base buffer follows the candidate's own length, so that bases are
    // below n whatever length the caller believes.
    const std::uint32_t bytes = static_cast<std::uint32_t>(bits) / 8;
    std::vector<unsigned char> nOctets((static_cast<std::uint32_t>(bits) + 7) / 8);
    std::vector<unsigned char> buffer(bytes, 0);
    int negative = 0;
    ZkU32 written = 0;
    if (int status = ops.MpIntToOctetString(n, &negative, nOctets.data(), static_cast<ZkU32>(nOctets.size()),
                                            &written);
        status != 0)
        return err.pass(status, __LINE__);

    qbr::MpScratch<4> t(n->ctx); // m, n - 1, base, b
    if (int status = t.status(); status != 0)
        return err.pass(status, __LINE__);
    ZkMpInt *m = t[0];
    ZkMpInt *nMinus1 = t[1];
    ZkMpInt *z = t[2];
    ZkMpInt *b = t[3];
    if (int status = ops.SubtractUInt32(n, 1, nMinus1); status != 0)
        return err.pass(status, __LINE__);
    std::uint32_t a = 1;
    for (;; ++a) {
        int bit = 0;
        if (a >= static_cast<std::uint32_t>(bits))
            return err.raise(ZK_ERROR_MP_INT_RANGE, __LINE__);
        if (int status = ops.GetBit(nMinus1, a, &bit); status != 0)
            return err.pass(status, __LINE__);
        if (bit != 0)
            break;
    }
    if (int status = ops.MpIntToMpInt(nMinus1, m); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.ShiftRightBits(m, static_cast<int>(a)); status != 0)
        return err.pass(status, __LINE__);

    for (std::uint32_t round = 0; round < rounds; ++round) {
        nextBase(nOctets, buffer);
        if (int status = ops.OctetStringToMpInt(0, buffer.data(), static_cast<ZkU32>(buffer.size()), z);
            status != 0)
            return err.pass(status, __LINE__);
        // A base of 0, 1 or n - 1 tells nothing: its round is passed.
        int small = 0;
        if (int status = ops.Compare(z, nMinus1, &small); status != 0)
            return err.pass(status, __LINE__);
        ZkU32 low = 2;
        if (small < 0 && ops.MpIntToUInt32(z, &low, 0) == 0 && low < 2)
            continue;
        if (small >= 0)
            continue;
        if (int status = ops.ModExp(z, m, n, b); status != 0)
            return err.pass(status, __LINE__);
        int c1 = 0;
        int cm = 0;
        ZkU32 value = 0;
        if (int status = ops.Compare(b, nMinus1, &cm); status != 0)
            return err.pass(status, __LINE__);
        c1 = ops.MpIntToUInt32(b, &value, 0) == 0 && value == 1 ? 0 : 1;
        if (c1 == 0 || cm == 0)
            continue;
        bool passed = false;
        for (std::uint32_t j = 1; j < a; ++j) {
            if (int status = ops.Square(b, b); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops.ModReduce(b, n, b); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops.Compare(b, nMinus1, &cm); status != 0)
                return err.pass(status, __LINE__);
            if (cm == 0) {
                passed = true;
                break;
            }
            if (ops.MpIntToUInt32(b, &value, 0) == 0 && value == 1)
                break;
        }
        if (!passed)
            return 0;
    }
    *isPrime = 1;
    return 0;
}
