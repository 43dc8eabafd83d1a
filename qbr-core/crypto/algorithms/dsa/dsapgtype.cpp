// dsapgtype.cpp - generation of DSA domain parameters: the generators that
// prepare a parameter object, the FIPS 186-2 procedure and the g search.
#include <openssl/crypto.h>

#include <cstdint>
#include <vector>

#include "qbr-core/crypto/algorithms/dsa/dsa_common.h"
#include "qbr-core/crypto/algorithms/dsa/dsaparams.h"
#include "qbr-core/crypto/algorithms/primes/primes.h"
#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Generates DSA domain parameters in two stages. The exported functions only prepare an empty
// parameter object: they store the wanted sizes and install generate as its hook. When the hook
// runs, CorxGeneratePQGFips186 draws q from a seed, derives candidates for p from the same seed
// and a counter, and calls CorxDsaFindGenerator for g once p is found. The results, with h, seed
// and counter, are then stored by AddDSAParametersMpInt, which turns the prepared object into one
// that holds parameters. Progress is reported throughout, and a failing report stops the work.
constexpr const char kSource[] = "qbr-core/crypto/algorithms/dsa/dsapgtype";
constexpr std::uint32_t kRounds = 50;
// Candidates for p tried with one q; after 4096 misses a new seed and q are drawn.
constexpr std::uint32_t kCounterLimit = 4096;
constexpr std::uint32_t kGeneratorTries = 41; // h = 2 .. 42

using qbr::ErrorSite;

// Reads the sizes that ZkParamGenImplDSAPrimeSubprime left in generatorCtx, so that function must
// have prepared the object. Data already present is refused before any random octets are used.
int generate(ZkParameterObject *object, ZkRandomObject *given, std::uint32_t) {
    ErrorSite err(nullptr, object, kSource, "DSAGenerateParameters");
    if (object->data != nullptr)
        return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
    const auto *gen = static_cast<const ZkDSAParamGenInfo *>(object->generatorCtx);
    const ZkSurrenderCtx *surrender = qbr::dsa::surrenderOf(object);
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpParamGen, 0, 1); status != 0)
        return err.raise(status, __LINE__);
    ZkRandomObject *random = nullptr;
    if (int status = qbr::dsa::resolveRandom(qbr::header(object)->libCtx, given, &random); status != 0)
        return err.raise(status, __LINE__);
    qbr::MpScratch<4> t(object->mpCtx); // p, q, g, h
    if (int status = t.status(); status != 0)
        return err.pass(status, __LINE__);
    unsigned char seed[32];
    std::uint32_t seedLength = 0;
    std::uint32_t counter = 0;
    // The report above was number 1, so the search goes on counting from there.
    std::uint32_t count = 1;
    if (int status = CorxGeneratePQGFips186(object->mpCtx, surrender, qbr::dsa::kOpParamGen, &count, gen->L, gen->N,
                                            random, t[0], t[1], t[2], t[3], seed, &seedLength, &counter);
        status != 0)
        return err.pass(status, __LINE__);
    // Parameters found at counter 0 keep their seed, h and counter too.
    if (int status = AddDSAParametersMpInt(object, t[0], t[1], t[2], t[3], seed, seedLength, counter); status != 0)
        return err.pass(status, __LINE__);
    // p, q and g belong to the object now; h was stored as octets, and its integer goes with the
    // scratch.
    t.take(0);
    t.take(1);
    t.take(2);
    if (int status = qbr::dsa::report(surrender, qbr::dsa::kOpParamGen, 0, 0); status != 0)
        return err.raise(status, __LINE__);
    return 0;
}

// Fills X (bytesL bytes) from its last byte towards its first with
// SHA-1(working + 1), SHA-1(working + 2), ...; the last piece takes the
// digest's last bytes.
void fillX(unsigned char *x, std::uint32_t bytesL, unsigned char *working, std::uint32_t seedLength) {
    unsigned char digest[qbr::sha::kSha1Length];
    // For 128 bytes, six digests fill x[108..127] down to x[8..27], and the seventh gives its last
    // 8 octets to x[0..7]. working keeps the running sum, so the caller must reload it from the
    // seed before the next candidate.
    std::uint32_t left = bytesL;
    while (left > 0) {
        CorxAddValueToBuffer(working, seedLength, 1);
        qbr::sha::sha1(working, seedLength, digest);
        const std::uint32_t take = left < qbr::sha::kSha1Length ? left : qbr::sha::kSha1Length;
        for (std::uint32_t i = 0; i < take; ++i)
            x[left - take + i] = digest[qbr::sha::kSha1Length - take + i];
        left -= take;
    }
}

} // namespace

