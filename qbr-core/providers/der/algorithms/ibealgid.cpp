// ibealgid.cpp - the AlgorithmIdentifiers of the identity-based ciphers,
// each below the organisation arc with NULL parameters: BF ({arc}.1.1.2.1;
// the first BF identifier {arc}.1.1.1 is still read), BB1 (.1.1.2.5), BF
// hashing with SHA-256 (.1.1.2.6) and BBX (.1.1.2.7).  Decoding one builds
// the cipher; the parameters of a decoded identifier are not read.
#include <cstring>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/providers/der/algorithms/fixedalgid.h"
#include "qbr-core/providers/der/algorithms/ibecoders.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/asn1types.h"
#include "qbr-core/providers/opensslthread/openssl_binding.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_selectors.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/algorithms/ibealgid";

using qbr::ErrorSite;

// Each complete encoding is computed at compile time from its identifier, so an encode request
// only has to copy constant bytes.
constexpr auto kBfDer = qbr::fixedAlgIdDer(qbr::oid::kIbeBf);
constexpr auto kBbDer = qbr::fixedAlgIdDer(qbr::oid::kIbeBb);
constexpr auto kBfSha256Der = qbr::fixedAlgIdDer(qbr::oid::kIbeBfSha256);
constexpr auto kBbxDer = qbr::fixedAlgIdDer(qbr::oid::kIbeBbx);

// Not const because implInfo is a plain void pointer. Each decode of the matching identifier
// passes this same static record, so a change to it would affect every later cipher of that kind.
ZkBFType1IBEwDigestInfo gBfSha256Info{ZkAlgorithmImplSHA256, nullptr};
ZkBBXAlgorithmInfo gBbxInfo{{{ZkAlgorithmImplSHA224, nullptr},
                             {ZkAlgorithmImplSHA256, nullptr},
                             {ZkAlgorithmImplSHA384, nullptr},
                             {ZkAlgorithmImplSHA512, nullptr}}};

// One row per cipher: algIdCoder and decode hold the shared logic and take everything that differs
// between the ciphers from here.
struct IbeAlgId {
    const char *name;
    const std::uint8_t *oid;
    ZkU32 oidLen;
    const std::uint8_t *alias;  // also read, never written; NULL for none
    ZkU32 aliasLen;
    const std::uint8_t *der;
    ZkU32 derLen;
    ZkU32 typeCode;
    ZkAlgorithmImpl impl;
    void *implInfo;  // read only by the Impl
};

// The only row with an alias. kBfDer is built from kIbeBf, so a cipher may be read under either
// identifier but the older one is never written.
const IbeAlgId kBf{"ZkDerCoderBFType1IBE", qbr::oid::kIbeBf.data(), qbr::oid::kIbeBf.size(),
                   qbr::oid::kIbeBfOld.data(), qbr::oid::kIbeBfOld.size(), kBfDer.data(), kBfDer.size(),
                   ZK_DER_TYPE_BF_IBE, ZkAlgorithmImplBFType1IBE, nullptr};
const IbeAlgId kBb{"ZkDerCoderBBType1IBE", qbr::oid::kIbeBb.data(), qbr::oid::kIbeBb.size(), nullptr, 0,
                   kBbDer.data(), kBbDer.size(), ZK_DER_TYPE_BB_IBE, ZkAlgorithmImplBBType1IBE, nullptr};
const IbeAlgId kBfSha256{"ZkDerCoderBFType1IBEwSHA256", qbr::oid::kIbeBfSha256.data(), qbr::oid::kIbeBfSha256.size(),
                         nullptr, 0, kBfSha256Der.data(), kBfSha256Der.size(), ZK_DER_TYPE_BF_IBE_SHA256,
                         ZkAlgorithmImplBFType1IBEwDigest, &gBfSha256Info};
const IbeAlgId kBbx{"ZkDerCoderBBX", qbr::oid::kIbeBbx.data(), qbr::oid::kIbeBbx.size(), nullptr, 0,
                    kBbxDer.data(), kBbxDer.size(), ZK_DER_TYPE_BBX, ZkAlgorithmImplBBX, &gBbxInfo};

// Decode and match both ask this function, so they accept the same identifiers, alias included.
bool known(const IbeAlgId &coder, ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen) {
    return qbr::ibeder::sameOid(ctx, oid, oidLen, coder.oid, coder.oidLen) ||
           (coder.alias != nullptr && qbr::ibeder::sameOid(ctx, oid, oidLen, coder.alias, coder.aliasLen));
}

