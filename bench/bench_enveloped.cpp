// bench_enveloped.cpp - EnvelopedData of a 64 MiB payload streamed in
// 64 KiB chunks: the writer (AES-128-CBC) and the reader, next to bare EVP
// AES-128-CBC encryption and decryption of the same chunks.  Each iteration
// is one whole message, object creation and the content-key unwrap
// included.
//
// Compare bytes_per_second of the rows from the same run: the writer should
// reach at least 85 % of the bare encryption, the reader at least 80 % of
// the bare decryption.
//
// BM_EnvelopedReadDigested and BM_EncryptedReadDigested read a 16 MiB
// DigestedData (SHA-256) inside an EnvelopedData or an EncryptedData in
// calls of 512 octets to 64 KiB (the argument), next to bare AES-128-CBC
// decryption plus SHA-256 of the same chunks: a structured inner content
// keeps its last 64 KiB until the last block is in, which must not cost
// each call a move of them.
//
// The recipient info wraps the content key with AES-128-CBC under a key the
// reader is given (any key-transport algorithm the coders know serves), so
// that the figures are those of the content, not of a pairing.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <openssl/sha.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

#include "qbr-core/ibe/pkcs7/enveloped.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/quiblumo.h"

namespace {

// 1024 chunks exactly. Setup::write passes a full kChunk on each pass, so this must stay a
// multiple of kChunk.
constexpr std::size_t kPayload = 64u << 20;
constexpr std::size_t kChunk = 64u << 10;
constexpr std::size_t kDigestedPayload = 16u << 20;
using Bytes = std::vector<unsigned char>;

// Builds one DER element: tag, length, content. Lengths below 128 take one octet; larger ones take
// 0x80 plus the number of length octets, then the length itself. 300 octets give 82 01 2C, and 200
// give 81 C8.
Bytes tlv(unsigned char tag, const Bytes &content) {
    Bytes out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<unsigned char>(n));
    } else {
        Bytes len;
        // Takes the lowest octet first and inserts it at the front, which leaves the length
        // big-endian with no leading zero, as DER requires. n is at least 128 here, so the loop
        // runs at least once.
        for (std::size_t v = n; v != 0; v >>= 8)
            len.insert(len.begin(), static_cast<unsigned char>(v & 0xFF));
        out.push_back(static_cast<unsigned char>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

// Joins encoded elements. Nested calls of cat and tlv build a structure from the inside out, which
// is needed because an outer length is known only once its content is complete.
Bytes cat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string base64(const Bytes &in) {
    static const char *kAlphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        // Packs up to three octets into 24 bits, with zeros for those past the end, and cuts them
        // into four groups of six. A single octet 0x30 gives 0x300000, hence indexes 12 and 0 and
        // the text MA==.
        const unsigned v = (in[i] << 16) | (i + 1 < in.size() ? in[i + 1] << 8 : 0) | (i + 2 < in.size() ? in[i + 2] : 0);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += i + 1 < in.size() ? kAlphabet[(v >> 6) & 63] : '=';
        out += i + 2 < in.size() ? kAlphabet[v & 63] : '=';
    }
    return out;
}

// AES-128-CBC with PKCS #7 padding of len octets at data.
Bytes aes128CbcEncrypt(const Bytes &key, const Bytes &iv, const unsigned char *data, std::size_t len) {
    // PKCS #7 padding adds 1 to 16 octets, so len + 16 is the upper bound. A 16-octet key becomes
    // 32 octets, because a full last block is followed by a whole block of padding.
    Bytes out(len + 16);
    int n = 0, m = 0;
    EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
    EVP_EncryptInit_ex(evp, EVP_aes_128_cbc(), nullptr, key.data(), iv.data());
    EVP_EncryptUpdate(evp, out.data(), &n, data, static_cast<int>(len));
    EVP_EncryptFinal_ex(evp, out.data() + n, &m);
    EVP_CIPHER_CTX_free(evp);
    out.resize(static_cast<std::size_t>(n + m));
    return out;
}

// An e-mail identity's encoding (alice@example.com).
const Bytes kIdentity = {0x30, 0x41, 0x02, 0x01, 0x02, 0x0c, 0x06, 0x61, 0x63, 0x6d, 0x65, 0x23, 0x31, 0x30, 0x34,
                         0x06, 0x0a, 0x2b, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3b, 0x02, 0x01, 0x01, 0x04, 0x26, 0x30,
                         0x24, 0x18, 0x0f, 0x32, 0x30, 0x32, 0x34, 0x30, 0x33, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30,
                         0x30, 0x30, 0x5a, 0x0c, 0x11, 0x61, 0x6c, 0x69, 0x63, 0x65, 0x40, 0x65, 0x78, 0x61, 0x6d,
                         0x70, 0x6c, 0x65, 0x2e, 0x63, 0x6f, 0x6d};
// Content octets alone: the callers put the 0x06 tag and the length in front with tlv.
const Bytes kAes128Oid = {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};

// Builds the shared input once: the payload, the keys, one recipient record and three ready
// messages. The writer makes message; the other two are assembled by hand from the helpers above.
struct Setup {
    ZkLibCtx *ctx = nullptr;
    ZkMpIntCtx *mp = nullptr;
    ZkRandomObject *random = nullptr;
    // Used twice: by the context through the list set in the constructor, and directly by
    // readMessage when it decodes the identity.
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    Bytes payload, contentKey, kek, recipient, message, digested, digestedEncrypted;

    Setup() {
        ZkCreateLibCtx(ZkMemoryImplDefault, nullptr, ZkThreadImplPThread, nullptr, &ctx);
        const ZkDerCoderArray list = CorxDefaultDerCoders();
        ZkLibCtxFunctionList coders{list.count, reinterpret_cast<ZkLibCtxListFunction *>(list.coders)};
        ZkSetLibCtxParam(ctx, ZkLibCtxParamDERCoderArray, &coders);
        ZkLibCtxFunctionList schemas{2, reinterpret_cast<ZkLibCtxListFunction *>(decoders)};
        ZkSetLibCtxParam(ctx, ZkLibCtxParamSchemaDecodeArray, &schemas);
        ZkCreateMpIntCtx(ctx, ZkMpIntImplOpenSSL, nullptr, &mp);
        // The context refers to mp from here on, which is why the destructor takes it out again
        // before destroying it.
        ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, mp);
        ZkCreateRandomObject(ctx, ZkRandomImplOpenSSLAutoSeed, nullptr, &random);
        payload.resize(kPayload);
        // The fixed seed gives the same payload in every run.
        std::mt19937 rng(1);
        for (auto &b : payload)
            b = static_cast<unsigned char>(rng());
        // contentKey encrypts the content, and kek encrypts contentKey within the recipient
        // record. Both are constant, so the hand-made record and the messages agree without any
        // key exchange.
        contentKey.assign(16, 0x11);
        kek.assign(16, 0x22);
        const Bytes iv(16, 0x33);
        // This IV also goes into keyEncAlg below, since the reader needs it to unwrap the key. The
        // 16-octet key becomes 32 octets with its padding.
        const Bytes wrapped = aes128CbcEncrypt(kek, iv, contentKey.data(), contentKey.size());
        const std::string text = base64(kIdentity);
        // The identity travels as text inside a name attribute. Base64 keeps it within the
        // characters that a PrintableString (tag 0x13) allows, which raw octets would not. Its 67
        // octets become 92 characters.
        const Bytes attribute = cat({tlv(0x06, {0x55, 0x04, 0x29}), tlv(0x13, Bytes(text.begin(), text.end()))});
        // An issuer name with a single attribute, nested as SEQUENCE, SET, SEQUENCE, followed by
        // the serial number 1.
        const Bytes issuerSerial = tlv(0x30, cat({tlv(0x30, tlv(0x31, tlv(0x30, attribute))), tlv(0x02, {0x01})}));
        const Bytes keyEncAlg = tlv(0x30, cat({tlv(0x06, kAes128Oid), tlv(0x04, iv)}));
        // The complete recipient record: version 0, issuer and serial, key encryption algorithm
        // with its IV, wrapped key. write() and digestedMessages() both use it, so it must be
        // ready before either runs.
        recipient = tlv(0x30, cat({tlv(0x02, {0x00}), issuerSerial, keyEncAlg, tlv(0x04, wrapped)}));
        write(message);
        // write() leaves its buffer larger than the message, so the surplus is cut off here;
        // readMessage takes the vector's size as the end of the message.
        message.resize(length_);
        digestedMessages();
    }

    // An EnvelopedData (digested) and an EncryptedData (digestedEncrypted)
    // around a DigestedData (SHA-256) of the first 16 MiB of the payload,
    // under the content key, assembled here: the writers make Data inner
    // content.
    void digestedMessages() {
        // The first 16 MiB of the same payload, which is also what the bare decrypt and SHA-256
        // row works on.
        const Bytes data(payload.begin(), payload.begin() + kDigestedPayload);
        Bytes digest(SHA256_DIGEST_LENGTH);
        // The digest covers the data octets without the tag and length that wrap them below.
        SHA256(data.data(), data.size(), digest.data());
        const Bytes sha256 = tlv(0x30, tlv(0x06, {0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x02, 0x01}));
        const Bytes dataOid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x01};
        // PKCS #7 encrypts the content octets of the inner content.
        const Bytes inner = cat({tlv(0x02, {0x00}), sha256,
                                 tlv(0x30, cat({tlv(0x06, dataOid), tlv(0xA0, tlv(0x04, data))})), tlv(0x04, digest)});
        const Bytes iv(16, 0x55);
        const Bytes enc = aes128CbcEncrypt(contentKey, iv, inner.data(), inner.size());
        const Bytes digestedOid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, 0x05};
        // The same encrypted part serves both messages, so the two digested rows read identical
        // ciphertext and differ in how the content key is obtained. Tag 0x80 replaces the OCTET
        // STRING tag, as an implicit [0].
        const Bytes eci = tlv(0x30, cat({tlv(0x06, digestedOid), tlv(0x30, cat({tlv(0x06, kAes128Oid), tlv(0x04, iv)})),
                                         tlv(0x80, enc)}));
        // The content types share all but the last octet of their identifier, so kind alone
        // selects one. The body gets its SEQUENCE here, and callers pass just the fields.
        auto contentInfo = [](unsigned char kind, const Bytes &body) {
            const Bytes oid{0x2A, 0x86, 0x48, 0x86, 0xF7, 0x0D, 0x01, 0x07, kind};
            return tlv(0x30, cat({tlv(0x06, oid), tlv(0xA0, tlv(0x30, body))}));
        };
        // The EnvelopedData has a SET of recipient records between the version and the encrypted
        // part; the EncryptedData below has none, so its reader must be given the content key
        // directly.
        digested = contentInfo(3, cat({tlv(0x02, {0x00}), tlv(0x31, recipient), eci}));
        digestedEncrypted = contentInfo(6, cat({tlv(0x02, {0x00}), eci}));
    }
    ~Setup() {
        ZkDestroyRandomObject(&random);
        // Detaches mp first, so that the context does not hold a pointer to a destroyed object.
        // The context itself goes last, after the objects made from it.
        ZkSetLibCtxParam(ctx, ZkLibCtxParamMpCtx, nullptr);
        ZkDestroyMpIntCtx(&mp);
        ZkDestroyLibCtx(&ctx);
    }

    // One whole message into dst (sized once; kept between calls).
    void write(Bytes &dst) {
        ZkPkcs7Object *writer = nullptr;
        ZkCreatePkcs7Object(ctx, ZkPkcs7ImplWriteEnvelopeIBEChoose, nullptr, &writer);
        ZkSetPkcs7Param(writer, ZkPkcs7ParamEnvAES128CBC, random);
        ZkItem key{contentKey.data(), 16};
        // This must be the key that the recipient record wraps, or a reader would unwrap one key
        // and find the content under another. Both come from contentKey.
        ZkSetPkcs7Param(writer, ZkPkcs7ParamSpecifiedSymKey, &key);
        qbr::p7::envAddRecipientRecord(writer, recipient.data(), static_cast<ZkU32>(recipient.size()));
        ZkPkcs7WriteInit(writer, nullptr, nullptr, nullptr, random);
        ZkU32 length = static_cast<ZkU32>(payload.size());
        ZkSetPkcs7Param(writer, ZkPkcs7ParamDataLen, &length);
        // 4096 octets of headroom cover the recipient record, the headers and the padding. The
        // buffer is grown but not shrunk, so a caller that passes the same vector again pays for
        // the allocation once.
        if (dst.size() < payload.size() + 4096)
            dst.resize(payload.size() + 4096);
        std::size_t at = 0;
        ZkU32 written = 0;
        for (std::size_t i = 0; i < payload.size(); i += kChunk) {
            // Passes a full chunk without looking at what is left, which is right because the
            // payload is a multiple of kChunk.
            ZkPkcs7WriteUpdate(writer, random, payload.data() + i, static_cast<ZkU32>(kChunk), dst.data() + at,
                               static_cast<ZkU32>(dst.size() - at), &written);
            at += written;
        }
        ZkPkcs7WriteFinal(writer, random, nullptr, 0, dst.data() + at, static_cast<ZkU32>(dst.size() - at), &written);
        at += written;
        // The vector keeps its headroom, so the message's real length is handed over here.
        length_ = at;
        ZkDestroyPkcs7Object(&writer);
    }
    // Set by write() to the length of the latest message. The constructor reads it straight after
    // its own call.
    std::size_t length_ = 0;
};

