// aes_bench.cpp - Lumo AES protect and access of 1 KiB and 1 MiB, one-call
// and object, CBC and EMES, next to OpenSSL's CMS EncryptedData with
// AES-256-CBC (DER in and out), all in one run.
//
// Rows (the argument is the plaintext size in bytes):
//   OneCallProtect/<mode>, OneCallAccess/<mode>: QxAESProtect (algorithm 2
//     or 1 with the caller's vector) and QxAESAccess: identity, transport,
//     PKCS #7 object and stored key for every value;
//   ObjectProtect/<mode>, ObjectAccess/<mode>: QjProtect of an object of
//     algorithm 1002 (a fresh random vector per message) or 1001, and
//     QjAccess of an access object;
//   CmsEncrypt, CmsDecrypt: CMS_EncryptedData_encrypt with AES-256-CBC and
//     a 32-byte key, written as DER (i2d_CMS_bio), and d2i_CMS_bio with
//     CMS_EncryptedData_decrypt of such a message, into a memory BIO.
// Compare bytes_per_second of ObjectProtect/cbc and OneCallProtect/cbc with
// CmsEncrypt, and of the access rows with CmsDecrypt, at the same size:
// the CBC rows at 1 MiB should stay within 1.5 times OpenSSL's time.
// Keys come from the local test transport (the files of tools/make-ksinfo)
// once and are then kept in the context's memory store.
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>

#include <cstdint>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include <unistd.h>

#include "quiblumo/qj_api.h"
#include "quiblumo/quiblumo.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr char kIdentity[] = "bench";
constexpr char kMethod[] = "SharedSecret";
constexpr char kSecret[] = "bench-secret";
const unsigned char kIv[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes out(n);
    for (unsigned char &b : out)
        b = static_cast<unsigned char>(rng());
    return out;
}

struct Setup {
    std::string dir;
    QjLibCtx *ctx = nullptr;
    Setup() {
        char pattern[] = "/tmp/qbr-bench-lumo-aes-XXXXXX";
        if (::mkdtemp(pattern) == nullptr)
            return;
        dir = std::string(pattern) + "/ks";
        if (std::system(("sh '" QBR_SOURCE_DIR "/tools/make-ksinfo' -o '" + dir + "' >/dev/null 2>&1").c_str()) != 0)
            return;
        QxInternalSetLocalTestParams(const_cast<char *>(dir.c_str()), nullptr);
        // A policy whose default district is the local test district, so
        // that identities without a district and access objects share it.
        if (QxCreateLibCtx(LIB_CTX_LOCAL_TEST_TRANSPORT | LIB_CTX_MEMORY_STORAGE | LIB_CTX_FILE_POLICY,
                           CHARACTER_SET_ASCII, QBR_SOURCE_DIR "/tests/data/lumo_aes/policy.xml", nullptr, nullptr,
                           nullptr, &ctx) != 0) {
            QxDestroyLibCtx(&ctx);
            return;
        }
        void *transport = nullptr;
        ZkUserPassInfo pair{"bench", "local test"};
        if (ZkGetLibCtxParam(QxGetZkLibCtx(ctx), ZkLibCtxParamTransportCtx, &transport) != 0 ||
            ZkSetTransportParam(static_cast<ZkTransportCtx *>(transport), ZkTransportParamUserPass, &pair) != 0)
            QxDestroyLibCtx(&ctx);
    }
    ~Setup() {
        QxDestroyLibCtx(&ctx);
        if (!dir.empty())
            std::system(("rm -rf '" + dir.substr(0, dir.size() - 3) + "'").c_str());
    }
};

Setup &setup() {
    static Setup s;
    return s;
}

ZkU32 oneCallAlgorithm(bool cbc) { return cbc ? QX_IBSE_AES_CBC : QX_IBSE_AES_EMES; }

// A message of n random bytes by the one-call form.
Bytes message(std::size_t n, bool cbc) {
    const Bytes plain = randomBytes(n, 9);
    Bytes out(n + 1024);
    ZkU32 len = 0;
    if (QxAESProtect(setup().ctx, kIdentity, kMethod, kSecret, oneCallAlgorithm(cbc), kIv, plain.data(), ZkU32(n),
                     out.data(), ZkU32(out.size()), &len) != 0)
        return {};
    out.resize(len);
    return out;
}

void report(benchmark::State &state, std::size_t n) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(n));
}

