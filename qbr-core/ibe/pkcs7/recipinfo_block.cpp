// recipinfo_block.cpp - lists as DER: the SEQUENCE OF recipient infos and
// the recipient-info block whose content key is protected with AES-128-CBC
// (PKCS #5 padding, RFC 8018 section 6.1.1) under a key derived from the
// recipient infos and the application's secret value.
#include <cstring>
#include <vector>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/recipinfo";

using qbr::ErrorSite;
using qbr::ObjectKind;

constexpr std::uint32_t kBlockKeyLength = 16;
constexpr std::uint32_t kDigestLength = 20;
constexpr std::uint32_t kIvLength = 16;
// AlgorithmIdentifier { aes128-CBC (2.16.840.1.101.3.4.1.2), OCTET STRING iv }
constexpr std::uint8_t kKeyProtectHead[] = {0x30, 0x1D, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                            0x65, 0x03, 0x04, 0x01, 0x02, 0x04, 0x10};
constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagSequence = 0x30;

struct Span {
    const std::uint8_t *data = nullptr;
    std::size_t length = 0;
};

// An unsigned INTEGER in its shortest DER form (X.690 section 8.3).
bool putUnsigned(qbr::ByteBuilder &out, std::uint32_t value) {
    std::uint8_t octets[5];
    std::size_t n = 0;
    for (int shift = 24; shift >= 0; shift -= 8) {
        const auto octet = static_cast<std::uint8_t>(value >> shift);
        if (n == 0 && octet == 0 && shift != 0)
            continue;
        if (n == 0 && (octet & 0x80) != 0)
            octets[n++] = 0;
        octets[n++] = octet;
    }
    return qbr::der::putElement(out, kTagInteger, octets, n);
}

// AES-128-CBC of `in` under the block key, through the identifier's own
// coder; the output is sized by the cipher's length query.
int runCipher(const ErrorSite &err, ZkLibCtx *ctx, const std::uint8_t *algId, ZkU32 algIdLength, ZkKeyObject *key,
              bool encrypt, const ZkItem &in, qbr::SecureBuffer &out) {
    ZkDerCoder only[1] = {ZkDerCoderPkcs7AES128CBC};
    ZkBerInfo ber{only, 1, algId, algIdLength};
    ZkAlgorithmObject *cipher = nullptr;
    int status = err.pass(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &ber, &cipher), __LINE__);
    if (status == 0)
        status = err.pass(encrypt ? ZkEncryptInit(cipher, key) : ZkDecryptInit(cipher, key), __LINE__);
    ZkU32 needed = 0;
    if (status == 0) {
        status = encrypt ? ZkEncryptFinal(cipher, nullptr, in.data, in.len, nullptr, 0, &needed)
                         : ZkDecryptFinal(cipher, nullptr, in.data, in.len, nullptr, 0, &needed);
        if (status == ZK_ERROR_BUFFER_TOO_SMALL)
            status = 0;
        else if (status == 0 && !encrypt)
            needed = 0; // nothing to hand out: an empty clear key fails below
        else if (status == 0)
            status = err.raise(ZK_ERROR_GENERAL, __LINE__);
        else
            err.pass(status, __LINE__);
    }
    if (status == 0 && !out.allocate(needed, err.function(), __LINE__))
        status = err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkU32 written = 0;
    if (status == 0 && needed != 0)
        status = err.pass(encrypt ? ZkEncryptFinal(cipher, nullptr, in.data, in.len, out.data(), needed, &written)
                                  : ZkDecryptFinal(cipher, nullptr, in.data, in.len, out.data(), needed, &written),
                          __LINE__);
    ZkDestroyAlgorithmObject(&cipher);
    if (status != 0)
        return status;
    void *block = out.release();
    out.adopt(block, written);
    return 0;
}

int protectKey(const ErrorSite &err, ZkLibCtx *ctx, const std::uint8_t *algId, ZkU32 algIdLength,
               ZkKeyObject *key, const ZkItem &in, qbr::SecureBuffer &out) {
    return runCipher(err, ctx, algId, algIdLength, key, true, in, out);
}

