// fipsprime.cpp - the FIPS 186-2 subprime q from a random SEED.
#include <openssl/crypto.h>

#include <cstdint>
#include <vector>

#include "qbr-core/crypto/algorithms/primes/mp_scratch.h"
#include "qbr-core/crypto/algorithms/primes/primes.h"
#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_status.h"

namespace {
// Searches for an N-bit prime q derived from a random seed. Each round draws a new seed, hashes it
// and its successor with SHA-1, combines the digests into a candidate, and tests that by small
// factors and then Rabin-Miller. When a candidate passes, the caller is left with both q and the
// seed that produced it.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/primes/fipsprime";
constexpr std::uint32_t kCompositeLimit = 1000001;
constexpr std::uint32_t kRounds = 50;
} // namespace

// seed must have room for N / 8 bytes: 20, 28 or 32. *seedLength is set before the search starts,
// so it is written even if the search fails.
int CorxGeneratePrimeFips(std::uint32_t N, ZkRandomObject *random, unsigned char *seed, std::uint32_t *seedLength,
                          ZkMpInt *q) {
    qbr::ErrorSite err(qbr::libCtxOf(q), nullptr, kSource, "CorxGeneratePrimeFips");
    if (N != 160 && N != 224 && N != 256)
        return err.raise(ZK_ERROR_INVALID_PARAM_LENGTH, __LINE__);
    const std::uint32_t len = N / 8;
    *seedLength = len;
    const ZkMpIntOps &ops = qbr::mpOps(q);
    std::vector<unsigned char> u(len);
    unsigned char d1[qbr::sha::kSha1Length];
    unsigned char d2[qbr::sha::kSha1Length];
    // Wipes the working copies on every return path. It is declared after u, so it is destroyed
    // first, while u still has its storage.
    struct Wipe {
        std::vector<unsigned char> &u;
        unsigned char *d1, *d2;
        ~Wipe() {
            OPENSSL_cleanse(u.data(), u.size());
            OPENSSL_cleanse(d1, qbr::sha::kSha1Length);
            OPENSSL_cleanse(d2, qbr::sha::kSha1Length);
        }
    } wipe{u, d1, d2};

    for (std::uint32_t composites = 0;;) {
        if (int status = ZkGenerateRandomBytes(random, seed, len); status != 0)
            return err.pass(status, __LINE__);
        // Work goes on in a copy, since u is incremented and overwritten while seed has to stay as
        // drawn.
        for (std::uint32_t i = 0; i < len; ++i)
            u[i] = seed[i];
        qbr::sha::sha1(u.data(), len, d1);
        CorxAddValueToBuffer(u.data(), len, 1);
        qbr::sha::sha1(u.data(), len, d2);
        // Bytes from 20 on (N = 224, 256) keep SEED + 1.
        for (std::uint32_t j = 0; j < len && j < qbr::sha::kSha1Length; ++j)
            u[j] = d1[j] ^ d2[j];
        // The top bit makes q exactly N bits long; the low bit makes it odd.
        u[0] |= 0x80;
        u[len - 1] |= 0x01;
        if (int status = ops.OctetStringToMpInt(0, u.data(), len, q); status != 0)
            return err.pass(status, __LINE__);
        bool small = false;
        if (int status = CorxHasSmallFactor(q, &small); status != 0)
            return err.pass(status, __LINE__);
        int isPrime = 0;
        // Rabin-Miller is the costly test, so it is skipped when a small factor was found; isPrime
        // then stays 0.
        if (!small)
            if (int status = CorxRabinMillerTest(q, N, kRounds, random, &isPrime); status != 0)
                return err.pass(status, __LINE__);
        if (isPrime != 0)
            return 0;
        // Gives up at the 1000001st rejected candidate.
        if (++composites >= kCompositeLimit)
            return err.raise(ZK_ERROR_NO_PRIME_FOUND, __LINE__);
    }
}