int CorxDsaFindGenerator(const ZkMpInt *p, const ZkMpInt *q, ZkMpInt *g, ZkMpInt *h) {
    ErrorSite err(qbr::libCtxOf(p), nullptr, kSource, "CorxDsaFindGenerator");
    const ZkMpIntOps &ops = qbr::mpOps(p);
    qbr::MpScratch<2> t(p->ctx); // e, remainder
    if (int status = t.status(); status != 0)
        return err.pass(status, __LINE__);
    // t[1] holds p - 1 and then the remainder, t[0] becomes e = (p - 1) / q. The caller must give
    // a q that divides p - 1: only then is g^q = h^(p - 1) = 1 mod p, which puts g in the subgroup
    // of order q.
    if (int status = ops.SubtractUInt32(p, 1, t[1]); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ops.Divide(t[1], q, t[0], t[1]); status != 0)
        return err.pass(status, __LINE__);
    for (std::uint32_t i = 0; i < kGeneratorTries; ++i) {
        if (int status = ops.UInt32ToMpInt(2 + i, h); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops.ModExp(h, t[0], p, g); status != 0)
            return err.pass(status, __LINE__);
        // The conversion serves as a size test, so its failure is the good case. A g that fits,
        // such as 1, which generates nothing, leads to the next h. On acceptance g and h keep the
        // values of this try.
        int small = 0;
        if (ops.MpIntToInt(g, 1, &small, 0) != 0)
            return 0; // does not fit 32 bits: accepted
    }
    return err.raise(ZK_ERROR_NO_PRIME_FOUND, __LINE__);
}

int CorxGeneratePQGFips186(ZkMpIntCtx *mpCtx, const ZkSurrenderCtx *surrender, int progressCode,
                           std::uint32_t *progressCount, std::uint32_t L, std::uint32_t N, ZkRandomObject *random,
                           ZkMpInt *p, ZkMpInt *q, ZkMpInt *g, ZkMpInt *h, unsigned char *seed,
                           std::uint32_t *seedLength, std::uint32_t *counterOut) {
    ErrorSite err(qbr::header(mpCtx)->libCtx, nullptr, kSource, "CorxGeneratePQGFips186");
    if (!qbr::dsa::allowedBitSizes(L, N))
        return err.raise(ZK_ERROR_INVALID_PARAM_LENGTH, __LINE__);
    const ZkMpIntOps &ops = mpCtx->ops;
    const std::uint32_t bytesL = L / 8;
    // Distance between the seed offsets of two counters. For 1024/160 it is 6 + 1 = 7, the number
    // of digests fillX needs for 128 octets: counter 0 hashes seed + 2 to seed + 8, and counter 1
    // starts at seed + 9.
    const std::uint32_t step = L / N + 1;
    std::uint32_t count = progressCount != nullptr ? *progressCount : 1;
    // Hands the count back on each return from here on, errors included, so the caller can go on
    // numbering from the last report. The size check above returns earlier and leaves the caller's
    // value alone.
    struct WriteBack {
        std::uint32_t *out;
        std::uint32_t &count;
        ~WriteBack() {
            if (out != nullptr)
                *out = count;
        }
    } writeBack{progressCount, count};
    std::vector<unsigned char> x(bytesL);
    std::vector<unsigned char> working(N / 8);
    qbr::MpScratch<2> t(mpCtx); // 2q, c
    if (int status = t.status(); status != 0)
        return err.pass(status, __LINE__);

    // The number of q values has no limit: the loop ends with a p that passes the tests or with a
    // failing status, which lets the report callback stop it.
    for (;;) {
        if (int status = qbr::dsa::report(surrender, progressCode, 0, static_cast<std::int32_t>(++count));
            status != 0)
            return err.raise(status, __LINE__);
        if (int status = CorxGeneratePrimeFips(N, random, seed, seedLength, q); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ops.MpIntToMpInt(q, t[0]); status != 0)
            return err.pass(status, __LINE__);
        // Working modulo 2q instead of q makes p odd as well as 1 mod q.
        if (int status = ops.ShiftLeftBits(t[0], 1); status != 0)
            return err.pass(status, __LINE__);
        const std::uint32_t start = count;
        std::uint32_t offset = 1;
        for (std::uint32_t counter = 0; counter < kCounterLimit; ++counter, offset += step) {
            // With a starting count of 1, q is reported as 2 and counters 0 and 1 as 4 and 5.
            count = start + counter + 2;
            if (int status = qbr::dsa::report(surrender, progressCode, 0, static_cast<std::int32_t>(count));
                status != 0)
                return err.raise(status, __LINE__);
            // Rebuilt for each counter because fillX changes working, while seed must reach the
            // caller as it was drawn.
            for (std::uint32_t i = 0; i < *seedLength; ++i)
                working[i] = seed[i];
            CorxAddValueToBuffer(working.data(), *seedLength, offset);
            fillX(x.data(), bytesL, working.data(), *seedLength);
            x[0] |= 0x80;
            if (int status = ops.OctetStringToMpInt(0, x.data(), bytesL, p); status != 0)
                return err.pass(status, __LINE__);
            // p = X - (X mod 2q - 1)
            if (int status = ops.ModReduce(p, t[0], t[1]); status != 0)
                return err.pass(status, __LINE__);
            // With q = 11 and X = 100: 100 mod 22 = 12, c becomes 11 and p = 89, which is 4 * 22 +
            // 1.
            if (int status = ops.SubtractUInt32(t[1], 1, t[1]); status != 0)
                return err.pass(status, __LINE__);
            if (int status = ops.Subtract(p, t[1], p); status != 0)
                return err.pass(status, __LINE__);
            // X had bit L - 1 set, but the subtraction can take p below 2^(L - 1). Such a
            // candidate is dropped and still uses up a counter value.
            int top = 0;
            if (int status = ops.GetBit(p, L - 1, &top); status != 0)
                return err.pass(status, __LINE__);
            if (top == 0)
                continue;
            // The small-factor check comes first because it is far cheaper than 50 Rabin-Miller
            // rounds.
            bool small = false;
            if (int status = CorxHasSmallFactor(p, &small); status != 0)
                return err.pass(status, __LINE__);
            if (small)
                continue;
            int isPrime = 0;
            if (int status = CorxRabinMillerTest(p, L, kRounds, random, &isPrime); status != 0)
                return err.pass(status, __LINE__);
            if (isPrime == 0)
                continue;
            *counterOut = counter;
            // A failed generator search ends the whole generation; the next counter is not tried.
            return err.pass(CorxDsaFindGenerator(p, q, g, h), __LINE__);
        }
    }
}

