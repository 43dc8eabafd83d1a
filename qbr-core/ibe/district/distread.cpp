// distread.cpp - the armour of district-parameter texts, their signed
// content and the district filled from it.
#include "qbr-core/ibe/district/distread.h"

#include <cstring>
#include <string>

#include "qbr-core/crypto/algorithms/ibe/ibe_bf.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/paramobj.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/distlists.h"
#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/providers/der/oids.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/qylib/source/qyutils.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_ibe.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_parameter.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_storage.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/district/distread";

using qbr::ByteReader;
using qbr::ErrorSite;
using namespace qbr::district;

constexpr char kPkcs7Begin[] = "-----BEGIN PKCS7-----";
constexpr char kPkcs7End[] = "-----END PKCS7-----";
constexpr char kIetfBegin[] = "-----BEGIN IETF DISTRICT PARAMETERS-----";
constexpr char kCertBegin[] = "-----BEGIN CERTIFICATE-----";
constexpr char kCertEnd[] = "-----END CERTIFICATE-----";

constexpr std::uint32_t lengthOf(const char *text) { return static_cast<std::uint32_t>(std::char_traits<char>::length(text)); }

// Sub-arcs of the organisation's arc read here (eleven octets each).
constexpr auto kFieldType = qbr::oid::underArc<1, 1, 1, 1>();
constexpr auto kExtTrustedCerts = qbr::oid::underArc<1, 3, 2, 4>();
constexpr auto kExtKeySchemas = qbr::oid::underArc<1, 3, 2, 5>();
constexpr auto kExtDistrictName = qbr::oid::underArc<1, 3, 2, 6>();
constexpr auto kExtDsaParams = qbr::oid::underArc<1, 3, 2, 9>();

constexpr std::uint8_t kTagBoolean = 0x01;
constexpr std::uint8_t kTagInteger = 0x02;
constexpr std::uint8_t kTagBitString = 0x03;
constexpr std::uint8_t kTagOctetString = 0x04;
constexpr std::uint8_t kTagOid = 0x06;
constexpr std::uint8_t kTagUtf8String = 0x0C;
constexpr std::uint8_t kTagSequence = 0x30;
constexpr std::uint8_t kTagSet = 0x31;

template <typename A>
bool isOid(const ZkItem &oid, const A &expected) {
    return oid.len == expected.size() && std::memcmp(oid.data, expected.data(), expected.size()) == 0;
}

ZkItem itemOf(const ByteReader &content) {
    return ZkItem{const_cast<std::uint8_t *>(content.current()), static_cast<ZkU32>(content.remaining())};
}

// ---------------------------------------------------------------------------
// DER views of the two content records.  Every item points into the
// content; reading them allocates nothing.

// One element of the expected tag; its content as a reader.
bool element(ByteReader &in, std::uint8_t tag, ByteReader &content) {
    ByteReader probe = in;
    std::uint8_t got = 0;
    if (qbr::calendar::readElement(probe, got, content) != 0 || got != tag)
        return false;
    in = probe;
    return true;
}

// An element of the expected tag when the next one has it.
bool optional(ByteReader &in, std::uint8_t tag, ByteReader &content, bool &present) {
    std::uint8_t next = 0;
    present = in.peek(next) && next == tag;
    return !present || element(in, tag, content);
}

bool itemElement(ByteReader &in, std::uint8_t tag, ZkItem &item) {
    ByteReader content;
    if (!element(in, tag, content))
        return false;
    item = itemOf(content);
    return true;
}

// One whole element (header and content) of any tag.
bool anyElement(ByteReader &in, ZkItem &whole) {
    ByteReader probe = in;
    std::uint8_t tag = 0;
    ByteReader content;
    if (qbr::calendar::readElement(probe, tag, content) != 0)
        return false;
    whole = ZkItem{const_cast<std::uint8_t *>(in.current()), static_cast<ZkU32>(probe.position() - in.position())};
    in = probe;
    return true;
}

// The magnitude of an INTEGER's content: its leading sign octet dropped.
ZkItem magnitude(ZkItem integer) {
    while (integer.len > 1 && integer.data[0] == 0) {
        ++integer.data;
        --integer.len;
    }
    return integer;
}

struct EcParamsView {
    ZkItem fieldType;
    ZkItem p;
    ZkItem base;
    ZkItem order;
};

