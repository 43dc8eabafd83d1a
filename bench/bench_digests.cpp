// bench_digests.cpp - the library's SHA-1, SHA-256 and SHA-512 next to
// OpenSSL's EVP_Digest, at 64 bytes and at 1 MiB, and PBKDF2-HMAC-SHA-1 at
// the key store's 32000 iterations next to PKCS5_PBKDF2_HMAC_SHA1.
//
// "Ours" runs the engine chosen from cpuid; "OursPortable" forces the
// portable engine to show what a processor without the SHA extensions gets
// (for SHA-512 and SHA-384: without AVX and BMI2).
// Compare bytes_per_second (digests) or time per derivation (PBKDF2) of the
// rows of one algorithm and size from the same run.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/pbkdf2/pbkdf2.h"
#include "qbr-core/crypto/algorithms/sha/digest_core.h"
#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "qbr-core/crypto/algorithms/sha/sha256.h"
#include "qbr-core/crypto/algorithms/sha/sha512.h"
#include "qbr-core/crypto/algorithms/sha/sha_engine.h"

namespace {

constexpr std::int64_t kSmall = 64;
constexpr std::int64_t kLarge = 1 << 20;

const std::vector<unsigned char> &input() {
    static const std::vector<unsigned char> bytes = [] {
        std::vector<unsigned char> made(kLarge);
        std::mt19937 rng(1);
        for (auto &b : made)
            b = static_cast<unsigned char>(rng());
        return made;
    }();
    return bytes;
}

// Fetched once per process, as an application would.
const EVP_MD *fetched(const char *name) {
    struct Table {
        EVP_MD *sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
        EVP_MD *sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
        EVP_MD *sha384 = EVP_MD_fetch(nullptr, "SHA384", nullptr);
        EVP_MD *sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
    };
    static const Table table;
    const std::string n(name);
    return n == "SHA1" ? table.sha1 : n == "SHA256" ? table.sha256 : n == "SHA384" ? table.sha384 : table.sha512;
}

using OneShot = void (*)(const unsigned char *, std::size_t, unsigned char *);

void sha1Ours(const unsigned char *d, std::size_t n, unsigned char *out) { qbr::sha::sha1(d, n, out); }
void sha256Ours(const unsigned char *d, std::size_t n, unsigned char *out) { qbr::sha::sha256(d, n, out); }
void sha384Ours(const unsigned char *d, std::size_t n, unsigned char *out) { qbr::sha::sha384(d, n, out); }
void sha512Ours(const unsigned char *d, std::size_t n, unsigned char *out) { qbr::sha::sha512(d, n, out); }

// Holds an engine for one benchmark and restores the best one after it.
class EngineScope {
public:
    explicit EngineScope(bool portable) {
        if (portable) {
            qbr::sha::selectEngine(qbr::sha::Engine::Portable);
            qbr::sha::selectSha512Engine(qbr::sha::Sha512Engine::Portable);
        } else {
            qbr::sha::selectBestEngine();
            qbr::sha::selectBestSha512Engine();
        }
    }
    ~EngineScope() {
        qbr::sha::selectBestEngine();
        qbr::sha::selectBestSha512Engine();
    }
    EngineScope(const EngineScope &) = delete;
    EngineScope &operator=(const EngineScope &) = delete;
};

void runOurs(benchmark::State &state, OneShot digest, bool portable) {
    EngineScope engine(portable);
    const auto length = static_cast<std::size_t>(state.range(0));
    const unsigned char *data = input().data();
    unsigned char out[64];
    for (auto _ : state) {
        digest(data, length, out);
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void runOpenssl(benchmark::State &state, const char *name) {
    const EVP_MD *md = fetched(name);
    if (md == nullptr) {
        state.SkipWithError("EVP_MD_fetch failed");
        return;
    }
    const auto length = static_cast<std::size_t>(state.range(0));
    const unsigned char *data = input().data();
    unsigned char out[EVP_MAX_MD_SIZE];
    for (auto _ : state) {
        unsigned int outLength = 0;
        if (EVP_Digest(data, length, out, &outLength, md, nullptr) != 1) {
            state.SkipWithError("EVP_Digest failed");
            break;
        }
        benchmark::DoNotOptimize(out);
        benchmark::ClobberMemory();
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Sha1_Ours(benchmark::State &s) { runOurs(s, sha1Ours, false); }
void BM_Sha1_OursPortable(benchmark::State &s) { runOurs(s, sha1Ours, true); }
void BM_Sha1_OpenSSL(benchmark::State &s) { runOpenssl(s, "SHA1"); }
void BM_Sha256_Ours(benchmark::State &s) { runOurs(s, sha256Ours, false); }
void BM_Sha256_OursPortable(benchmark::State &s) { runOurs(s, sha256Ours, true); }
void BM_Sha256_OpenSSL(benchmark::State &s) { runOpenssl(s, "SHA256"); }
void BM_Sha384_Ours(benchmark::State &s) { runOurs(s, sha384Ours, false); }
void BM_Sha384_OpenSSL(benchmark::State &s) { runOpenssl(s, "SHA384"); }
void BM_Sha512_Ours(benchmark::State &s) { runOurs(s, sha512Ours, false); }
void BM_Sha512_OursPortable(benchmark::State &s) { runOurs(s, sha512Ours, true); }
void BM_Sha512_OpenSSL(benchmark::State &s) { runOpenssl(s, "SHA512"); }

BENCHMARK(BM_Sha1_Ours)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Sha1_OursPortable)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Sha1_OpenSSL)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Sha256_Ours)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Sha256_OursPortable)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Sha256_OpenSSL)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Sha384_Ours)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Sha384_OpenSSL)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Sha512_Ours)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Sha512_OursPortable)->Arg(kSmall)->Arg(kLarge);
BENCHMARK(BM_Sha512_OpenSSL)->Arg(kSmall)->Arg(kLarge);

// PBKDF2 as the password-protected key store runs it: 16-byte salt, 32000
// iterations, 16 bytes out.
constexpr std::uint32_t kIterations = 32000;
const unsigned char kPassword[] = "correct horse battery staple";
const unsigned char kSalt[16] = {0x10, 0x32, 0x54, 0x76, 0x98, 0xba, 0xdc, 0xfe,
                                 0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef};

void BM_Pbkdf2HmacSha1_Ours(benchmark::State &state) {
    qbr::sha::selectBestEngine();
    qbr::digest::Digest prf;
    qbr::digest::setup(prf, qbr::digest::sha1Core());
    unsigned char out[16];
    for (auto _ : state) {
        if (qbr::pbkdf2::derive(&prf, kPassword, sizeof kPassword - 1, kSalt, sizeof kSalt, kIterations, out,
                                sizeof out) != 0) {
            state.SkipWithError("derive failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}

void BM_Pbkdf2HmacSha1_OpenSSL(benchmark::State &state) {
    unsigned char out[16];
    for (auto _ : state) {
        if (PKCS5_PBKDF2_HMAC_SHA1(reinterpret_cast<const char *>(kPassword), sizeof kPassword - 1, kSalt,
                                   sizeof kSalt, kIterations, sizeof out, out) != 1) {
            state.SkipWithError("PKCS5_PBKDF2_HMAC_SHA1 failed");
            break;
        }
        benchmark::DoNotOptimize(out);
    }
}

BENCHMARK(BM_Pbkdf2HmacSha1_Ours)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Pbkdf2HmacSha1_OpenSSL)->Unit(benchmark::kMillisecond);

} // namespace
