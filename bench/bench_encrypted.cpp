// bench_encrypted.cpp - EncryptedData of a 64 MiB payload streamed in
// 64 KiB chunks under AES-128-CBC with a given key: our writer and our
// reader, next to bare EVP AES-128-CBC over the same chunks and OpenSSL's
// CMS_EncryptedData_encrypt / CMS_EncryptedData_decrypt of the whole
// payload.  Each iteration is one whole message, object creation included.
//
// Compare bytes_per_second of the rows from the same run: the writer should
// reach at least 85 % of the bare EVP encryption, the reader 80 % of the
// bare EVP decryption.
#include <benchmark/benchmark.h>

#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/evp.h>

#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"

namespace {

// 67108864 octets, exactly 1024 chunks. The loops below pass a full kChunk each time and rely on
// the payload being a multiple of it. The value also fits the int and ZkU32 lengths it is cast to.
constexpr std::size_t kPayload = std::size_t{64} << 20;
// 65536 is a multiple of the 16-octet AES block, so chunk boundaries fall on block boundaries.
constexpr std::size_t kChunk = 64 << 10;
using Bytes = std::vector<unsigned char>;

// Holds the input shared by all the rows: one payload, one key and one ready message, so that the
// rows differ in the code they run and not in the data.
struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkRandomObject *random = nullptr;
    Bytes payload, key, iv, message, evpCipher;
    // Handed to the context by address, so the array is a member and not a local of the
    // constructor.
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};

    Setup() {
        ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx);
        // The coder and schema lists are installed before write() runs at the end of the
        // constructor, which creates the first PKCS #7 object on this context.
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ZkSetLibCtxParam(ctx, ZkLibCtxParamDERCoderArray, &coders);
        ZkLibCtxFunctionList schemas{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
        ZkSetLibCtxParam(ctx, ZkLibCtxParamSchemaDecodeArray, &schemas);
        ZkCreateRandomObject(ctx, ZkRandomImplAutoSeed, nullptr, &random);
        // Registered on the context because writeInto passes null where the writer's calls take a
        // random object.
        ZkSetLibCtxParam(ctx, ZkLibCtxParamRandomObj, random);
        // The fixed seed makes payload, key and IV the same in every run, which keeps runs
        // comparable.
        std::mt19937 rng(7);
        payload.resize(kPayload);
        for (auto &b : payload)
            b = static_cast<unsigned char>(rng());
        key.resize(16);
        iv.resize(16);
        for (auto &b : key)
            b = static_cast<unsigned char>(rng());
        for (auto &b : iv)
            b = static_cast<unsigned char>(rng());
        // Must follow the payload, the key and the context setup, since it encrypts the one with
        // the other through the context. The result is the input of both reading rows that take a
        // message.
        message = write();
        // The payload is a whole number of blocks, so PKCS #7 padding adds a full block of 16
        // octets.
        evpCipher.resize(kPayload + 16);
    }

    // Writes the message into out (sized by the caller); its length.
    std::size_t writeInto(Bytes &out) {
        // A new writer is made for each message. The steps run in this order: cipher, content key,
        // init, total length, chunks, final.
        ZkPkcs7Object *writer = nullptr;
        ZkCreatePkcs7Object(ctx, ZkPkcs7ImplWriteEncryptedData, nullptr, &writer);
        ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, nullptr);
        ZkItem item{key.data(), 16};
        ZkSetPkcs7Param(writer, ZkPkcs7ParamSpecifiedSymKey, &item);
        ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, nullptr);
        // The total announced here has to equal what the loop feeds: 1024 chunks of 65536 octets
        // make 67108864.
        ZkU32 length = static_cast<ZkU32>(kPayload);
        ZkSetPkcs7Param(writer, ZkPkcs7ParamDataLen, &length);
        std::size_t at = 0;
        for (std::size_t done = 0; done < kPayload; done += kChunk) {
            ZkU32 written = 0;
            ZkPkcs7WriteUpdate(writer, nullptr, payload.data() + done, kChunk, out.data() + at,
                               static_cast<ZkU32>(out.size() - at), &written);
            // Input and output positions are kept apart, because a call may write more or fewer
            // octets than it was given, for instance when message headers come out or a partial
            // block is held back.
            at += written;
        }
        ZkU32 written = 0;
        static const unsigned char kNone[1] = {0};
        // All the payload has gone in by now, so the final call gets length 0 and just writes what
        // remains to the end of out.
        ZkPkcs7WriteFinal(writer, nullptr, kNone, 0, out.data() + at, static_cast<ZkU32>(out.size() - at), &written);
        at += written;
        ZkDestroyPkcs7Object(&writer);
        return at;
    }
    Bytes write() {
        // 256 octets of headroom for the padding and the encoding around the ciphertext; the
        // resize then cuts the vector to the length really written.
        Bytes out(kPayload + 256);
        out.resize(writeInto(out));
        return out;
    }
};

