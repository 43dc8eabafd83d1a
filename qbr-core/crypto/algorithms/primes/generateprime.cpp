// generateprime.cpp - the sieving random-prime search and the relative
// primality check against a public exponent.
#include <cstdint>
#include <vector>

#include "qbr-core/crypto/algorithms/primes/mp_scratch.h"
#include "qbr-core/crypto/algorithms/primes/primes.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_random.h"
#include "quiblumo/zk_status.h"

namespace {

// Finds a random prime of an exact bit length, optionally fitting a public exponent. The search
// works in windows: a random odd base is drawn, or the previous base is moved on, a sieve strikes
// out slots of the window, and the survivors go through the exponent check and Rabin-Miller in
// ascending order. The first one to pass is left in the caller's prime. Progress callbacks run
// throughout and can stop the search. The exponent check is also exported by itself.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/primes/generateprime";
// Slot k stands for base + 2k, so a window of 1000 slots spans 2000 integers.
constexpr std::uint32_t kSieveLength = 1000;
constexpr std::uint32_t kWindowLimit = 101;

// A nonzero return comes from the callback and asks the search to stop. Without a callback the
// result is 0 and the search goes on.
int report(ZkSurrenderCtx *surrender, int code, std::uint32_t count) {
    if (surrender == nullptr || surrender->surrender == nullptr)
        return 0;
    surrender->progress = ZkSurrenderProgress{code, 0, static_cast<std::int32_t>(count)};
    return surrender->surrender(surrender->ctx, surrender->appData, &surrender->progress);
}

// Divides p by e and sets *result to 0 when the remainder is 1, which means that e divides p - 1.
// For e = 3, p = 7 leaves 1 and is refused, while p = 11 leaves 2 and is accepted.
int relativePrime(const ZkMpInt *e, const ZkMpInt *p, ZkMpInt *quotient, ZkMpInt *remainder, int *result) {
    const ZkMpIntOps &ops = qbr::mpOps(p);
    *result = 1;
    if (int status = ops.Divide(p, e, quotient, remainder); status != 0)
        return status;
    ZkU32 value = 0;
    // A remainder that does not convert to 32 bits cannot be 1, so a failed conversion leaves the
    // result at 1 and is not an error.
    if (ops.MpIntToUInt32(remainder, &value, 0) == 0 && value == 1)
        *result = 0;
    return 0;
}

struct Search {
    std::uint32_t bitLength, topBits, rounds;
    int incremental;
    ZkRandomObject *random;
    ZkSurrenderCtx *surrender;
    int progressCode;
    ZkMpInt *publicExponent;
    ZkMpInt *prime;
};

// s.prime doubles as the running candidate, so after a failure it may hold a number that was never
// accepted. count is raised in place for the caller.
int search(const Search &s, std::uint32_t &count, qbr::ErrorSite &err) {
    const ZkMpIntOps &ops = qbr::mpOps(s.prime);
    const std::uint32_t len = (s.bitLength + 7) / 8;
    const std::uint32_t r = s.bitLength % 8;
    // Any topBits value other than 1 forces the two highest bits to be set.
    const bool two = s.topBits != 1;
    unsigned char mask = 0xFF, top = 0, top2 = 0;
    // mask clears the bits above the requested length in the first byte, and top sets the leading
    // ones. For 1030 bits r = 6, so mask is 0x3F and top is 0x30 for two bits or 0x20 for one.
    if (r == 0) {
        top = two ? 0xC0 : 0x80;
    } else if (r == 1) {
        mask = 0x01;
        top = 0x01;
        // With r = 1 the first byte holds a single bit of the number, so the second leading bit
        // falls in the next byte.
        top2 = two ? 0x80 : 0;
    } else {
        mask = static_cast<unsigned char>(0xFF >> (8 - r));
        top = static_cast<unsigned char>(two ? (3u << (r - 2)) : (1u << (r - 1)));
    }
    std::vector<unsigned char> sieve(kSieveLength);
    ZkMemoryCtx *memory = qbr::memoryOf(s.prime->ctx);
    qbr::SecureBuffer bytes(memory);
    if (!bytes.allocate(len, "CorxGeneratePrimeRabinMiller", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    qbr::MpScratch<3> t(s.prime->ctx); // base, quotient, remainder
    if (int status = t.status(); status != 0)
        return err.pass(status, __LINE__);
    ZkMpInt *base = t[0];

    for (std::uint32_t window = 0; window < kWindowLimit; ++window) {
        if (int status = report(s.surrender, s.progressCode, ++count); status != 0)
            return err.raise(status, __LINE__);
        // Without incremental each window starts from new random bytes; with it only the first
        // does.
        if (window == 0 || s.incremental == 0) {
            if (int status = ZkGenerateRandomBytes(s.random, bytes.data(), len); status != 0)
                return err.pass(status, __LINE__);
            bytes.data()[0] = static_cast<unsigned char>((bytes.data()[0] & mask) | top);
            if (len > 1)
                bytes.data()[1] |= top2;
            // An odd base keeps every slot odd, since slots are two apart.
            bytes.data()[len - 1] |= 0x01;
            if (int status = ops.OctetStringToMpInt(0, bytes.data(), len, base); status != 0)
                return err.pass(status, __LINE__);
        } else if (int status = ops.AddUInt32(base, 2 * kSieveLength, base); status != 0) {
            return err.pass(status, __LINE__);
        }
        if (int status = CorxSieveCandidate(base, CorxSievePrimes, kCorxSievePrimeCount, sieve.data(), kSieveLength);
            status != 0)
            return err.pass(status, __LINE__);
        // base stays at the start of the window for the next step, while prime walks through the
        // slots.
        if (int status = ops.MpIntToMpInt(base, s.prime); status != 0)
            return err.pass(status, __LINE__);
        std::uint32_t at = 0; // slot of the value now in prime
        for (std::uint32_t k = 0; k < kSieveLength; ++k) {
            if (sieve[k] != 0)
                continue;
            // Advances from the last surviving slot rather than from the base: going from slot 3
            // to slot 10 adds 14.
            if (int status = ops.AddUInt32(s.prime, 2 * (k - at), s.prime); status != 0)
                return err.pass(status, __LINE__);
            at = k;
            // A window that ran past the requested length (the last
            // candidates above 2^bitLength - 1) yields nothing further.
            int bits = 0;
            if (int status = ops.GetBitLength(s.prime, &bits); status != 0)
                return err.pass(status, __LINE__);
            if (static_cast<std::uint32_t>(bits) != s.bitLength)
                break;
            // One division is far cheaper than Rabin-Miller, so candidates that do not fit the
            // exponent are dropped first.
            if (s.publicExponent != nullptr) {
                int relative = 1;
                if (int status = relativePrime(s.publicExponent, s.prime, t[1], t[2], &relative); status != 0)
                    return err.pass(status, __LINE__);
                if (relative == 0)
                    continue;
            }
            // Counts each candidate about to be tested, on top of the one count per window.
            if (int status = report(s.surrender, s.progressCode, ++count); status != 0)
                return err.raise(status, __LINE__);
            int isPrime = 0;
            if (int status = CorxRabinMillerTest(s.prime, s.bitLength, s.rounds, s.random, &isPrime); status != 0)
                return err.pass(status, __LINE__);
            if (isPrime != 0)
                return 0;
        }
    }
    return err.raise(ZK_ERROR_NO_PRIME_FOUND, __LINE__);
}

} // namespace

// progressCount is read as the starting count and written back, so several searches can share one
// running number. If it is null, counting starts from 1.
extern "C" ZK_EXPORT int CorxGeneratePrimeRabinMiller(ZkU32 bitLength, ZkU32 topBits, ZkU32 rounds, int incremental,
                                                      ZkRandomObject *random, ZkSurrenderCtx *surrender,
                                                      int progressCode, ZkU32 *progressCount,
                                                      ZkMpInt *publicExponent, ZkMpInt *prime) {
    return qbr::Entry(kSource, "CorxGeneratePrimeRabinMiller")
        .notNull(random, prime)
        .rule([&] { return prime->ctx != nullptr; }, ZK_ERROR_NULL_ARG)
        .check(bitLength > 32, ZK_ERROR_INVALID_INPUT_LENGTH)
        .run([&](qbr::ErrorSite &err) {
            err.setContext(qbr::libCtxOf(prime));
            std::uint32_t count = progressCount != nullptr ? *progressCount : 1;
            const Search s{bitLength, topBits, rounds, incremental, random, surrender, progressCode,
                           publicExponent, prime};
            const int status = search(s, count, err);
            // Written back on failure as well, so the count includes the work of an unsuccessful
            // search.
            if (progressCount != nullptr)
                *progressCount = count;
            return status;
        });
}

// quotient and remainder are supplied by the caller as work space and are overwritten by the
// division.
extern "C" ZK_EXPORT int CorxCheckRelativePrime(ZkMpIntCtx *mpCtx, ZkMpInt *e, ZkMpInt *p, ZkMpInt *quotient,
                                                ZkMpInt *remainder, int *relativelyPrime) {
    return qbr::Entry(kSource, "CorxCheckRelativePrime")
        .notNull(mpCtx, e, p, quotient, remainder, relativelyPrime)
        .run([&](qbr::ErrorSite &err) {
            err.setContext(qbr::libCtxOf(p));
            return err.pass(relativePrime(e, p, quotient, remainder, relativelyPrime), __LINE__);
        });
}