int unprotectKey(const ErrorSite &err, ZkLibCtx *ctx, const std::uint8_t *algId, ZkU32 algIdLength,
                 ZkKeyObject *key, const ZkItem &in, qbr::SecureBuffer &out) {
    return runCipher(err, ctx, algId, algIdLength, key, false, in, out);
}

int encodeListBody(const ErrorSite &err, ZkRecipientInfoList *list, ZkU32 type, ZkU32 version, ZkPolicyCtx *policy,
                   ZkStorageCtx *storage, ZkTransportCtx *transport, ZkRandomObject *random, unsigned char *output,
                   ZkU32 outputSize, ZkU32 *outLength) {
    ZkLibCtx *ctx = qbr::header(list)->libCtx;
    // Sizing pass: every active entry's encoding, which stays cached.
    std::vector<const ZkItem *> encodings;
    std::uint64_t sum = 0;
    for (std::uint32_t i = 0; i < list->count; ++i) {
        ZkRecipientInfoObject *entry = list->entries[i];
        if (entry->status != 1)
            continue;
        ZkU32 length = 0;
        const int status = ZkEncodeRecipientInfo(entry, version, policy, storage, transport, random, nullptr, 0,
                                                 &length);
        if (status == 0)
            return err.raise(ZK_ERROR_GENERAL, __LINE__);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(status, __LINE__);
        encodings.push_back(&entry->encoding);
        sum += length;
    }
    if (encodings.empty())
        return err.raise(ZK_ERROR_INVALID_RECIP_INFO_LIST, __LINE__, "no active recipient");

    auto putInfos = [&](qbr::ByteBuilder &out) {
        return qbr::der::putElement(out, kTagSequence, [&](qbr::ByteBuilder &seq) {
            for (const ZkItem *encoding : encodings)
                if (!seq.putBytes(encoding->data, encoding->len))
                    return false;
            return true;
        });
    };
    const ZkU32 keyLength = list->symKey.len;
    const std::uint64_t padded = type == 2 ? (keyLength / 16 + 1) * 16ULL : 0;
    // The block's fill, given the protected key (or, measuring, its length).
    auto putBlock = [&](qbr::ByteBuilder &out, const std::uint8_t *iv, const qbr::SecureBuffer *wrapped) {
        return qbr::der::putElement(out, kTagSequence, [&](qbr::ByteBuilder &block) {
            if (!putUnsigned(block, version) || !putInfos(block) ||
                !block.putBytes(list->symAlgId.data, list->symAlgId.len) ||
                !block.putBytes(kKeyProtectHead, sizeof kKeyProtectHead))
                return false;
            if (block.measuring() || iv == nullptr)
                return block.putFill(0, kIvLength) && qbr::der::putHeader(block, kTagOctetString, padded) &&
                       block.putFill(0, static_cast<std::size_t>(padded));
            return block.putBytes(iv, kIvLength) &&
                   qbr::der::putElement(block, kTagOctetString, wrapped->data(), wrapped->size());
        });
    };

    qbr::ByteBuilder measure;
    const bool measured = type == 1 ? putInfos(measure) : putBlock(measure, nullptr, nullptr);
    if (!measured || !measure.ok() || measure.length() > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const auto total = static_cast<ZkU32>(measure.length());
    *outLength = total;
    if (output == nullptr || outputSize < total)
        return ZK_ERROR_BUFFER_TOO_SMALL;

    if (type == 1) {
        qbr::ByteBuilder write(output, total);
        if (!putInfos(write) || write.length() != total)
            return err.raise(ZK_ERROR_GENERAL, __LINE__);
        return 0;
    }

    // The recipientInfos element as it will stand in the block.
    std::vector<std::uint8_t> infos(static_cast<std::size_t>(sum) + 16);
    qbr::ByteBuilder infoWrite(infos.data(), infos.size());
    if (!putInfos(infoWrite))
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    infos.resize(infoWrite.length());

    if (random == nullptr) {
        if (int status = CorxCheckSupportObjects(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, &random, nullptr,
                                                 nullptr, nullptr, nullptr);
            status != 0)
            return err.pass(status, __LINE__);
        if (random == nullptr)
            return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__);
    }
    std::uint8_t algId[sizeof kKeyProtectHead + kIvLength];
    std::memcpy(algId, kKeyProtectHead, sizeof kKeyProtectHead);
    if (int status = ZkGenerateRandomBytes(random, algId + sizeof kKeyProtectHead, kIvLength); status != 0)
        return err.pass(status, __LINE__);
    ZkKeyObject *blockKey = nullptr;
    if (int status = CorxDeriveRIBlockKey(ctx, list->secret.data, list->secret.len, infos.data(),
                                          static_cast<ZkU32>(infos.size()), &blockKey);
        status != 0)
        return err.pass(status, __LINE__);
    qbr::SecureBuffer wrapped(ctx->memory);
    const int status = protectKey(err, ctx, algId, sizeof algId, blockKey, list->symKey, wrapped);
    ZkDestroyKeyObject(&blockKey);
    if (status != 0)
        return status;
    if (wrapped.size() != padded)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    qbr::ByteBuilder write(output, total);
    if (!putBlock(write, algId + sizeof kKeyProtectHead, &wrapped) || write.length() != total)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    return 0;
}

