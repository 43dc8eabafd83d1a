// ibecoders.h - what the identity-based parameter and private-key coders
// share: identifier comparison, the output rule and the match answer, and
// the routines of the private-key structure.
#ifndef QBR_PROVIDERS_DER_ALGORITHMS_IBECODERS_H
#define QBR_PROVIDERS_DER_ALGORITHMS_IBECODERS_H

#include <cstdint>
#include <cstring>
#include <memory>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/providers/der/source/ibeasn1.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_status.h"

namespace qbr::ibeder {

// Equal identifiers: the same length, then the same octets by the library
// context's compare function (memcmp when no context is known).
inline bool sameOid(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *known,
                    std::size_t knownLen) {
    if (oid == nullptr || oidLen != knownLen)
        return false;
    if (qbr::isLibCtx(ctx))
        return ctx->memory->Memcmp(oid, known, oidLen, ctx->memory) == 0;
    return std::memcmp(oid, known, oidLen) == 0;
}

template <class Array>
bool sameOid(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const Array &known) {
    return sameOid(ctx, oid, oidLen, known.data(), known.size());
}

// The output rule: the length first, 22 for no or a short buffer, else the
// bytes.
inline int copyOut(const qbr::ErrorSite &err, const ZkDerEncodeForm &form, const std::uint8_t *der, ZkU32 length) {
    *form.outLen = length;
    if (form.out == nullptr || form.outSize < length)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    std::memcpy(form.out, der, length);
    return 0;
}

// A successful match: the type code, no parameter function, no Impl.
inline int matched(const ZkDerMatchForm &form, ZkU32 typeCode) {
    *form.typeCode = typeCode;
    if (form.paramFn != nullptr)
        *form.paramFn = nullptr;
    if (form.implFn != nullptr)
        *form.implFn = nullptr;
    return 0;
}

// The last number of {arc}.1.2.8.n (n one octet), or -1 for an identifier
// of another shape.
int ietfArcNumber(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen);

// Owner of a decoded or built Asn1IBEPrivateKey.
struct PrivateKeyFree {
    void operator()(Asn1IBEPrivateKey *value) const { Asn1IBEPrivateKey_free(value); }
};
using PrivateKeyPtr = std::unique_ptr<Asn1IBEPrivateKey, PrivateKeyFree>;

} // namespace qbr::ibeder

// The BBX private-point coordinate width of a parameter size: twice the
// prime length up to 32 octets, three times up to 65, four times above
// (2048: 56, 3072: 64, 7680: 195, 15360: 324); 0 for another size.
std::uint32_t CorxBBXKeyWidthOfSize(int size);

// Writes the key's Asn1IBEPrivateKey as its stored encoding from the first
// info given (BF: format {arc}.1.2.1.2, version 2, 04 || x || y; BB and BBX:
// formats .3 and .4, versions 3 and 4, x1 || y1 || x2 || y2), each
// coordinate right-aligned in t octets; pubKey is the info's identity DER.
// Does nothing when the key has a stored encoding.  Returns 0;
// ZK_ERROR_INVALID_INPUT without info, for t of 0, a coordinate longer
// than t, or an empty DER; ZK_ERROR_MEMORY.
int CorxEncodeIBEPrivateKeyData(ZkKeyObject *key, std::uint32_t t, const ZkIBEPrivateKeyInfo *bf,
                                const ZkIBEPrivateKeyInfo *bb, const ZkIBEPrivateKeyInfo *bbx);

// A new Asn1IBEPrivateKey decoded from exactly len bytes (*value, freed by
// the caller with Asn1IBEPrivateKey_free).  Returns 0; ZK_ERROR_NULL_ARG;
// ZK_ERROR_MEMORY; ZK_ERROR_UNKNOWN_BER when the bytes do not decode (not
// recorded).
int CorxDecodeIBEPriKeyDataCreate(ZkLibCtx *ctx, const std::uint8_t *der, ZkU32 len, Asn1IBEPrivateKey **value);

// The points of private data under a parameter object, each a block of
// ctx's memory table holding the ZkECPointInfo and its coordinates (freed by
// the caller with the table; the block is wiped).  BF formats give *bfPoint,
// BB and BBX formats *first and *second.  Returns 0; ZK_ERROR_NULL_ARG for an
// output the format needs; ZK_ERROR_UNKNOWN_BER for another format, a value
// of the wrong length or parameters of no known width; ZK_ERROR_MEMORY.  The
// outputs given are cleared first and stay NULL on failure.
int CorxIBEPriPointFromEncodingAlloc(ZkLibCtx *ctx, ZkParameterObject *params, const Asn1IBEPrivateData *data,
                                     ZkECPointInfo **bfPoint, ZkECPointInfo **first, ZkECPointInfo **second);

// The parameter object a stored key refers to: from parameter DER (more than
// two octets) through the five identity-based parameter coders, else from
// the district of the identity DER through the support contexts of berInfo
// (see ibeparamlookup.h).  *params is a new object the caller destroys.
// Returns 0; ZK_ERROR_UNKNOWN_BER with neither; the statuses of the
// parameter coders, the identity decoding and the district lookup.
int CorxParamObjectFromEncodingCreate(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const std::uint8_t *paramDer,
                                      ZkU32 paramDerLen, const std::uint8_t *identityDer, ZkU32 identityDerLen,
                                      ZkU32 ietf, const ZkKeyBerInfo *berInfo, ZkParameterObject **params);

#endif