// The slot is both input and output: the algorithm object already in it supplies the library
// context, and on success the new cipher takes its place. The replacement is fully prepared first,
// so a failure at any step leaves the slot's object as it was.
int decode(const IbeAlgId &coder, ErrorSite &err, const ZkDerDecodeForm &form, void *object) {
    if (object == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // Returned directly instead of through err.raise, as is an identifier that does not match: the
    // request belongs to another coder, while the raised statuses mark unusable arguments.
    if (form.kind != ZK_DER_DECODE_ALGORITHM_ID)
        return static_cast<int>(ZK_ERROR_UNKNOWN_BER);
    auto **slot = static_cast<ZkAlgorithmObject **>(object);
    if (*slot == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isAlgorithmObject(*slot))
        return err.raise(ZK_ERROR_INVALID_ALG_OBJ, __LINE__);
    ZkLibCtx *ctx = qbr::header(*slot)->libCtx;
    err.setContext(ctx);
    const auto *decoded = static_cast<const Asn1AlgorithmId *>(form.decoded);
    // The tests run left to right, so the identifier's octets are touched only once both the
    // decoded structure and its oid are known to be present.
    if (decoded == nullptr || decoded->oid == nullptr || !known(coder, ctx, decoded->oid->data, decoded->oid->length))
        return static_cast<int>(ZK_ERROR_UNKNOWN_BER);
    ZkAlgorithmObject *fresh = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, coder.impl, coder.implInfo, &fresh); status != 0)
        return err.pass(status, __LINE__);
    // The OpenSSL setup and cleanup pair is loaded before the cipher is handed over. If that
    // fails, the cipher is still owned here and must be destroyed, or it would leak.
    if (int status = CorxLoadSpecial(fresh, CorxSpecialOpenSSLSetup, CorxSpecialOpenSSLCleanup, nullptr);
        status != 0) {
        ZkDestroyAlgorithmObject(&fresh);
        return err.pass(status, __LINE__);
    }
    // The old object goes only now, when nothing further can fail; its context was read at the
    // start and has served every step since.
    ZkDestroyAlgorithmObject(slot);
    *slot = fresh;
    return 0;
}

int algIdCoder(const IbeAlgId &coder, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::Entry(kSource, coder.name).run([&](ErrorSite &err) {
        switch (selector) {
        case ZK_SEL_DER_ENCODE: {
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            const ZkDerEncodeForm &form = info->encode;
            // The handle is attached to the error site only if it really is a library context;
            // otherwise failures are raised without one.
            err.setContext(qbr::isLibCtx(form.libCtx) ? form.libCtx : nullptr);
            // The encoding is fixed for each coder and depends on no cipher, so an object in
            // either place is refused rather than ignored.
            if (object != nullptr || form.object != nullptr)
                return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
            if (form.outLen == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            // The length is stored before the buffer is judged, so a call with no buffer returns
            // ZK_ERROR_BUFFER_TOO_SMALL and still tells the caller how much to allocate.
            return qbr::ibeder::copyOut(err, form, coder.der, coder.derLen);
        }
        case ZK_SEL_DER_DECODE:
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            return decode(coder, err, info->decode, object);
        case ZK_SEL_DER_MATCH: {
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            const ZkDerMatchForm &form = info->match;
            err.setContext(qbr::isLibCtx(form.libCtx) ? form.libCtx : nullptr);
            if (object != nullptr)
                return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
            if (form.typeCode == nullptr || form.oid == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            // form.libCtx can go in unchecked, because sameOid tests it and falls back to memcmp.
            // A refusal here comes before matched runs, so the caller's outputs keep their values.
            if (!known(coder, form.libCtx, form.oid, form.oidLen))
                return static_cast<int>(ZK_ERROR_UNKNOWN_BER);
            return qbr::ibeder::matched(form, coder.typeCode);
        }
        default:
            // Accepts (804) included: these coders never claim an object.
            return static_cast<int>(ZK_ERROR_UNKNOWN_BER);
        }
    });
}

} // namespace

extern "C" ZK_EXPORT int ZkDerCoderBFType1IBE(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return algIdCoder(kBf, info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderBBType1IBE(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return algIdCoder(kBb, info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderBFType1IBEwSHA256(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return algIdCoder(kBfSha256, info, object, selector);
}
// Like the three entry points above, this only selects a row; the row's gBbxInfo supplies the four
// SHA-2 digests when a decode builds the cipher.
extern "C" ZK_EXPORT int ZkDerCoderBBX(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return algIdCoder(kBbx, info, object, selector);
}