// The next element of `in`, which must lie inside it, as the span of its
// header and content.
int nextElement(qbr::ByteReader &in, qbr::der::TagAndLength &header, Span &whole, Span &content) {
    const std::uint8_t *start = in.current();
    if (int status = qbr::der::readTagAndLength(in, 4, header); status != 0)
        return status == ZK_ERROR_INVALID_INPUT_LENGTH ? ZK_ERROR_INVALID_ENCODING : status;
    if (header.length > in.remaining())
        return ZK_ERROR_INVALID_ENCODING;
    content = Span{in.current(), static_cast<std::size_t>(header.length)};
    in.skip(content.length);
    whole = Span{start, static_cast<std::size_t>(in.current() - start)};
    return 0;
}

// Adds each recipient info of a SEQUENCE OF's content to the list.
int addRecipients(const ErrorSite &err, ZkRecipientInfoList *list, Span content, ZkIdentitySchemaDecode *decoders,
                  ZkU32 decoderCount, ZkDerCoder *coders, ZkU32 coderCount) {
    qbr::ByteReader in(content.data, content.length);
    std::uint32_t seen = 0;
    while (!in.empty()) {
        if (++seen > qbr::recipinfo::kMaxRecipients)
            return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "too many recipient infos");
        qbr::der::TagAndLength header;
        Span whole, inner;
        if (int status = nextElement(in, header, whole, inner); status != 0)
            return err.raise(status, __LINE__);
        ZkRecipientInfoObject *object = nullptr;
        int status = err.pass(ZkCreateRecipientInfoObject(qbr::header(list)->libCtx, ZkRecipientInfoImplMpCtx,
                                                          list->mpCtx, &object),
                              __LINE__);
        if (status == 0)
            status = err.pass(ZkDecodeRecipientInfo(whole.data, static_cast<ZkU32>(whole.length), decoders,
                                                    decoderCount, nullptr, coders, coderCount, nullptr, object),
                              __LINE__);
        if (status == 0)
            status = err.pass(ZkAddRecipientInfoToList(list, object, nullptr), __LINE__);
        ZkDestroyRecipientInfoObject(&object);
        if (status != 0)
            return status;
    }
    return 0;
}