bool readEcParams(ByteReader &in, EcParamsView &view) {
    ByteReader body, field, curve, ignored;
    ZkItem skip{};
    bool present = false;
    if (!element(in, kTagSequence, body) || !itemElement(body, kTagInteger, skip) ||
        !element(body, kTagSequence, field) || !itemElement(field, kTagOid, view.fieldType) ||
        !itemElement(field, kTagInteger, view.p) || !field.empty() || !element(body, kTagSequence, curve) ||
        !optional(curve, kTagOid, ignored, present) || !itemElement(curve, kTagOctetString, skip) ||
        !itemElement(curve, kTagOctetString, skip) || !optional(curve, kTagBitString, ignored, present) ||
        !curve.empty() || !itemElement(body, kTagOctetString, view.base) ||
        !itemElement(body, kTagInteger, view.order) || !optional(body, kTagInteger, ignored, present))
        return false;
    return body.empty();
}

struct UsageView {
    ZkItem usage;
    ZkItem reference;
    bool hasParams;
    EcParamsView params;
};

struct ExtensionView {
    ZkItem oid;
    std::uint32_t critical;
    ZkItem value;
};

// A SET or SEQUENCE of extensions (its content).
bool countExtensions(ByteReader list, std::uint32_t &count) {
    count = 0;
    while (!list.empty()) {
        ByteReader one, part;
        ZkItem skip{};
        bool present = false;
        if (!element(list, kTagSequence, one) || !itemElement(one, kTagOid, skip) ||
            !optional(one, kTagBoolean, part, present) || !itemElement(one, kTagOctetString, skip) || !one.empty())
            return false;
        if (present && part.remaining() != 1)
            return false;
        ++count;
    }
    return true;
}

ExtensionView extensionAt(ByteReader list, std::uint32_t index) {
    ExtensionView view{};
    for (std::uint32_t i = 0;; ++i) {
        ByteReader one, part;
        bool present = false;
        element(list, kTagSequence, one);
        if (i != index)
            continue;
        itemElement(one, kTagOid, view.oid);
        optional(one, kTagBoolean, part, present);
        // A critical field left out is FALSE (X.509's DEFAULT FALSE).
        view.critical = present && *part.current() != 0 ? 1 : 0;
        itemElement(one, kTagOctetString, view.value);
        return view;
    }
}

struct PublicParamsView {
    ZkItem defReference;
    EcParamsView defParams;
    bool hasUsage;
    ByteReader usage; // content of the SET
    ZkItem validity;  // the whole Validity element
    bool hasExtensions;
    ByteReader extensions;
};

bool readPublicParams(const ZkItem &content, PublicParamsView &view) {
    ByteReader all(content.data, content.len), body;
    ZkItem skip{};
    if (!element(all, kTagSequence, body) || !all.empty() || !itemElement(body, kTagInteger, skip) ||
        !itemElement(body, kTagOctetString, view.defReference) || !readEcParams(body, view.defParams) ||
        !optional(body, kTagSet, view.usage, view.hasUsage) || !anyElement(body, view.validity) ||
        view.validity.data[0] != kTagSequence || !optional(body, kTagSet, view.extensions, view.hasExtensions) ||
        !body.empty())
        return false;
    ByteReader usage = view.usage;
    while (view.hasUsage && !usage.empty()) {
        ByteReader one;
        UsageView entry{};
        if (!element(usage, kTagSequence, one) || !itemElement(one, kTagOid, entry.usage) ||
            !itemElement(one, kTagOctetString, entry.reference))
            return false;
        std::uint8_t next = 0;
        if (one.peek(next) && !readEcParams(one, entry.params))
            return false;
        if (!one.empty())
            return false;
    }
    std::uint32_t count = 0;
    return !view.hasExtensions || countExtensions(view.extensions, count);
}

struct IetfView {
    ZkItem version;
    ZkItem validity;
    ByteReader pubParams;
    ZkItem schema;
    bool hasExtensions;
    ByteReader extensions;
};

bool readIetf(const ZkItem &content, IetfView &view) {
    ByteReader all(content.data, content.len), body;
    ZkItem skip{};
    if (!element(all, kTagSequence, body) || !all.empty() || !itemElement(body, kTagInteger, view.version) ||
        !itemElement(body, kTagUtf8String, skip) || !itemElement(body, kTagInteger, skip) ||
        !anyElement(body, view.validity) || !element(body, kTagSequence, view.pubParams) ||
        !itemElement(body, kTagOid, view.schema) || !optional(body, kTagSequence, view.extensions, view.hasExtensions) ||
        !body.empty())
        return false;
    ByteReader sets = view.pubParams;
    while (!sets.empty()) {
        ByteReader one;
        if (!element(sets, kTagSequence, one) || !itemElement(one, kTagOid, skip) ||
            !itemElement(one, kTagOctetString, skip) || !one.empty())
            return false;
    }
    std::uint32_t count = 0;
    return !view.hasExtensions || countExtensions(view.extensions, count);
}

// ---------------------------------------------------------------------------
// The armour.

bool startsWith(const char *text, std::uint32_t length, std::uint32_t at, const char *marker) {
    const std::uint32_t markerLength = lengthOf(marker);
    return length - at >= markerLength && std::memcmp(text + at, marker, markerLength) == 0;
}

