// ecdsakeycoders.cpp - ECDSA keys through DER: the public key as
// SubjectPublicKeyInfo with id-ecPublicKey and a named curve (RFC 5480), the
// private key as PrivateKeyInfo (RFC 5208) under the curve's signature
// identifier, whose privateKey octets are ECPrivateKey { 1, d } (RFC 5915
// without its optional fields).
#include <openssl/crypto.h>

#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/providers/der/algorithms/ecdsacoders.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/der/source/prikeyinfo.h"
#include "qbr-core/providers/der/source/subjpubkey.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Carries ECDSA keys between key objects and DER. Both exported coders at the end go through
// keyCoder, which picks an encode, decode, match or accepts step by selector and sets up where
// errors are recorded. The encoders fetch the key's numbers with ZkGetKeyParam, find the curve by
// its size word, and keep the raw key octets in key->encoding, so a later encode can reuse them.
// The decoders find the curve from the identifier or its parameters, check the key octets against
// that curve's length, and hand the numbers to ZkSetKeyParam.
constexpr const char kSource[] = "qbr-core/providers/der/algorithms/ecdsakeycoders";

using qbr::ErrorSite;
using qbr::ecdsader::CurveDer;
using qbr::ecdsader::sameBytes;

// The longest coordinate in kCurves, in bytes. It sizes the stack buffers of both encoders (65
// bytes for a point, 39 for an ECPrivateKey), so a longer curve in the table needs a larger value
// here first.
constexpr ZkU32 kMaxLength = 32;

// Finds the curve by the size word of a key's parameter info. A size outside the table gives
// nullptr, which both encoders turn into ZK_ERROR_UNKNOWN_BER.
const CurveDer *curveOfSize(std::int32_t size) {
    for (const CurveDer &c : qbr::ecdsader::kCurves)
        if (c.sizeWord == size)
            return &c;
    return nullptr;
}

// The curve whose parameters are exactly these bytes, in either form.
const CurveDer *curveOfParams(ZkLibCtx *ctx, const Asn1Encoded *params) {
    if (params == nullptr || params->data == nullptr)
        return nullptr;
    // The two forms cannot be confused, since a bound form starts with 0x30 and a named one with
    // 0x06. Accepting either is for public keys; decodePrivate insists on the bound form.
    for (const CurveDer &c : qbr::ecdsader::kCurves)
        if (sameBytes(ctx, params->data, params->length, c.bound, c.boundLen) ||
            sameBytes(ctx, params->data, params->length, c.named, c.namedLen))
            return &c;
    return nullptr;
}

bool isOid(ZkLibCtx *ctx, const Asn1ObjectId *oid, const std::uint8_t *expected, ZkU32 length) {
    return oid != nullptr && oid->data != nullptr && sameBytes(ctx, oid->data, oid->length, expected, length);
}

// Key coders answer for kind 64 keys with the given part.
bool isEcdsaKey(const void *object, std::uint32_t part) {
    // The kind has to be settled before the cast below, because typeWord exists only in a key
    // object.
    if (!qbr::isKind(static_cast<const ZkObject *>(object), qbr::ObjectKind::Key))
        return false;
    const std::uint32_t word = static_cast<const ZkKeyObject *>(object)->typeWord;
    // The kind bits must match exactly, but one shared part bit is enough: a key word with both
    // the public and the private bit set is accepted by both coders.
    return (word & ZK_KEY_KIND_MASK) == ZK_KEY_KIND_ECDSA && (word & part) != 0;
}

