// tarnix_fuzz.h - what the secure-file reader fuzz targets share: readers
// (version-1 or generic) whose EnvelopedData reader is given the recipient
// alice@example.com with an AES-128 key-encryption key (no pairing, no key
// server), a version-1 file's envelope built around given plaintext, and
// a read whole or in pieces under the output-buffer protocol.
#pragma once

#include <openssl/evp.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "fuzz/pkcs7_fuzz.h"
#include "qbr-core/ibe/pellisk/common/tarnix_contexts.h"
#include "qbr-core/ibe/pellisk/common/tarnix_object.h"
#include "quiblumo/zk_tarnix.h"

namespace qbr::fuzz {

// The golden identity email_v2 (alice@example.com).
inline const std::uint8_t kTarnixAlice[] = {
    0x30, 0x41, 0x02, 0x01, 0x02, 0x0c, 0x06, 0x61, 0x63, 0x6d, 0x65, 0x23, 0x31, 0x30, 0x34, 0x06, 0x0a,
    0x2b, 0x06, 0x01, 0x04, 0x01, 0x98, 0x3b, 0x02, 0x01, 0x01, 0x04, 0x26, 0x30, 0x24, 0x18, 0x0f, 0x32,
    0x30, 0x32, 0x34, 0x30, 0x33, 0x31, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x30, 0x5a, 0x0c, 0x11, 0x61,
    0x6c, 0x69, 0x63, 0x65, 0x40, 0x65, 0x78, 0x61, 0x6d, 0x70, 0x6c, 0x65, 0x2e, 0x63, 0x6f, 0x6d};
inline const std::uint8_t kTarnixKek[16] = {0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22,
                                            0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22, 0x22};

// The statuses a secure-file reader may answer for outside input; a mail
// reader also the mail's own (528, 540).
inline void checkTarnixStatus(int status, bool mail = false) {
    if (mail && (status == ZK_ERROR_NOT_SPECIFIED_FORMAT || status == ZK_ERROR_INVALID_PELLISK_MSG))
        return;
    FUZZ_CHECK_STATUS(status,
                      {0, ZK_ERROR_INVALID_INPUT_LENGTH, ZK_ERROR_INVALID_ENCODING, ZK_ERROR_UNSUPPORTED,
                       ZK_ERROR_UNKNOWN_BER, ZK_ERROR_INVALID_CALL_ORDER, ZK_ERROR_INVALID_INPUT,
                       ZK_ERROR_NO_ID_IN_P7_MESSAGE, ZK_ERROR_ENTRY_NOT_FOUND, ZK_ERROR_UNKNOWN_ENVELOPE_ALG,
                       ZK_ERROR_INVALID_PAD, ZK_ERROR_INVALID_ASSOCIATED_INFO, ZK_ERROR_INVALID_KEY_LENGTH,
                       ZK_ERROR_UNKNOWN_SCHEMA, ZK_ERROR_INVALID_ALGORITHM, ZK_ERROR_INVALID_KEY_OBJ,
                       ZK_ERROR_INVALID_TARNIX_MSG, ZK_ERROR_CHOOSE_RECIPIENT});
}

// Gives an EnvelopedData reader the recipient alice with the AES KEK.
inline void presetRecipient(ZkPkcs7Object *envelope) {
    ZkLibCtx *ctx = pkcs7Context();
    ZkIdentityObject *identity = nullptr;
    FUZZ_CHECK(ZkCreateIdentityObject(ctx, ZkIdentityImplBasic, nullptr, &identity) == 0);
    ZkIdentitySchemaDecode decoders[2] = {ZkIdentitySchemaDecode822Email, ZkIdentitySchemaDecodeAppId};
    ZkU32 schema = 0;
    FUZZ_CHECK(ZkDecodeIdentity(kTarnixAlice, sizeof kTarnixAlice, decoders, 2, &schema, identity) == 0);
    ZkKeyObject *kek = nullptr;
    FUZZ_CHECK(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &kek) == 0);
    ZkItem item{const_cast<std::uint8_t *>(kTarnixKek), sizeof kTarnixKek};
    FUZZ_CHECK(ZkSetKeyParam(kek, ZkKeyParamAES, &item) == 0);
    ZkPkcs7RecipientKeyInfo info{identity, kek};
    FUZZ_CHECK(ZkSetPkcs7Param(envelope, ZkPkcs7ParamRecipient, &info) == 0);
    ZkDestroyKeyObject(&kek);
    ZkDestroyIdentityObject(&identity);
}

