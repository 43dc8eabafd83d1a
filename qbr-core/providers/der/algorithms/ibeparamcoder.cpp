// ibeparamcoder.cpp - the DER of identity-based parameter sets: BF as
// Asn1IBEParams and in the IETF form Asn1BFIETFParams, BB as Asn1BBParams
// alone and inside the IETF wrapper, BBX as Asn1BBXParams inside the IETF
// wrapper.  The curve of BF and BB is written as ANSI X9.62 ECParameters of
// y^2 = x^3 + 1 over the prime field (a = 0, b = 1), points uncompressed
// (SEC 1, section 2.3.3) with coordinates right-aligned in len(p) octets.
//
// A parameter object keeps one stored encoding.  The BF slot always holds
// the Asn1IBEParams form (the one the private keys carry); the BF IETF coder
// writes its form afresh each time, so neither form comes out under the
// other's label.  Decoded sets are loaded unchecked (the NoCheck parameter
// functions): a district's published parameters are taken as they are.
#include <openssl/bn.h>

#include <memory>
#include <vector>

#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/providers/der/algorithms/ibecoders.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/ietfparams.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_selectors.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/algorithms/ibeparamcoder";
// Tested before an encoding is built, because building one writes params->encoding. The BF IETF
// form is exempt, since it stores nothing.
constexpr std::uint32_t kReadOnly = 0x1000;

// X9.62 prime-field: 1.2.840.10045.1.1.
constexpr std::uint8_t kPrimeField[] = {0x2A, 0x86, 0x48, 0xCE, 0x3D, 0x01, 0x01};

using qbr::ErrorSite;
using Bytes = std::vector<std::uint8_t>;

// The form is kept apart from the object kind because BF and BB have two written forms each for
// one kind of object, and the coders differ in just that.
enum class Form { Bf, BfIetf, Bb, BbIetf, BbxIetf };

struct CoderRow {
    Form form;
    const char *name;
    std::uint32_t kind;  // ZK_KEY_KIND_ of the parameter objects it takes
};

// The exported functions at the end pick their rows by number, so the order here is part of their
// meaning: a row inserted in the middle would change the coder behind each later name.
constexpr CoderRow kRows[] = {
    {Form::Bf, "ZkDerCoderBFType1IBEParams", ZK_KEY_KIND_BF},
    {Form::BfIetf, "ZkDerCoderBFType1IBEParamsIETF", ZK_KEY_KIND_BF},
    {Form::Bb, "ZkDerCoderBBType1IBEParams", ZK_KEY_KIND_BB},
    {Form::BbIetf, "ZkDerCoderBBType1IBEParamsIETF", ZK_KEY_KIND_BB},
    {Form::BbxIetf, "ZkDerCoderBBXParamsIETF", ZK_KEY_KIND_BBX},
};

// Binds a release function into the type, so an Owned pointer needs no stored deleter and each
// decoded or built structure is released on the many early returns below.
template <class T, void (*Free)(T *)> struct Freer {
    void operator()(T *value) const { Free(value); }
};
template <class T, void (*Free)(T *)> using Owned = std::unique_ptr<T, Freer<T, Free>>;

// ---------------------------------------------------------------------------
// Numbers and points.

ZkItem withoutLeadingZeros(const ZkItem &item) {
    // A view into the same octets, as in the key coder, but the last octet stays even when it is
    // zero: 00 00 becomes a single 00. A zero coordinate thus still has an octet to hand on, while
    // an empty item stays empty.
    ZkItem out = item;
    while (out.len > 1 && out.data[0] == 0) {
        ++out.data;
        --out.len;
    }
    return out;
}

bool setUnsigned(ASN1_INTEGER *target, const ZkItem &value) {
    // Goes through a BIGNUM so that the INTEGER comes out in its shortest form and stays positive.
    // A value of 80 is written with content 00 80, as its top bit would otherwise mean a negative
    // number.
    BIGNUM *bn = BN_bin2bn(value.data, static_cast<int>(value.len), nullptr);
    if (bn == nullptr)
        return false;
    const bool ok = BN_to_ASN1_INTEGER(bn, target) != nullptr;
    BN_free(bn);
    return ok;
}