// Built on the first call. The benchmarks call it ahead of their loops, so generating 64 MiB and
// writing the message is not timed.
Setup &setup() {
    static Setup s;
    return s;
}

void BM_EncryptedDataWrite(benchmark::State &state) {
    Setup &s = setup();
    // Allocated once outside the loop, and writeInto is used in place of write, so that no
    // iteration pays for a 64 MiB allocation.
    Bytes out(kPayload + 256);
    for (auto _ : state) {
        benchmark::DoNotOptimize(s.writeInto(out));
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload);
}

void BM_EncryptedDataRead(benchmark::State &state) {
    Setup &s = setup();
    // Room for the plaintext of one call. Successive calls overwrite it, so what is checked below
    // is the length of the plaintext, not its content.
    Bytes out(kChunk + 64);
    for (auto _ : state) {
        ZkPkcs7Object *reader = nullptr;
        ZkCreatePkcs7Object(s.ctx, ZkPkcs7ImplReadEncryptedData, nullptr, &reader);
        ZkItem item{s.key.data(), 16};
        ZkSetPkcs7Param(reader, ZkPkcs7ParamSpecifiedSymKey, &item);
        ZkPkcs7ReadInit(reader);
        std::size_t at = 0;
        std::size_t total = 0;
        // Stops when at most one chunk is left. As a call is offered kChunk octets while more than
        // that remain, at least one octet is left over for ZkPkcs7ReadFinal.
        while (s.message.size() - at > kChunk) {
            ZkU32 consumed = 0, written = 0;
            const int status = ZkPkcs7ReadUpdate(reader, s.message.data() + at, kChunk, &consumed, out.data(),
                                                 static_cast<ZkU32>(out.size()), &written);
            if (status != 0) {
                state.SkipWithError(("read failed: " + std::to_string(status) + " at " + std::to_string(at)).c_str());
                break;
            }
            // Moves on by what the reader consumed, not by kChunk, so octets it did not take are
            // offered again.
            at += consumed;
            total += written;
        }
        ZkU32 consumed = 0, written = 0;
        if (ZkPkcs7ReadFinal(reader, s.message.data() + at, static_cast<ZkU32>(s.message.size() - at), &consumed,
                             out.data(), static_cast<ZkU32>(out.size()), &written) != 0)
            state.SkipWithError("final read failed");
        total += written;
        if (total != kPayload)
            state.SkipWithError("wrong length");
        ZkDestroyPkcs7Object(&reader);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload);
}

void BM_EvpAes128CbcEncrypt(benchmark::State &state) {
    Setup &s = setup();
    // Fetched once outside the loop, so the iterations do not pay for looking the algorithm up.
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    for (auto _ : state) {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex2(c, cipher, s.key.data(), s.iv.data(), nullptr);
        int at = 0, n = 0;
        for (std::size_t done = 0; done < kPayload; done += kChunk) {
            EVP_EncryptUpdate(c, s.evpCipher.data() + at, &n, s.payload.data() + done, kChunk);
            at += n;
        }
        // Writes the last block, 16 octets of padding, which brings the output to kPayload + 16.
        EVP_EncryptFinal_ex(c, s.evpCipher.data() + at, &n);
        EVP_CIPHER_CTX_free(c);
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload);
}

void BM_EvpAes128CbcDecrypt(benchmark::State &state) {
    Setup &s = setup();
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    // EVP may write up to one block more than it is given in a call, so plain is larger than the
    // ciphertext.
    Bytes ciphertext(kPayload + 16), plain(kPayload + 32);
    {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        int n = 0, m = 0;
        EVP_EncryptInit_ex2(c, cipher, s.key.data(), s.iv.data(), nullptr);
        EVP_EncryptUpdate(c, ciphertext.data(), &n, s.payload.data(), static_cast<int>(kPayload));
        EVP_EncryptFinal_ex(c, ciphertext.data() + n, &m);
        ciphertext.resize(n + m);
        EVP_CIPHER_CTX_free(c);
    }
    for (auto _ : state) {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex2(c, cipher, s.key.data(), s.iv.data(), nullptr);
        int at = 0, n = 0;
        for (std::size_t done = 0; done < ciphertext.size(); done += kChunk) {
            // The ciphertext is 16 octets longer than the payload, so there are 1025 passes: 1024
            // full chunks and a last one of 16 octets.
            const std::size_t len = std::min(kChunk, ciphertext.size() - done);
            EVP_DecryptUpdate(c, plain.data() + at, &n, ciphertext.data() + done, static_cast<int>(len));
            at += n;
        }
        EVP_DecryptFinal_ex(c, plain.data() + at, &n);
        EVP_CIPHER_CTX_free(c);
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload);
}

