// bench_des_base64.cpp - DES and triple DES in blocks per second and Base64
// in bytes per second, each next to OpenSSL doing the same work in the same
// run: EVP des-ede3-ecb (and des-ecb from the legacy provider when it loads)
// over the same 4 KiB buffer, EVP_EncodeBlock / EVP_DecodeBlock for unbroken
// Base64 and EVP_EncodeUpdate / EVP_DecodeUpdate for 64-character lines.
//
// Triple-DES CBC runs through the library's drivers (a key object, an
// algorithm object with CBC, then Init, one Update and Final per iteration)
// next to EVP des-ede3-cbc doing Init and one Update over the same bytes, at
// 1 KiB and 1 MiB: the gap is the price of the object layer and of our own
// rounds and chaining.
//
// Rates count the binary data: blocks for the ciphers, the bytes before
// encoding or after decoding for Base64, so both directions compare.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>
#include <openssl/provider.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/algorithms/base64/base64.h"
#include "qbr-core/crypto/algorithms/des/des.h"
#include "quiblumo/quiblumo.h"

namespace {

using Bytes = std::vector<unsigned char>;

constexpr std::size_t kCipherBuffer = 4096;     // 512 blocks
constexpr std::size_t kBase64Buffer = 48 * 1024; // whole 64-character lines

Bytes randomBytes(std::size_t n, unsigned seed) {
    std::mt19937 rng(seed);
    Bytes bytes(n);
    for (auto &b : bytes)
        b = static_cast<unsigned char>(rng());
    return bytes;
}

const Bytes &tripleKey() {
    static const Bytes key = randomBytes(24, 3);
    return key;
}

// ---------------------------------------------------------------------------
// OpenSSL ciphers, fetched once.  Single DES lives in the legacy provider,
// loaded into a library context of the benchmark's own.

struct OpenSslCiphers {
    OSSL_LIB_CTX *legacyCtx = nullptr;
    OSSL_PROVIDER *legacy = nullptr;
    OSSL_PROVIDER *defaults = nullptr;
    EVP_CIPHER *tripleEcb = nullptr;
    EVP_CIPHER *desEcb = nullptr;
};

const OpenSslCiphers &openSsl() {
    static const OpenSslCiphers ciphers = [] {
        OpenSslCiphers c;
        c.tripleEcb = EVP_CIPHER_fetch(nullptr, "DES-EDE3-ECB", nullptr);
        c.legacyCtx = OSSL_LIB_CTX_new();
        if (c.legacyCtx != nullptr) {
            c.legacy = OSSL_PROVIDER_load(c.legacyCtx, "legacy");
            c.defaults = OSSL_PROVIDER_load(c.legacyCtx, "default");
        }
        if (c.legacy != nullptr && c.defaults != nullptr)
            c.desEcb = EVP_CIPHER_fetch(c.legacyCtx, "DES-ECB", nullptr);
        return c;
    }();
    return ciphers;
}

void runOpenSslCipher(benchmark::State &state, const EVP_CIPHER *cipher, const Bytes &key, bool encrypt) {
    if (cipher == nullptr) {
        state.SkipWithError("cipher not available from OpenSSL");
        return;
    }
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr || EVP_CipherInit_ex(ctx, cipher, nullptr, key.data(), nullptr, encrypt ? 1 : 0) != 1 ||
        EVP_CIPHER_CTX_set_padding(ctx, 0) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        state.SkipWithError("EVP set-up failed");
        return;
    }
    Bytes buffer = randomBytes(kCipherBuffer, 1);
    for (auto _ : state) {
        int written = 0;
        if (EVP_CipherUpdate(ctx, buffer.data(), &written, buffer.data(), static_cast<int>(buffer.size())) != 1 ||
            written != static_cast<int>(buffer.size())) {
            state.SkipWithError("EVP_CipherUpdate failed");
            break;
        }
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kCipherBuffer / 8)));
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations() * (kCipherBuffer / 8)),
                                                    benchmark::Counter::kIsRate);
}

