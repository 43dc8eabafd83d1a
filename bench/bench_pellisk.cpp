// bench_pellisk.cpp - the secure mail over 1 MiB in 64 KiB calls: the
// whole writer and reader (and an empty mail, the fixed cost of one), and
// its own layer:
// the Base64 encoding the mail writer adds to the file's bytes (the
// Base64 algorithm object, 64-character lines, CR LF), and the mail
// reader's text side (armour lines, line geometry, Base64 decoding) over a
// whole mail, next to the reference of the same run: bare EVP AES-128-CBC
// plus SHA-256 plus EVP Base64 over the same bytes, in each direction.
//
// Compare bytes_per_second of the rows: the mail's layer costs what its
// Base64 costs; the reference rows give the ceiling of a whole mail written
// or read (cipher, digest and Base64 in one pass).  The whole-mail rows of
// 0 bytes are the fixed cost of one mail; subtract it from the 1 MiB row
// for the cost per byte.
//
// Medians of three repetitions on the shared 8-core development machine
// (load 12 to 16): write 1 MiB 4.05 ms, empty mail 1.91 ms; read 1 MiB
// 4.74 ms, empty mail 1.25 ms; reference write 2.13 ms, read 3.07 ms; the
// Base64 object 1.96 GB/s, the text side of the reader 474 MB/s.
#include <benchmark/benchmark.h>

#include "bench_tarnix_setup.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/pellisk/read/pellisk_read_armour.h"
#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/qytk/xid/xid_paramgen.h"
#include "qbr-core/crypto/qytk/xpi/xpi_bf.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_ibe_derive.h"
#include "quiblumo/zk_tarnix.h"
#include "quiblumo/quiblumo.h"
#include "quiblumo/zk_algorithms.h"

namespace {

constexpr std::size_t kPayload = 1u << 20;
constexpr std::size_t kChunk = 64u << 10;
using tarnixbench::Bytes;
using tarnixbench::check;

struct Context {
    Context() { ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx); }
    ~Context() { ZkDestroyLibCtx(&ctx); }
    ZkLibCtx *ctx = nullptr;
};

Context &context() {
    static Context made;
    return made;
}

// A DER SEQUENCE of kPayload bytes, as the envelope a mail carries.
const Bytes &envelope() {
    static const Bytes made = [] {
        Bytes der{0x30, 0x83};
        const std::size_t content = kPayload - 5;
        der.push_back(static_cast<unsigned char>(content >> 16));
        der.push_back(static_cast<unsigned char>(content >> 8));
        der.push_back(static_cast<unsigned char>(content));
        std::mt19937 rng(7);
        while (der.size() < kPayload)
            der.push_back(static_cast<unsigned char>(rng()));
        return der;
    }();
    return made;
}

ZkAlgorithmObject *base64Object() {
    ZkAlgorithmObject *object = nullptr;
    ZkBase64Info info{64, 0x0D0A, 1};
    ZkCreateAlgorithmObject(context().ctx, ZkAlgorithmImplBase64, &info, &object);
    return object;
}

// The whole mail text around the envelope, encoded by EVP (64 characters a
// line, CR LF).
const std::string &mailText() {
    static const std::string made = [] {
        const Bytes &der = envelope();
        std::string chars(4 * ((der.size() + 2) / 3) + 1, '\0');
        const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char *>(&chars[0]), der.data(),
                                      static_cast<int>(der.size()));
        chars.resize(static_cast<std::size_t>(n));
        std::string text = std::string(qbr::pellisk::kMailArmourBegin) + "\r\n" + qbr::pellisk::kMailSecureBegin +
                           "\r\n";
        for (std::size_t at = 0; at < chars.size(); at += 64)
            text += chars.substr(at, 64) + "\r\n";
        text += std::string(qbr::pellisk::kMailSecureEnd) + "\r\n" + qbr::pellisk::kMailArmourEnd + "\r\n";
        return text;
    }();
    return made;
}

struct MailSetup : tarnixbench::BenchSetup {
    MailSetup() : BenchSetup(kPayload, true) {}