std::uint32_t skipLineBreaks(const char *text, std::uint32_t length, std::uint32_t at) {
    while (at < length && (text[at] == '\r' || text[at] == '\n'))
        ++at;
    return at;
}

// The first occurrence of marker at or after at; length when none.
std::uint32_t find(const char *text, std::uint32_t length, std::uint32_t at, const char *marker) {
    const std::uint32_t markerLength = lengthOf(marker);
    for (; at + markerLength <= length; ++at)
        if (std::memcmp(text + at, marker, markerLength) == 0)
            return at;
    return length;
}

void freeRecord(ZkLibCtx *ctx, CorxDistrictParamsRecord *record) {
    if (record == nullptr)
        return;
    qbr::tableFree(ctx->memory, record->content.data);
    for (std::uint32_t i = 0; i < record->certCount; ++i)
        qbr::tableFree(ctx->memory, record->certs[i].data);
    qbr::tableFree(ctx->memory, record->certs);
    ZkDestroyPkcs7Object(&record->pkcs7);
    qbr::tableFree(ctx->memory, record);
}

// The signed content of a DER SignedData message.
int readSignedContent(const ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const std::uint8_t *der,
                      std::uint32_t length, CorxDistrictParamsRecord &record) {
    static ZkDerCoder coders[] = {ZkDerCoderSHA1,        ZkDerCoderSHA224,       ZkDerCoderSHA256,
                                  ZkDerCoderECDSAPublicKey, ZkDerCoderDSAPublicKey, ZkDerCoderDSAwSHA1,
                                  ZkDerCoderECDSAwSHA224, ZkDerCoderECDSAwSHA256, ZkDerCoderECDSAwSHA1};
    static ZkIdentitySchemaDecode decoders[] = {ZkIdentitySchemaDecode822Email};
    ZkPkcs7ReadInfo info{coders, sizeof coders / sizeof coders[0], decoders, 1, mpCtx};
    if (int status = ZkCreatePkcs7Object(ctx, ZkPkcs7ImplReadSignedData, &info, &record.pkcs7); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkPkcs7ReadInit(record.pkcs7); status != 0)
        return err.pass(status, __LINE__);
    ZkU32 consumed = 0;
    ZkU32 contentLength = 0;
    int status = ZkPkcs7ReadFinal(record.pkcs7, der, length, &consumed, nullptr, 0, &contentLength);
    if (status == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "signed content without content");
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(status, __LINE__);
    auto *content = static_cast<std::uint8_t *>(
        qbr::tableAlloc(ctx->memory, contentLength + 1, 0, "qyDistrictParametersNew", __LINE__));
    if (content == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    record.content = ZkItem{content, contentLength};
    ZkU32 more = 0;
    ZkU32 written = 0;
    status = ZkPkcs7ReadFinal(record.pkcs7, der + consumed, length - consumed, &more, content, contentLength, &written);
    if (status != 0)
        return err.pass(status, __LINE__);
    record.content.len = written;
    return 0;
}

// One certificate's DER, checked by a certificate object.
int checkCertificate(const ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const std::uint8_t *der,
                     std::uint32_t length) {
    ZkCertObject *cert = nullptr;
    int status = ZkCreateCertObject(ctx, ZkCertImplMpCtx, mpCtx, &cert);
    if (status == 0) {
        static ZkDerCoder keyCoders[] = {ZkDerCoderDSAPublicKey, ZkDerCoderECDSAPublicKey};
        ZkCertDerInfo info{keyCoders, 2, der, length};
        status = ZkSetCertParam(cert, ZkCertParamX509Der, &info);
    }
    ZkDestroyCertObject(&cert);
    return err.pass(status, __LINE__);
}

int appendCertificate(const ErrorSite &err, ZkLibCtx *ctx, CorxDistrictParamsRecord &record, std::uint8_t *der,
                      std::uint32_t length) {
    auto *grown = static_cast<ZkItem *>(qbr::district::allocArray(ctx->memory, record.certCount + 1ull,
                                                                 sizeof(ZkItem), "qyDistrictParametersNew", __LINE__));
    if (grown == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (record.certCount != 0)
        std::memcpy(grown, record.certs, record.certCount * sizeof(ZkItem));
    grown[record.certCount] = ZkItem{der, length};
    qbr::tableFree(ctx->memory, record.certs);
    record.certs = grown;
    ++record.certCount;
    return 0;
}

int readArmour(const ErrorSite &err, ZkLibCtx *ctx, ZkMpIntCtx *mpCtx, const char *text, std::uint32_t length,
               CorxDistrictParamsRecord &record) {
    if (text == nullptr || length <= 20)
        return err.raise(ZK_ERROR_INVALID_DIST_PARAMS, __LINE__, "a parameter text of 20 bytes or fewer");
    std::uint32_t at = 0;
    if (startsWith(text, length, 0, kPkcs7Begin)) {
        record.armour = kArmourPkcs7;
        at = skipLineBreaks(text, length, lengthOf(kPkcs7Begin));
    } else {
        if (length < 40 || !startsWith(text, length, 0, kIetfBegin))
            return err.raise(ZK_ERROR_INVALID_DIST_PARAMS, __LINE__, "neither parameter armour");
        record.armour = kArmourIetf;
        at = skipLineBreaks(text, length, lengthOf(kIetfBegin));
        if (length - at < 21 || !startsWith(text, length, at, kPkcs7Begin))
            return err.raise(ZK_ERROR_INVALID_DIST_PARAMS, __LINE__, "no PKCS7 block in the IETF armour");
        at += lengthOf(kPkcs7Begin);
    }
    const std::uint32_t end = find(text, length, at, kPkcs7End);
    if (end == length)
        return err.raise(ZK_ERROR_INVALID_DIST_PARAMS, __LINE__, "no end of the PKCS7 block");
    std::uint8_t *der = nullptr;
    std::uint32_t derLength = 0;
    if (int status = qyBase64Decode(&der, &derLength, text + at, static_cast<std::int32_t>(end - at), ctx); status != 0)
        return err.pass(status, __LINE__);
    int status = readSignedContent(err, ctx, mpCtx, der, derLength, record);
    qbr::tableFree(ctx->memory, der);
    if (status != 0)
        return status;

    at = skipLineBreaks(text, length, end + lengthOf(kPkcs7End));
    while (length - at > 26 && startsWith(text, length, at, kCertBegin)) {
        const std::uint32_t begin = at + lengthOf(kCertBegin);
        const std::uint32_t certEnd = find(text, length, begin, kCertEnd);
        if (certEnd == length)
            break;
        std::uint8_t *cert = nullptr;
        std::uint32_t certLength = 0;
        if (status = qyBase64Decode(&cert, &certLength, text + begin, static_cast<std::int32_t>(certEnd - begin), ctx);
            status != 0)
            return err.pass(status, __LINE__);
        status = checkCertificate(err, ctx, mpCtx, cert, certLength);
        if (status == 0)
            status = appendCertificate(err, ctx, record, cert, certLength);
        if (status != 0) {
            qbr::tableFree(ctx->memory, cert);
            return status;
        }
        at = skipLineBreaks(text, length, certEnd + lengthOf(kCertEnd));
    }

    PublicParamsView publicView{};
    IetfView ietfView{};
    const bool readable = record.armour == kArmourPkcs7 ? readPublicParams(record.content, publicView)
                                                        : readIetf(record.content, ietfView);
    if (!readable)
        return err.raise(ZK_ERROR_INVALID_DIST_PARAMS, __LINE__, "content that is not the armour's record");
    return 0;
}

// ---------------------------------------------------------------------------
// Filling the district.

ErrorSite fillSite(ZkDistrictObject *district, const char *function) {
    return ErrorSite(nullptr, district, kSource, function);
}

int newParamObject(const ErrorSite &err, ZkDistrictObject *district, ZkMpIntCtx *mpCtx, ZkParameterObject **object) {
    return err.pass(ZkCreateParameterObject(ctxOf(district), ZkParameterImplMpCtx, mpCtx, object), __LINE__);
}

// A point: x and y when it is 04 || x || y of the prime's length each,
// else the whole point as x.
ZkECPointInfo pointOf(const ZkItem &point, std::uint32_t primeLength) {
    ZkECPointInfo info{};
    if (point.len == 2 * primeLength + 1 && point.data[0] == 0x04) {
        info.x = ZkItem{point.data + 1, primeLength};
        info.y = ZkItem{point.data + 1 + primeLength, primeLength};
    } else {
        info.x = point;
    }
    return info;
}

// The IBE cache element of Boneh-Franklin parameters kept in a key store
// (a type-8 entry under the parameters' cache reference), loaded into the
// library context's IBE cache before the parameters are set, so that their
// prepared tables come with them.  Nothing without an IBE cache; no stored
// element is no failure.
int loadCachedElement(const ErrorSite &err, ZkDistrictObject *district, ZkMpIntCtx *mpCtx, void *keyStore,
                      const ZkBFType1IBEParamsInfo &info) {
    ZkLibCtx *ctx = ctxOf(district);
    auto *store = static_cast<ZkStorageCtx *>(keyStore);
    if (!qbr::isKind(reinterpret_cast<ZkObject *>(store), qbr::ObjectKind::StorageCtx))
        return err.raise(ZK_ERROR_INVALID_STORAGE_CTX, __LINE__, "the key store is no storage context");
    ZkIBECacheCtx *cache = CorxIBECacheOf(ctx);
    if (cache == nullptr)
        return 0;
    unsigned char *reference = nullptr;
    std::uint32_t referenceLength = 0;
    if (int status = CorxBuildIBECacheRefAlloc(ctx, &info, nullptr, nullptr, &reference, &referenceLength);
        status != 0)
        return err.pass(status, __LINE__);
    if (reference == nullptr)
        return 0;
    ZkStorageIBECacheRef named{reference, referenceLength, mpCtx};
    const int status =
        CorxRetrieveEntry(ctx, store, nullptr, ZK_STORAGE_ENTRY_IBE_CACHE, 0, &named, cache, nullptr);
    qbr::tableFree(ctx->memory, reference);
    return status == ZK_ERROR_ENTRY_NOT_FOUND ? 0 : err.pass(status, __LINE__);
}

// The parameter object of an EC parameter record and a public point.
int buildParamObject(const ErrorSite &err, ZkDistrictObject *district, ZkMpIntCtx *mpCtx, void *keyStore,
                     const EcParamsView &params, const ZkItem &reference, ZkParameterObject **out) {
    ZkParameterObject *object = nullptr;
    if (int status = newParamObject(err, district, mpCtx, &object); status != 0)
        return status;
    if (district->symmetric != 0) {
        *out = object;
        return 0;
    }
    ZkBFType1IBEParamsInfo info{};
    info.p = magnitude(params.p);
    info.q = magnitude(params.order);
    info.P = pointOf(params.base, info.p.len);
    info.Ppub = pointOf(reference, info.p.len);
    if (keyStore != nullptr) {
        if (int status = loadCachedElement(err, district, mpCtx, keyStore, info); status != 0) {
            ZkDestroyParameterObject(&object);
            return status;
        }
    }
    if (int status = ZkSetParameterParam(object, ZkParameterParamBFParamsNoCheck, &info); status != 0) {
        ZkDestroyParameterObject(&object);
        return err.pass(status, __LINE__);
    }
    *out = object;
    return 0;
}

int adopt(const ErrorSite &err, ZkDistrictObject *district, ZkParameterObject *&object) {
    if (int status = CorxDistrictAdoptParamObject(district, &object); status != 0) {
        ZkDestroyParameterObject(&object);
        return err.pass(status, __LINE__);
    }
    return 0;
}

int fillPublicParams(const ErrorSite &err, ZkDistrictObject *district, ZkMpIntCtx *mpCtx, void *keyStore,
                     const PublicParamsView &view) {
    if (!isOid(view.defParams.fieldType, kFieldType))
        return err.raise(ZK_ERROR_CURVE_TYPE_NOT_SUPPORTED, __LINE__);
    ZkTime start{}, end{};
    if (int status = CorxReadX509Validity(ctxOf(district), view.validity.data, view.validity.len, &start, &end);
        status != 0)
        return err.pass(status, __LINE__);
    CorxDistrictSetValidity(district, &start, &end);
    ZkParameterObject *object = nullptr;
    if (int status = buildParamObject(err, district, mpCtx, keyStore, view.defParams, view.defReference, &object);
        status != 0)
        return status;
    CorxDistrictReleaseParamObjects(district);
    if (int status = adopt(err, district, object); status != 0)
        return status;
    ByteReader usage = view.usage;
    while (view.hasUsage && !usage.empty()) {
        ByteReader one;
        UsageView entry{};
        element(usage, kTagSequence, one);
        itemElement(one, kTagOid, entry.usage);
        itemElement(one, kTagOctetString, entry.reference);
        entry.hasParams = !one.empty();
        if (entry.hasParams)
            readEcParams(one, entry.params);
        ZkParameterObject *named = nullptr;
        if (int status = buildParamObject(err, district, mpCtx, keyStore,
                                          entry.hasParams ? entry.params : view.defParams, entry.reference, &named);
            status != 0)
            return status;
        if (int status = CorxDistrictAdoptNamedParamSet(district, entry.usage.data, entry.usage.len, &named);
            status != 0) {
            ZkDestroyParameterObject(&named);
            return err.pass(status, __LINE__);
        }
    }
    return 0;
}

// The key schemas of DER data: an optional SEQUENCE header, then only
// OBJECT IDENTIFIERs.
int setKeySchemas(const ErrorSite &err, ZkDistrictObject *district, const ZkItem &data) {
    if (data.data == nullptr || data.len < 5)
        return 0;
    if (district->keySchemas.count != 0)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "key schemas given twice");
    ByteReader in(data.data, data.len);
    ByteReader list = in;
    if (data.data[0] == kTagSequence && !element(in, kTagSequence, list))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    ByteReader walk = list;
    std::uint32_t count = 0;
    while (!walk.empty()) {
        ZkItem oid{};
        if (!itemElement(walk, kTagOid, oid))
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "a key schema that is no identifier");
        ++count;
    }
    auto *items = static_cast<ZkItem *>(
        qbr::district::allocArray(qbr::memoryOf(district), count == 0 ? 1 : count, sizeof(ZkItem), __func__, __LINE__));
    if (items == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    for (std::uint32_t i = 0; i < count; ++i)
        itemElement(list, kTagOid, items[i]);
    const int status = CorxDistrictSetKeySchemas(district, items, count);
    qbr::tableFree(qbr::memoryOf(district), items);
    return err.pass(status, __LINE__);
}

// One IETF parameter set read by the IBE parameter coders: its data as
// they are (BF { ECParameters, Ppub }, the BB1 structure), else the whole
// { identifier, OCTET STRING } element, the wrapped form of the BB1 and BBX
// IETF coders (a failed load leaves the object empty).  A set that neither
// form loads is a fault of the parameters: ZK_ERROR_INVALID_DIST_PARAMS;
// ZK_ERROR_MEMORY stays what it is.
int decodeIetfSet(const ErrorSite &err, ZkParameterObject *object, const ZkItem &data, const ZkItem &whole) {
    ZkDerCoder coders[] = {ZkDerCoderBFType1IBEParamsIETF, ZkDerCoderBBXParamsIETF, ZkDerCoderBBType1IBEParams,
                           ZkDerCoderBFType1IBEParams, ZkDerCoderBBType1IBEParamsIETF};
    const std::uint32_t count = sizeof coders / sizeof coders[0];
    int status = ZK_ERROR_UNKNOWN_BER;
    if (data.len != 0) {
        ZkBerInfo info{coders, count, data.data, data.len};
        status = ZkSetParameterParam(object, ZkParameterParamBer, &info);
    }
    if (status != 0 && status != ZK_ERROR_MEMORY && whole.len != 0) {
        ZkBerInfo info{coders, count, whole.data, whole.len};
        status = ZkSetParameterParam(object, ZkParameterParamBer, &info);
    }
    if (status == ZK_ERROR_MEMORY)
        return err.pass(status, __LINE__);
    if (status != 0)
        return err.raise(ZK_ERROR_INVALID_DIST_PARAMS, __LINE__, "a parameter set no coder reads");
    // The size the district's lookups go by (the BB and BBX key sizes of
    // an identity): BBX its own, BB type 1 by its prime, 16 bits per
    // octet (512 -> 1024, 1024 -> 2048, 1536 -> 3072).
    void *view = nullptr;
    const std::uint32_t kind = object->flags & ZK_KEY_KIND_MASK;
    if (kind == ZK_KEY_KIND_BBX && ZkGetParameterParam(object, ZkParameterParamBBXParams, &view) == 0 && view != nullptr)
        object->cloneWord = static_cast<std::uint32_t>(static_cast<const ZkBBXParamsInfo *>(view)->size);
    else if (kind == ZK_KEY_KIND_BB && ZkGetParameterParam(object, ZkParameterParamBBType1IBEParams, &view) == 0 &&
             view != nullptr) {
        ZkItem p = static_cast<const ZkBBType1IBEParamsInfo *>(view)->p;
        while (p.len != 0 && p.data[0] == 0) {
            ++p.data;
            --p.len;
        }
        object->cloneWord = 16 * p.len;
    }
    return 0;
}

int fillIetf(const ErrorSite &err, ZkDistrictObject *district, ZkMpIntCtx *mpCtx, const IetfView &view) {
    if (view.version.len != 1 || view.version.data[0] != 2)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "an IETF district of another version");
    ZkTime start{}, end{};
    if (int status = CorxReadX509Validity(ctxOf(district), view.validity.data, view.validity.len, &start, &end);
        status != 0)
        return err.pass(status, __LINE__);
    CorxDistrictSetValidity(district, &start, &end);
    // The schema identifier, as one DER OBJECT IDENTIFIER.
    std::uint8_t wrapped[2 + 127];
    if (view.schema.len > 127)
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
    wrapped[0] = kTagOid;
    wrapped[1] = static_cast<std::uint8_t>(view.schema.len);
    std::memcpy(wrapped + 2, view.schema.data, view.schema.len);
    if (int status = setKeySchemas(err, district, ZkItem{wrapped, view.schema.len + 2}); status != 0)
        return status;
    if (view.pubParams.empty())
        return err.raise(ZK_ERROR_INVALID_DIST_PARAMS, __LINE__, "no parameter sets");
    CorxDistrictReleaseParamObjects(district);
    ByteReader sets = view.pubParams;
    while (!sets.empty()) {
        ByteReader one;
        ZkItem oid{}, data{};
        const std::size_t before = sets.position();
        const std::uint8_t *start = sets.current();
        element(sets, kTagSequence, one);
        const ZkItem whole{const_cast<std::uint8_t *>(start), static_cast<std::uint32_t>(sets.position() - before)};
        itemElement(one, kTagOid, oid);
        itemElement(one, kTagOctetString, data);
        const bool ours = oid.len == 11 && std::memcmp(oid.data, qbr::oid::kArc.data(), qbr::oid::kArc.size()) == 0 &&
                          oid.data[7] == 1 && oid.data[8] == 2 && oid.data[9] == 8;
        const std::uint8_t last = ours ? oid.data[10] : 0;
        std::uint32_t code = 0;
        switch (last) {
        case 5: code = 65; break;
        case 6: code = 66; break;
        case 7: code = 67; break;
        case 12: code = 68; break;
        case 13: code = 69; break;
        case 1: case 2: case 3: case 4: case 8: case 9: case 10: case 11: {
            ZkParameterObject *object = nullptr;
            if (int status = newParamObject(err, district, mpCtx, &object); status != 0)
                return status;
            if (int status = decodeIetfSet(err, object, data, whole); status != 0) {
                ZkDestroyParameterObject(&object);
                return status;
            }
            if (int status = adopt(err, district, object); status != 0)
                return status;
            continue;
        }
        default:
            return err.raise(ZK_ERROR_INVALID_DIST_PARAMS, __LINE__, "an unknown parameter set");
        }
        ZkParameterObject *object = nullptr;
        if (int status = newParamObject(err, district, mpCtx, &object); status != 0)
            return status;
        if (data.len != 0) {
            auto *copy = static_cast<std::uint8_t *>(
                qbr::tableAlloc(qbr::memoryOf(object), data.len, 0, "CorxBuildParamObjFromParamSet", __LINE__));
            if (copy == nullptr) {
                ZkDestroyParameterObject(&object);
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            }
            std::memcpy(copy, data.data, data.len);
            object->encoding = ZkItem{copy, data.len};
        }
        object->flags = 0xA0000A00u + code;
        if (int status = adopt(err, district, object); status != 0)
            return status;
    }
    return 0;
}

