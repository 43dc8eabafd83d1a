// libctx_seed.cpp - the time seed and the fallback generator.
//
// The time seed is a chain of SHA-256 digests (FIPS 180-4) over the current
// time: predictable by anyone who knows the time, so it is used only when
// neither the automatic seeding nor the system random source (getrandom(2);
// OpenSSL's RAND_bytes on Windows) answers.
#include "c/src/libctx_seed.h"

#include <openssl/crypto.h>

#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include "c/src/libctx_record.h"
#include "c/src/libctx_seams.h"
#include "quiblumo/qj_libctx.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr std::uint32_t kChainLength = 32;
std::atomic<qx::SeedSource> lastSource{qx::SeedSource::None};

// Wipes n bytes when it goes out of scope.
struct Wiped {
    unsigned char *bytes;
    std::size_t length;
    ~Wiped() { OPENSSL_cleanse(bytes, length); }
};

struct Digest {
    ZkAlgorithmObject *object = nullptr;
    ~Digest() { ZkDestroyAlgorithmObject(&object); }
};

// 160 bytes from the system random source; false when it cannot give them all.
bool fromGetRandom(unsigned char *out, std::size_t length) {
    std::size_t have = 0;
    while (have < length) {
        const ssize_t got = qx::libCtxSeams().getRandom(out + have, length - have, 0);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0)
            return false;
        have += static_cast<std::size_t>(got);
    }
    return true;
}

// The generator of 160 seed bytes: the first 32 are XKEY, the rest seed.
int randomFromSeed(ZkLibCtx *ctx, const unsigned char *seed, ZkRandomObject **random, const char *function) {
    ZkFips186PrngInfo info{seed, 32, nullptr, 0, nullptr, ZK_FIPS186_VARIANT_GENERAL_REF_ONLY};
    ZkRandomObject *made = nullptr;
    int status = ZkCreateRandomObject(ctx, ZkRandomImplFips186Prng, &info, &made);
    if (status != 0)
        return qx::logPass(ctx, status, function, __LINE__, "Failed to create random object.");
    status = ZkSeedRandom(made, seed + 32, qx::kFallbackSeedLength - 32);
    if (status != 0) {
        ZkDestroyRandomObject(&made);
        return qx::logPass(ctx, status, function, __LINE__, "Failed to seed random object.");
    }
    *random = made;
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int QxGetSeedFromTime(ZkLibCtx *ctx, unsigned char *output, ZkU32 length) {
    static constexpr char kName[] = "QxGetSeedFromTime";
    if (ctx == nullptr || output == nullptr)
        return ZK_ERROR_NULL_ARG;
    Digest digest;
    int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplSHA256, nullptr, &digest.object);
    if (status != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to create digest algorithm object.");
    ZkTime now{};
    status = qx::libCtxSeams().getTime(ctx, &now);
    if (status != 0)
        return qx::logPass(ctx, status, kName, __LINE__, "Failed to get current time.");
    unsigned char timeBytes[sizeof now];
    std::memcpy(timeBytes, &now, sizeof now);
    unsigned char chain[kChainLength] = {};
    Wiped wipeChain{chain, sizeof chain};
    Wiped wipeTime{timeBytes, sizeof timeBytes};
    for (ZkU32 written = 0; written < length;) {
        if ((status = ZkDigestInit(digest.object)) != 0)
            return qx::logPass(ctx, status, kName, __LINE__, "Failed to initialize digest computation.");
        if ((status = ZkDigestUpdate(digest.object, chain, kChainLength)) != 0)
            return qx::logPass(ctx, status, kName, __LINE__, "Failed to update digest when generating random seed.");
        ZkU32 produced = 0;
        if ((status = ZkDigestFinal(digest.object, timeBytes, sizeof timeBytes, chain, kChainLength, &produced)) != 0)
            return qx::logPass(ctx, status, kName, __LINE__, "Failed to finalize digest computation.");
        const ZkU32 take = length - written < kChainLength ? length - written : kChainLength;
        std::memcpy(output + written, chain, take);
        written += take;
    }
    return 0;
}

extern "C" ZK_EXPORT int QxBuildRandomObjectFromTimeSeed(ZkLibCtx *ctx, ZkRandomObject **random) {
    static constexpr char kName[] = "QxBuildRandomObjectFromTimeSeed";
    if (ctx == nullptr || random == nullptr)
        return ZK_ERROR_NULL_ARG;
    unsigned char seed[qx::kFallbackSeedLength];
    Wiped wipe{seed, sizeof seed};
    if (int status = QxGetSeedFromTime(ctx, seed, sizeof seed); status != 0)
        return qx::logPass(ctx, status, kName, __LINE__, nullptr);
    return randomFromSeed(ctx, seed, random, kName);
}

namespace qx {

SeedSource lastFallbackSeedSource() { return lastSource.load(); }

int buildFallbackRandom(ZkLibCtx *ctx, ZkRandomObject **random) {
    // The time-seeded generator's builder, with the system random source tried first.
    static constexpr char kName[] = "QxBuildRandomObjectFromTimeSeed";
    unsigned char seed[kFallbackSeedLength];
    Wiped wipe{seed, sizeof seed};
    if (fromGetRandom(seed, sizeof seed)) {
        lastSource = SeedSource::GetRandom;
        return randomFromSeed(ctx, seed, random, kName);
    }
    if (int status = QxGetSeedFromTime(ctx, seed, sizeof seed); status != 0)
        return logPass(ctx, status, kName, __LINE__, nullptr);
    lastSource = SeedSource::Time;
    return randomFromSeed(ctx, seed, random, kName);
}

} // namespace qx