    // Reads a mail in 64 KiB calls, the recipient's key given; the data
    // bytes handed out.
    std::size_t readMail(const Bytes &mail, Bytes &out) {
        ZkTarnixObject *reader = nullptr;
        check(CorxCreatePelliskObject(ctx, ZkPelliskImplRead, nullptr, &reader) == 0, "reader");
        ZkPkcs7RecipientKeyInfo recipient{identity, privateKey};
        check(ZkSetPkcs7Param(reader->envelopedData, ZkPkcs7ParamRecipient, &recipient) == 0, "recipient key");
        check(ZkTarnixReadInit(reader) == 0, "read init");
        if (out.size() < 4 * kChunk)
            out.resize(4 * kChunk);
        std::size_t at = 0, handed = 0;
        while (at < mail.size()) {
            const std::size_t n = std::min(kChunk, mail.size() - at);
            std::size_t used = 0;
            while (used < n) {
                ZkU32 consumed = 0, got = 0;
                const int status = ZkTarnixReadUpdate(reader, mail.data() + at + used, ZkU32(n - used), &consumed,
                                                      out.data(), ZkU32(out.size()), &got);
                used += consumed;
                if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                    out.resize(got);
                    continue;
                }
                check(status == 0, "read update");
                handed += got;
                if (consumed == 0 && got == 0)
                    break;
            }
            at += n;
        }
        for (;;) {
            ZkU32 consumed = 0, got = 0;
            const int status = ZkTarnixReadFinal(reader, nullptr, 0, &consumed, out.data(), ZkU32(out.size()), &got);
            if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
                out.resize(got);
                continue;
            }
            check(status == 0, "read final");
            handed += got;
            break;
        }
        ZkDestroyTarnixObject(&reader);
        return handed;
    }

    // One whole mail of length bytes of data in 64 KiB calls; its size.
    std::size_t writeMail(std::size_t length, Bytes &out, Bytes *whole = nullptr) {
        ZkPkcs7Object *signer = nullptr;
        check(ZkCreatePkcs7Object(ctx, ZkPkcs7ImplWriteSignedECDSA, nullptr, &signer) == 0, "signed writer");
        ZkTarnixObject *mail = nullptr;
        check(CorxCreatePelliskObject(ctx, ZkPelliskImplWrite, signer, &mail) == 0, "writer");
        ZkDestroyPkcs7Object(&signer);
        ZkPkcs7SignerInfo sender{key, cert, nullptr};
        std::uint64_t dataLength = length;
        check(CorxSetPelliskParam(mail, ZkPelliskParamSenderInfo, &sender) == 0 &&
                  CorxSetPelliskParam(mail, ZkPelliskParamAES128CBC, random) == 0 &&
                  CorxSetPelliskParam(mail, ZkTarnixParamRecipientList, recipients) == 0 &&
                  CorxSetPelliskParam(mail, ZkPelliskParamDataLen64, &dataLength) == 0,
              "parameters");
        check(ZkTarnixWriteInit(mail, policy, nullptr, nullptr, random) == 0, "init");
        std::uint64_t total = 0;
        check(ZkGetTotalOutputLen64(ctx, ZkGetOutputLen64ImplTarnix, mail, &total) == 0, "total");
        // Each call's output goes to one reused buffer, as a caller
        // streaming to a socket would hold it; whole keeps all of it.
        if (out.size() < 3 * kChunk)
            out.resize(3 * kChunk);
        std::size_t at = 0, written = 0;
        while (at < length) {
            const std::size_t n = std::min(kChunk, length - at);
            ZkU32 got = 0;
            check(ZkTarnixWriteUpdate(mail, random, data.data() + at, ZkU32(n), out.data(), ZkU32(out.size()), &got) ==
                      0,
                  "update");
            if (whole != nullptr)
                whole->insert(whole->end(), out.begin(), out.begin() + got);
            at += n;
            written += got;
        }
        ZkU32 got = 0;
        check(ZkTarnixWriteFinal(mail, random, data.data(), 0, out.data(), ZkU32(out.size()), &got) == 0, "final");
        if (whole != nullptr)
            whole->insert(whole->end(), out.begin(), out.begin() + got);
        written += got;
        check(written == total, "total length");
        ZkDestroyTarnixObject(&mail);
        return written;
    }
};

MailSetup &mailSetup() {
    static MailSetup *s = new MailSetup;
    return *s;
}

// The whole mail writer: 1 MiB in 64 KiB calls (one P-256 signer, one BF
// recipient whose district parameters are held); with 0 bytes, the fixed
// cost of one mail (recipient-info wrap, signature, framing).
void BM_MailWrite(benchmark::State &state) {
    MailSetup &s = mailSetup();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    Bytes out;
    for (auto _ : state)
        benchmark::DoNotOptimize(s.writeMail(length, out));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_MailWrite)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The whole mail reader over the mail the writer makes, 1 MiB in 64 KiB
