// bench_dsa.cpp - DSA signing and verification of a digest, 1024/160 and
// 2048/256, next to OpenSSL's EVP on the same keys (the openssl-made key
// fixtures of tests/data/dsa).
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/evp.h>
#include <openssl/pem.h>

#include <cstdio>
#include <stdexcept>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "quiblumo/quiblumo.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The BIGNUM pointer starts null, so EVP_PKEY_get_bn_param allocates the number and the BN_free
// below is this function's duty. BN_bn2bin writes big-endian without leading zeros, so the vector
// is as long as the value needs: a 160-bit q gives 20 bytes, a 256-bit q gives 32. A missing
// parameter throws with its name as the message.
Bytes bnBytes(const EVP_PKEY *pkey, const char *name) {
    BIGNUM *bn = nullptr;
    if (EVP_PKEY_get_bn_param(pkey, name, &bn) != 1)
        throw std::runtime_error(name);
    Bytes out(static_cast<std::size_t>(BN_num_bytes(bn)));
    BN_bn2bin(bn, out.data());
    BN_free(bn);
    return out;
}

// Borrows b: the item points into the vector, which must stay alive and unresized while the item
// is in use.
ZkItem item(Bytes &b) { return ZkItem{b.data(), static_cast<ZkU32>(b.size())}; }

// One size: the OpenSSL key and the same key in the library.
struct Keys {
    EVP_PKEY *pkey = nullptr;
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkKeyObject *pri = nullptr;
    ZkKeyObject *pub = nullptr;
    ZkRandomObject *random = nullptr;
    ZkAlgorithmObject *object = nullptr;
    Bytes digest;
    ZkU32 kind = 0;

    explicit Keys(const std::string &size) {
        const std::string path = std::string(QBR_BENCH_DATA_DIR) + "/dsa/key_" + size + ".pem";
        FILE *file = std::fopen(path.c_str(), "r");
        if (file == nullptr)
            throw std::runtime_error(path);
        pkey = PEM_read_PrivateKey(file, nullptr, nullptr, nullptr);
        std::fclose(file);
        // These vectors own the bytes that priInfo and pubInfo point at, so they are named locals
        // that last past both ZkSetKeyParam calls, not temporaries.
        Bytes p = bnBytes(pkey, OSSL_PKEY_PARAM_FFC_P), q = bnBytes(pkey, OSSL_PKEY_PARAM_FFC_Q),
              g = bnBytes(pkey, OSSL_PKEY_PARAM_FFC_G), x = bnBytes(pkey, OSSL_PKEY_PARAM_PRIV_KEY),
              y = bnBytes(pkey, OSSL_PKEY_PARAM_PUB_KEY);
        ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx);
        ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp);
        ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, mp, &pri);
        ZkCreateKeyObject(ctx, ZkKeyImplMpCtx, mp, &pub);
        // The initialiser is positional: the public value y comes before the private x.
        ZkDSAPrivateKeyInfo priInfo{item(p), item(q), item(g), item(y), item(x)};
        ZkDSAPublicKeyInfo pubInfo{item(p), item(q), item(g), item(y)};
        if (ZkSetKeyParam(pri, ZkKeyParamDSAPrivate, &priInfo) != 0 ||
            ZkSetKeyParam(pub, ZkKeyParamDSAPublic, &pubInfo) != 0)
            throw std::runtime_error("key");
        ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &random);
        ZkSignatureForm form = ZK_SIGNATURE_FORM_DER;
        ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplDSASignVerify, &form, &object);
        // The digest is as long as q, 20 or 32 bytes, and kind below names the hash of that
        // length. The bytes are a fixed pattern because hashing a message is not part of what is
        // timed.
        digest.assign(q.size(), 0x5A);
        kind = q.size() == 20 ? ZK_DIGEST_ID_SHA1 : ZK_DIGEST_ID_SHA256;
    }
    // Objects made from ctx and mp go first, then mp, then ctx. The EVP key is independent of
    // them.
    ~Keys() {
        ZkDestroyAlgorithmObject(&object);
        ZkDestroyRandomObject(&random);
        ZkDestroyKeyObject(&pri);
        ZkDestroyKeyObject(&pub);
        ZkDestroyMpIntCtx(&mp);
        ZkDestroyLibCtx(&ctx);
        EVP_PKEY_free(pkey);
    }
    Bytes sign() {
        // 80 bytes hold the largest DER signature here: two 256-bit integers, each with a possible
        // zero sign byte, take 2 + 2 * (2 + 33) = 72. DER lengths vary with r and s, hence the
        // resize to len.
        Bytes sig(80);
        ZkU32 len = 0;
        if (ZkSign(object, pri, random, kind, digest.data(), static_cast<ZkU32>(digest.size()), sig.data(), 80,
                   &len) != 0)
            throw std::runtime_error("sign");
        sig.resize(len);
        return sig;
    }
};