// The district's name from the district-name extension, when it has none.
int nameDistrict(const ErrorSite &err, ZkDistrictObject *district, bool hasExtensions, const ByteReader &extensions) {
    if (district->qualifiedName.data == nullptr) {
        std::uint32_t count = 0;
        if (hasExtensions)
            countExtensions(extensions, count);
        const ExtensionView *found = nullptr;
        ExtensionView view{};
        for (std::uint32_t i = 0; i < count && found == nullptr; ++i) {
            view = extensionAt(extensions, i);
            if (isOid(view.oid, kExtDistrictName))
                found = &view;
        }
        if (found == nullptr)
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "parameters without a district name");
        ByteReader value(found->value.data, found->value.len), text;
        std::uint8_t tag = 0;
        if (qbr::calendar::readElement(value, tag, text) != 0 || !value.empty())
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "a district name that is no DER element");
        char *name = qbr::tableCopyText(qbr::memoryOf(district), text.current(),
                                        static_cast<std::uint32_t>(text.remaining()), __func__, __LINE__);
        if (name == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        const int status = std::strlen(name) != text.remaining()
                               ? ZK_ERROR_INVALID_ASSOCIATED_INFO
                               : CorxDistrictSetQualifiedName(err, district, name);
        qbr::tableFree(qbr::memoryOf(district), name);
        if (status != 0)
            return err.pass(status, __LINE__);
    }
    if (district->domainName.data == nullptr)
        return err.pass(CorxUnqualFromQual(district), __LINE__);
    return 0;
}