// The library's own AES-128-CBC object over the same chunks: what the
// EncryptedData rows run on.
void libraryAes(benchmark::State &state, bool encrypt) {
    Setup &s = setup();
    // Both directions run over the random payload, and no final call follows, so the decrypting
    // run never reaches a padding check. AES-CBC does the same work per block whatever the data,
    // so the timing is still that of decryption.
    Bytes in = s.payload, out(kPayload + 32);
    for (auto _ : state) {
        // The cipher object, its IV and the key are set up again in each iteration, as the message
        // rows do for theirs.
        ZkFeedbackInfo feedback{{s.iv.data(), 16}, 0};
        ZkBlockCipherInfo cbc{nullptr, ZkFeedbackCBC, &feedback, ZkPaddingPkcs5, nullptr};
        ZkAlgorithmObject *aes = nullptr;
        ZkKeyObject *key = nullptr;
        ZkCreateAlgorithmObject(s.ctx, ZkAlgorithmImplAES, &cbc, &aes);
        ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &key);
        ZkItem item{s.key.data(), 16};
        ZkSetKeyParam(key, ZkKeyParamAES, &item);
        encrypt ? ZkEncryptInit(aes, key) : ZkDecryptInit(aes, key);
        std::size_t at = 0;
        for (std::size_t done = 0; done < kPayload; done += kChunk) {
            ZkU32 n = 0;
            (encrypt ? ZkEncryptUpdate : ZkDecryptUpdate)(aes, nullptr, in.data() + done, kChunk, out.data() + at,
                                                          static_cast<ZkU32>(out.size() - at), &n);
            at += n;
        }
        ZkDestroyKeyObject(&key);
        ZkDestroyAlgorithmObject(&aes);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload);
}
void BM_LibraryAes128CbcEncrypt(benchmark::State &state) { libraryAes(state, true); }
void BM_LibraryAes128CbcDecrypt(benchmark::State &state) { libraryAes(state, false); }

void BM_CmsEncryptedDataEncrypt(benchmark::State &state) {
    Setup &s = setup();
    EVP_CIPHER *cipher = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    for (auto _ : state) {
        // A read-only view of the payload, without a copy. It has to be made anew in each
        // iteration because reading uses it up.
        BIO *in = BIO_new_mem_buf(s.payload.data(), static_cast<int>(kPayload));
        // CMS_BINARY keeps OpenSSL from translating line ends. Without a streaming flag the whole
        // payload is encrypted in this call, and i2d_CMS_bio then encodes the finished structure
        // into a second memory buffer.
        CMS_ContentInfo *cms = CMS_EncryptedData_encrypt(in, cipher, s.key.data(), 16, CMS_BINARY);
        BIO *out = BIO_new(BIO_s_mem());
        i2d_CMS_bio(out, cms);
        CMS_ContentInfo_free(cms);
        BIO_free(out);
        BIO_free(in);
    }
    EVP_CIPHER_free(cipher);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload);
}

void BM_CmsEncryptedDataDecrypt(benchmark::State &state) {
    Setup &s = setup();
    for (auto _ : state) {
        // The input is the message written by the library, so this row also shows that OpenSSL can
        // parse and decrypt it.
        BIO *in = BIO_new_mem_buf(s.message.data(), static_cast<int>(s.message.size()));
        CMS_ContentInfo *cms = d2i_CMS_bio(in, nullptr);
        BIO *out = BIO_new(BIO_s_mem());
        // The null test comes first, so a message that fails to parse does not reach the
        // decryption.
        if (cms == nullptr || CMS_EncryptedData_decrypt(cms, s.key.data(), 16, nullptr, out, CMS_BINARY) != 1)
            state.SkipWithError("CMS decrypt failed");
        CMS_ContentInfo_free(cms);
        BIO_free(out);
        BIO_free(in);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * kPayload);
}

} // namespace

// Rows are registered in the order in which they are compared: the four that encrypt, bare EVP
// first, then the four that decrypt.
BENCHMARK(BM_EvpAes128CbcEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryAes128CbcEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedDataWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmsEncryptedDataEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpAes128CbcDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LibraryAes128CbcDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedDataRead)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CmsEncryptedDataDecrypt)->Unit(benchmark::kMillisecond);
