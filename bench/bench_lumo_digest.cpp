// bench_lumo_digest.cpp - QxDigest, the Lumo API's one-call digest, for
// SHA-256 of 64 bytes next to OpenSSL's one-call EVP_Digest of the same
// bytes (the digest fetched once, as an application would).  QxDigest makes
// and destroys its algorithm object on every call, so the difference between
// the rows is what the one-call form costs over the bare digest (target: at
// most 2 us a call).
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <vector>

#include "c/src/errors/qj_error_text.h"
#include "quiblumo/qj_utils.h"
#include "quiblumo/quiblumo.h"

namespace {

constexpr std::size_t kLength = 64;

std::vector<unsigned char> input() {
    std::vector<unsigned char> bytes(kLength);
    for (std::size_t i = 0; i < kLength; ++i)
        bytes[i] = static_cast<unsigned char>(i * 37 + 1);
    return bytes;
}

// A toolkit context with the Lumo error side, behind a record with the Lumo
// head (magic, type 1, toolkit context).
struct LumoRecord {
    std::uint32_t magic = 0x38C0DAB7u;
    std::uint32_t typeId = 1;
    ZkLibCtx *zk = nullptr;
};

void BM_QxDigestSha256_64(benchmark::State &state) {
    LumoRecord record;
    ZkErrorCtx *errors = nullptr;
    if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &record.zk) != 0 ||
        ZkCreateErrorCtx(record.zk, qj_ErrorCtxImplLumo, nullptr, &errors) != 0 ||
        ZkSetLibCtxParam(record.zk, ZkLibCtxParamErrorCtx, errors) != 0 || qj_CreateErrorTextKey(record.zk) != 0) {
        state.SkipWithError("context");
        return;
    }
    ZkDestroyErrorCtx(&errors);
    auto *ctx = reinterpret_cast<QjLibCtx *>(&record);
    const auto data = input();
    unsigned char out[32];
    ZkU32 length = 0;
    for (auto _ : state) {
        if (QxDigest(ctx, DIGEST_SHA256, nullptr, data.data(), kLength, out, sizeof out, &length) != 0) {
            state.SkipWithError("QxDigest");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLength);
    ZkDestroyLibCtx(&record.zk);
}

void BM_EvpDigestSha256_64(benchmark::State &state) {
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    const auto data = input();
    unsigned char out[32];
    unsigned int length = 0;
    for (auto _ : state) {
        if (EVP_Digest(data.data(), kLength, out, &length, md, nullptr) != 1) {
            state.SkipWithError("EVP_Digest");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kLength);
    EVP_MD_free(md);
}

} // namespace

BENCHMARK(BM_QxDigestSha256_64);
BENCHMARK(BM_EvpDigestSha256_64);
