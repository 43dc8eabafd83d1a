// ibekeycoder.cpp - identity-based private keys as DER.  The key itself is
// an Asn1IBEPrivateKey: a version, the private data (a format identifier
// and the point or points as octets) and the encoded identity.  Written, it
// stands inside a PrivateKeyInfo (RFC 5208, section 5) whose algorithm
// identifier carries the public parameters; read, it may also come bare,
// when the parameters are those of the identity's district.
//
// Private data formats ({arc}.1.2.1.n; t octets per coordinate,
// right-aligned):
//   .1  BF, read only: y alone (t octets) or a compressed x (t + 1 octets)
//   .2  BF: 04 || x || y (2t + 1 octets)
//   .3  BB1: x1 || y1 || x2 || y2 (4t octets)
//   .4  BBX: as BB1, the coordinates in the twist field's octet form
// t is len(p) for BF and BB1; for BBX it follows the parameter size (see
// CorxBBXKeyWidthOfSize).
#include <memory>

#include "qbr-core/crypto/algorithms/ibe/ibe_bbx.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/providers/der/algorithms/ibecoders.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "qbr-core/providers/der/source/ibeparamlookup.h"
#include "qbr-core/providers/der/source/prikeyinfo.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_der_type_codes.h"
#include "quiblumo/zk_selectors.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/der/algorithms/ibekeycoder";
// Flag bit tested in encodeKey. Building an encoding writes key->encoding and key->coder, so a key
// with this bit set can be written out just when its encoding is already stored.
constexpr std::uint32_t kReadOnly = 0x1000;

using qbr::ErrorSite;

// One row per scheme. The shared functions below take their scheme differences from the row, so
// the encode, decode, match and accept paths stay the same code for BF, BB and BBX.
struct KeyRow {
    const char *name;
    std::uint32_t kind;  // ZK_KEY_KIND_
    const std::uint8_t *oid;  // the PrivateKeyInfo's algorithm
    ZkU32 oidLen;
    // Carries no length of its own: it is compared over kFormatLen octets, so a format identifier
    // put here must have that length. For BF it is the short format, so a bare key in format .2 is
    // declined, while the same data inside a PrivateKeyInfo is read.
    const std::uint8_t *bareFormat;  // the format a bare key must have
    ZkU32 typeCode;
    ZkKeyParam keyParam;
    ZkDerCoder paramCoder;  // the parameter DER inside the PrivateKeyInfo
    // Handed unchanged to CorxIBEParamsFromIdentity, so it has an effect just when the parameters
    // come from the identity and not from the DER.
    ZkU32 ietf;             // the district form asked for in a lookup
};

// The parameter coder here is the plain one, whose output is also what a BF parameter object keeps
// as its stored encoding. That is why encodeKey can take the stored octets directly.
const KeyRow kBf{"ZkDerCoderBFType1IBEPrivateKey", ZK_KEY_KIND_BF, qbr::oid::kIbeBfPrivateKey.data(),
                 qbr::oid::kIbeBfPrivateKey.size(), qbr::oid::kIbeKeyFormatBfShort.data(),
                 ZK_DER_TYPE_BF_PRIVATE_KEY, ZkKeyParamBFType1IBEPrivate, ZkDerCoderBFType1IBEParams, 0};
const KeyRow kBb{"ZkDerCoderBBType1IBEPrivateKey", ZK_KEY_KIND_BB, qbr::oid::kIbeBbPrivateKey.data(),
                 qbr::oid::kIbeBbPrivateKey.size(), qbr::oid::kIbeKeyFormatBb.data(), ZK_DER_TYPE_BB_PRIVATE_KEY,
                 ZkKeyParamBBType1IBEPrivate, ZkDerCoderBBType1IBEParams, 1};
// BBX names the IETF coder, whose output is a wrapper around the stored encoding. encodeKey must
// therefore ask the coder for the DER and cannot use params->encoding.
const KeyRow kBbx{"ZkDerCoderBBXPrivateKey", ZK_KEY_KIND_BBX, qbr::oid::kIbeBbxPrivateKey.data(),
                  qbr::oid::kIbeBbxPrivateKey.size(), qbr::oid::kIbeKeyFormatBbx.data(), ZK_DER_TYPE_BBX_PRIVATE_KEY,
                  ZkKeyParamBBXPrivate, ZkDerCoderBBXParamsIETF, 1};

// Taken from the .2 identifier but used for the four formats alike, both in comparing and in
// writing, so their identifiers must be equally long.
constexpr ZkU32 kFormatLen = qbr::oid::kIbeKeyFormatBf.size();