// Gives every EnvelopedData reader under a reader (generic children, the
// inner reader of a PDF reader) the recipient alice.
inline void presetReader(ZkTarnixObject *reader) {
    if (reader->messageKind == qbr::tarnix::kKindGeneric) {
        auto *generic = static_cast<CorxGenericReadCtx *>(reader->implCtx);
        for (ZkU32 i = 0; i < generic->count; ++i)
            if (generic->entries[i].child != nullptr)
                presetReader(generic->entries[i].child);
    } else if (ZkTarnixObject *inner = qbr::tarnix::pdfInner(reader); inner != nullptr) {
        presetReader(inner);
    } else if (reader->envelopedData != nullptr) {
        presetRecipient(reader->envelopedData);
    }
}

// A started reader of impl whose envelope readers know the recipient.
inline ZkTarnixObject *tarnixReader(ZkTarnixImpl impl) {
    ZkTarnixObject *reader = nullptr;
    FUZZ_CHECK(ZkCreateTarnixObject(pkcs7Context(), impl, nullptr, &reader) == 0);
    presetReader(reader);
    FUZZ_CHECK(ZkTarnixReadInit(reader) == 0);
    return reader;
}

// One call under the protocol: first without output; a 22 names the
// length the repeat gives, and the repeat one byte short answers 22 again
// taking nothing.  Advances *at by what the calls took.
inline int tarnixCall(ZkTarnixObject *reader, bool final, const std::uint8_t *data, std::size_t end,
                      std::size_t *at, std::vector<std::uint8_t> &output) {
    auto call = final ? ZkTarnixReadFinal : ZkTarnixReadUpdate;
    for (int round = 0; round < 1 << 20; ++round) {
        const ZkU32 length = static_cast<ZkU32>(end - *at);
        ZkU32 consumed = 0, written = 0;
        int status = call(reader, length != 0 ? data + *at : nullptr, length, &consumed, nullptr, 0, &written);
        FUZZ_CHECK(consumed <= length);
        *at += consumed;
        if (status != ZK_ERROR_BUFFER_TOO_SMALL) {
            FUZZ_CHECK(written == 0);
            if (status != 0 || final || *at == end)
                return status;
            FUZZ_CHECK(consumed != 0);
            continue;
        }
        const ZkU32 expected = written;
        FUZZ_CHECK(expected > 0);
        const ZkU32 rest = static_cast<ZkU32>(end - *at);
        std::vector<std::uint8_t> buffer(expected + 4, 0xA5);
        status = call(reader, rest != 0 ? data + *at : nullptr, rest, &consumed, buffer.data(), expected - 1,
                      &written);
        FUZZ_CHECK(status == ZK_ERROR_BUFFER_TOO_SMALL && written == expected && consumed == 0);
        for (std::size_t i = expected - 1; i < buffer.size(); ++i)
            FUZZ_CHECK(buffer[i] == 0xA5);
        status = call(reader, rest != 0 ? data + *at : nullptr, rest, &consumed, buffer.data(), expected, &written);
        FUZZ_CHECK(consumed <= rest);
        *at += consumed;
        FUZZ_CHECK(status != ZK_ERROR_BUFFER_TOO_SMALL);
        if (status != 0)
            return status;
        FUZZ_CHECK(written <= expected);
        for (std::size_t i = expected; i < buffer.size(); ++i)
            FUZZ_CHECK(buffer[i] == 0xA5);
        output.insert(output.end(), buffer.begin(), buffer.begin() + written);
        if (final || *at == end)
            return 0;
    }
    FUZZ_CHECK(false);
    return 0;
}

struct TarnixOutcome {
    int status = 0;
    std::vector<std::uint8_t> output;
    std::vector<std::string> descriptors;
};