int decodeBlock(const ErrorSite &err, ZkRecipientInfoList *list, Span content, ZkIdentitySchemaDecode *decoders,
                ZkU32 decoderCount, ZkDerCoder *coders, ZkU32 coderCount) {
    ZkLibCtx *ctx = qbr::header(list)->libCtx;
    Span whole[6], inner[6];
    qbr::der::TagAndLength headers[6];
    std::size_t n = 0;
    qbr::ByteReader in(content.data, content.length);
    while (!in.empty()) {
        if (n == 5)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "not a recipient-info block");
        if (int status = nextElement(in, headers[n], whole[n], inner[n]); status != 0)
            return err.raise(status, __LINE__);
        ++n;
    }
    if (n < 4 || headers[0].tag != kTagInteger || headers[1].tag != kTagSequence || inner[1].length == 0 ||
        headers[n - 1].tag != kTagOctetString)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "not a recipient-info block");
    const bool protectedKey = n == 5;
    if (list->symAlgId.data != nullptr)
        return err.raise(ZK_ERROR_INVALID_RECIP_INFO_LIST, __LINE__);
    if (protectedKey && list->secret.data == nullptr)
        return err.raise(ZK_ERROR_INVALID_RECIP_INFO_LIST, __LINE__, "no secret value for a protected key");

    if (int status = addRecipients(err, list, inner[1], decoders, decoderCount, coders, coderCount); status != 0)
        return status;
    ZkRecipientInfoSymAlgInfo algorithm{coders, coderCount, whole[2].data, static_cast<ZkU32>(whole[2].length)};
    if (int status = ZkSetRecipientInfoListParam(list, ZkRecipientInfoListParamSymmetricAlgorithm, &algorithm);
        status != 0)
        return err.pass(status, __LINE__);

    const ZkItem symKey{const_cast<std::uint8_t *>(inner[n - 1].data), static_cast<ZkU32>(inner[n - 1].length)};
    qbr::SecureBuffer key(ctx->memory);
    if (!protectedKey) {
        if (symKey.len == 0)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
        if (!key.allocate(symKey.len, err.function(), __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::memcpy(key.data(), symKey.data, symKey.len);
        list->symKey = ZkItem{key.data(), key.size()};
        key.release();
        return 0;
    }

    ZkKeyObject *blockKey = nullptr;
    if (int status = CorxDeriveRIBlockKey(ctx, list->secret.data, list->secret.len, whole[1].data,
                                          static_cast<ZkU32>(whole[1].length), &blockKey);
        status != 0)
        return err.pass(status, __LINE__);
    int status = unprotectKey(err, ctx, whole[3].data, static_cast<ZkU32>(whole[3].length), blockKey, symKey, key);
    ZkDestroyKeyObject(&blockKey);
    if (status != 0)
        return status;
    // A wrong secret unpads once in 256 times: the key must also be of the
    // content cipher's length.
    const std::uint32_t expected = qbr::recipinfo::keyLengthOfType(list->symTypeCode);
    if (key.size() == 0 || (expected != 0 && key.size() != expected))
        return err.raise(ZK_ERROR_INVALID_PAD, __LINE__);
    const ZkItem clear{key.data(), key.size()};
    for (std::uint32_t i = 0; i < list->count; ++i) {
        ZkRecipientInfoObject *entry = list->entries[i];
        if (entry->symKey.data != nullptr && !qbr::recipinfo::sameKey(entry->symKey, clear))
            return err.raise(ZK_ERROR_MISMATCHED_KEYS, __LINE__);
    }
    for (std::uint32_t i = 0; i < list->count; ++i) {
        ZkRecipientInfoObject *entry = list->entries[i];
        if (entry->symKey.data == nullptr &&
            !qbr::recipinfo::copyItem(ctx->memory, clear.data, clear.len, entry->symKey, true, err.function(),
                                      __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    list->symKey = ZkItem{key.data(), key.size()};
    key.release();
    return 0;
}

} // namespace

int CorxDeriveRIBlockKey(ZkLibCtx *ctx, const unsigned char *secret, ZkU32 secretLength,
                                              const unsigned char *covered, ZkU32 coveredLength, ZkKeyObject **key) {
    return qbr::Entry(kSource, "CorxDeriveRIBlockKey")
        .recordInto(ctx)
        .notNull(ctx, secret, covered, key)
        .clear(key)
        .context(ctx)
        .run([&](ErrorSite &err) {
            qbr::SecureBuffer digest(ctx->memory);
            if (!digest.allocate(kDigestLength, err.function(), __LINE__))
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            ZkAlgorithmObject *sha1 = nullptr;
            int status = err.pass(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplSHA1, nullptr, &sha1), __LINE__);
            if (status == 0)
                status = err.pass(ZkDigestInit(sha1), __LINE__);
            if (status == 0)
                status = err.pass(ZkDigestUpdate(sha1, covered, coveredLength), __LINE__);
            ZkU32 length = 0;
            if (status == 0)
                status = err.pass(ZkDigestFinal(sha1, secret, secretLength, digest.data(), digest.size(), &length),
                                  __LINE__);
            ZkDestroyAlgorithmObject(&sha1);
            if (status == 0 && length != kDigestLength)
                status = err.raise(ZK_ERROR_GENERAL, __LINE__);
            ZkKeyObject *made = nullptr;
            if (status == 0)
                status = err.pass(ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &made), __LINE__);
            ZkItem aes{digest.data(), kBlockKeyLength};
            if (status == 0)
                status = err.pass(ZkSetKeyParam(made, ZkKeyParamAES, &aes), __LINE__);
            if (status != 0) {
                ZkDestroyKeyObject(&made);
                return status;
            }
            *key = made;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkEncodeRecipientInfoList(ZkRecipientInfoList *list, ZkU32 type, ZkU32 version,
                                                   ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                                   ZkTransportCtx *transport, ZkRandomObject *random,
                                                   unsigned char *output, ZkU32 outputSize, ZkU32 *outLength) {
    return qbr::Entry(kSource, "ZkEncodeRecipientInfoList")
        .recordAgainst(list, ObjectKind::RecipientInfoList)
        .notNull(list, outLength)
        .clear(outLength)
        .object(list, ObjectKind::RecipientInfoList, ZK_ERROR_INVALID_RECIP_INFO_LIST)
        .check(type == 1 || type == 2, ZK_ERROR_INVALID_INPUT)
        // A block is written only under a secret value: without one its
        // content key would stand in the clear beside the recipients.
        .rule(
            [&] {
                return type == 1 || (list->symAlgId.data != nullptr && list->symKey.data != nullptr &&
                                     list->secret.data != nullptr);
            },
            ZK_ERROR_INVALID_RECIP_INFO_LIST)
        .run([&](ErrorSite &err) {
            return encodeListBody(err, list, type, version, policy, storage, transport, random, output, outputSize,
                                  outLength);
        });
}

extern "C" ZK_EXPORT int ZkDecodeRecipientInfoList(const unsigned char *der, ZkU32 length,
                                                   ZkIdentitySchemaDecode *schemaDecoders, ZkU32 schemaCount,
                                                   ZkDerCoder *coders, ZkU32 coderCount, ZkRecipientInfoList *list) {
    return qbr::Entry(kSource, "ZkDecodeRecipientInfoList")
        .recordAgainst(list, ObjectKind::RecipientInfoList)
        .notNull(list, der)
        .object(list, ObjectKind::RecipientInfoList, ZK_ERROR_INVALID_RECIP_INFO_LIST)
        .rule([&] { return list->count == 0; }, ZK_ERROR_INVALID_RECIP_INFO_LIST)
        .run([&](ErrorSite &err) {
            qbr::ByteReader in(der, length);
            qbr::der::TagAndLength outer;
            Span whole, content;
            if (int status = nextElement(in, outer, whole, content); status != 0)
                return err.raise(status, __LINE__);
            if (!in.empty() || outer.tag != kTagSequence || content.length == 0)
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
            if (content.data[0] == kTagInteger)
                return decodeBlock(err, list, content, schemaDecoders, schemaCount, coders, coderCount);
            return addRecipients(err, list, content, schemaDecoders, schemaCount, coders, coderCount);
        });
}
