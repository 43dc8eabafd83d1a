// recipinfo_decode.cpp - reading recipient infos: the template, the
// identity named by the issuerAndSerialNumber, the key-encryption
// algorithm, and the identities of a SET OF recipient infos.
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/identity/idlist.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "qbr-core/providers/der/source/algorithmid.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/recipinfo";
constexpr std::uint8_t kTagPrintableString = 0x13;
constexpr std::uint8_t kTagUtf8String = 0x0C;
// Nesting deeper than this inside an issuerAndSerialNumber is refused.
constexpr std::size_t kMaxDepth = 16;

using qbr::ErrorSite;
using qbr::ObjectKind;

// Walks the issuerSerial element header by header, entering constructed
// elements and stepping over the content of every primitive one, to the
// content of the first PrintableString; an issuer with none may carry the
// name's value as a UTF8String, as the EnvelopedData reader also takes it
// (so every recipient the reader records reads here too): the first one is
// taken then.  Every element must lie inside its parent
// (ZK_ERROR_INVALID_ENCODING); the end of the element with neither string
// is ZK_ERROR_UNKNOWN_BER; the tag reader's failures.
int findIdentityText(const std::uint8_t *der, std::size_t length, qbr::ByteReader &text) {
    qbr::ByteReader in(der, length);
    std::size_t ends[kMaxDepth + 1];
    std::size_t depth = 0;
    ends[0] = length;
    bool haveUtf8 = false;
    qbr::ByteReader utf8;
    while (!in.empty()) {
        while (depth > 0 && in.position() == ends[depth])
            --depth;
        qbr::der::TagAndLength header;
        if (int status = qbr::der::readTagAndLength(in, 4, header); status != 0)
            return status;
        const std::size_t room = ends[depth] - in.position();
        if (header.length > room)
            return ZK_ERROR_INVALID_ENCODING;
        const auto contentLength = static_cast<std::size_t>(header.length);
        if (header.tag == kTagPrintableString)
            return in.readSub(contentLength, text) ? 0 : ZK_ERROR_INVALID_ENCODING;
        if ((header.tag & 0x20) != 0) {
            if (depth == kMaxDepth)
                return ZK_ERROR_INVALID_ENCODING;
            ends[++depth] = in.position() + contentLength;
        } else if (header.tag == kTagUtf8String && !haveUtf8) {
            if (!in.readSub(contentLength, utf8))
                return ZK_ERROR_INVALID_ENCODING;
            haveUtf8 = true;
        } else if (!in.skip(contentLength)) {
            return ZK_ERROR_INVALID_ENCODING;
        }
    }
    if (!haveUtf8)
        return ZK_ERROR_UNKNOWN_BER;
    text = utf8;
    return 0;
}