// Built on the first call, ahead of the caller's timed loop, and destroyed at exit.
Setup &setup() {
    static Setup s;
    return s;
}

// The bare cipher writes its output one chunk after another into one
// buffer, as the writer does.
void BM_EvpAes128CbcEncrypt(benchmark::State &state) {
    Setup &s = setup();
    Bytes out(kPayload + 16);
    // Differs from the IVs inside the messages, which does not matter for the timing: the cost of
    // CBC does not depend on the IV's value.
    const Bytes iv(16, 0x44);
    for (auto _ : state) {
        EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
        EVP_EncryptInit_ex(evp, EVP_aes_128_cbc(), nullptr, s.contentKey.data(), iv.data());
        int n = 0;
        std::size_t at = 0;
        for (std::size_t i = 0; i < s.payload.size(); i += kChunk) {
            EVP_EncryptUpdate(evp, out.data() + at, &n, s.payload.data() + i, static_cast<int>(kChunk));
            at += static_cast<std::size_t>(n);
        }
        EVP_EncryptFinal_ex(evp, out.data() + at, &n);
        EVP_CIPHER_CTX_free(evp);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPayload));
}

void BM_EvpAes128CbcDecrypt(benchmark::State &state) {
    Setup &s = setup();
    // One chunk of output is overwritten again and again, as in BM_EnvelopedRead, so both rows
    // touch a similar amount of memory. The extra octets allow for a block held back from the call
    // before.
    Bytes out(kChunk + 32);
    const Bytes iv(16, 0x44);
    const Bytes cipher = aes128CbcEncrypt(s.contentKey, iv, s.payload.data(), kPayload);
    for (auto _ : state) {
        EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
        EVP_DecryptInit_ex(evp, EVP_aes_128_cbc(), nullptr, s.contentKey.data(), iv.data());
        int n = 0;
        for (std::size_t i = 0; i < cipher.size(); i += kChunk) {
            // Padding makes the ciphertext 16 octets longer than the payload, so a last piece of
            // 16 octets follows the 1024 full chunks.
            const std::size_t len = std::min(kChunk, cipher.size() - i);
            EVP_DecryptUpdate(evp, out.data(), &n, cipher.data() + i, static_cast<int>(len));
        }
        EVP_DecryptFinal_ex(evp, out.data(), &n);
        EVP_CIPHER_CTX_free(evp);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPayload));
}