void BM_OneCallProtect(benchmark::State &state, bool cbc) {
    if (setup().ctx == nullptr) {
        state.SkipWithError("no context");
        return;
    }
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes plain = randomBytes(n, 5);
    Bytes out(n + 1024);
    for (auto _ : state) {
        ZkU32 len = 0;
        if (QxAESProtect(setup().ctx, kIdentity, kMethod, kSecret, oneCallAlgorithm(cbc), kIv, plain.data(), ZkU32(n),
                         out.data(), ZkU32(out.size()), &len) != 0) {
            state.SkipWithError(qj_GetErrorDetails(setup().ctx));
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, n);
}

void BM_OneCallAccess(benchmark::State &state, bool cbc) {
    if (setup().ctx == nullptr) {
        state.SkipWithError("no context");
        return;
    }
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes in = message(n, cbc);
    Bytes out(in.size());
    for (auto _ : state) {
        ZkU32 len = 0;
        if (in.empty() || QxAESAccess(setup().ctx, kIdentity, kMethod, kSecret, oneCallAlgorithm(cbc), in.data(),
                                      ZkU32(in.size()), out.data(), ZkU32(out.size()), &len) != 0 ||
            len != n) {
            state.SkipWithError(qj_GetErrorDetails(setup().ctx));
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    report(state, n);
}

QxAESObject *makeObject(bool cbc, bool protect) {
    QxAESObject *obj = nullptr;
    if (QxBuildAESObject(setup().ctx, kIdentity, kMethod, kSecret, cbc ? QX_QJ_IBSE_AES_CBC : QX_QJ_IBSE_AES_EMES,
                         nullptr, protect ? QX_AES_MODE_PROTECT : QX_AES_MODE_ACCESS, &obj) != 0)
        return nullptr;
    return obj;
}

void BM_ObjectProtect(benchmark::State &state, bool cbc) {
    QxAESObject *obj = setup().ctx != nullptr ? makeObject(cbc, true) : nullptr;
    if (obj == nullptr) {
        state.SkipWithError("no object");
        return;
    }
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes plain = randomBytes(n, 6);
    Bytes out(n + 1024);
    QjProtectParams_v1 p = QjProtectParamsDefaults_v1;
    p.plaintext = plain.data();
    p.plaintextLen = ZkU32(n);
    p.ciphertext = out.data();
    p.ciphertextBufferSize = ZkU32(out.size());
    for (auto _ : state) {
        if (QjProtect(obj, &p) != 0) {
            state.SkipWithError(QjGetErrorDetails(obj));
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    QxDestroyAESObject(&obj);
    report(state, n);
}

void BM_ObjectAccess(benchmark::State &state, bool cbc) {
    QxAESObject *obj = setup().ctx != nullptr ? makeObject(cbc, false) : nullptr;
    if (obj == nullptr) {
        state.SkipWithError("no object");
        return;
    }
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes in = message(n, cbc);
    Bytes out(in.size());
    QjAccessParams_v1 a = QjAccessParamsDefaults_v1;
    a.ciphertext = in.data();
    a.ciphertextLen = ZkU32(in.size());
    a.plaintext = out.data();
    a.plaintextBufferSize = ZkU32(out.size());
    for (auto _ : state) {
        if (in.empty() || QjAccess(obj, &a) != 0 || a.plaintextLen != n) {
            state.SkipWithError(QjGetErrorDetails(obj));
            break;
        }
        benchmark::DoNotOptimize(out.data());
    }
    QxDestroyAESObject(&obj);
    report(state, n);
}

// OpenSSL's CMS EncryptedData under AES-256-CBC, DER in and out.
struct Cms {
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-256-CBC", nullptr);
    Bytes key = randomBytes(32, 3);
    ~Cms() { EVP_CIPHER_free(cipher); }
    Bytes encrypt(const Bytes &plain) const {
        BIO *in = BIO_new_mem_buf(plain.data(), static_cast<int>(plain.size()));
        CMS_ContentInfo *cms = CMS_EncryptedData_encrypt(in, cipher, key.data(), key.size(), CMS_BINARY);
        BIO *out = BIO_new(BIO_s_mem());
        Bytes der;
        if (cms != nullptr && i2d_CMS_bio(out, cms) == 1) {
            char *data = nullptr;
            const long len = BIO_get_mem_data(out, &data);
            der.assign(data, data + len);
        }
        CMS_ContentInfo_free(cms);
        BIO_free(out);
        BIO_free(in);
        return der;
    }
};

const Cms &cms() {
    static Cms c;
    return c;
}

void BM_CmsEncrypt(benchmark::State &state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes plain = randomBytes(n, 5);
    for (auto _ : state) {
        const Bytes der = cms().encrypt(plain);
        if (der.empty()) {
            state.SkipWithError("CMS encrypt failed");
            break;
        }
        benchmark::DoNotOptimize(der.data());
    }
    report(state, n);
}

void BM_CmsDecrypt(benchmark::State &state) {
    const std::size_t n = static_cast<std::size_t>(state.range(0));
    const Bytes der = cms().encrypt(randomBytes(n, 9));
    for (auto _ : state) {
        BIO *in = BIO_new_mem_buf(der.data(), static_cast<int>(der.size()));
        CMS_ContentInfo *content = d2i_CMS_bio(in, nullptr);
        BIO *out = BIO_new(BIO_s_mem());
        if (content == nullptr ||
            CMS_EncryptedData_decrypt(content, cms().key.data(), cms().key.size(), nullptr, out, CMS_BINARY) != 1 ||
            BIO_ctrl_pending(out) != n)
            state.SkipWithError("CMS decrypt failed");
        CMS_ContentInfo_free(content);
        BIO_free(out);
        BIO_free(in);
    }
    report(state, n);
}

} // namespace

#define QBR_AES_SIZES Arg(1024)->Arg(1 << 20)->Unit(benchmark::kMicrosecond)
BENCHMARK_CAPTURE(BM_OneCallProtect, cbc, true)->QBR_AES_SIZES;
BENCHMARK_CAPTURE(BM_OneCallProtect, emes, false)->QBR_AES_SIZES;
BENCHMARK_CAPTURE(BM_ObjectProtect, cbc, true)->QBR_AES_SIZES;
BENCHMARK_CAPTURE(BM_ObjectProtect, emes, false)->QBR_AES_SIZES;
BENCHMARK(BM_CmsEncrypt)->QBR_AES_SIZES;
BENCHMARK_CAPTURE(BM_OneCallAccess, cbc, true)->QBR_AES_SIZES;
BENCHMARK_CAPTURE(BM_OneCallAccess, emes, false)->QBR_AES_SIZES;
BENCHMARK_CAPTURE(BM_ObjectAccess, cbc, true)->QBR_AES_SIZES;
BENCHMARK_CAPTURE(BM_ObjectAccess, emes, false)->QBR_AES_SIZES;
BENCHMARK(BM_CmsDecrypt)->QBR_AES_SIZES;