int setDsaParams(const ErrorSite &err, ZkDistrictObject *district, const ZkItem &value) {
    ByteReader in(value.data, value.len), body;
    ZkItem p{}, q{}, g{};
    if (!element(in, kTagSequence, body) || !in.empty() || !itemElement(body, kTagInteger, p) ||
        !itemElement(body, kTagInteger, q) || !itemElement(body, kTagInteger, g) || !body.empty())
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__, "DSA parameters that do not decode");
    p = magnitude(p);
    q = magnitude(q);
    g = magnitude(g);
    return err.pass(CorxDistrictSetDSAParams(district, &p, &q, &g), __LINE__);
}

int addCertSequence(const ErrorSite &err, ZkDistrictObject *district, ZkMpIntCtx *mpCtx, const ZkItem &value) {
    ByteReader in(value.data, value.len), list;
    if (!element(in, kTagSequence, list) || !in.empty())
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "trusted certificates that are no SEQUENCE");
    while (!list.empty()) {
        ZkItem cert{};
        if (!anyElement(list, cert))
            return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__);
        if (int status = checkCertificate(err, ctxOf(district), mpCtx, cert.data, cert.len); status != 0)
            return status;
        if (int status = CorxDistrictAddTrustedCert(district, cert.data, cert.len); status != 0)
            return err.pass(status, __LINE__);
    }
    return 0;
}

