// dsakeyder.cpp - DSA domain parameters (Dss-Parms, RFC 3279 section
// 2.3.2), public keys as SubjectPublicKeyInfo (RFC 3279 section 2.3.2, RFC
// 5280) and private keys as PrivateKeyInfo (RFC 5208, the private key an
// INTEGER as OpenSSL and RFC 5958 usage write it).
#include <openssl/crypto.h>

#include <cstring>
#include <vector>

#include "qbr-core/crypto/algorithms/dsa/dsakey.h"
#include "qbr-core/crypto/algorithms/dsa/dsaparams.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/providers/der/algorithms/dsader.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/der/source/prikeyinfo.h"
#include "qbr-core/providers/der/source/subjpubkey.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/algorithms/dsakeyder";
// Object flag under which the encoders may not store an encoding in the object. With none stored
// yet, they answer ZK_ERROR_GET_INFO_UNAVAILABLE.
constexpr std::uint32_t kReadOnly = 0x1000;

using qbr::ErrorSite;
using Bytes = std::vector<std::uint8_t>;

// The lengths are compared first, so memcmp never reads past the shorter of the two.
bool sameOid(const std::uint8_t *a, ZkU32 aLen, const std::uint8_t *b, std::size_t bLen) {
    return a != nullptr && aLen == bLen && std::memcmp(a, b, aLen) == 0;
}

// Tests each pointer on the way to the OID, so an identifier decoded without one is simply no
// match.
bool isIdDsa(const Asn1AlgorithmId *algId) {
    return algId != nullptr && algId->oid != nullptr &&
           sameOid(algId->oid->data, algId->oid->length, qbr::oid::kIdDsa.data(), qbr::oid::kIdDsa.size());
}

// Dss-Parms of the first three items of a DSA info.
bool paramsDer(const ZkItem *pqg, Bytes &out) {
    // The three items must lie in a row. Callers pass the address of p in an info struct and rely
    // on q and g following it. Three empty items would give 30 09 and three times 02 01 00, 11
    // octets.
    const ZkItem *items[3] = {&pqg[0], &pqg[1], &pqg[2]};
    return qbr::dsader::build([&](qbr::ByteBuilder &b) { return qbr::dsader::putUnsignedSequence(b, items, 3); },
                              out);
}

// The length is stored before the buffer is tested, so a caller can pass a null or short buffer,
// get ZK_ERROR_BUFFER_TOO_SMALL and learn the size to allocate.
int copyOut(const ErrorSite &err, const ZkDerEncodeForm &form, const std::uint8_t *der, ZkU32 length) {
    *form.outLen = length;
    if (form.out == nullptr || form.outSize < length)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    std::memcpy(form.out, der, length);
    return 0;
}