// Both keys are built on the first call, whichever size is asked for. The benchmarks call this
// before their loops, so loading stays out of the timing.
Keys &keys(const std::string &size) {
    static Keys k1024("1024_160");
    static Keys k2048("2048_256");
    return size == "1024_160" ? k1024 : k2048;
}

// The text is part of the key file's name and is compared again in keys(), so the three places
// must agree. A value other than 1024 selects 2048_256.
const char *sizeOf(const benchmark::State &state) { return state.range(0) == 1024 ? "1024_160" : "2048_256"; }

void QbrDsaSign(benchmark::State &state) {
    Keys &k = keys(sizeOf(state));
    for (auto _ : state)
        benchmark::DoNotOptimize(k.sign());
}

void OpenSSLDsaSign(benchmark::State &state) {
    Keys &k = keys(sizeOf(state));
    // One context, initialised once, serves the whole loop, so the row shows the signature
    // operation without its setup.
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    EVP_PKEY_sign_init(pctx);
    Bytes sig(80);
    for (auto _ : state) {
        // EVP_PKEY_sign reads len as the buffer's capacity and overwrites it with the signature's
        // length. Without the reset, a short signature would shrink the capacity offered to the
        // next pass.
        std::size_t len = sig.size();
        if (EVP_PKEY_sign(pctx, sig.data(), &len, k.digest.data(), k.digest.size()) != 1)
            state.SkipWithError("EVP_PKEY_sign");
        benchmark::DoNotOptimize(len);
    }
    EVP_PKEY_CTX_free(pctx);
}

void QbrDsaVerify(benchmark::State &state) {
    Keys &k = keys(sizeOf(state));
    const Bytes sig = k.sign();
    for (auto _ : state) {
        // Cleared on each pass so that the previous pass's 1 cannot count as this one's result.
        int verified = 0;
        ZkVerifySignature(k.object, k.pub, nullptr, k.kind, k.digest.data(), static_cast<ZkU32>(k.digest.size()),
                          sig.data(), static_cast<ZkU32>(sig.size()), &verified);
        if (verified != 1)
            state.SkipWithError("verify");
    }
}

void OpenSSLDsaVerify(benchmark::State &state) {
    Keys &k = keys(sizeOf(state));
    // The signature comes from the library, not from OpenSSL, so this row also shows that OpenSSL
    // accepts the library's DER output.
    const Bytes sig = k.sign();
    EVP_PKEY_CTX *pctx = EVP_PKEY_CTX_new(k.pkey, nullptr);
    EVP_PKEY_verify_init(pctx);
    for (auto _ : state) {
        if (EVP_PKEY_verify(pctx, sig.data(), sig.size(), k.digest.data(), k.digest.size()) != 1)
            state.SkipWithError("EVP_PKEY_verify");
    }
    EVP_PKEY_CTX_free(pctx);
}

} // namespace

BENCHMARK(QbrDsaSign)->Arg(1024)->Arg(2048);
BENCHMARK(OpenSSLDsaSign)->Arg(1024)->Arg(2048);
BENCHMARK(QbrDsaVerify)->Arg(1024)->Arg(2048);
BENCHMARK(OpenSSLDsaVerify)->Arg(1024)->Arg(2048);