int fillExtensions(const ErrorSite &err, ZkDistrictObject *district, ZkMpIntCtx *mpCtx, const ByteReader &extensions) {
    std::uint32_t count = 0;
    countExtensions(extensions, count);
    for (std::uint32_t i = 0; i < count; ++i) {
        const ExtensionView view = extensionAt(extensions, i);
        if (int status = CorxDistrictAddExtension(district, view.oid.data, view.oid.len, view.critical,
                                                  view.value.data, view.value.len);
            status != 0)
            return err.pass(status, __LINE__);
        int status = 0;
        if (isOid(view.oid, kExtKeySchemas))
            status = setKeySchemas(err, district, view.value);
        else if (isOid(view.oid, kExtDsaParams))
            status = setDsaParams(err, district, view.value);
        else if (isOid(view.oid, kExtTrustedCerts))
            status = addCertSequence(err, district, mpCtx, view.value);
        if (status != 0)
            return status;
    }
    return 0;
}

} // namespace

int qyDistrictParametersNew(CorxDistrictParamsRecord **record, const char *text, std::uint32_t length,
                            ZkMpIntCtx *mpCtx, ZkLibCtx *ctx) {
    const ErrorSite err(ctx, nullptr, kSource, "qyDistrictParametersNew");
    *record = nullptr;
    auto *made = static_cast<CorxDistrictParamsRecord *>(
        qbr::tableAlloc(ctx->memory, sizeof(CorxDistrictParamsRecord), 0, "qyDistrictParametersNew", __LINE__));
    if (made == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    *made = CorxDistrictParamsRecord{};
    if (int status = readArmour(err, ctx, mpCtx, text, length, *made); status != 0) {
        freeRecord(ctx, made);
        return status;
    }
    *record = made;
    return 0;
}

void qyDistrictParametersFree(CorxDistrictParamsRecord *record, ZkLibCtx *ctx) { freeRecord(ctx, record); }

int CorxSetDistFromQyParams(const char *text, std::uint32_t length, const CorxDistrictParamsRecord *record,
                            ZkMpIntCtx *mpCtx, void *keyStore, ZkDistrictObject *district) {
    const ErrorSite err = fillSite(district, "CorxSetDistFromQyParams");
    if (int status = CorxDistrictSetParamsText(district, text, length); status != 0)
        return err.pass(status, __LINE__);
    bool hasExtensions = false;
    ByteReader extensions;
    if (record->armour == kArmourPkcs7) {
        PublicParamsView view{};
        if (!readPublicParams(record->content, view))
            return err.raise(ZK_ERROR_INVALID_DIST_PARAMS, __LINE__, "content that is no public-parameter record");
        if (int status = fillPublicParams(err, district, mpCtx, keyStore, view); status != 0)
            return status;
        hasExtensions = view.hasExtensions;
        extensions = view.extensions;
    } else {
        IetfView view{};
        if (!readIetf(record->content, view))
            return err.raise(ZK_ERROR_INVALID_DIST_PARAMS, __LINE__, "content that is no IETF district record");
        if (int status = fillIetf(err, district, mpCtx, view); status != 0)
            return status;
        hasExtensions = view.hasExtensions;
        extensions = view.extensions;
    }
    if (int status = nameDistrict(err, district, hasExtensions, extensions); status != 0)
        return status;
    CorxDistrictReleaseTrustedCerts(district);
    for (std::uint32_t i = 0; i < record->certCount; ++i)
        if (int status = CorxDistrictAddTrustedCert(district, record->certs[i].data, record->certs[i].len);
            status != 0)
            return err.pass(status, __LINE__);
    if (!hasExtensions)
        return 0;
    return fillExtensions(err, district, mpCtx, extensions);
}

int CorxSetDistFromParamsText(const char *text, std::uint32_t length, ZkDistrictObject *district, ZkMpIntCtx *mpCtx,
                              void *keyStore, ZkLibCtx *ctx) {
    const ErrorSite err(ctx, district, kSource, "CorxSetDistFromParamsText");
    CorxDistrictParamsRecord *record = nullptr;
    if (int status = qyDistrictParametersNew(&record, text, length, mpCtx, ctx); status != 0)
        return err.pass(status, __LINE__);
    const int status = CorxSetDistFromQyParams(text, length, record, mpCtx, keyStore, district);
    qyDistrictParametersFree(record, ctx);
    return err.pass(status, __LINE__);
}