// calls, the recipient's private key given (no key server); with 0 bytes
// the fixed cost (key unwrap, framing).
void BM_MailRead(benchmark::State &state) {
    MailSetup &s = mailSetup();
    const std::size_t length = static_cast<std::size_t>(state.range(0));
    Bytes scratch, mail;
    s.writeMail(length, scratch, &mail);
    Bytes out;
    for (auto _ : state)
        check(s.readMail(mail, out) == length, "data length");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(length));
}
BENCHMARK(BM_MailRead)->Arg(0)->Arg(1 << 20)->Unit(benchmark::kMillisecond)->UseRealTime();

// The mail writer's encoding: the Base64 object over the envelope's bytes.
void BM_MailEncode(benchmark::State &state) {
    ZkAlgorithmObject *coder = base64Object();
    const Bytes &der = envelope();
    Bytes out(kChunk * 2);
    for (auto _ : state) {
        CorxEncodeInit(coder);
        for (std::size_t at = 0; at < der.size(); at += kChunk) {
            ZkU32 written = 0;
            const bool last = at + kChunk >= der.size();
            const ZkU32 n = static_cast<ZkU32>(std::min(kChunk, der.size() - at));
            const int status = last ? ZkEncodeFinal(coder, nullptr, der.data() + at, n, out.data(),
                                                    static_cast<ZkU32>(out.size()), &written)
                                    : ZkEncodeUpdate(coder, nullptr, der.data() + at, n, out.data(),
                                                     static_cast<ZkU32>(out.size()), &written);
            if (status != 0) {
                state.SkipWithError("encode failed");
                break;
            }
            benchmark::DoNotOptimize(out.data());
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(der.size()));
    ZkDestroyAlgorithmObject(&coder);
}
BENCHMARK(BM_MailEncode)->Unit(benchmark::kMillisecond);

// The mail reader's text side over the whole mail.
void BM_MailTextRead(benchmark::State &state) {
    ZkAlgorithmObject *coder = base64Object();
    const std::string &text = mailText();
    const auto *bytes = reinterpret_cast<const std::uint8_t *>(text.data());
    qbr::ErrorSite err(context().ctx, nullptr, "bench_pellisk", "read");
    std::vector<std::uint8_t> decoded;
    decoded.reserve(kChunk);
    for (auto _ : state) {
        qbr::pellisk::MailArmourReader reader;
        reader.reset();
        CorxDecodeInit(coder);
        std::size_t at = 0;
        while (at < text.size()) {
            const std::size_t n = std::min(kChunk, text.size() - at);
            std::size_t used = 0;
            decoded.clear();
            if (reader.read(coder, err, bytes + at, n, at + n == text.size(), used, decoded) != 0 || used == 0) {
                state.SkipWithError("read failed");
                break;
            }
            benchmark::DoNotOptimize(decoded.data());
            at += used;
        }
        if (reader.state() != qbr::pellisk::kMailReadArmourDone)
            state.SkipWithError("mail not read to its end");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kPayload));
    ZkDestroyAlgorithmObject(&coder);
}
BENCHMARK(BM_MailTextRead)->Unit(benchmark::kMillisecond);