// Reads data whole (cut > size) or as Update up to cut then Final.
inline TarnixOutcome tarnixRead(ZkTarnixImpl impl, const std::uint8_t *data, std::size_t size, std::size_t cut) {
    TarnixOutcome r;
    ZkTarnixObject *reader = tarnixReader(impl);
    std::size_t at = 0;
    if (cut <= size) {
        r.status = tarnixCall(reader, false, data, cut, &at, r.output);
        if (r.status == 0)
            FUZZ_CHECK(at == cut);
    }
    if (r.status == 0) {
        r.status = tarnixCall(reader, true, data, size, &at, r.output);
        if (r.status == 0)
            FUZZ_CHECK(at == size);
    }
    // A mail reader answers through the mail's parameter and verify calls.
    const bool mail = reader->messageKind == qbr::tarnix::kKindMail;
    auto verify = [&](ZkU32 *result) {
        return mail ? CorxPelliskVerifyMail(reader, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, result)
                    : ZkTarnixVerify(reader, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, result);
    };
    // A PDF reader also answers its checksum's 676.
    if (!(reader->messageKind == qbr::tarnix::kKindPdf && r.status == ZK_ERROR_PDF_CHECKSUM))
        checkTarnixStatus(r.status, mail);
    FUZZ_CHECK(r.status != ZK_ERROR_CHOOSE_RECIPIENT); // the recipient is known
    ZkTarnixContentDescriptorList *list = nullptr;
    const int got =
        mail ? CorxGetPelliskParam(reader, ZkTarnixParamContentDescriptors, reinterpret_cast<void **>(&list))
             : ZkGetTarnixParam(reader, ZkTarnixParamContentDescriptors, reinterpret_cast<void **>(&list));
    if (r.status == 0) {
        FUZZ_CHECK(got == 0 && list != nullptr && list->count <= 16);
        for (ZkU32 i = 0; i < list->count; ++i) {
            const std::size_t n = std::strlen(list->lines[i]);
            FUZZ_CHECK(n < 4096);
            r.descriptors.emplace_back(list->lines[i], n);
        }
        // No verification context: nothing is trusted, nothing verifies.
        ZkU32 result = 9;
        const int verified = verify(&result);
        FUZZ_CHECK(result == 0);
        (void)verified;
    } else {
        ZkU32 result = 9;
        FUZZ_CHECK(verify(&result) == ZK_ERROR_INVALID_CALL_ORDER);
        FUZZ_CHECK(result == 0);
    }
    FUZZ_CHECK(ZkDestroyTarnixObject(&reader) == 0);
    return r;
}

// Whole against split: the same verdict, and the same data and descriptor
// lines on success (a whole read may meet a length check first: 18).
inline void wholeAgainstSplit(ZkTarnixImpl impl, const std::uint8_t *data, std::size_t size, std::size_t where) {
    const TarnixOutcome whole = tarnixRead(impl, data, size, size + 1);
    const TarnixOutcome split = tarnixRead(impl, data, size, size == 0 ? 0 : where % (size + 1));
    FUZZ_CHECK((whole.status == 0) == (split.status == 0));
    if (whole.status != ZK_ERROR_INVALID_INPUT_LENGTH && split.status != ZK_ERROR_INVALID_INPUT_LENGTH)
        FUZZ_CHECK(whole.status == split.status);
    if (whole.status == 0) {
        FUZZ_CHECK(whole.output == split.output);
        FUZZ_CHECK(whole.descriptors == split.descriptors);
    }
}