using qbr::ibeder::PrivateKeyPtr;

// A point block of the memory table, wiped when it goes.
struct PointBlock {
    ZkMemoryCtx *memory = nullptr;
    ZkECPointInfo *point = nullptr;
    // The coordinates lie in the same block as the record (see make in
    // CorxIBEPriPointFromEncodingAlloc), so this one call wipes and releases both. memory stands
    // first in the struct because decodeKey fills it by aggregate initialization.
    ~PointBlock() { qbr::wipeFree(memory, point); }
};

// Owns the parameter object for the length of decodeKey, so that each early return destroys it. It
// keeps that ownership after the object has been handed to ZkSetKeyParam.
struct ParamsHolder {
    ZkParameterObject *params = nullptr;
    ~ParamsHolder() { ZkDestroyParameterObject(&params); }
};

// Returns a narrower view of the same octets, with no copy, so the result lives as long as the
// input. 00 00 7F becomes 7F with length 1, and an item of zeros alone ends with length 0, which
// widthOf then reports as no width.
ZkItem withoutLeadingZeros(const ZkItem &item) {
    ZkItem out = item;
    while (out.len > 0 && out.data[0] == 0) {
        ++out.data;
        --out.len;
    }
    return out;
}

// The coordinate width of a key's parameter object: len(p) for BF and BB,
// the BBX rule for BBX.  0 when the parameters give none.
std::uint32_t widthOf(ZkParameterObject *params, std::uint32_t kind) {
    // Each branch has ZkGetParameterParam set record to the scheme's own structure, so the cast
    // must match the function code asked for. A kind other than BF or BB falls through to BBX, and
    // callers must rule out foreign kinds first.
    void *record = nullptr;
    if (kind == ZK_KEY_KIND_BF) {
        if (ZkGetParameterParam(params, ZkParameterParamBFType1IBECurve, &record) != 0)
            return 0;
        return withoutLeadingZeros(static_cast<ZkBFType1IBECurveInfo *>(record)->p).len;
    }
    if (kind == ZK_KEY_KIND_BB) {
        if (ZkGetParameterParam(params, ZkParameterParamBBType1IBEParams, &record) != 0)
            return 0;
        return withoutLeadingZeros(static_cast<ZkBBType1IBEParamsInfo *>(record)->p).len;
    }
    if (ZkGetParameterParam(params, ZkParameterParamBBXParams, &record) != 0)
        return 0;
    // The size goes through a table rather than a prime, because BBX coordinates are in the twist
    // field's form and are several primes wide.
    return CorxBBXKeyWidthOfSize(static_cast<ZkBBXParamsInfo *>(record)->size);
}

// Right-aligns one coordinate; false when it is missing or too long.
bool place(std::uint8_t *field, std::uint32_t t, const ZkItem &value) {
    // An empty item is a missing coordinate and is refused, whereas a single 00 octet is the
    // number zero and passes: it has no digits left after stripping, and nothing is copied.
    if (value.data == nullptr || value.len == 0)
        return false;
    // Stripping comes before the length test, so a value padded beyond t still fits if its digits
    // do. With t = 4, the value 00 12 34 leaves two digits, which go to offset 4 - 2 = 2. The
    // octets before the digits are not written here, so the field must hold zeros on entry.
    const ZkItem digits = withoutLeadingZeros(value);
    if (digits.len > t)
        return false;
    std::memcpy(field + (t - digits.len), digits.data, digits.len);
    return true;
}

// True when bytes are exactly one DER element (the identity is written
// verbatim as an ANY, so anything else would break the structure).
bool isOneElement(const std::uint8_t *bytes, ZkU32 length) {
    qbr::ByteReader in(bytes, length);
    qbr::der::TagAndLength header;
    if (qbr::der::readTagAndLength(in, 4, header) != 0)
        return false;
    // The reader now stands behind the header, so the announced length must equal what is left. 30
    // 03 followed by three octets passes; with two octets or four it fails, which rules out
    // truncated values and trailing data.
    return header.length == in.remaining();
}

// ---------------------------------------------------------------------------