// Reference, writing: AES-128-CBC, SHA-256 of the plaintext, EVP Base64 of
// the ciphertext, one pass over the same 1 MiB in 64 KiB calls.
void BM_ReferenceEvpWrite(benchmark::State &state) {
    const Bytes &data = envelope();
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char iv[16] = {0};
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_MD *sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    EVP_MD_CTX *digest = EVP_MD_CTX_new();
    EVP_ENCODE_CTX *encode = EVP_ENCODE_CTX_new();
    Bytes enc(kChunk + 32), text(2 * kChunk + 256);
    unsigned char md[32];
    for (auto _ : state) {
        bool ok = EVP_EncryptInit_ex2(cipher, aes, key, iv, nullptr) == 1 && EVP_DigestInit_ex2(digest, sha, nullptr) == 1;
        EVP_EncodeInit(encode);
        for (std::size_t at = 0; ok && at < data.size(); at += kChunk) {
            const int n = static_cast<int>(std::min(kChunk, data.size() - at));
            int got = 0, out = 0;
            ok = EVP_DigestUpdate(digest, data.data() + at, static_cast<std::size_t>(n)) == 1 &&
                 EVP_EncryptUpdate(cipher, enc.data(), &got, data.data() + at, n) == 1 &&
                 EVP_EncodeUpdate(encode, text.data(), &out, enc.data(), got) == 1;
            benchmark::DoNotOptimize(text.data());
        }
        int got = 0, out = 0;
        unsigned int mdLength = 0;
        ok = ok && EVP_EncryptFinal_ex(cipher, enc.data(), &got) == 1 &&
             EVP_EncodeUpdate(encode, text.data(), &out, enc.data(), got) == 1 &&
             EVP_DigestFinal_ex(digest, md, &mdLength) == 1;
        EVP_EncodeFinal(encode, text.data(), &out);
        if (!ok)
            state.SkipWithError("EVP failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    EVP_ENCODE_CTX_free(encode);
    EVP_MD_CTX_free(digest);
    EVP_CIPHER_CTX_free(cipher);
    EVP_MD_free(sha);
    EVP_CIPHER_free(aes);
}
BENCHMARK(BM_ReferenceEvpWrite)->Unit(benchmark::kMillisecond);

// Reference, reading: EVP Base64 decoding, AES-128-CBC decryption, SHA-256
// of the plaintext.
void BM_ReferenceEvpRead(benchmark::State &state) {
    const Bytes &data = envelope();
    const unsigned char key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    const unsigned char iv[16] = {0};
    EVP_CIPHER *aes = EVP_CIPHER_fetch(nullptr, "AES-128-CBC", nullptr);
    EVP_MD *sha = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    // The ciphertext and its Base64, made once.
    std::string text;
    {
        EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
        Bytes ct(data.size() + 16);
        int a = 0, b = 0;
        EVP_EncryptInit_ex2(c, aes, key, iv, nullptr);
        EVP_EncryptUpdate(c, ct.data(), &a, data.data(), static_cast<int>(data.size()));
        EVP_EncryptFinal_ex(c, ct.data() + a, &b);
        ct.resize(static_cast<std::size_t>(a + b));
        EVP_CIPHER_CTX_free(c);
        EVP_ENCODE_CTX *e = EVP_ENCODE_CTX_new();
        std::string out(ct.size() * 2 + 256, '\0');
        int n = 0, m = 0;
        EVP_EncodeInit(e);
        EVP_EncodeUpdate(e, reinterpret_cast<unsigned char *>(&out[0]), &n, ct.data(), static_cast<int>(ct.size()));
        EVP_EncodeFinal(e, reinterpret_cast<unsigned char *>(&out[n]), &m);
        out.resize(static_cast<std::size_t>(n + m));
        EVP_ENCODE_CTX_free(e);
        text = out;
    }
    EVP_CIPHER_CTX *cipher = EVP_CIPHER_CTX_new();
    EVP_MD_CTX *digest = EVP_MD_CTX_new();
    EVP_ENCODE_CTX *decode = EVP_ENCODE_CTX_new();
    Bytes raw(kChunk + 64), plain(kChunk + 96);
    unsigned char md[32];
    for (auto _ : state) {
        bool ok = EVP_DecryptInit_ex2(cipher, aes, key, iv, nullptr) == 1 && EVP_DigestInit_ex2(digest, sha, nullptr) == 1;
        EVP_DecodeInit(decode);
        for (std::size_t at = 0; ok && at < text.size(); at += kChunk) {
            const int n = static_cast<int>(std::min(kChunk, text.size() - at));
            int got = 0, out = 0;
            ok = EVP_DecodeUpdate(decode, raw.data(), &got,
                                  reinterpret_cast<const unsigned char *>(text.data()) + at, n) >= 0 &&
                 EVP_DecryptUpdate(cipher, plain.data(), &out, raw.data(), got) == 1 &&
                 EVP_DigestUpdate(digest, plain.data(), static_cast<std::size_t>(out)) == 1;
        }
        int got = 0, out = 0;
        unsigned int mdLength = 0;
        ok = ok && EVP_DecodeFinal(decode, raw.data(), &got) == 1 &&
             EVP_DecryptUpdate(cipher, plain.data(), &out, raw.data(), got) == 1 &&
             EVP_DigestUpdate(digest, plain.data(), static_cast<std::size_t>(out)) == 1 &&
             EVP_DecryptFinal_ex(cipher, plain.data(), &out) == 1 && EVP_DigestFinal_ex(digest, md, &mdLength) == 1;
        if (!ok)
            state.SkipWithError("EVP failed");
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(data.size()));
    EVP_ENCODE_CTX_free(decode);
    EVP_MD_CTX_free(digest);
    EVP_CIPHER_CTX_free(cipher);
    EVP_MD_free(sha);
    EVP_CIPHER_free(aes);
}
BENCHMARK(BM_ReferenceEvpRead)->Unit(benchmark::kMillisecond);

} // namespace