template <typename Cipher>
void runOurCipher(benchmark::State &state, const Bytes &key, bool encrypt) {
    Cipher cipher;
    if (cipher.setKey(key.data(), key.size()) != 0) {
        state.SkipWithError("setKey failed");
        return;
    }
    Bytes buffer = randomBytes(kCipherBuffer, 1);
    for (auto _ : state) {
        if (encrypt)
            cipher.encrypt(buffer.data(), buffer.size(), buffer.data());
        else
            cipher.decrypt(buffer.data(), buffer.size(), buffer.data());
        benchmark::DoNotOptimize(buffer.data());
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(static_cast<std::int64_t>(state.iterations() * (kCipherBuffer / 8)));
    state.counters["blocks/s"] = benchmark::Counter(static_cast<double>(state.iterations() * (kCipherBuffer / 8)),
                                                    benchmark::Counter::kIsRate);
}

void BM_TripleDesEncrypt_Ours(benchmark::State &state) {
    runOurCipher<qbr::des::TripleCipher>(state, tripleKey(), true);
}
void BM_TripleDesEncrypt_OpenSsl(benchmark::State &state) {
    runOpenSslCipher(state, openSsl().tripleEcb, tripleKey(), true);
}
void BM_TripleDesDecrypt_Ours(benchmark::State &state) {
    runOurCipher<qbr::des::TripleCipher>(state, tripleKey(), false);
}
void BM_TripleDesDecrypt_OpenSsl(benchmark::State &state) {
    runOpenSslCipher(state, openSsl().tripleEcb, tripleKey(), false);
}
void BM_DesEncrypt_Ours(benchmark::State &state) {
    runOurCipher<qbr::des::Cipher>(state, Bytes(tripleKey().begin(), tripleKey().begin() + 8), true);
}
void BM_DesEncrypt_OpenSsl(benchmark::State &state) {
    runOpenSslCipher(state, openSsl().desEcb, Bytes(tripleKey().begin(), tripleKey().begin() + 8), true);
}

BENCHMARK(BM_TripleDesEncrypt_Ours);
BENCHMARK(BM_TripleDesEncrypt_OpenSsl);
BENCHMARK(BM_TripleDesDecrypt_Ours);
BENCHMARK(BM_TripleDesDecrypt_OpenSsl);
BENCHMARK(BM_DesEncrypt_Ours);
BENCHMARK(BM_DesEncrypt_OpenSsl);

// Key set-up: the three schedules of a triple-DES key.
void BM_TripleDesKeySetup_Ours(benchmark::State &state) {
    qbr::des::TripleCipher cipher;
    for (auto _ : state) {
        benchmark::DoNotOptimize(cipher.setKey(tripleKey().data(), tripleKey().size()));
        benchmark::ClobberMemory();
    }
}
void BM_TripleDesKeySetup_OpenSsl(benchmark::State &state) {
    EVP_CIPHER_CTX *ctx = EVP_CIPHER_CTX_new();
    if (ctx == nullptr || openSsl().tripleEcb == nullptr ||
        EVP_EncryptInit_ex(ctx, openSsl().tripleEcb, nullptr, nullptr, nullptr) != 1) {
        EVP_CIPHER_CTX_free(ctx);
        state.SkipWithError("EVP set-up failed");
        return;
    }
    for (auto _ : state) {
        if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, tripleKey().data(), nullptr) != 1) {
            state.SkipWithError("EVP_EncryptInit_ex failed");
            break;
        }
        benchmark::ClobberMemory();
    }
    EVP_CIPHER_CTX_free(ctx);
}
BENCHMARK(BM_TripleDesKeySetup_Ours);
BENCHMARK(BM_TripleDesKeySetup_OpenSsl);

// ---------------------------------------------------------------------------
// Triple-DES CBC through the drivers, next to EVP des-ede3-cbc.

constexpr std::int64_t kCbcLarge = 1 << 20;

const Bytes &cbcInput() {
    static const Bytes input = randomBytes(kCbcLarge, 11);
    return input;
}

const Bytes &cbcVector() {
    static const Bytes iv = randomBytes(8, 12);
    return iv;
}