void BM_EnvelopedWrite(benchmark::State &state) {
    Setup &s = setup();
    // Starts empty, so the first iteration includes the allocation made by write(); later ones
    // reuse the buffer.
    Bytes out;
    for (auto _ : state) {
        s.write(out);
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPayload));
}

// Reads message in calls of chunk octets, an EnvelopedData for alice or
// (encryptedData) an EncryptedData under the content key; false when a call
// fails.
bool readMessage(Setup &s, const Bytes &message, std::size_t chunk, Bytes &out, bool encryptedData = false) {
    ZkPkcs7Object *reader = nullptr;
    if (encryptedData) {
        ZkCreatePkcs7Object(s.ctx, ZkPkcs7ImplReadEncryptedData, nullptr, &reader);
        // An EncryptedData has no recipients, so the reader gets the content key itself, before
        // ReadInit. The enveloped case instead supplies an identity and a wrapping key after
        // ReadInit.
        ZkItem item{s.contentKey.data(), 16};
        ZkSetPkcs7Param(reader, ZkPkcs7ParamSpecifiedSymKey, &item);
    } else {
        ZkCreatePkcs7Object(s.ctx, ZkPkcs7ImplReadEnvelopedData, nullptr, &reader);
    }
    ZkPkcs7ReadInit(reader);
    ZkIdentityObject *identity = nullptr;
    ZkKeyObject *kek = nullptr;
    if (!encryptedData) {
        ZkCreateIdentityObject(s.ctx, ZkIdentityImplMpCtx, s.mp, &identity);
        ZkU32 schema = 0;
        // Decodes the same octets that the recipient record carries in base64, so the identity
        // given to the reader is the one the message is addressed to.
        ZkDecodeIdentity(kIdentity.data(), static_cast<ZkU32>(kIdentity.size()), s.decoders, 2, &schema, identity);
        ZkCreateKeyObject(s.ctx, ZkKeyImplDefault, nullptr, &kek);
        ZkItem kekItem{s.kek.data(), 16};
        ZkSetKeyParam(kek, ZkKeyParamAES, &kekItem);
        // Holds pointers to the identity and the key, which are destroyed only after the read loop
        // has ended.
        ZkPkcs7RecipientKeyInfo info{identity, kek};
        ZkSetPkcs7Param(reader, ZkPkcs7ParamRecipient, &info);
    }
    std::size_t at = 0;
    bool failed = false;
    while (at < message.size() && !failed) {
        const std::size_t n = std::min(chunk, message.size() - at);
        // The piece that reaches the end of the message goes to ZkPkcs7ReadFinal, the ones before
        // it to ZkPkcs7ReadUpdate. With 512-octet calls on a message of 1300 octets, the pieces
        // are 512, 512 and a final 276.
        const bool last = at + n == message.size();
        ZkU32 consumed = 0, written = 0;
        const int status =
            (last ? ZkPkcs7ReadFinal : ZkPkcs7ReadUpdate)(reader, message.data() + at, static_cast<ZkU32>(n), &consumed,
                                                         out.data(), static_cast<ZkU32>(out.size()), &written);
        // Nothing was consumed, so the same input can be offered again with a larger buffer.
        // Taking the larger of written and twice the old size makes sure the buffer grows: from
        // 576 octets it becomes at least 1152. out belongs to the caller, so the growth carries
        // over to later messages.
        if (status == ZK_ERROR_BUFFER_TOO_SMALL && consumed == 0) {
            out.resize(std::max<std::size_t>(written, 2 * out.size()));
            continue;
        }
        // An update that succeeds but consumes nothing counts as a failure, since repeating it
        // with the same input would not end.
        failed = status != 0 || (consumed == 0 && !last);
        at += consumed;
        // Done once the final call has taken its whole piece. If it took a part, the loop goes
        // round again with the rest.
        if (last && consumed == n)
            break;
    }
    ZkDestroyKeyObject(&kek);
    ZkDestroyIdentityObject(&identity);
    ZkDestroyPkcs7Object(&reader);
    return !failed;
}