// Only prepares the object. One that has flags, data or a generate hook is refused, and mpCtx is
// required already here because generate makes its integers in it.
extern "C" ZK_EXPORT int ZkParamGenImplDSAPrimeSubprime(ZkParameterObject *object, void *info, ZkU32 selector,
                                                        ZkRandomObject *) {
    const auto *request = static_cast<const ZkDSAParamGenInfo *>(info);
    return qbr::Entry(kSource, "ZkParamGenImplDSAPrimeSubprime")
        .object(object, qbr::ObjectKind::Parameter, ZK_ERROR_INVALID_PARAM_OBJ)
        .check(selector == ZK_SEL_PARAMETER_PARAM_SET, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return object->flags == 0 && object->data == nullptr && object->generate == nullptr; },
              ZK_ERROR_INVALID_SET)
        .rule([&] { return request != nullptr && qbr::dsa::allowedBitSizes(request->L, request->N); },
              ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return object->mpCtx != nullptr; }, ZK_ERROR_INVALID_PARAM_OBJ)
        .run([&](ErrorSite &err) {
            // The sizes are copied because request belongs to the caller; ZkParamGenImplDSAParams
            // passes a local variable that is gone by the time generate runs.
            ZkMemoryCtx *memory = qbr::memoryOf(object);
            auto *copy = static_cast<ZkDSAParamGenInfo *>(qbr::tableAlloc(
                memory, sizeof(ZkDSAParamGenInfo), ZK_MEM_FLAG_NONE, "SetObjectDSAParamGen", __LINE__));
            if (copy == nullptr)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            *copy = *request;
            object->generatorCtx = copy;
            object->generatorCtxDestroy = CorxSimpleCtxDestroy;
            object->generate = generate;
            object->flags = kCorxDsaParamsPrepared;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkParamGenImplDSAParams(ZkParameterObject *object, void *info, ZkU32 selector,
                                                 ZkRandomObject *random) {
    ZkDSAParamGenInfo sizes{0, 0};
    if (info != nullptr) {
        const ZkU32 L = *static_cast<const ZkU32 *>(info);
        // One N goes with each accepted L: 1024 gives 160, 2048 gives 224 and 3072 gives 256.
        // Another L, or no info, leaves both sizes at 0 for the size rule to refuse.
        sizes.N = L == 1024 ? 160 : L == 2048 ? 224 : L == 3072 ? 256 : 0;
        sizes.L = sizes.N != 0 ? L : 0;
    }
    return ZkParamGenImplDSAPrimeSubprime(object, &sizes, selector, random);
}