void runOurTripleDesCbc(benchmark::State &state, bool encrypt) {
    const auto length = static_cast<ZkU32>(state.range(0));
    ZkLibCtx *ctx = nullptr;
    if (ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx) != 0) {
        state.SkipWithError("no library context");
        return;
    }
    Bytes iv = cbcVector(), key = tripleKey();
    ZkFeedbackInfo feedback{{iv.data(), 8}, 0};
    ZkBlockCipherInfo info{nullptr, ZkFeedbackCBC, &feedback, nullptr, nullptr};
    ZkAlgorithmObject *object = nullptr;
    ZkKeyObject *keyObject = nullptr;
    ZkItem item{key.data(), static_cast<ZkU32>(key.size())};
    if (ZkCreateAlgorithmObject(ctx, ZkAlgorithmImpl3DESEDE, &info, &object) != 0 ||
        ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &keyObject) != 0 ||
        ZkSetKeyParam(keyObject, ZkKeyParamTripleDES, &item) != 0) {
        state.SkipWithError("set-up failed");
    } else {
        Bytes out(length + 8);
        for (auto _ : state) {
            ZkU32 a = 0, b = 0;
            int status = encrypt ? ZkEncryptInit(object, keyObject) : ZkDecryptInit(object, keyObject);
            if (status == 0)
                status = encrypt ? ZkEncryptUpdate(object, nullptr, cbcInput().data(), length, out.data(), length, &a)
                                 : ZkDecryptUpdate(object, nullptr, cbcInput().data(), length, out.data(), length, &a);
            if (status == 0)
                status = encrypt ? ZkEncryptFinal(object, nullptr, nullptr, 0, out.data() + a, 8, &b)
                                 : ZkDecryptFinal(object, nullptr, nullptr, 0, out.data() + a, 8, &b);
            if (status != 0 || a + b != length) {
                state.SkipWithError("triple-DES CBC failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * state.range(0));
    }
    ZkDestroyAlgorithmObject(&object);
    ZkDestroyKeyObject(&keyObject);
    ZkDestroyLibCtx(&ctx);
}

void runOpenSslTripleDesCbc(benchmark::State &state, bool encrypt) {
    const auto length = static_cast<int>(state.range(0));
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "DES-EDE3-CBC", nullptr);
    EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
    if (cipher == nullptr || evp == nullptr) {
        state.SkipWithError("des-ede3-cbc not available from OpenSSL");
    } else {
        Bytes out(length + 8);
        for (auto _ : state) {
            int n = 0;
            if (EVP_CipherInit_ex2(evp, cipher, tripleKey().data(), cbcVector().data(), encrypt ? 1 : 0, nullptr) != 1 ||
                EVP_CIPHER_CTX_set_padding(evp, 0) != 1 ||
                EVP_CipherUpdate(evp, out.data(), &n, cbcInput().data(), length) != 1 || n != length) {
                state.SkipWithError("EVP failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
            benchmark::ClobberMemory();
        }
        state.SetBytesProcessed(state.iterations() * state.range(0));
    }
    EVP_CIPHER_CTX_free(evp);
    EVP_CIPHER_free(cipher);
}

void BM_TripleDesCbcEncrypt_Ours(benchmark::State &state) { runOurTripleDesCbc(state, true); }
void BM_TripleDesCbcEncrypt_OpenSsl(benchmark::State &state) { runOpenSslTripleDesCbc(state, true); }
void BM_TripleDesCbcDecrypt_Ours(benchmark::State &state) { runOurTripleDesCbc(state, false); }
void BM_TripleDesCbcDecrypt_OpenSsl(benchmark::State &state) { runOpenSslTripleDesCbc(state, false); }
BENCHMARK(BM_TripleDesCbcEncrypt_Ours)->Arg(1024)->Arg(kCbcLarge);
BENCHMARK(BM_TripleDesCbcEncrypt_OpenSsl)->Arg(1024)->Arg(kCbcLarge);
BENCHMARK(BM_TripleDesCbcDecrypt_Ours)->Arg(1024)->Arg(kCbcLarge);
BENCHMARK(BM_TripleDesCbcDecrypt_OpenSsl)->Arg(1024)->Arg(kCbcLarge);

// ---------------------------------------------------------------------------
// Base64.

const Bytes &base64Input() {
    static const Bytes input = randomBytes(kBase64Buffer, 7);
    return input;
}

const std::string &unbrokenText() {
    static const std::string text = [] {
        std::string t(qbr::base64::encodedLength(base64Input().size()), '\0');
        qbr::base64::encode(base64Input().data(), base64Input().size(), t.data());
        return t;
    }();
    return text;
}

const std::string &linedText() {
    static const std::string text = [] {
        std::string t;
        const std::string &flat = unbrokenText();
        for (std::size_t i = 0; i < flat.size(); i += 64)
            t += flat.substr(i, 64) + "\n";
        return t;
    }();
    return text;
}

void countBase64(benchmark::State &state) {
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * base64Input().size()));
}

void BM_Base64Encode_Ours(benchmark::State &state) {
    std::string out(qbr::base64::encodedLength(base64Input().size()), '\0');
    for (auto _ : state) {
        qbr::base64::encode(base64Input().data(), base64Input().size(), out.data());
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countBase64(state);
}
void BM_Base64Encode_OpenSsl(benchmark::State &state) {
    std::string out(qbr::base64::encodedLength(base64Input().size()) + 1, '\0');
    for (auto _ : state) {
        const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(out.data()), base64Input().data(),
                                            static_cast<int>(base64Input().size()));
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
    countBase64(state);
}

void BM_Base64EncodeLines_Ours(benchmark::State &state) {
    qbr::base64::Encoder encoder;
    std::string out(linedText().size() + 8, '\0');
    for (auto _ : state) {
        std::size_t written = 0, tail = 0;
        if (encoder.update(base64Input().data(), base64Input().size(), out.data(), out.size(), &written) != 0 ||
            encoder.final(out.data() + written, out.size() - written, &tail) != 0) {
            state.SkipWithError("encoder failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countBase64(state);
}
void BM_Base64EncodeLines_OpenSsl(benchmark::State &state) {
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    if (ctx == nullptr) {
        state.SkipWithError("EVP_ENCODE_CTX_new failed");
        return;
    }
    std::string out(linedText().size() + 80, '\0');
    for (auto _ : state) {
        int written = 0, tail = 0;
        EVP_EncodeInit(ctx);
        if (EVP_EncodeUpdate(ctx, reinterpret_cast<unsigned char *>(out.data()), &written, base64Input().data(),
                             static_cast<int>(base64Input().size())) != 1) {
            state.SkipWithError("EVP_EncodeUpdate failed");
            break;
        }
        EVP_EncodeFinal(ctx, reinterpret_cast<unsigned char *>(out.data()) + written, &tail);
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    EVP_ENCODE_CTX_free(ctx);
    countBase64(state);
}

void BM_Base64Decode_Ours(benchmark::State &state) {
    qbr::base64::Decoder decoder;
    const std::string &text = unbrokenText();
    Bytes out(decoder.finalSize(text.size()));
    for (auto _ : state) {
        std::size_t written = 0, tail = 0;
        if (decoder.update(text.data(), text.size(), out.data(), out.size(), &written) != 0 ||
            decoder.final(out.data() + written, out.size() - written, &tail) != 0) {
            state.SkipWithError("decoder failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countBase64(state);
}
void BM_Base64Decode_OpenSsl(benchmark::State &state) {
    Bytes out(base64Input().size() + 3);
    const std::string &text = unbrokenText();
    for (auto _ : state) {
        const int written = EVP_DecodeBlock(out.data(), reinterpret_cast<const unsigned char *>(text.data()),
                                            static_cast<int>(text.size()));
        if (written < 0) {
            state.SkipWithError("EVP_DecodeBlock failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countBase64(state);
}

void BM_Base64DecodeLines_Ours(benchmark::State &state) {
    qbr::base64::Decoder decoder;
    const std::string &text = linedText();
    // Sized by the decoder's own answer, which counts the line breaks too.
    Bytes out(decoder.finalSize(text.size()));
    for (auto _ : state) {
        std::size_t written = 0, tail = 0;
        if (decoder.update(text.data(), text.size(), out.data(), out.size(), &written) != 0 ||
            decoder.final(out.data() + written, out.size() - written, &tail) != 0) {
            state.SkipWithError("decoder failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    countBase64(state);
}
void BM_Base64DecodeLines_OpenSsl(benchmark::State &state) {
    EVP_ENCODE_CTX *ctx = EVP_ENCODE_CTX_new();
    if (ctx == nullptr) {
        state.SkipWithError("EVP_ENCODE_CTX_new failed");
        return;
    }
    Bytes out(base64Input().size() + 3);
    const std::string &text = linedText();
    for (auto _ : state) {
        int written = 0, tail = 0;
        EVP_DecodeInit(ctx);
        if (EVP_DecodeUpdate(ctx, out.data(), &written, reinterpret_cast<const unsigned char *>(text.data()),
                             static_cast<int>(text.size())) < 0 ||
            EVP_DecodeFinal(ctx, out.data() + written, &tail) != 1) {
            state.SkipWithError("EVP_DecodeUpdate failed");
            break;
        }
        benchmark::DoNotOptimize(out.data());
        benchmark::ClobberMemory();
    }
    EVP_ENCODE_CTX_free(ctx);
    countBase64(state);
}

BENCHMARK(BM_Base64Encode_Ours);
BENCHMARK(BM_Base64Encode_OpenSsl);
BENCHMARK(BM_Base64EncodeLines_Ours);
BENCHMARK(BM_Base64EncodeLines_OpenSsl);
BENCHMARK(BM_Base64Decode_Ours);
BENCHMARK(BM_Base64Decode_OpenSsl);
BENCHMARK(BM_Base64DecodeLines_Ours);
BENCHMARK(BM_Base64DecodeLines_OpenSsl);

} // namespace