// The key integer's DER: stored in the key at its first encode, and reused
// by later encodes through the same coder.  A key whose stored encoding
// belongs to the other DSA coder (a private key written as a public key
// too) gets a fresh one in `scratch` instead, so that y and x never stand
// in for each other.
int keyEncoding(const ErrorSite &err, ZkKeyObject *key, const ZkItem &value, ZkDerCoder coder, Bytes &scratch,
                ZkItem &encoding) {
    // key->coder records which coder made the stored encoding. The address of the coder function
    // serves as the tag, so both the data and the tag must fit before the encoding is reused.
    if (key->encoding.data != nullptr && key->coder == reinterpret_cast<CorxKeyCoder>(coder)) {
        encoding = key->encoding;
        return 0;
    }
    // build runs the lambda twice, first to measure and then to write, so it must produce the same
    // octets both times and have no side effects.
    if (!qbr::dsader::build([&](qbr::ByteBuilder &b) { return qbr::dsader::putUnsigned(b, value.data, value.len); },
                            scratch))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // From here `encoding` points into scratch, which the caller has to keep alive for as long as
    // it uses the result.
    encoding = ZkItem{scratch.data(), static_cast<ZkU32>(scratch.size())};
    // The one slot is taken by the other coder's encoding. It stays as it is, and the result is
    // served from scratch.
    if (key->encoding.data != nullptr)
        return 0;
    // Storing would change the key, so a read-only key with an empty slot is refused. A read-only
    // key whose slot is already filled never gets this far.
    if (qbr::hasFlag(key, kReadOnly))
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(key);
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(memory, static_cast<ZkU32>(scratch.size()),
                                                              ZK_MEM_FLAG_OWNED_COPY, "DSAKeyEncoding", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(block, scratch.data(), scratch.size());
    // Encoding and coder are set together, and only once the block is filled. A failed allocation
    // thus leaves the slot empty, and a later encode tries again.
    key->encoding = ZkItem{block, static_cast<ZkU32>(scratch.size())};
    key->coder = reinterpret_cast<CorxKeyCoder>(coder);
    // Switches the result from scratch to the stored block, which does not depend on the caller's
    // scratch.
    encoding = key->encoding;
    return 0;
}

// Wipes a scratch copy of key material when it goes.
struct WipedBytes {
    Bytes bytes;
    // OPENSSL_cleanse is used because a plain memset on memory about to be freed may be optimized
    // away. The destructor body runs before the vector releases its storage, so the octets are
    // still there to wipe.
    ~WipedBytes() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

// Answers whether a key coder handles the given OID at the given position. The outputs are written
// only after the checks have passed, so a refusal leaves them untouched. paramFn and implFn are
// optional and are set to null on a match.
int matchKey(const ErrorSite &err, const ZkDerMatchForm &form, void *object, ZkU32 position, ZkU32 typeCode) {
    if (object != nullptr)
        return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
    if (form.typeCode == nullptr || form.oid == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Public and private keys share the id-dsa OID, so the position is what tells the two coders
    // apart: 3 for public, 5 for private.
    if (form.position != position ||
        !sameOid(form.oid, form.oidLen, qbr::oid::kIdDsa.data(), qbr::oid::kIdDsa.size()))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    *form.typeCode = typeCode;
    if (form.paramFn != nullptr)
        *form.paramFn = nullptr;
    if (form.implFn != nullptr)
        *form.implFn = nullptr;
    return 0;
}

// The object check comes first, because typeWord may be read only once the pointer is known to be
// a key object. The key must be a DSA key and hold the wanted part.
bool acceptsKey(void *object, std::uint32_t part) {
    auto *key = static_cast<ZkKeyObject *>(object);
    return qbr::isKeyObject(key) && (key->typeWord & ZK_KEY_KIND_MASK) == ZK_KEY_KIND_DSA &&
           (key->typeWord & part) != 0;
}

// ---------------------------------------------------------------------------

using KeyInfoWriter = decltype(&CorxEncodeSubjectPublicKeyDer);

// A public key as SubjectPublicKeyInfo, a private one as PrivateKeyInfo: the
// key's value (y or x, kept bytes first) after id-dsa with Dss-Parms.  A
// private key's info starts with the public key's four items.
int encodeKey(const ErrorSite &err, const ZkDerEncodeForm &form, bool privateKey) {
    auto *key = static_cast<ZkKeyObject *>(form.object);
    void *got = nullptr;
    // One getter fills an untyped pointer with either info struct. The casts below must follow the
    // same privateKey choice.
    if (int status = ZkGetKeyParam(key, privateKey ? ZkKeyParamDSAPrivate : ZkKeyParamDSAPublic, &got); status != 0)
        return err.pass(status, __LINE__);
    const auto *info = static_cast<const ZkDSAPublicKeyInfo *>(got);
    const ZkItem &value = privateKey ? static_cast<const ZkDSAPrivateKeyInfo *>(got)->x : info->y;
    // Declared here so that it outlives the write call at the end, since `encoding` may point into
    // it. It is wiped on each way out, which matters when it holds x.
    WipedBytes scratch;
    ZkItem encoding{};
    // keyEncoding raises its own errors, so the status goes back as it is instead of through
    // err.pass again.
    if (int status = keyEncoding(err, key, value, privateKey ? ZkDerCoderDSAPrivateKey : ZkDerCoderDSAPublicKey,
                                 scratch.bytes, encoding);
        status != 0)
        return status;
    // The parameters are encoded afresh on each call; what the key stores is the encoding of its
    // integer alone.
    Bytes params;
    if (!paramsDer(&info->p, params))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Both writers must keep the same signature, since KeyInfoWriter takes its type from the
    // public one.
    const KeyInfoWriter write = privateKey ? CorxEncodePrivateKeyInfoDer : CorxEncodeSubjectPublicKeyDer;
    return err.pass(write(form.libCtx, qbr::oid::kIdDsa.data(), qbr::oid::kIdDsa.size(), params.data(),
                          static_cast<ZkU32>(params.size()), encoding.data, encoding.len, form.out, form.outSize,
                          form.outLen),
                    __LINE__);
}

// Accepts two layouts: p, q and g in the AlgorithmIdentifier with y alone in the key bits, or all
// four INTEGERs in the key bits.
int decodePublic(const ErrorSite &err, const ZkDerDecodeForm &form, ZkKeyObject *key) {
    const auto *spki = static_cast<const Asn1SubjectPublicKey *>(form.decoded);
    if (spki == nullptr || !isIdDsa(spki->algId) || spki->encodedKey == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    const std::uint8_t *bits = spki->encodedKey->data;
    const auto bitsLen = static_cast<std::size_t>(spki->encodedKey->length);
    ZkItem pqg[3] = {};
    ZkDSAPublicKeyInfo info{};
    const Asn1Encoded *params = spki->algId->params;
    // A NULL parameter (05 00) fails here on its tag, because readUnsignedSequence wants 0x30. So
    // does any other parameter that is not a SEQUENCE of exactly three unsigned INTEGERs; all of
    // these go on to the four-item layout.
    if (params != nullptr && params->data != nullptr &&
        qbr::dsader::readUnsignedSequence(params->data, params->length, pqg, 3)) {
        if (!qbr::dsader::readSingleUnsigned(bits, bitsLen, info.y))
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        info.p = pqg[0];
        info.q = pqg[1];
        info.g = pqg[2];
    } else {
        // Absent (or NULL) parameters: the key bits carry { y, p, q, g }.
        ZkItem all[4] = {};
        if (!qbr::dsader::readUnsignedSequence(bits, bitsLen, all, 4))
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        // The key bits put y first while the info struct puts it last, hence all[0] in the final
        // place.
        info = ZkDSAPublicKeyInfo{all[1], all[2], all[3], all[0]};
    }
    return err.pass(ZkSetKeyParam(key, ZkKeyParamDSAPublic, &info), __LINE__);
}

// Unlike decodePublic this has no second layout: without readable p, q and g in the
// AlgorithmIdentifier the key is refused.
int decodePrivate(const ErrorSite &err, const ZkDerDecodeForm &form, ZkKeyObject *key) {
    const auto *pki = static_cast<const Asn1PrivateKeyInfo *>(form.decoded);
    if (pki == nullptr || !isIdDsa(pki->algId) || pki->encodedKey == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    const Asn1Encoded *params = pki->algId->params;
    ZkItem pqg[3] = {};
    if (params == nullptr || params->data == nullptr ||
        !qbr::dsader::readUnsignedSequence(params->data, params->length, pqg, 3))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    // y stays empty, because the PrivateKeyInfo read here supplies only x besides the parameters.
    ZkDSAPrivateKeyInfo info{pqg[0], pqg[1], pqg[2], ZkItem{}, ZkItem{}};
    if (!qbr::dsader::readSingleUnsigned(pki->encodedKey->data, static_cast<std::size_t>(pki->encodedKey->length),
                                         info.x))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    return err.pass(ZkSetKeyParam(key, ZkKeyParamDSAPrivate, &info), __LINE__);
}

enum class Which { Public, Private };

// Shared body of the two key coders. `which` picks the coder name, the decode kind, the match
// position and type code, and the key part that must be present; the selector decides which member
// of `info` is read.
int keyCoder(Which which, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    const bool pub = which == Which::Public;
    return qbr::Entry(kSource, pub ? "ZkDerCoderDSAPublicKey" : "ZkDerCoderDSAPrivateKey").run([&](ErrorSite &err) {
        switch (selector) {
        case ZK_SEL_DER_ENCODE: {
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            const ZkDerEncodeForm &form = info->encode;
            // The context is checked before errors are tied to it; one that does not pass is
            // replaced by null.
            err.setContext(qbr::isLibCtx(form.libCtx) ? form.libCtx : nullptr);
            // For encoding the key travels in form.object, so the separate object argument has to
            // be null.
            if (object != nullptr)
                return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
            if (form.outLen == nullptr || form.object == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            return encodeKey(err, form, !pub);
        }
        case ZK_SEL_DER_DECODE: {
            if (info == nullptr || object == nullptr)
                return static_cast<int>(ZK_ERROR_NULL_ARG); // not recorded
            auto *key = static_cast<ZkKeyObject *>(object);
            // The key is attached before the checks below, so that their errors are raised against
            // it.
            if (qbr::isKeyObject(key))
                err.setObject(key);
            const ZkU32 kind = pub ? ZK_DER_DECODE_PUBLIC_KEY : ZK_DER_DECODE_PRIVATE_KEY;
            // The kind says what form.decoded points at. decodePublic and decodePrivate cast that
            // pointer without a further test, so a mismatch has to stop here.
            if (info->decode.kind != kind || !qbr::isKeyObject(key))
                return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
            return pub ? decodePublic(err, info->decode, key) : decodePrivate(err, info->decode, key);
        }
        case ZK_SEL_DER_MATCH:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            err.setContext(qbr::isLibCtx(info->match.libCtx) ? info->match.libCtx : nullptr);
            return matchKey(err, info->match, object, pub ? 3 : 5,
                            pub ? ZK_DER_TYPE_DSA_PUBLIC_KEY : ZK_DER_TYPE_DSA_PRIVATE_KEY);
        case ZK_SEL_DER_ACCEPTS:
            // A key that is not accepted falls through to the default case and gets the same
            // ZK_ERROR_UNKNOWN_BER as an unknown selector.
            if (acceptsKey(object, pub ? ZK_KEY_PUBLIC_PART : ZK_KEY_PRIVATE_PART))
                return 0;
            [[fallthrough]];
        default:
            if (qbr::isObject(static_cast<ZkObject *>(object)))
                err.setObject(object);
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        }
    });
}

// ---------------------------------------------------------------------------

bool isDsaParameterObject(void *object) {
    auto *params = static_cast<ZkParameterObject *>(object);
    // The kind sits in the low byte of flags; the mask keeps higher flag bits from spoiling the
    // comparison.
    return qbr::isParameterObject(params) && (params->flags & 0xFF) == ZK_KEY_KIND_DSA;
}

// The first encode stores the DER in the parameter object and later ones copy it from there. A
// call that only asks for the size already fills the store.
int encodeParams(const ErrorSite &err, const ZkDerEncodeForm &form) {
    auto *params = static_cast<ZkParameterObject *>(form.object);
    ZkDSAParamsInfo *info = nullptr;
    if (int status = ZkGetParameterParam(params, ZkParameterParamDSAParams, reinterpret_cast<void **>(&info));
        status != 0)
        return err.pass(status, __LINE__);
    if (params->encoding.data == nullptr) {
        if (qbr::hasFlag(params, kReadOnly))
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        Bytes der;
        if (!paramsDer(&info->p, der))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        ZkMemoryCtx *memory = qbr::memoryOf(params);
        auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(memory, static_cast<ZkU32>(der.size()),
                                                                  ZK_MEM_FLAG_OWNED_COPY, "DSAParamsEncoding",
                                                                  __LINE__));
        if (block == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        std::memcpy(block, der.data(), der.size());
        // Set last, so a failure above leaves the store empty and the next call starts over.
        params->encoding = ZkItem{block, static_cast<ZkU32>(der.size())};
    }
    return copyOut(err, form, params->encoding.data, params->encoding.len);
}

// Reads the raw BER of form.berInfo, where the key decoders start from the already split
// form.decoded.
int decodeParams(const ErrorSite &err, const ZkDerDecodeForm &form, ZkParameterObject *params) {
    const auto *ber = static_cast<const ZkBerInfo *>(form.berInfo);
    ZkItem pqg[3] = {};
    if (ber == nullptr || ber->ber == nullptr || !qbr::dsader::readUnsignedSequence(ber->ber, ber->berLen, pqg, 3))
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    ZkDSAParamsInfo info{pqg[0], pqg[1], pqg[2]};
    return err.pass(ZkSetParameterParam(params, ZkParameterParamDSAParams, &info), __LINE__);
}

} // namespace

// ctx, pqg, out and outLength are used without a null test, so all must be valid. The two outputs
// are written only on success.
int CorxEncodeDsaParamsAlloc(ZkLibCtx *ctx, const ZkItem *pqg, std::uint8_t **out, ZkU32 *outLength) {
    ErrorSite err(ctx, nullptr, kSource, "CorxEncodeDsaParamsAlloc");
    Bytes der;
    if (!paramsDer(pqg, der))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (der.empty())
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    auto *block = static_cast<std::uint8_t *>(
        qbr::tableAlloc(ctx->memory, static_cast<ZkU32>(der.size()), ZK_MEM_FLAG_NONE, "CorxEncodeDsaParamsAlloc",
                        __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(block, der.data(), der.size());
    *out = block;
    *outLength = static_cast<ZkU32>(der.size());
    return 0;
}

// This function's address is also the tag that keyEncoding compares with key->coder.
extern "C" ZK_EXPORT int ZkDerCoderDSAPublicKey(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return keyCoder(Which::Public, info, object, selector);
}

extern "C" ZK_EXPORT int ZkDerCoderDSAPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return keyCoder(Which::Private, info, object, selector);
}

// Coder for bare domain parameters. It follows the selector scheme of keyCoder but works on
// parameter objects, and it records an error for null decode arguments too.
extern "C" ZK_EXPORT int ZkDerCoderDSAParams(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkDerCoderDSAParams").run([&](ErrorSite &err) {
        switch (selector) {
        case ZK_SEL_DER_ENCODE: {
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            const ZkDerEncodeForm &form = info->encode;
            err.setContext(qbr::isLibCtx(form.libCtx) ? form.libCtx : nullptr);
            if (object != nullptr)
                return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
            if (form.outLen == nullptr || form.object == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            // encodeParams casts and reads form.object directly, so its type must be settled here.
            if (!isDsaParameterObject(form.object))
                return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
            return encodeParams(err, form);
        }
        case ZK_SEL_DER_DECODE: {
            if (info == nullptr || object == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            auto *params = static_cast<ZkParameterObject *>(object);
            if (qbr::isParameterObject(params))
                err.setObject(params);
            if (info->decode.kind != ZK_DER_DECODE_PARAMETERS || !qbr::isParameterObject(params))
                return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
            return decodeParams(err, info->decode, params);
        }
        case ZK_SEL_DER_MATCH: {
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            const ZkDerMatchForm &form = info->match;
            err.setContext(qbr::isLibCtx(form.libCtx) ? form.libCtx : nullptr);
            if (object != nullptr)
                return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
            if (form.typeCode == nullptr || form.oid == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            // The OID alone decides; the position is not looked at, unlike in matchKey, where two
            // coders share one OID.
            if (!sameOid(form.oid, form.oidLen, qbr::oid::kDsaParams.data(), qbr::oid::kDsaParams.size()))
                return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
            *form.typeCode = ZK_DER_TYPE_DSA_PARAMS;
            if (form.paramFn != nullptr)
                *form.paramFn = nullptr;
            if (form.implFn != nullptr)
                *form.implFn = nullptr;
            return 0;
        }
        case ZK_SEL_DER_ACCEPTS:
            if (isDsaParameterObject(object))
                return 0;
            [[fallthrough]];
        default:
            if (qbr::isObject(static_cast<ZkObject *>(object)))
                err.setObject(object);
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
        }
    });
}