// Base64 text to bytes (the decoder's own length query), then the identity.
int decodeIdentityText(const ErrorSite &err, ZkIdentityObject *identity, ZkAlgorithmObject *base64,
                       const qbr::ByteReader &text, ZkIdentitySchemaDecode *decoders, ZkU32 count,
                       ZkU32 *schemaIndex) {
    ZkMemoryCtx *memory = qbr::memoryOf(identity);
    const auto textLength = static_cast<ZkU32>(text.remaining());
    int status = err.pass(ZkDecodeInit(base64), __LINE__);
    ZkU32 needed = 0;
    if (status == 0) {
        status = ZkDecodeFinal(base64, nullptr, text.current(), textLength, nullptr, 0, &needed);
        if (status == 0)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
        if (status != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(status, __LINE__);
    } else {
        return status;
    }
    qbr::SecureBuffer bytes(memory);
    if (!bytes.allocate(needed, err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkU32 written = 0;
    if ((status = ZkDecodeFinal(base64, nullptr, text.current(), textLength, bytes.data(), needed, &written)) != 0)
        return err.pass(status, __LINE__);
    return err.pass(ZkDecodeIdentity(bytes.data(), written, decoders, count, schemaIndex, identity), __LINE__);
}

// Empties an object after a failed decode.
void emptyObject(ZkRecipientInfoObject *object) {
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    qbr::recipinfo::dropItem(memory, object->encoding, false);
    qbr::recipinfo::dropItem(memory, object->encryptedKey, false);
    qbr::recipinfo::dropItem(memory, object->ibeAlgId, false);
    object->ibeCoder = nullptr;
    object->encodedVersion = 0;
    ZkDestroyIdentityObject(&object->identity);
}

int decodeBody(const ErrorSite &err, const unsigned char *der, ZkU32 length, ZkIdentitySchemaDecode *decoders,
               ZkU32 decoderCount, ZkU32 *schemaIndex, ZkDerCoder *coders, ZkU32 coderCount, ZkU32 *typeCode,
               ZkRecipientInfoObject *object) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    if (decoders == nullptr || decoderCount == 0 || coders == nullptr || coderCount == 0) {
        ZkIdentitySchemaDecode *ownDecoders = decoders;
        ZkU32 ownDecoderCount = decoderCount;
        ZkDerCoder *ownCoders = coders;
        ZkU32 ownCoderCount = coderCount;
        if (int status = CorxCheckSupportObjects(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                                 &ownCoders, &ownCoderCount, &ownDecoders, &ownDecoderCount);
            status != 0)
            return err.pass(status, __LINE__);
        decoders = ownDecoders;
        decoderCount = ownDecoderCount;
        coders = ownCoders;
        coderCount = ownCoderCount;
    }
    int status = err.pass(ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, object->mpCtx, &object->identity),
                          __LINE__);
    ZkBase64Info lines{qbr::recipinfo::kBase64Line, 0, 1};
    ZkAlgorithmObject *base64 = nullptr;
    if (status == 0)
        status = err.pass(ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBase64, &lines, &base64), __LINE__);
    Asn1RecipientInfo *info = nullptr;
    if (status == 0)
        status = CorxDecodeRecipInfoCreate(object->identity, der, length, base64, decoders, decoderCount,
                                           schemaIndex, &info);
    ZkDestroyAlgorithmObject(&base64);
    if (status == 0) {
        const Asn1Encoded *alg = info->keyEncAlg;
        if (!qbr::recipinfo::copyItem(memory, alg->data, alg->length, object->ibeAlgId, false, err.function(),
                                      __LINE__))
            status = err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    ZkU32 found = ZK_DER_TYPE_NONE;
    if (status == 0) {
        ZkU32 at = 0;
        const int named = coders == nullptr || coderCount == 0
                              ? ZK_ERROR_UNKNOWN_BER
                              : CorxGetAlgorithmFromBer(ctx, object->ibeAlgId.data, object->ibeAlgId.len, coders,
                                                        coderCount, &found, &at);
        if (named == 0 && at < coderCount) {
            object->ibeCoder = coders[at];
        } else if (named == ZK_ERROR_UNKNOWN_BER || named == 0) {
            found = ZK_DER_TYPE_NONE;
        } else {
            status = err.pass(named, __LINE__);
        }
    }
    if (status == 0) {
        const ASN1_OCTET_STRING *key = info->encryptedKey;
        if (!qbr::recipinfo::copyItem(memory, der, length, object->encoding, false, err.function(), __LINE__) ||
            !qbr::recipinfo::copyItem(memory, ASN1_STRING_get0_data(key),
                                      static_cast<std::uint32_t>(ASN1_STRING_length(key)), object->encryptedKey,
                                      false, err.function(), __LINE__))
            status = err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    if (info != nullptr)
        Asn1RecipientInfo_free(info);
    if (status != 0) {
        emptyObject(object);
        return status;
    }
    object->encodedVersion = 0;
    if (typeCode != nullptr)
        *typeCode = found;
    return 0;
}

} // namespace

int CorxDecodeRecipInfoCreate(ZkIdentityObject *identity, const unsigned char *der, ZkU32 length,
                                                   ZkAlgorithmObject *base64, ZkIdentitySchemaDecode *decoders,
                                                   ZkU32 count, ZkU32 *schemaIndex, Asn1RecipientInfo **out) {
    return qbr::Entry(kSource, "CorxDecodeRecipInfoCreate")
        .recordAgainst(identity, ObjectKind::Identity)
        .notNull(identity, der, base64, out)
        .clear(out)
        .run([&](ErrorSite &err) {
            ASN1_VALUE *value = nullptr;
            const int decoded = Asn1DecodeDer(ASN1_ITEM_rptr(Asn1RecipientInfo), der, length, &value);
            if (decoded == 0)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            if (decoded < 0 || value == nullptr)
                return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "not a recipient info");
            auto *info = reinterpret_cast<Asn1RecipientInfo *>(value);
            const Asn1Encoded *issuerSerial = info->issuerSerial;
            qbr::ByteReader text;
            int status = issuerSerial == nullptr || issuerSerial->data == nullptr
                             ? ZK_ERROR_INVALID_ENCODING
                             : findIdentityText(issuerSerial->data, issuerSerial->length, text);
            if (status != 0)
                err.raise(status, __LINE__, "no identity in the issuer name");
            else
                status = decodeIdentityText(err, identity, base64, text, decoders, count, schemaIndex);
            if (status != 0) {
                Asn1RecipientInfo_free(info);
                return status;
            }
            *out = info;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkDecodeRecipientInfo(const unsigned char *der, ZkU32 length,
                                               ZkIdentitySchemaDecode *schemaDecoders, ZkU32 schemaCount,
                                               ZkU32 *schemaIndex, ZkDerCoder *coders, ZkU32 coderCount,
                                               ZkU32 *typeCode, ZkRecipientInfoObject *object) {
    return qbr::Entry(kSource, "ZkDecodeRecipientInfo")
        .recordAgainst(object, ObjectKind::RecipientInfo)
        .notNull(object, der)
        .object(object, ObjectKind::RecipientInfo, ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .rule(
            [&] {
                return object->identity == nullptr && object->encoding.data == nullptr &&
                       object->symKey.data == nullptr && object->ibeCoder == nullptr;
            },
            ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .run([&](ErrorSite &err) {
            if (typeCode != nullptr)
                *typeCode = ZK_DER_TYPE_NONE;
            return decodeBody(err, der, length, schemaDecoders, schemaCount, schemaIndex, coders, coderCount,
                              typeCode, object);
        });
}

int CorxGetIdentitiesFromRecipInfo(ZkLibCtx *ctx, const unsigned char *der, ZkU32 length,
                                                        ZkIdentitySchemaDecode *decoders, ZkU32 count,
                                                        ZkIdentityList *list) {
    return qbr::Entry(kSource, "CorxGetIdentitiesFromRecipInfo")
        .recordInto(ctx)
        .notNull(ctx, der, list)
        .context(ctx)
        .object(list, ObjectKind::IdentityList, ZK_ERROR_INVALID_ID_LIST_OBJ)
        .run([&](ErrorSite &err) {
            qbr::ByteReader in(der, length);
            qbr::der::TagAndLength outer;
            if (qbr::der::readTagAndLength(in, 4, outer) != 0 || outer.length != in.remaining() ||
                outer.length == 0)
                return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
            ZkBase64Info lines{64, 0, 1};
            ZkAlgorithmObject *base64 = nullptr;
            if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBase64, &lines, &base64); status != 0)
                return err.pass(status, __LINE__);
            int status = 0;
            std::uint32_t seen = 0;
            while (status == 0 && !in.empty()) {
                if (++seen > qbr::recipinfo::kMaxRecipients) {
                    status = err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "too many recipient infos");
                    break;
                }
                const std::uint8_t *start = in.current();
                qbr::der::TagAndLength element;
                if ((status = qbr::der::readTagAndLength(in, 4, element)) != 0) {
                    err.raise(status, __LINE__);
                    break;
                }
                if (element.length > in.remaining()) {
                    status = err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
                    break;
                }
                in.skip(static_cast<std::size_t>(element.length));
                const auto size = static_cast<ZkU32>(in.current() - start);
                ZkIdentityObject *identity = nullptr;
                status = err.pass(ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, list->mpCtx, &identity), __LINE__);
                Asn1RecipientInfo *info = nullptr;
                if (status == 0)
                    status = CorxDecodeRecipInfoCreate(identity, start, size, base64, decoders, count, nullptr, &info);
                if (info != nullptr)
                    Asn1RecipientInfo_free(info);
                if (status == 0)
                    status = err.pass(ZkAddIdObjectToIdentityList(list, identity, nullptr), __LINE__);
                ZkDestroyIdentityObject(&identity);
            }
            ZkDestroyAlgorithmObject(&base64);
            return status;
        });
}