inline std::vector<std::uint8_t> fuzzTlv(std::uint8_t tag, const std::vector<std::uint8_t> &content) {
    std::vector<std::uint8_t> out{tag};
    const std::size_t n = content.size();
    if (n < 0x80) {
        out.push_back(static_cast<std::uint8_t>(n));
    } else {
        std::vector<std::uint8_t> len;
        for (std::size_t v = n; v != 0; v >>= 8)
            len.insert(len.begin(), static_cast<std::uint8_t>(v));
        out.push_back(static_cast<std::uint8_t>(0x80 | len.size()));
        out.insert(out.end(), len.begin(), len.end());
    }
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

inline std::vector<std::uint8_t> aes128Cbc(const std::uint8_t *key, const std::uint8_t *iv, const std::uint8_t *in,
                                           std::size_t n) {
    std::vector<std::uint8_t> out(n + 16);
    EVP_CIPHER_CTX *c = EVP_CIPHER_CTX_new();
    FUZZ_CHECK(c != nullptr);
    int a = 0, b = 0;
    FUZZ_CHECK(EVP_EncryptInit_ex(c, EVP_aes_128_cbc(), nullptr, key, iv) == 1);
    FUZZ_CHECK(EVP_EncryptUpdate(c, out.data(), &a, in, static_cast<int>(n)) == 1);
    FUZZ_CHECK(EVP_EncryptFinal_ex(c, out.data() + a, &b) == 1);
    EVP_CIPHER_CTX_free(c);
    out.resize(static_cast<std::size_t>(a + b));
    return out;
}

// An EnvelopedData whose Data content decrypts to `inner` (for a secure
// file: the SignedData message): AES-128-CBC under a fixed content key,
// wrapped for alice under the KEK (RFC 2315 section 10, definite DER).
inline std::vector<std::uint8_t> envelopeForAlice(const std::uint8_t *inner, std::size_t n) {
    using B = std::vector<std::uint8_t>;
    static const std::uint8_t key[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    static const std::uint8_t iv[16] = {0};
    static const std::uint8_t wrapIv[16] = {0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33,
                                            0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33, 0x33};
    const B aesOid{0x60, 0x86, 0x48, 0x01, 0x65, 0x03, 0x04, 0x01, 0x02};
    auto cat = [](std::initializer_list<B> parts) {
        B out;
        for (const B &p : parts)
            out.insert(out.end(), p.begin(), p.end());
        return out;
    };
    static const char kBase64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string text;
    for (std::size_t i = 0; i < sizeof kTarnixAlice; i += 3) {
        const std::size_t left = sizeof kTarnixAlice - i;
        const unsigned v = (kTarnixAlice[i] << 16) | (left > 1 ? kTarnixAlice[i + 1] << 8 : 0) |
                           (left > 2 ? kTarnixAlice[i + 2] : 0);
        text += kBase64[(v >> 18) & 63];
        text += kBase64[(v >> 12) & 63];
        text += left > 1 ? kBase64[(v >> 6) & 63] : '=';
        text += left > 2 ? kBase64[v & 63] : '=';
    }
    const B name = fuzzTlv(0x30, fuzzTlv(0x31, fuzzTlv(0x30, cat({fuzzTlv(0x06, {0x55, 0x04, 0x29}),
                                                                  fuzzTlv(0x13, B(text.begin(), text.end()))}))));
    const B wrapped = aes128Cbc(kTarnixKek, wrapIv, key, sizeof key);
    const B recipient = fuzzTlv(
        0x30, cat({fuzzTlv(0x02, {0x00}), fuzzTlv(0x30, cat({name, fuzzTlv(0x02, {0x01})})),
                   fuzzTlv(0x30, cat({fuzzTlv(0x06, aesOid), fuzzTlv(0x04, B(wrapIv, wrapIv + 16))})),
                   fuzzTlv(0x04, wrapped)}));
    const B encrypted = aes128Cbc(key, iv, inner, n);
    const B eci = fuzzTlv(0x30, cat({fuzzTlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x01}),
                                     fuzzTlv(0x30, cat({fuzzTlv(0x06, aesOid), fuzzTlv(0x04, B(iv, iv + 16))})),
                                     fuzzTlv(0x80, encrypted)}));
    const B body = fuzzTlv(0x30, cat({fuzzTlv(0x02, {0x00}), fuzzTlv(0x31, recipient), eci}));
    return fuzzTlv(0x30, cat({fuzzTlv(0x06, {0x2a, 0x86, 0x48, 0x86, 0xf7, 0x0d, 0x01, 0x07, 0x03}),
                              fuzzTlv(0xA0, body)}));
}

} // namespace qbr::fuzz