void BM_EnvelopedRead(benchmark::State &state) {
    Setup &s = setup();
    // Room for one call's plaintext. The row tests that reading succeeds and does not compare the
    // plaintext.
    Bytes out(kChunk + 64);
    for (auto _ : state) {
        if (!readMessage(s, s.message, kChunk, out))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * static_cast<std::int64_t>(kPayload));
}

void readDigested(benchmark::State &state, bool encryptedData) {
    Setup &s = setup();
    // The benchmark's argument is the number of octets offered per call. The output buffer starts
    // little larger than that, and readMessage enlarges it if the reader asks for more.
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    Bytes out(chunk + 64);
    for (auto _ : state) {
        if (!readMessage(s, encryptedData ? s.digestedEncrypted : s.digested, chunk, out, encryptedData))
            state.SkipWithError("read failed");
        benchmark::DoNotOptimize(out.data());
    }
    // Counts the 16 MiB of data inside the message, not the slightly longer encoding, so the rate
    // compares directly with the bare row's.
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kDigestedPayload));
}
void BM_EnvelopedReadDigested(benchmark::State &state) { readDigested(state, false); }
void BM_EncryptedReadDigested(benchmark::State &state) { readDigested(state, true); }

// The reference of BM_EnvelopedReadDigested: AES-128-CBC decryption of the
// same chunks and SHA-256 of what comes out.
void BM_EvpAes128CbcDecryptSha256(benchmark::State &state) {
    Setup &s = setup();
    const std::size_t chunk = static_cast<std::size_t>(state.range(0));
    Bytes out(chunk + 32);
    const Bytes iv(16, 0x44);
    const Bytes cipher = aes128CbcEncrypt(s.contentKey, iv, s.payload.data(), kDigestedPayload);
    unsigned char digest[SHA256_DIGEST_LENGTH];
    // Fetched once, so the iterations do not include the lookup of the digest.
    EVP_MD *md = EVP_MD_fetch(nullptr, "SHA256", nullptr);
    for (auto _ : state) {
        EVP_CIPHER_CTX *evp = EVP_CIPHER_CTX_new();
        EVP_MD_CTX *sha = EVP_MD_CTX_new();
        EVP_DigestInit_ex(sha, md, nullptr);
        EVP_DecryptInit_ex(evp, EVP_aes_128_cbc(), nullptr, s.contentKey.data(), iv.data());
        int n = 0;
        for (std::size_t i = 0; i < cipher.size(); i += chunk) {
            const std::size_t len = std::min(chunk, cipher.size() - i);
            EVP_DecryptUpdate(evp, out.data(), &n, cipher.data() + i, static_cast<int>(len));
            // Hashes the n octets that came out, not the len that went in. With padding on, EVP
            // holds back the last block until it knows whether more follows: the first call of 512
            // octets yields 496, later ones 512.
            EVP_DigestUpdate(sha, out.data(), static_cast<std::size_t>(n));
        }
        EVP_DecryptFinal_ex(evp, out.data(), &n);
        // The last 16 octets of ciphertext are pure padding, so n is 0 here for this payload. The
        // call keeps the digest right for lengths that are not a multiple of the block.
        EVP_DigestUpdate(sha, out.data(), static_cast<std::size_t>(n));
        EVP_DigestFinal_ex(sha, digest, nullptr);
        EVP_MD_CTX_free(sha);
        EVP_CIPHER_CTX_free(evp);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_free(md);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                            static_cast<std::int64_t>(kDigestedPayload));
}

} // namespace

// Each bare row is registered before the library rows measured against it.
BENCHMARK(BM_EvpAes128CbcEncrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopedWrite)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EvpAes128CbcDecrypt)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopedRead)->Unit(benchmark::kMillisecond);
// The three digested rows take the same arguments; compare them at equal call sizes, since small
// calls cost more per octet in the bare row too.
BENCHMARK(BM_EvpAes128CbcDecryptSha256)->Arg(512)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EnvelopedReadDigested)->Arg(512)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_EncryptedReadDigested)->Arg(512)->Arg(4096)->Arg(65536)->Unit(benchmark::kMillisecond);