int encodeKey(const KeyRow &row, const ErrorSite &err, const ZkDerEncodeForm &form, ZkDerCoder self) {
    // Writing goes in three steps: make sure the key has its stored Asn1IBEPrivateKey, obtain the
    // DER of its parameters, then join both in a PrivateKeyInfo in the caller's buffer.
    auto *key = static_cast<ZkKeyObject *>(form.object);
    if (!qbr::isKeyObject(key))
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    ZkLibCtx *ctx = qbr::header(key)->libCtx;
    void *got = nullptr;
    // The row's function code makes this fail for a key that cannot supply this scheme's private
    // record, before anything is built.
    if (int status = ZkGetKeyParam(key, row.keyParam, &got); status != 0)
        return err.pass(status, __LINE__);
    const auto *info = static_cast<const ZkIBEPrivateKeyInfo *>(got);
    // A stored encoding is reused as it is. The coordinates are turned into octets just once per
    // key, and a read-only key with an encoding passes through here untouched.
    if (key->encoding.data == nullptr) {
        if (qbr::hasFlag(key, kReadOnly))
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        // A width of 0 means the parameters gave no prime or a BBX size outside the table. It must
        // stop here, since the field offsets are multiples of t.
        const std::uint32_t t = widthOf(info->params, row.kind);
        if (t == 0)
            return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__, "parameters of no known coordinate width");
        // One of the three pointers is non-null, and its position tells the callee which format
        // and version to write.
        if (int status = CorxEncodeIBEPrivateKeyData(key, t, row.kind == ZK_KEY_KIND_BF ? info : nullptr,
                                                     row.kind == ZK_KEY_KIND_BB ? info : nullptr,
                                                     row.kind == ZK_KEY_KIND_BBX ? info : nullptr);
            status != 0)
            return err.pass(status, __LINE__);
        // Recorded together with a newly made encoding, so the key remembers which coder its
        // stored octets belong to. An encoding that was already there keeps the coder it came
        // with.
        key->coder = reinterpret_cast<CorxKeyCoder>(self);
    }

    // The parameter DER: the stored encoding for BF and BB (made on the
    // way), a fresh IETF form for BBX.
    ZkParameterObject *params = info->params;
    const std::uint8_t *paramDer = nullptr;
    ZkU32 paramLen = 0;
    // Declared at function level because paramDer points into it until the final call has copied
    // the octets.
    qbr::SecureBuffer bbxParams(ctx->memory);
    if (row.kind != ZK_KEY_KIND_BBX && params->encoding.data == nullptr) {
        // Measuring builds the stored encoding.
        ZkU32 needed = 0;
        // A null buffer of size 0 makes the parameter coder store its encoding in params and then
        // report the size. The wanted outcome is therefore ZK_ERROR_BUFFER_TOO_SMALL with
        // params->encoding filled.
        const int measured = ZkDerEncodeParams(ctx, row.paramCoder, params, nullptr, 0, &needed);
        // Success on a zero-sized buffer, or a size report with nothing stored, breaks that
        // expectation. Going on would put a null parameter pointer into the PrivateKeyInfo.
        if (measured == 0 || (measured == ZK_ERROR_BUFFER_TOO_SMALL && params->encoding.data == nullptr))
            return err.raise(ZK_ERROR_GENERAL, __LINE__);
        if (measured != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(measured, __LINE__);
    }
    if (row.kind != ZK_KEY_KIND_BBX) {
        // Borrowed from the parameter object, which the key's record refers to; nothing is freed
        // here.
        paramDer = params->encoding.data;
        paramLen = params->encoding.len;
    } else {
        ZkU32 needed = 0;
        // BBX takes two calls, the first for the size and the second for the octets. The stored
        // encoding would not do, because it is the inner Asn1BBXParams without the identifier that
        // tells the size.
        const int measured = ZkDerEncodeParams(ctx, row.paramCoder, params, nullptr, 0, &needed);
        if (measured == 0)
            return err.raise(ZK_ERROR_GENERAL, __LINE__);
        if (measured != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(measured, __LINE__);
        if (!bbxParams.allocate(needed, "IBEKeyParams", __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        // The length used later is the one this call reports, not the measured one.
        if (int status = ZkDerEncodeParams(ctx, row.paramCoder, params, bbxParams.data(), needed, &paramLen);
            status != 0)
            return err.pass(status, __LINE__);
        paramDer = bbxParams.data();
    }
    // With a null out the size is forced to 0, so the call measures, whatever outSize holds.
    const int status = CorxEncodePrivateKeyInfoDer(ctx, row.oid, row.oidLen, paramDer, paramLen, key->encoding.data,
                                                   key->encoding.len, form.out, form.out != nullptr ? form.outSize : 0,
                                                   form.outLen);
    // A short buffer is the normal answer to a measuring call, so it is returned directly and does
    // not go through err.pass like other failures.
    return status == ZK_ERROR_BUFFER_TOO_SMALL ? status : err.pass(status, __LINE__);
}

// Reading first settles where the private key and the parameter DER come from, then makes a
// parameter object, cuts the points with its width and sets the key. The order is fixed: without
// parameters there is no t, and without t the private octets cannot be divided.
int decodeKey(const KeyRow &row, const ErrorSite &err, const ZkDerDecodeForm &form, ZkKeyObject *key) {
    ZkLibCtx *ctx = qbr::header(key)->libCtx;
    const Asn1IBEPrivateKey *privateKey = nullptr;
    PrivateKeyPtr decodedInner;
    const std::uint8_t *paramDer = nullptr;
    ZkU32 paramLen = 0;
    // A bare key comes already parsed and has no algorithm identifier, so its format identifier
    // alone tells the scheme. paramDer stays null on this path, which sends the parameter step to
    // the identity.
    if (form.kind == ZK_DER_DECODE_IBE_PRIVATE) {
        privateKey = static_cast<const Asn1IBEPrivateKey *>(form.decoded);
        if (privateKey == nullptr || privateKey->privateData == nullptr ||
            !qbr::ibeder::sameOid(ctx, privateKey->privateData->format->data, privateKey->privateData->format->length,
                                  row.bareFormat, kFormatLen))
            return ZK_ERROR_UNKNOWN_BER;
    } else if (form.kind == ZK_DER_DECODE_PRIVATE_KEY) {
        // Here the algorithm identifier selects the scheme. The inner format is left to
        // CorxIBEPriPointFromEncodingAlloc, which holds it against the kind of the parameters.
        const auto *pki = static_cast<const Asn1PrivateKeyInfo *>(form.decoded);
        if (pki == nullptr || pki->algId == nullptr || pki->algId->oid == nullptr ||
            !qbr::ibeder::sameOid(ctx, pki->algId->oid->data, pki->algId->oid->length, row.oid, row.oidLen) ||
            pki->encodedKey == nullptr)
            return ZK_ERROR_UNKNOWN_BER;
        Asn1IBEPrivateKey *inner = nullptr;
        if (int status = CorxDecodeIBEPriKeyDataCreate(ctx, ASN1_STRING_get0_data(pki->encodedKey),
                                                       static_cast<ZkU32>(ASN1_STRING_length(pki->encodedKey)), &inner);
            status != 0)
            return status == ZK_ERROR_UNKNOWN_BER ? status : err.pass(status, __LINE__);
        // From here the inner structure is owned. privateKey, and the identity taken from it
        // below, point into it until the function returns.
        decodedInner.reset(inner);
        privateKey = inner;
        // Absent parameters are no error: paramDer stays null, and the parameters are looked up by
        // identity as for a bare key.
        if (pki->algId->params != nullptr && pki->algId->params->data != nullptr) {
            paramDer = pki->algId->params->data;
            paramLen = pki->algId->params->length;
        }
    } else {
        return ZK_ERROR_UNKNOWN_BER;
    }

    const Asn1Encoded *pubKey = privateKey->pubKey;
    const std::uint8_t *identity = pubKey != nullptr ? pubKey->data : nullptr;
    // A missing identity becomes null with length 0, which the parameter step accepts as long as
    // the DER itself gives parameters.
    const ZkU32 identityLen = identity != nullptr ? pubKey->length : 0;
    ParamsHolder params;
    if (int status = CorxParamObjectFromEncodingCreate(ctx, key->mpCtx, paramDer, paramLen, identity, identityLen,
                                                       row.ietf, static_cast<const ZkKeyBerInfo *>(form.berInfo),
                                                       &params.params);
        status != 0)
        return status == ZK_ERROR_UNKNOWN_BER ? status : err.pass(status, __LINE__);

    // Set up before the points exist, so that private coordinates are wiped on each path out,
    // including a failing ZkSetKeyParam.
    PointBlock first{ctx->memory}, second{ctx->memory};
    ZkECPointInfo *bfPoint = nullptr;
    const bool bf = row.kind == ZK_KEY_KIND_BF;
    // Just the outputs of the row's scheme are offered. If the key data turns out to belong to the
    // other scheme, the callee meets a null output and refuses.
    if (int status = CorxIBEPriPointFromEncodingAlloc(ctx, params.params, privateKey->privateData,
                                                      bf ? &bfPoint : nullptr, bf ? nullptr : &first.point,
                                                      bf ? nullptr : &second.point);
        status != 0)
        return status == ZK_ERROR_UNKNOWN_BER ? status : err.pass(status, __LINE__);
    // Hands the BF point to the same holder as the first BB point, which gives it the wiping
    // destructor and lets the code below read first.point for either scheme.
    if (bf)
        first.point = bfPoint;

    // The record is zeroed first, so for BF, where second.point is null, point2 stays empty. Its
    // items borrow from the parsed structure and the point blocks, which live until the return.
    ZkIBEPrivateKeyInfo info{};
    info.params = params.params;
    info.identity = ZkItem{const_cast<std::uint8_t *>(identity), identityLen};
    info.point1 = *first.point;
    if (second.point != nullptr)
        info.point2 = *second.point;
    return err.pass(ZkSetKeyParam(key, row.keyParam, &info), __LINE__);
}

// The object test must come first, since typeWord may be read only from a real key object. A key
// of the right kind without its private part is declined.
bool acceptsKey(const KeyRow &row, void *object) {
    auto *key = static_cast<ZkKeyObject *>(object);
    return qbr::isKeyObject(key) && (key->typeWord & ZK_KEY_KIND_MASK) == row.kind &&
           (key->typeWord & ZK_KEY_PRIVATE_PART) != 0;
}

// One dispatcher for the three exported coders. Encode and match find their subject in info and
// insist on a null object, while decode and accept work on object itself.
int keyCoder(const KeyRow &row, ZkDerCoder self, ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return qbr::Entry(kSource, row.name).run([&](ErrorSite &err) {
        switch (selector) {
        case ZK_SEL_DER_ENCODE: {
            if (info == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            const ZkDerEncodeForm &form = info->encode;
            // The context is checked before the error site adopts it, and set before the argument
            // checks so that their errors can be reported in it.
            err.setContext(qbr::isLibCtx(form.libCtx) ? form.libCtx : nullptr);
            if (object != nullptr)
                return err.raise(ZK_ERROR_NON_NULL_ARG, __LINE__);
            if (form.outLen == nullptr || form.object == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            return encodeKey(row, err, form, self);
        }
        case ZK_SEL_DER_DECODE: {
            if (info == nullptr || object == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            auto *key = static_cast<ZkKeyObject *>(object);
            // An object that is not a key gets the plain not-mine answer, the same one given for
            // unknown selectors.
            if (!qbr::isKeyObject(key))
                return static_cast<int>(ZK_ERROR_UNKNOWN_BER);
            err.setObject(key);
            return decodeKey(row, err, info->decode, key);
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
            // Matching compares the algorithm identifier of the PrivateKeyInfo, not the format
            // identifier inside the key, which has not been read at this point.
            if (!qbr::ibeder::sameOid(form.libCtx, form.oid, form.oidLen, row.oid, row.oidLen))
                return static_cast<int>(ZK_ERROR_UNKNOWN_BER);
            return qbr::ibeder::matched(form, row.typeCode);
        }
        case ZK_SEL_DER_ACCEPTS:
            return acceptsKey(row, object) ? 0 : static_cast<int>(ZK_ERROR_UNKNOWN_BER);
        default:
            return static_cast<int>(ZK_ERROR_UNKNOWN_BER);
        }
    });
}

} // namespace

std::uint32_t CorxBBXKeyWidthOfSize(int size) {
    int level = 0;
    std::uint32_t primeLength = 0, rLength = 0;
    // Sizes outside these four end here with 0, which callers treat as no known width. The test
    // precedes the call below, which receives size by pointer.
    if (size != 2048 && size != 3072 && size != 7680 && size != 15360)
        return 0;
    if (CorxGetBBXSizes(nullptr, &size, &level, &primeLength, &rLength) != 0)
        return 0;
    // The factor grows with the prime: 32 octets give 2 * 32 = 64, 64 octets give 3 * 64 = 192,
    // and 66 octets give 4 * 66 = 264. With t = 64 the four coordinates of a private key take 256
    // octets.
    return primeLength <= 32 ? 2 * primeLength : primeLength <= 65 ? 3 * primeLength : 4 * primeLength;
}

int CorxEncodeIBEPrivateKeyData(ZkKeyObject *key, std::uint32_t t, const ZkIBEPrivateKeyInfo *bf,
                                const ZkIBEPrivateKeyInfo *bb, const ZkIBEPrivateKeyInfo *bbx) {
    ZkLibCtx *ctx = qbr::header(key)->libCtx;
    const ErrorSite err(ctx, key, kSource, "CorxEncodeIBEPrivateKeyData");
    // Makes the function repeatable: an existing encoding counts as success and is neither
    // compared nor replaced, so its block is not lost.
    if (key->encoding.data != nullptr)
        return 0;
    const ZkIBEPrivateKeyInfo *info = bf != nullptr ? bf : bb != nullptr ? bb : bbx;
    // The upper bound keeps the arithmetic small: at t = 0x10000 the largest buffer is 4 * 65536 +
    // 1 = 262145 octets, far inside 32 bits and the int taken by the ASN.1 setter.
    if (info == nullptr || t == 0 || t > 0x10000)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    const bool isBf = info == bf;
    const std::uint8_t *format = isBf ? qbr::oid::kIbeKeyFormatBf.data()
                                 : info == bb ? qbr::oid::kIbeKeyFormatBb.data()
                                              : qbr::oid::kIbeKeyFormatBbx.data();
    // The version equals the last number of the format identifier, so the two must be changed
    // together.
    const long version = isBf ? 2 : info == bb ? 3 : 4;
    const std::uint32_t count = isBf ? 2 : 4;
    if (info->identity.data == nullptr || info->identity.len == 0 ||
        !isOneElement(info->identity.data, info->identity.len))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "the identity is not one DER element");

    qbr::SecureBuffer value(ctx->memory);
    // The extra octet is for the 04 in front of a BF point. With t = 64, BF fills 129 octets; BB
    // and BBX fill 256 of 257, which is why valueLen is kept apart from the allocated size.
    if (!value.allocate(count * t + 1, "CorxEncodeIBEPrivateKeyData", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t valueLen = 0;
    bool ok = false;
    if (isBf) {
        value.data()[0] = 0x04;
        // x starts behind the lead octet and y one field later, at 1 + t. The && stops at the
        // first coordinate that is missing or too wide.
        ok = place(value.data() + 1, t, info->point1.x) && place(value.data() + 1 + t, t, info->point1.y);
        valueLen = 2 * t + 1;
    } else {
        ok = place(value.data(), t, info->point1.x) && place(value.data() + t, t, info->point1.y) &&
             place(value.data() + 2 * t, t, info->point2.x) && place(value.data() + 3 * t, t, info->point2.y);
        valueLen = 4 * t;
    }
    if (!ok)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "a private coordinate missing or wider than the field");

    PrivateKeyPtr structure(Asn1IBEPrivateKey_new());
    if (!structure)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    structure->version = ASN1_INTEGER_new();
    // The steps are chained so that a failure skips the rest; the half-filled structure is then
    // released by its holder.
    if (structure->version == nullptr || ASN1_INTEGER_set(structure->version, version) != 1 ||
        Asn1ObjectId_set(structure->privateData->format, format, kFormatLen) != 1 ||
        ASN1_OCTET_STRING_set(structure->privateData->value, value.data(), static_cast<int>(valueLen)) != 1 ||
        Asn1Encoded_setCreate(&structure->pubKey, info->identity.data, info->identity.len) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // A first call with a null output yields the exact length, so the block that becomes the key's
    // encoding has no spare octets.
    const int length = i2d_Asn1IBEPrivateKey(structure.get(), nullptr);
    if (length <= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    auto *block = static_cast<std::uint8_t *>(qbr::tableAlloc(ctx->memory, static_cast<ZkU32>(length),
                                                              ZK_MEM_FLAG_OWNED_COPY, "IBEKeyEncoding", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // i2d moves the pointer it is given past the written octets, so a copy is passed and block
    // keeps the start.
    unsigned char *p = block;
    if (i2d_Asn1IBEPrivateKey(structure.get(), &p) != length) {
        qbr::wipeFree(ctx->memory, block);
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    }
    // Assigned as the last step and owned by the key from then on. A failure earlier leaves
    // encoding null, so a later attempt starts afresh.
    key->encoding = ZkItem{block, static_cast<ZkU32>(length)};
    return 0;
}

int CorxDecodeIBEPriKeyDataCreate(ZkLibCtx *ctx, const std::uint8_t *der, ZkU32 len, Asn1IBEPrivateKey **value) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxDecodeIBEPriKeyDataCreate");
    if (value == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    ASN1_VALUE *decoded = nullptr;
    // The result has three cases: 0 is an allocation failure, a negative value is DER that does
    // not fit and becomes ZK_ERROR_UNKNOWN_BER, and a positive value is success with the caller
    // owning the structure.
    const int status = Asn1DecodeExact(ASN1_ITEM_rptr(Asn1IBEPrivateKey), der, len, &decoded);
    *value = reinterpret_cast<Asn1IBEPrivateKey *>(decoded);
    if (status == 0)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    return status < 0 ? static_cast<int>(ZK_ERROR_UNKNOWN_BER) : 0;
}

int CorxIBEPriPointFromEncodingAlloc(ZkLibCtx *ctx, ZkParameterObject *params, const Asn1IBEPrivateData *data,
                                     ZkECPointInfo **bfPoint, ZkECPointInfo **first, ZkECPointInfo **second) {
    const ErrorSite err(ctx, params, kSource, "CorxIBEPriPointFromEncodingAlloc");
    // The outputs are cleared before any check, so a caller's holder finds null after whichever
    // error follows.
    for (ZkECPointInfo **out : {bfPoint, first, second})
        if (out != nullptr)
            *out = nullptr;
    if (ctx == nullptr || !qbr::isParameterObject(params) || data == nullptr || data->format == nullptr ||
        data->value == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    const std::uint32_t kind = params->flags & 0xFFu;
    // The kind is tested before widthOf is asked, because widthOf would treat an unknown kind as
    // BBX. Such a kind gets width 0 and is declined.
    const std::uint32_t t = (kind == ZK_KEY_KIND_BF || kind == ZK_KEY_KIND_BB || kind == ZK_KEY_KIND_BBX)
                                ? widthOf(params, kind)
                                : 0;
    if (t == 0)
        return ZK_ERROR_UNKNOWN_BER;
    const std::uint8_t *value = ASN1_STRING_get0_data(data->value);
    const auto length = static_cast<std::uint32_t>(ASN1_STRING_length(data->value));
    auto format = [&](const auto &known) {
        return qbr::ibeder::sameOid(ctx, data->format->data, data->format->length, known);
    };
    // One block per point: the record, then room for count * t + 1 octets.
    auto make = [&](std::uint32_t count, const std::uint8_t *x, std::uint32_t xLen, const std::uint8_t *y,
                    std::uint32_t yLen) -> ZkECPointInfo * {
        // The record and its octets share one allocation. count * t + 1 covers the largest case of
        // each format: t + 1 for a compressed x with count 1, and 2t for a full point with count
        // 2.
        const std::uint32_t size = static_cast<std::uint32_t>(sizeof(ZkECPointInfo)) + count * t + 1;
        auto *block = static_cast<std::uint8_t *>(
            qbr::tableAlloc(ctx->memory, size, ZK_MEM_FLAG_OWNED_COPY, "CorxIBEPriPointFromEncodingAlloc", __LINE__));
        if (block == nullptr)
            return nullptr;
        auto *point = reinterpret_cast<ZkECPointInfo *>(block);
        std::uint8_t *at = block + sizeof(ZkECPointInfo);
        *point = ZkECPointInfo{};
        // An absent coordinate keeps the null item from the reset above, so the key code can tell
        // y alone or x alone from a full point.
        if (xLen != 0) {
            std::memcpy(at, x, xLen);
            point->x = ZkItem{at, xLen};
            at += xLen;
        }
        if (yLen != 0) {
            std::memcpy(at, y, yLen);
            point->y = ZkItem{at, yLen};
        }
        return point;
    };

    if (format(qbr::oid::kIbeKeyFormatBfShort) || format(qbr::oid::kIbeKeyFormatBf)) {
        if (kind != ZK_KEY_KIND_BF)
            return ZK_ERROR_UNKNOWN_BER;
        ZkECPointInfo *point = nullptr;
        if (format(qbr::oid::kIbeKeyFormatBfShort)) {
            // In the short format the length decides the meaning. With t = 64, 64 octets are y
            // alone and 65 are a compressed x whose lead octet is kept as part of x.
            if (length != t && length != t + 1)
                return ZK_ERROR_UNKNOWN_BER;
            // Reached when the data is BF but the caller asked for the points of BB or BBX.
            if (bfPoint == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            point = length == t ? make(1, nullptr, 0, value, t) : make(1, value, t + 1, nullptr, 0);
        } else {
            if (length != 2 * t + 1)
                return ZK_ERROR_UNKNOWN_BER;
            if (bfPoint == nullptr)
                return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
            // Both coordinates are taken behind the lead octet: with t = 64, x is octets 1 to 64
            // and y is octets 65 to 128.
            point = make(2, value + 1, t, value + 1 + t, t);
        }
        if (point == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        *bfPoint = point;
        return 0;
    }
    const bool bb = format(qbr::oid::kIbeKeyFormatBb);
    if (!bb && !format(qbr::oid::kIbeKeyFormatBbx))
        return ZK_ERROR_UNKNOWN_BER;
    // The format, the kind of the parameters and the length must agree. BB and BBX data look the
    // same from outside, so the identifier is what keeps one from being read with the other's
    // width.
    if ((bb && kind != ZK_KEY_KIND_BB) || (!bb && kind != ZK_KEY_KIND_BBX) || length != 4 * t)
        return ZK_ERROR_UNKNOWN_BER;
    if (first == nullptr || second == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    ZkECPointInfo *one = make(2, value, t, value + t, t);
    if (one == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkECPointInfo *two = make(2, value + 2 * t, t, value + 3 * t, t);
    if (two == nullptr) {
        // The outputs are still null here, so the first point would have no owner; it is wiped
        // before returning. The caller gets both points or neither.
        qbr::wipeFree(ctx->memory, one);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    *first = one;
    *second = two;
    return 0;
}

int CorxParamObjectFromEncodingCreate(ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const std::uint8_t *paramDer,
                                      ZkU32 paramDerLen, const std::uint8_t *identityDer, ZkU32 identityDerLen,
                                      ZkU32 ietf, const ZkKeyBerInfo *berInfo, ZkParameterObject **params) {
    const ErrorSite err(ctx, nullptr, kSource, "CorxParamObjectFromEncodingCreate");
    if (params == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *params = nullptr;
    // This is the answer if neither source of parameters is present.
    int status = ZK_ERROR_UNKNOWN_BER;
    // Two octets or fewer (05 00, or nothing) carry no parameters.
    if (paramDer != nullptr && paramDerLen > 2) {
        ZkParameterObject *made = nullptr;
        // The object is made empty, and the coder that recognizes the DER fills it in. Failure
        // here is not about the DER, so it ends the function without trying the identity.
        if (status = ZkCreateParameterObject(ctx, ZkParameterImplMpCtx, mpCtx, &made); status != 0)
            return err.pass(status, __LINE__);
        ZkDerCoder coders[] = {ZkDerCoderBFType1IBEParams, ZkDerCoderBBType1IBEParams,
                               ZkDerCoderBFType1IBEParamsIETF, ZkDerCoderBBType1IBEParamsIETF,
                               ZkDerCoderBBXParamsIETF};
        // The count must follow the array above. The coders are offered together because the
        // caller does not say which form the DER has.
        ZkBerInfo ber{coders, 5, paramDer, paramDerLen};
        status = ZkSetParameterParam(made, ZkParameterParamBer, &ber);
        if (status == 0) {
            *params = made;
            return 0;
        }
        // Whatever the failure was, the unfilled object is dropped, and an identity, if given, is
        // still tried.
        ZkDestroyParameterObject(&made);
    }
    // With no identity to fall back on, the result of the DER attempt stands, and a plain refusal
    // is passed up unchanged so that the caller can treat it as not-mine.
    if (identityDer == nullptr || identityDerLen == 0)
        return status == ZK_ERROR_UNKNOWN_BER ? status : err.pass(status, __LINE__);
    return err.pass(CorxIBEParamsFromIdentity(ctx, mpCtx, identityDer, identityDerLen, ietf, berInfo, params),
                    __LINE__);
}

// Each exported coder passes its own address along with its row, so encodeKey can store it in
// key->coder.
extern "C" ZK_EXPORT int ZkDerCoderBFType1IBEPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return keyCoder(kBf, ZkDerCoderBFType1IBEPrivateKey, info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderBBType1IBEPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return keyCoder(kBb, ZkDerCoderBBType1IBEPrivateKey, info, object, selector);
}
extern "C" ZK_EXPORT int ZkDerCoderBBXPrivateKey(ZkDerCoderInfo *info, void *object, ZkU32 selector) {
    return keyCoder(kBbx, ZkDerCoderBBXPrivateKey, info, object, selector);
}
// The place of a wrapped BB1 key form that no scheme of the library
// completes: it declines every request.
extern "C" ZK_EXPORT int ZkDerCoderBBWrappedPrivateKey(ZkDerCoderInfo *, void *, ZkU32) {
    return ZK_ERROR_UNKNOWN_BER;
}
