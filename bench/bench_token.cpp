// bench_token.cpp - the client's work per authentication token, next to a
// plain HMAC-SHA1 of the same text through OpenSSL (and that HMAC with its
// Base64, the least a token costs).
//
//   ZkConstructAuthToken   the whole call on an encoded e-mail identity:
//                          identity reads, clock, text, HMAC-SHA1, Base64
//   CorxBuildAuthToken     the generator alone (text, HMAC-SHA1, Base64)
//   OpenSSL HMAC           HMAC() of the same lower-cased text
//   OpenSSL HMAC + Base64  the same and EVP_EncodeBlock of the MAC
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/hmac.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "qbr-core/providers/time/clock_seam.h"
#include "qbr-core/providers/token/authtokengen.h"
#include "quiblumo/quiblumo.h"

namespace {

const unsigned char kSecret[] = "a delegated secret of some length";
constexpr ZkU32 kSecretLength = sizeof kSecret - 1;
const char kAddress[] = "alice.smith@example.com";
const char kDistrict[] = "example.com#2024";
const char kTime[] = "20261215101500";

struct Fixture {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkIdentityObject *identity = nullptr;

    Fixture() {
        if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) != 0 ||
            ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp) != 0 ||
            ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp) != 0)
            fail("library context");
        const ZkTime now{2026, 12, 15, 10, 15, 0};
        if (CorxSetLibCtxClock(ctx, &now) != 0)
            fail("clock");
        ZkDistrictObject *district = nullptr;
        ZkEmailInfo email{kAddress, now};
        if (ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &identity) != 0 ||
            ZkSetIdentityParam(identity, ZkIdentityParam822Email, &email) != 0 ||
            ZkCreateDistrictObject(ctx, ZkDistrictImplMpCtx, nullptr, &district) != 0 ||
            ZkSetDistrictParam(district, ZkDistrictParamQualifiedName, const_cast<char *>(kDistrict)) != 0 ||
            ZkSetIdentityParam(identity, ZkIdentityParamDistrict, district) != 0)
            fail("identity");
        ZkDestroyDistrictObject(&district);
        ZkU32 length = 0;
        // Encoded without district parameters (they would come from a key
        // server), as a caller holding them finds its identity.
        if (ZkEncodeIdentity(identity, 0x40FF, nullptr, nullptr, nullptr, nullptr, 0, &length) !=
            ZK_ERROR_BUFFER_TOO_SMALL)
            fail("encoding");
    }
    ~Fixture() {
        ZkDestroyIdentityObject(&identity);
        ZkDestroyMpIntCtx(&mp);
        ZkDestroyLibCtx(&ctx);
    }
    [[noreturn]] static void fail(const char *what) {
        std::fprintf(stderr, "bench_token: %s failed\n", what);
        std::exit(1);
    }
};

Fixture &fixture() {
    static Fixture f;
    return f;
}

const std::string &tokenText() {
    static const std::string text = std::string(kAddress) + ":" + kDistrict + ":" + kTime;
    return text;
}

void BM_ZkConstructAuthToken(benchmark::State &state) {
    Fixture &f = fixture();
    ZkAuthTokenInfo info{};
    info.secret = kSecret;
    info.secretLength = kSecretLength;
    unsigned char buffer[128];
    for (auto _ : state) {
        ZkU32 length = 0;
        if (ZkConstructAuthToken(f.identity, ZkAuthTokenImplCorvane, &info, buffer, sizeof buffer, &length) != 0)
            state.SkipWithError("token");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_ZkConstructAuthToken);

void BM_CorxBuildAuthToken(benchmark::State &state) {
    Fixture &f = fixture();
    char buffer[128];
    for (auto _ : state) {
        ZkU32 length = 0;
        if (CorxBuildAuthToken(f.ctx, reinterpret_cast<const std::uint8_t *>(kAddress), sizeof kAddress - 1,
                               reinterpret_cast<const std::uint8_t *>(kDistrict), sizeof kDistrict - 1, kTime,
                               kSecret, kSecretLength, buffer, sizeof buffer, &length) != 0)
            state.SkipWithError("token");
        benchmark::DoNotOptimize(buffer);
    }
}
BENCHMARK(BM_CorxBuildAuthToken);

void BM_OpensslHmacSha1(benchmark::State &state) {
    const std::string &text = tokenText();
    unsigned char mac[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int length = 0;
        HMAC(EVP_sha1(), kSecret, kSecretLength, reinterpret_cast<const unsigned char *>(text.data()), text.size(),
             mac, &length);
        benchmark::DoNotOptimize(mac);
    }
}
BENCHMARK(BM_OpensslHmacSha1);

void BM_OpensslHmacSha1Base64(benchmark::State &state) {
    const std::string &text = tokenText();
    unsigned char mac[EVP_MAX_MD_SIZE];
    unsigned char encoded[64];
    for (auto _ : state) {
        unsigned int length = 0;
        HMAC(EVP_sha1(), kSecret, kSecretLength, reinterpret_cast<const unsigned char *>(text.data()), text.size(),
             mac, &length);
        EVP_EncodeBlock(encoded, mac, static_cast<int>(length));
        benchmark::DoNotOptimize(encoded);
    }
}
BENCHMARK(BM_OpensslHmacSha1Base64);

} // namespace