// An INTEGER's magnitude as an item into the decoded value; false for a
// negative one.
bool unsignedOf(const ASN1_INTEGER *value, ZkItem &out) {
    if (value == nullptr || ASN1_STRING_type(value) == V_ASN1_NEG_INTEGER)
        return false;
    // OpenSSL keeps the magnitude in the octets and the sign in the type, so without the test
    // above -5 would read as 5. The item borrows the decoded value's memory and must not outlive
    // it.
    out = ZkItem{const_cast<unsigned char *>(ASN1_STRING_get0_data(value)),
                 static_cast<ZkU32>(ASN1_STRING_length(value))};
    return true;
}

// A point uncompressed, right-aligned in width octets: 17 for a coordinate
// missing or longer than width, 3 when the value cannot be set.
int setPoint(const ErrorSite &err, Asn1EcPoint *target, const ZkECPointInfo &point, ZkU32 width) {
    if (point.x.data == nullptr || point.y.data == nullptr || point.x.len == 0 || point.y.len == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a point without both coordinates");
    // Stripped before measuring, so padding does not count against the width: with a width of 64,
    // a coordinate of 65 octets that begins with 00 is accepted.
    const ZkItem x = withoutLeadingZeros(point.x);
    const ZkItem y = withoutLeadingZeros(point.y);
    if (x.len > width || y.len > width)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a coordinate longer than the field");
    if (Asn1EcPoint_set(target, 0, width, x.data, x.len, y.data, y.len) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return 0;
}

// Builds a view without copying, so the decoded structure must stay alive while the result is
// used. A missing point or coordinate becomes an empty item, and judging it is left to the
// function that loads the parameters.
ZkECPointInfo pointOf(const Asn1EcPoint *point) {
    ZkECPointInfo out{};
    if (point == nullptr)
        return out;
    out.x = ZkItem{point->x, point->x != nullptr ? point->xLen : 0};
    out.y = ZkItem{point->y, point->y != nullptr ? point->yLen : 0};
    return out;
}

// ECParameters of y^2 = x^3 + 1 over F_p with base point P and order q.
int fillCurve(const ErrorSite &err, Asn1EcParameters *ec, const ZkItem &p, const ZkItem &q,
              const ZkECPointInfo &P) {
    // The stripped prime fixes t, which then sizes both coefficients and the base point. A prime
    // padded with zeros therefore does not widen the encoding.
    const ZkItem prime = withoutLeadingZeros(p);
    const ZkU32 t = prime.len;
    // The test for t == 0 also protects the index t - 1 below.
    if (t == 0 || q.data == nullptr || q.len == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // One buffer serves both coefficients: all zeros it is a = 0, and after its last octet is set
    // it is b = 1. For t = 64 that means 63 zero octets and 01. The first setter must run before
    // the change.
    Bytes coefficient(t, 0);
    if (ASN1_INTEGER_set(ec->version, 1) != 1 ||
        Asn1ObjectId_set(ec->fieldId->oid, kPrimeField, sizeof kPrimeField) != 1 ||
        !setUnsigned(ec->fieldId->prime, prime) ||
        ASN1_OCTET_STRING_set(ec->curve->coeffA, coefficient.data(), static_cast<int>(t)) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    coefficient[t - 1] = 1;
    if (ASN1_OCTET_STRING_set(ec->curve->coeffB, coefficient.data(), static_cast<int>(t)) != 1 ||
        !setUnsigned(ec->subprime, q))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return setPoint(err, ec->basePoint, P, t);
}

template <class T> int writeDer(const ErrorSite &err, int (*i2d)(const T *, unsigned char **), const T *value,
                                Bytes &out) {
    // The first call with a null output measures and the second writes. i2d advances the pointer
    // it is given, so p is separate from out, and a different second length is treated as an
    // error.
    const int length = i2d(value, nullptr);
    if (length <= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    out.resize(static_cast<std::size_t>(length));
    unsigned char *p = out.data();
    if (i2d(value, &p) != length)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    return 0;
}

// ---------------------------------------------------------------------------
// The structures.

int buildBf(const ErrorSite &err, const ZkBFType1IBEParamsInfo &info, bool ietf, Bytes &out) {
    // The same width fillCurve derives for itself, needed here for the public point. An empty
    // prime makes it 0, but fillCurve has then failed before setPoint is reached.
    const ZkU32 t = withoutLeadingZeros(info.p).len;
    // The two forms hold the same curve and public point. The plain one starts with an identifier
    // of its own, which decodeBf tests on the way back; the IETF one has none.
    if (ietf) {
        Owned<Asn1BFIETFParams, Asn1BFIETFParams_free> value(Asn1BFIETFParams_new());
        if (!value)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        if (int status = fillCurve(err, value->ecParams, info.p, info.q, info.P); status != 0)
            return status;
        if (int status = setPoint(err, value->pubPoint, info.Ppub, t); status != 0)
            return status;
        return writeDer(err, i2d_Asn1BFIETFParams, value.get(), out);
    }
    Owned<Asn1IBEParams, Asn1IBEParams_free> value(Asn1IBEParams_new());
    // The null test stands first in the condition, so the identifier is set just on a structure
    // that exists.
    if (!value || Asn1ObjectId_set(value->oid, qbr::oid::kIbeBfParams.data(), qbr::oid::kIbeBfParams.size()) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int status = fillCurve(err, value->ecParams, info.p, info.q, info.P); status != 0)
        return status;
    if (int status = setPoint(err, value->pubPoint, info.Ppub, t); status != 0)
        return status;
    return writeDer(err, i2d_Asn1IBEParams, value.get(), out);
}

int buildBb(const ErrorSite &err, const ZkBBType1IBEParamsInfo &info, Bytes &out) {
    const ZkU32 t = withoutLeadingZeros(info.p).len;
    Owned<Asn1BBParams, Asn1BBParams_free> value(Asn1BBParams_new());
    if (!value)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int status = fillCurve(err, value->ecParams, info.p, info.q, info.P); status != 0)
        return status;
    // v is optional in this form. With length 0 the field stays unset and is left out of the DER,
    // and decodeBb then returns an empty item; a length without data is refused.
    if (info.v.len != 0) {
        if (info.v.data == nullptr)
            return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
        value->vValue = ASN1_OCTET_STRING_new();
        if (value->vValue == nullptr ||
            ASN1_OCTET_STRING_set(value->vValue, info.v.data, static_cast<int>(info.v.len)) != 1)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    // The mapping is P1 to alpha, P2 to beta and P3 to gamma. decodeBb mirrors it, and the two
    // must change together.
    if (int status = setPoint(err, value->pubPointAlpha, info.P1, t); status != 0)
        return status;
    if (int status = setPoint(err, value->pubPointBeta, info.P2, t); status != 0)
        return status;
    if (int status = setPoint(err, value->pubPointGamma, info.P3, t); status != 0)
        return status;
    return writeDer(err, i2d_Asn1BBParams, value.get(), out);
}

int buildBbx(const ErrorSite &err, ZkLibCtx *ctx, const ZkBBXParamsInfo &info, Bytes &out) {
    // Copied because CorxGetBBXSizes takes its size by pointer, while the caller's record is
    // const. Of the results, just the width is used below.
    int size = info.size, level = 0;
    std::uint32_t width = 0, rLength = 0;
    if (CorxGetBBXSizes(ctx, &size, &level, &width, &rLength) != 0)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__, "a BBX size of no identifier");
    Owned<Asn1BBXParams, Asn1BBXParams_free> value(Asn1BBXParams_new());
    if (!value)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // BBX writes no curve and no beta point: the curve is implied by the size, which stands in the
    // wrapper's identifier. These octets alone therefore do not tell which parameter size they
    // belong to.
    if (int status = setPoint(err, value->pubPointAlpha, info.P1, width); status != 0)
        return status;
    if (int status = setPoint(err, value->pubPointGamma, info.P3, width); status != 0)
        return status;
    // Unlike in buildBb, v is required here, and an empty one is refused.
    if (info.v.data == nullptr || info.v.len == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (ASN1_OCTET_STRING_set(value->vValue, info.v.data, static_cast<int>(info.v.len)) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return writeDer(err, i2d_Asn1BBXParams, value.get(), out);
}

// ---------------------------------------------------------------------------
// Encode.

bool isParamsOfKind(void *object, std::uint32_t kind) {
    auto *params = static_cast<ZkParameterObject *>(object);
    // The object test guards the read of flags. Flags of zero, an object with no parameters set,
    // are refused on their own, and the low octet must then be the coder's kind.
    return qbr::isParameterObject(params) && params->flags != 0 && (params->flags & 0xFFu) == kind;
}

// The parameter record of the object's kind, held in the object or fetched:
// 29 when it is held elsewhere without a fetch callback.
int recordOf(const ErrorSite &err, ZkParameterObject *params, ZkParameterParam function, void **record) {
    // Parameters held outside the object can be reached just through its fetch callback, so its
    // absence is reported here with a clearer error than the getter could be relied on to give.
    const bool held = (params->flags & ZK_PARAMETER_HOLDER_MASK) == ZK_PARAMETER_HELD_IN_OBJECT;
    if (!held && params->fetch == nullptr)
        return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__, "parameters held elsewhere without a fetch");
    return err.pass(ZkGetParameterParam(params, function, record), __LINE__);
}

int storeEncoding(const ErrorSite &err, ZkParameterObject *params, const Bytes &der) {
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(
        qbr::memoryOf(params), static_cast<ZkU32>(der.size()), ZK_MEM_FLAG_OWNED_COPY, "IBEParamsEncoding", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // The object gets its own copy from its own memory table, because der goes with the caller's
    // frame. The old encoding is not released here, so this may be called only while the slot is
    // empty, as encodeParams does.
    std::memcpy(block, der.data(), der.size());
    params->encoding = ZkItem{block, static_cast<ZkU32>(der.size())};
    return 0;
}

// The IETF wrapper identifier of BB parameters by prime length.
const std::uint8_t *bbWrapperOid(ZkU32 primeLength) {
    // The key is the length of the prime in octets, so 64 stands for a 512-bit prime. Other
    // lengths have no wrapper identifier: they can still be written in the plain BB form, but not
    // in the IETF one.
    switch (primeLength) {
    case 64: return qbr::oid::kIetfBbParams64.data();
    case 128: return qbr::oid::kIetfBbParams128.data();
    case 192: return qbr::oid::kIetfBbParams192.data();
    default: return nullptr;
    }
}

const std::uint8_t *bbxWrapperOid(int size) {
    // The same four sizes appear in decodeBbx, where they are indexed by the identifier's last
    // number. A size added here must be added there as well.
    switch (size) {
    case 2048: return qbr::oid::kIetfBbxParams2048.data();
    case 3072: return qbr::oid::kIetfBbxParams3072.data();
    case 7680: return qbr::oid::kIetfBbxParams7680.data();
    case 15360: return qbr::oid::kIetfBbxParams15360.data();
    default: return nullptr;
    }
}

// The plain BF and BB forms and both wrapped forms start from the one stored encoding, which is
// built on first use. Only the BF IETF form bypasses it. The caller has already checked the
// object's kind, on which the casts of record depend.
int encodeParams(const CoderRow &row, const ErrorSite &err, const ZkDerEncodeForm &form) {
    auto *params = static_cast<ZkParameterObject *>(form.object);
    ZkLibCtx *ctx = qbr::header(params)->libCtx;
    const bool stored = params->encoding.data != nullptr;
    void *record = nullptr;
    // The wrapped forms need the record even when the encoding is stored, because the size that
    // selects the identifier is in the record. A plain form with a stored encoding skips the
    // fetch, so it works without one.
    const bool needRecord = !stored || row.form == Form::BfIetf || row.form == Form::BbIetf ||
                            row.form == Form::BbxIetf;
    if (needRecord) {
        ZkParameterParam function = row.kind == ZK_KEY_KIND_BF   ? ZkParameterParamBFType1IBEParams
                                    : row.kind == ZK_KEY_KIND_BB ? ZkParameterParamBBType1IBEParams
                                                                 : ZkParameterParamBBXParams;
        if (int status = recordOf(err, params, function, &record); status != 0)
            return status;
    }
    if (row.form == Form::BfIetf) {
        // Written afresh: the stored slot keeps the Asn1IBEParams form.
        Bytes der;
        if (int status = buildBf(err, *static_cast<const ZkBFType1IBEParamsInfo *>(record), true, der); status != 0)
            return status;
        return qbr::ibeder::copyOut(err, form, der.data(), static_cast<ZkU32>(der.size()));
    }
    if (!stored) {
        // A read-only object may not receive the encoding, so the request fails before any work is
        // done.
        if (qbr::hasFlag(params, kReadOnly))
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        Bytes der;
        int status = 0;
        // What is stored for BB and BBX is the inner structure without the wrapper, which is why
        // the plain and the IETF coder of BB can share one slot.
        if (row.kind == ZK_KEY_KIND_BF)
            status = buildBf(err, *static_cast<const ZkBFType1IBEParamsInfo *>(record), false, der);
        else if (row.kind == ZK_KEY_KIND_BB)
            status = buildBb(err, *static_cast<const ZkBBType1IBEParamsInfo *>(record), der);
        else
            status = buildBbx(err, ctx, *static_cast<const ZkBBXParamsInfo *>(record), der);
        if (status != 0)
            return status;
        // Stored before the size of the caller's buffer is looked at. A measuring call thus leaves
        // the encoding behind, and the key coder depends on that for BF and BB.
        if (status = storeEncoding(err, params, der); status != 0)
            return status;
    }
    if (row.form == Form::Bf || row.form == Form::Bb)
        return qbr::ibeder::copyOut(err, form, params->encoding.data, params->encoding.len);

    // BB is classed by the length of its stripped prime and BBX by its size number. A prime of 128
    // octets selects kIetfBbParams128, and leading zeros do not disturb the choice.
    const std::uint8_t *oid =
        row.form == Form::BbIetf
            ? bbWrapperOid(withoutLeadingZeros(static_cast<const ZkBBType1IBEParamsInfo *>(record)->p).len)
            : bbxWrapperOid(static_cast<const ZkBBXParamsInfo *>(record)->size);
    if (oid == nullptr)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__, "no IETF identifier for this parameter size");
    std::uint8_t *wrapped = nullptr;
    ZkU32 wrappedLen = 0;
    // The length of one identifier stands for the seven that can be chosen, so they must be
    // equally long. The stored encoding goes in as the content of the wrapper.
    if (int status = CorxEncodeIETFParamsAlloc(ctx, oid, qbr::oid::kIetfBbParams64.size(), params->encoding.data,
                                               params->encoding.len, &wrapped, &wrappedLen);
        status != 0)
        return err.pass(status, __LINE__);
    // The status is held back so that the wrapper block is released whether or not the caller's
    // buffer was large enough.
    const int status = qbr::ibeder::copyOut(err, form, wrapped, wrappedLen);
    qbr::tableFree(ctx->memory, wrapped);
    return status;
}

// ---------------------------------------------------------------------------
// Decode.

// d2i of a whole buffer: 0, 3 or 550 (not recorded).
template <class T> int decodeWhole(const ASN1_ITEM *item, const std::uint8_t *der, ZkU32 len, T **out) {
    ASN1_VALUE *value = nullptr;
    // The whole buffer must be one value of the given type. An allocation failure is kept apart
    // from a mismatch because the decoders below record the first and return the second silently.
    const int decoded = Asn1DecodeExact(item, der, len, &value);
    *out = reinterpret_cast<T *>(value);
    if (decoded == 0)
        return ZK_ERROR_MEMORY;
    return decoded < 0 ? static_cast<int>(ZK_ERROR_UNKNOWN_BER) : 0;
}

// The curve numbers of decoded ECParameters; false when one is missing.
bool curveOf(const Asn1EcParameters *ec, ZkItem &p, ZkItem &q, ZkECPointInfo &P) {
    // The tests run left to right, so p may already be filled when a later part is missing.
    // Callers must discard the record on false, as they do.
    if (ec == nullptr || ec->fieldId == nullptr || !unsignedOf(ec->fieldId->prime, p) ||
        !unsignedOf(ec->subprime, q) || ec->basePoint == nullptr)
        return false;
    P = pointOf(ec->basePoint);
    return true;
}

int decodeBf(const ErrorSite &err, ZkLibCtx *ctx, const ZkBerInfo &ber, bool ietf, ZkParameterObject *params) {
    // The items of this record point into the decoded structure. Its owner is declared in the same
    // scope as the call that loads the record, so the octets stay valid until that call is done.
    ZkBFType1IBEParamsInfo info{};
    if (ietf) {
        Asn1BFIETFParams *raw = nullptr;
        // A mismatch just means that another coder should try and is returned bare; a memory
        // failure is raised as a real error.
        if (int status = decodeWhole(ASN1_ITEM_rptr(Asn1BFIETFParams), ber.ber, ber.berLen, &raw); status != 0)
            return status == ZK_ERROR_UNKNOWN_BER ? status : err.raise(status, __LINE__);
        Owned<Asn1BFIETFParams, Asn1BFIETFParams_free> value(raw);
        if (!curveOf(value->ecParams, info.p, info.q, info.P))
            return ZK_ERROR_UNKNOWN_BER;
        info.Ppub = pointOf(value->pubPoint);
        return err.pass(ZkSetParameterParam(params, ZkParameterParamBFParamsNoCheck, &info), __LINE__);
    }
    Asn1IBEParams *raw = nullptr;
    if (int status = decodeWhole(ASN1_ITEM_rptr(Asn1IBEParams), ber.ber, ber.berLen, &raw); status != 0)
        return status == ZK_ERROR_UNKNOWN_BER ? status : err.raise(status, __LINE__);
    Owned<Asn1IBEParams, Asn1IBEParams_free> value(raw);
    // The plain form names its scheme inside the structure, so the identifier is checked before
    // the numbers are taken. In the IETF branch there is no such field, and the structure alone
    // decides.
    if (!qbr::ibeder::sameOid(ctx, value->oid->data, value->oid->length, qbr::oid::kIbeBfParams) ||
        !curveOf(value->ecParams, info.p, info.q, info.P))
        return ZK_ERROR_UNKNOWN_BER;
    info.Ppub = pointOf(value->pubPoint);
    return err.pass(ZkSetParameterParam(params, ZkParameterParamBFParamsNoCheck, &info), __LINE__);
}

// Serves both BB forms: the plain coder passes the whole input, and the IETF coder passes the
// content of the wrapper.
int decodeBb(const ErrorSite &err, const std::uint8_t *der, ZkU32 len, ZkParameterObject *params) {
    Asn1BBParams *raw = nullptr;
    if (int status = decodeWhole(ASN1_ITEM_rptr(Asn1BBParams), der, len, &raw); status != 0)
        return status == ZK_ERROR_UNKNOWN_BER ? status : err.raise(status, __LINE__);
    Owned<Asn1BBParams, Asn1BBParams_free> value(raw);
    ZkBBType1IBEParamsInfo info{};
    if (!curveOf(value->ecParams, info.p, info.q, info.P))
        return ZK_ERROR_UNKNOWN_BER;
    info.P1 = pointOf(value->pubPointAlpha);
    info.P2 = pointOf(value->pubPointBeta);
    info.P3 = pointOf(value->pubPointGamma);
    // An absent v leaves the item null with length 0, the same state buildBb treats as a reason to
    // omit the field.
    if (value->vValue != nullptr)
        info.v = ZkItem{const_cast<unsigned char *>(ASN1_STRING_get0_data(value->vValue)),
                        static_cast<ZkU32>(ASN1_STRING_length(value->vValue))};
    return err.pass(ZkSetParameterParam(params, ZkParameterParamBBParamsNoCheck, &info), __LINE__);
}

int decodeBbx(const ErrorSite &err, ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen, const std::uint8_t *der,
              ZkU32 len, ZkParameterObject *params) {
    static constexpr int kSizes[] = {2048, 3072, 7680, 15360};
    // The parameter size is not in the inner structure, so the last number of the wrapper's
    // identifier must supply it.
    const int n = qbr::ibeder::ietfArcNumber(ctx, oid, oidLen);
    // The range test also protects the table index below. -1, for an identifier outside the arc,
    // fails it too.
    if (n < 8 || n > 11)
        return ZK_ERROR_UNKNOWN_BER;
    Asn1BBXParams *raw = nullptr;
    if (int status = decodeWhole(ASN1_ITEM_rptr(Asn1BBXParams), der, len, &raw); status != 0)
        return status == ZK_ERROR_UNKNOWN_BER ? status : err.raise(status, __LINE__);
    Owned<Asn1BBXParams, Asn1BBXParams_free> value(raw);
    ZkBBXParamsInfo info{};
    // Number 8 gives index 0 and size 2048, 9 gives 3072, 10 gives 7680 and 11 gives 15360.
    info.size = kSizes[n - 8];
    info.P1 = pointOf(value->pubPointAlpha);
    info.P3 = pointOf(value->pubPointGamma);
    info.v = ZkItem{const_cast<unsigned char *>(ASN1_STRING_get0_data(value->vValue)),
                    static_cast<ZkU32>(ASN1_STRING_length(value->vValue))};
    // BBX is loaded through the same function code that encodeParams reads it with; there is no
    // separate code for it as for BF and BB.
    return err.pass(ZkSetParameterParam(params, ZkParameterParamBBXParams, &info), __LINE__);
}

int decodeParams(const CoderRow &row, const ErrorSite &err, const ZkDerDecodeForm &form, ZkParameterObject *params) {
    const auto *ber = static_cast<const ZkBerInfo *>(form.berInfo);
    // Works on the raw octets in berInfo, not on a parsed tree, because each form has its own top
    // structure. Without octets there is nothing to recognize, so the coder declines.
    if (ber == nullptr || ber->ber == nullptr || ber->berLen == 0)
        return ZK_ERROR_UNKNOWN_BER;
    ZkLibCtx *ctx = qbr::header(params)->libCtx;
    switch (row.form) {
    case Form::Bf:
    case Form::BfIetf:
        return decodeBf(err, ctx, *ber, row.form == Form::BfIetf, params);
    case Form::Bb:
        return decodeBb(err, ber->ber, ber->berLen, params);
    case Form::BbIetf:
    case Form::BbxIetf: {
        // Filled by CorxDecodeIETFParams with the parts of the wrapper. They are used within this
        // call and not released here.
        const std::uint8_t *oid = nullptr, *inner = nullptr;
        ZkU32 oidLen = 0, innerLen = 0;
        if (int status = CorxDecodeIETFParams(ctx, ber->ber, ber->berLen, &oid, &oidLen, &inner, &innerLen);
            status != 0)
            return status == ZK_ERROR_UNKNOWN_BER ? status : err.pass(status, __LINE__);
        // The BB wrapper's identifier is not examined.
        if (row.form == Form::BbIetf)
            return decodeBb(err, inner, innerLen, params);
        // The identifier goes along because decodeBbx reads the size from it.
        return decodeBbx(err, ctx, oid, oidLen, inner, innerLen, params);
    }
    }
    return ZK_ERROR_UNKNOWN_BER;
}

// ---------------------------------------------------------------------------
// Match.

int matchParams(const CoderRow &row, const ZkDerMatchForm &form) {
    ZkLibCtx *ctx = form.libCtx;
    switch (row.form) {
    case Form::Bf:
        if (qbr::ibeder::sameOid(ctx, form.oid, form.oidLen, qbr::oid::kIbeBfParams))
            return qbr::ibeder::matched(form, ZK_DER_TYPE_BF_IBE_PARAMS);
        return ZK_ERROR_UNKNOWN_BER;
    case Form::BfIetf:
        // Both BF forms report the same type code, though they answer to different identifiers, so
        // the code tells the scheme and not the form.
        if (qbr::ibeder::sameOid(ctx, form.oid, form.oidLen, qbr::oid::kIetfBfParams))
            return qbr::ibeder::matched(form, ZK_DER_TYPE_BF_IBE_PARAMS);
        return ZK_ERROR_UNKNOWN_BER;
    case Form::Bb:
    case Form::BbIetf: {
        // Both BB forms match on the IETF arc, since the plain BB structure has no identifier of
        // its own.
        const int n = qbr::ibeder::ietfArcNumber(ctx, form.oid, form.oidLen);
        if (n < 0)
            return ZK_ERROR_UNKNOWN_BER;
        // The last number of the identifier picks the type code: 3 gives 42, 4 gives 43, and any
        // other number under the arc gives 41.
        return qbr::ibeder::matched(form, n == 3 ? 42u : n == 4 ? 43u : 41u);
    }
    case Form::BbxIetf: {
        const int n = qbr::ibeder::ietfArcNumber(ctx, form.oid, form.oidLen);
        if (n < 0)
            return ZK_ERROR_UNKNOWN_BER;
        // As for BB, with the numbers decodeBbx uses: 9, 10 and 11 give 36, 37 and 38, and the
        // rest, with 8 among them, give 35.
        return qbr::ibeder::matched(form, n == 9 ? 36u : n == 10 ? 37u : n == 11 ? 38u : 35u);
    }
    }
    return ZK_ERROR_UNKNOWN_BER;
}

// The shared dispatcher of the five coders; the row is the one difference between them. Encode and
// match take their subject from info and want a null object, while decode and accept use object.
int paramCoder(const CoderRow &row, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::Entry(kSource, row.name).run([&](ErrorSite &err) {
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
            // Must precede encodeParams, which casts the object and reads its context with no test
            // of its own. It also keeps a BF coder from reading a BB record.
            if (!isParamsOfKind(form.object, row.kind))
                return err.raise(ZK_ERROR_INVALID_PARAM_OBJ, __LINE__);
            // Set after the check, so that errors are attached to an object known to be real.
            err.setObject(form.object);
            return encodeParams(row, err, form);
        }
        case ZK_SEL_DER_DECODE: {
            if (info == nullptr || object == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            auto *params = static_cast<ZkParameterObject *>(object);
            // An object of another type, or input announced as something other than parameters, is
            // declined without an error record.
            if (!qbr::isParameterObject(params) || info->decode.kind != ZK_DER_DECODE_PARAMETERS)
                return static_cast<int>(ZK_ERROR_UNKNOWN_BER);
            err.setObject(params);
            // A refusal (550) is not recorded: the walk asks the next coder.
            return decodeParams(row, err, info->decode, params);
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
            return matchParams(row, form);
        }
        case ZK_SEL_DER_ACCEPTS:
            // Uses the same test as encode, so an object accepted here will not be refused there
            // for its kind.
            if (isParamsOfKind(object, row.kind))
                return 0;
            return static_cast<int>(ZK_ERROR_UNKNOWN_BER);
        default:
            return static_cast<int>(ZK_ERROR_UNKNOWN_BER);
        }
    });
}

} // namespace

int qbr::ibeder::ietfArcNumber(ZkLibCtx *ctx, const std::uint8_t *oid, ZkU32 oidLen) {
    const auto &arc = qbr::oid::kIetfParamsArc;
    // The length test comes first and makes both the prefix comparison and the read at arc.size()
    // stay inside the identifier. Exactly one octet may follow the arc.
    if (oid == nullptr || oidLen != arc.size() + 1 || !sameOid(ctx, oid, static_cast<ZkU32>(arc.size()), arc) ||
        oid[arc.size()] >= 0x80)
        return -1;
    // That octet is the number itself: the arc followed by 0A gives 10. An octet of 80 or more
    // would announce a continued base-128 number, so it is turned away above with -1, and callers
    // can test n < 0.
    return oid[arc.size()];
}

// The row number must name the row that carries this function's own name, as the dispatcher uses
// that name for its entry and error reports.
extern "C" ZK_EXPORT int ZkDerCoderBFType1IBEParams(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return paramCoder(kRows[0], info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderBFType1IBEParamsIETF(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return paramCoder(kRows[1], info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderBBType1IBEParams(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return paramCoder(kRows[2], info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderBBType1IBEParamsIETF(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return paramCoder(kRows[3], info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderBBXParamsIETF(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return paramCoder(kRows[4], info, object, selector);
}