// Stores a block made from bytes as the key's encoding.
int storeEncoding(const ErrorSite &err, ZkKeyObject *key, const unsigned char *bytes, ZkU32 length, ZkU32 flags) {
    ZkMemoryCtx *memory = qbr::memoryOf(key);
    auto *block = static_cast<unsigned char *>(qbr::tableAlloc(memory, length, flags, "storeEncoding", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(block, bytes, length);
    // Whatever key->encoding held before is overwritten without being released, so call this only
    // while encoding.data is null. Both encoders make sure of that first.
    key->encoding = ZkItem{block, length};
    return 0;
}

// Answers whether an identifier belongs to this coder. The outputs are written only after every
// check has passed, so a refused match leaves the caller's variables as they were.
int matchKey(const ErrorSite &err, const ZkDerMatchForm &form, void *object, ZkU32 position, ZkU32 typeCode,
             bool publicKey) {
    if (object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (form.typeCode == nullptr || form.oid == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (form.position != position)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    bool known = false;
    if (publicKey) {
        known = sameBytes(form.libCtx, form.oid, form.oidLen, qbr::oid::kEcPublicKey.data(),
                          qbr::oid::kEcPublicKey.size()) ||
                sameBytes(form.libCtx, form.oid, form.oidLen, qbr::oid::kEcPublicKeyAlt.data(),
                          qbr::oid::kEcPublicKeyAlt.size());
    } else {
        // Any of the three signature identifiers marks a private key. The type code reported is
        // the same for all of them, so the curve is worked out again in decodePrivate.
        for (const auto &id : qbr::ecdsader::kSignatureIds)
            known = known || sameBytes(form.libCtx, form.oid, form.oidLen, id.oid, id.oidLen);
    }
    if (!known)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    *form.typeCode = typeCode;
    // Both of these outputs are optional. They are set to null when asked for, so the caller does
    // not go on with a stale value.
    if (form.paramFn != nullptr)
        *form.paramFn = nullptr;
    if (form.implFn != nullptr)
        *form.implFn = nullptr;
    return 0;
}

// ---------------------------------------------------------------------------
// Public key.

int encodePublic(const ErrorSite &err, const ZkDerEncodeForm &form, void *object) {
    // The key to write travels in form.object; the coder's own object argument must stay null when
    // encoding.
    if (object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (form.outLen == nullptr || form.object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto *key = static_cast<ZkKeyObject *>(form.object);
    void *out = nullptr;
    if (int status = ZkGetKeyParam(key, ZkKeyParamECDSAPublic, &out); status != 0)
        return err.pass(status, __LINE__);
    const auto *info = static_cast<const ZkECDSAPublicKeyInfo *>(out);
    const CurveDer *curve = curveOfSize(info->size);
    if (curve == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    const ZkU32 v = curve->length;
    // A private key's stored encoding is its private key octets: the point
    // of a private key is written from a buffer of the call and not kept.
    const bool own = (key->typeWord & ZK_KEY_PRIVATE_PART) == 0;
    // 0x04 marks an uncompressed point. The rest of the array starts as zeros, and these become
    // the left padding of short coordinates.
    unsigned char bits[2 * kMaxLength + 1] = {0x04};
    const unsigned char *keyBits = bits;
    ZkU32 keyBitsLength = 2 * v + 1;
    // Octets stored by an earlier call are written as they are, without building the point again.
    if (own && key->encoding.data != nullptr) {
        keyBits = key->encoding.data;
        keyBitsLength = key->encoding.len;
    } else {
        if (own && qbr::hasFlag(key, qbr::kFlagProtected))
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        // Must come before the copies: a coordinate longer than v would make the offsets below
        // start too early and overwrite the marker or the other coordinate.
        if (info->Q.x.len > v || info->Q.y.len > v)
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        // Coordinates are right-aligned in v bytes. With v = 32, an x of 31 bytes starts at offset
        // 2 and leaves bits[1] zero; a y of 30 bytes starts at 35 and leaves bits[33] and bits[34]
        // zero.
        std::memcpy(bits + 1 + v - info->Q.x.len, info->Q.x.data, info->Q.x.len);
        std::memcpy(bits + 1 + 2 * v - info->Q.y.len, info->Q.y.data, info->Q.y.len);
        if (own)
            if (int status = storeEncoding(err, key, bits, keyBitsLength, ZK_MEM_FLAG_NONE); status != 0)
                return status;
    }
    return err.pass(CorxEncodeSubjectPublicKeyDer(form.libCtx, qbr::oid::kEcPublicKey.data(),
                                                  qbr::oid::kEcPublicKey.size(), curve->named, curve->namedLen,
                                                  keyBits, keyBitsLength, form.out, form.outSize, form.outLen),
                    __LINE__);
}

int decodePublic(ErrorSite &err, const ZkDerDecodeForm &form, void *object) {
    if (form.kind != ZK_DER_DECODE_PUBLIC_KEY)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    // The cast relies on keyCoder, which has already refused a null object and anything that is
    // not a key.
    auto *key = static_cast<ZkKeyObject *>(object);
    ZkLibCtx *ctx = qbr::header(key)->libCtx;
    const auto *spki = static_cast<const Asn1SubjectPublicKey *>(form.decoded);
    if (spki == nullptr || spki->algId == nullptr || spki->encodedKey == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    if (!isOid(ctx, spki->algId->oid, qbr::oid::kEcPublicKey.data(), qbr::oid::kEcPublicKey.size()) &&
        !isOid(ctx, spki->algId->oid, qbr::oid::kEcPublicKeyAlt.data(), qbr::oid::kEcPublicKeyAlt.size()))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    const CurveDer *curve = curveOfParams(ctx, spki->algId->params);
    if (curve == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    const ZkU32 v = curve->length;
    const unsigned char *bits = ASN1_STRING_get0_data(spki->encodedKey);
    const auto length = static_cast<ZkU32>(ASN1_STRING_length(spki->encodedKey));
    // 04 x y, or the same inside an OCTET STRING: 04 (2v + 1) 04 x y.
    const unsigned char *point = nullptr;
    // For P-256 the plain form is 65 bytes and the wrapped one 67, starting 04 41 04. The lengths
    // differ, so the first 04 is read as point marker or OCTET STRING tag without doubt.
    // Compressed points fit neither form and are refused.
    if (bits != nullptr && length == 2 * v + 1 && bits[0] == 0x04)
        point = bits + 1;
    else if (bits != nullptr && length == 2 * v + 3 && bits[0] == 0x04 && bits[1] == 2 * v + 1 && bits[2] == 0x04)
        point = bits + 3;
    if (point == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    // The info owns nothing: x and y point into the bit string of form.decoded, which has to stay
    // alive until ZkSetKeyParam returns.
    ZkECDSAPublicKeyInfo info{curve->sizeWord,
                              ZkECPointInfo{0, ZkItem{const_cast<unsigned char *>(point), v},
                                            ZkItem{const_cast<unsigned char *>(point + v), v}}};
    return err.pass(ZkSetKeyParam(key, ZkKeyParamECDSAPublic, &info), __LINE__);
}

// ---------------------------------------------------------------------------
// Private key.

int encodePrivate(const ErrorSite &err, const ZkDerEncodeForm &form, void *object) {
    if (object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (form.outLen == nullptr || form.object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto *key = static_cast<ZkKeyObject *>(form.object);
    void *out = nullptr;
    if (int status = ZkGetKeyParam(key, ZkKeyParamECDSAPrivate, &out); status != 0)
        return err.pass(status, __LINE__);
    const auto *info = static_cast<const ZkECDSAPrivateKeyInfo *>(out);
    const CurveDer *curve = curveOfSize(info->size);
    if (curve == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    const ZkU32 v = curve->length;
    if (key->encoding.data == nullptr) {
        // Without stored octets a protected key is refused here, before d is read.
        if (qbr::hasFlag(key, qbr::kFlagProtected))
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        if (info->d.len > v)
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        // ECPrivateKey { version 1, privateKey OCTET STRING d in v bytes }.
        unsigned char octets[kMaxLength + 7] = {0x30, static_cast<unsigned char>(v + 5), 0x02, 0x01, 0x01, 0x04,
                                                static_cast<unsigned char>(v)};
        // d is right-aligned like a coordinate: with v = 32, a d of 31 bytes starts at offset 8
        // and octets[7] stays zero. The fixed v bytes are what decodePrivate expects.
        std::memcpy(octets + 7 + v - info->d.len, info->d.data, info->d.len);
        // The length is v + 7, not the size of the array: P-192 stores 31 of the 39 bytes, and its
        // SEQUENCE length octet is 29.
        const int status = storeEncoding(err, key, octets, v + 7, ZK_MEM_FLAG_OWNED_COPY);
        // Wipes the stack copy of d before the status is looked at, so that a failed store does
        // not leave it behind either.
        OPENSSL_cleanse(octets, sizeof(octets));
        if (status != 0)
            return status;
    }
    // The identifier and the bound parameters have to come from the same curve entry, because
    // decodePrivate checks them as a pair.
    const auto *id = curve->signature;
    return err.pass(CorxEncodePrivateKeyInfoDer(form.libCtx, id->oid, id->oidLen, curve->bound, curve->boundLen,
                                                key->encoding.data, key->encoding.len, form.out, form.outSize,
                                                form.outLen),
                    __LINE__);
}

int decodePrivate(ErrorSite &err, const ZkDerDecodeForm &form, void *object) {
    if (form.kind != ZK_DER_DECODE_PRIVATE_KEY)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    auto *key = static_cast<ZkKeyObject *>(object);
    ZkLibCtx *ctx = qbr::header(key)->libCtx;
    const auto *pki = static_cast<const Asn1PrivateKeyInfo *>(form.decoded);
    if (pki == nullptr || pki->algId == nullptr || pki->encodedKey == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    const CurveDer *curve = nullptr;
    // There is no early exit, but at most one entry can match, as each curve has its own signature
    // identifier.
    for (const CurveDer &c : qbr::ecdsader::kCurves)
        if (isOid(ctx, pki->algId->oid, c.signature->oid, c.signature->oidLen))
            curve = &c;
    // The identifier has chosen the curve; the parameters must now name the same one. P-256
    // parameters under the SHA-1 identifier, for example, are refused.
    if (curve == nullptr || pki->algId->params == nullptr || pki->algId->params->data == nullptr ||
        !sameBytes(ctx, pki->algId->params->data, pki->algId->params->length, curve->bound, curve->boundLen))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    const ZkU32 v = curve->length;
    const unsigned char *octets = ASN1_STRING_get0_data(pki->encodedKey);
    const auto length = static_cast<ZkU32>(ASN1_STRING_length(pki->encodedKey));
    // The exact header encodePrivate writes, for P-256 30 25 02 01 01 04 20. An ECPrivateKey with
    // optional fields is longer than v + 7 and is refused.
    const unsigned char head[] = {0x30, static_cast<unsigned char>(v + 5), 0x02, 0x01, 0x01, 0x04,
                                  static_cast<unsigned char>(v)};
    if (octets == nullptr || length != v + 7 || std::memcmp(octets, head, sizeof(head)) != 0)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    // Only d is supplied; the public point is left empty.
    ZkECDSAPrivateKeyInfo info{curve->sizeWord, ZkECPointInfo{0, {nullptr, 0}, {nullptr, 0}},
                               ZkItem{const_cast<unsigned char *>(octets + 7), v}};
    return err.pass(ZkSetKeyParam(key, ZkKeyParamECDSAPrivate, &info), __LINE__);
}

// The body of both coders. Each selector checks its own arguments, since info and object mean
// different things to each, and sets the error context before calling its step, so that failures
// there are recorded in the right place.
template <typename Encode, typename Decode>
int keyCoder(const char *name, ZkDerCoderInfo *info, void *object, ZkU32 selector, ZkU32 position,
             ZkU32 typeCode, std::uint32_t part, Encode encode, Decode decode) {
    return qbr::Entry(kSource, name).run([&](ErrorSite &err) {
        switch (selector) {
        case ZK_SEL_DER_ENCODE:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            err.setContext(qbr::isLibCtx(info->encode.libCtx) ? info->encode.libCtx : nullptr);
            return encode(err, info->encode, object);
        case ZK_SEL_DER_DECODE:
            // No key object: answered, not recorded.
            if (object == nullptr)
                return int(ZK_ERROR_NULL_ARG);
            // decodePublic and decodePrivate use the key and the form without checking them again,
            // so both tests belong here.
            if (!qbr::isKind(static_cast<ZkObject *>(object), qbr::ObjectKind::Key) || info == nullptr)
                return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
            err.setObject(object);
            return decode(err, info->decode, object);
        case ZK_SEL_DER_MATCH:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            err.setContext(qbr::isLibCtx(info->match.libCtx) ? info->match.libCtx : nullptr);
            return matchKey(err, info->match, object, position, typeCode, part == ZK_KEY_PUBLIC_PART);
        case ZK_SEL_DER_ACCEPTS:
            if (isEcdsaKey(object, part))
                return 0;
            // A key that is not accepted gets the same answer as an unknown selector.
            [[fallthrough]];
        default:
            if (qbr::isObject(static_cast<ZkObject *>(object)))
                err.setObject(object);
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        }
    });
}

} // namespace

// The 3 is the position a match form must carry for this coder; with another position even the
// right identifier is refused.
extern "C" ZK_EXPORT int ZkDerCoderECDSAPublicKey(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return keyCoder("ZkDerCoderECDSAPublicKey", info, object, selector, 3, ZK_DER_TYPE_ECDSA_PUBLIC_KEY,
                    ZK_KEY_PUBLIC_PART, encodePublic, decodePublic);
}

// Differs from the public coder in its position, 5, its type code, its part bit and its two steps.
// The part bit also makes matchKey look for signature identifiers instead of id-ecPublicKey.
extern "C" ZK_EXPORT int ZkDerCoderECDSAPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return keyCoder("ZkDerCoderECDSAPrivateKey", info, object, selector, 5, ZK_DER_TYPE_ECDSA_PRIVATE_KEY,
                    ZK_KEY_PRIVATE_PART, encodePrivate, decodePrivate);
}
