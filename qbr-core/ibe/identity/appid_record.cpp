// appid_record.cpp - the application part of an identity: its record, built
// from resolved fields, and its schema value (version 4 of the Identity
// encoding).
#include <cstring>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/text_ops.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/identity/appid_algorithms.h"
#include "qbr-core/ibe/identity/appid_extra.h"
#include "qbr-core/ibe/identity/id_der.h"
#include "qbr-core/ibe/identity/id_district.h"
#include "qbr-core/ibe/identity/id_schemas.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/zk_status.h"

namespace {

// Builds the record that holds an identity's application part and encodes it. CorxSetAppIdRecord
// puts the record and copies of its texts, label and identifiers into one block, installs it and
// then updates the identity; the gets hand out pointers into that block, and the encoder named in
// its head writes it as version 4. The head is the first member, so a head pointer can be cast to
// the whole record once its kind is known to be AppId.
constexpr const char kSource[] = "qbr-core/ibe/identity/appid/appidtype";
constexpr const char kEncodeSource[] = "qbr-core/ibe/identity/appid/appidencode";

using qbr::ErrorSite;

constexpr char kDefaultApplication[] = "email";

// The record: head, kept fields, then every text copy, the label, the
// schema OID and the algorithm OID in the same block.
struct AppIdRecord {
    CorxIdentityRecord head;
    CorxAppIdFields fields;
    ZkAppIdInfo view;         // the fields as the public get hands them out
    std::uint64_t timeSeconds;
    std::uint32_t atPosition; // of the first '@' in the common name; length when none
    CorxAppIdExtra *extra;    // what the text parameters keep; owned
};

void destroyAppIdRecord(ZkLibCtx *ctx, CorxIdentityRecord *record) {
    // The extra goes first, since its pointer lives in the block. It came from new, or is null
    // when no text parameter was used.
    delete reinterpret_cast<AppIdRecord *>(record)->extra;
    qbr::tableFree(ctx->memory, record);
}

ErrorSite appSite(const char *source, const ZkObject *identity, const char *function) {
    return ErrorSite(nullptr, qbr::isIdentity(identity) ? identity : nullptr, source, function);
}

// Counts the terminator; place() must advance by exactly this much, or the block size computed in
// CorxSetAppIdRecord no longer fits.
std::uint64_t textSize(const char *text) { return text != nullptr ? std::strlen(text) + 1 : 0; }

// Copies a text into the block at *cursor, NULL stays NULL.
const char *place(char *&cursor, const char *text) {
    if (text == nullptr)
        return nullptr;
    const std::size_t size = std::strlen(text) + 1;
    std::memcpy(cursor, text, size);
    const char *copy = cursor;
    cursor += size;
    return copy;
}

int encodeSchemaAppId(ZkIdentityObject *identity, CorxIdentityRecord *head, std::uint32_t versionBits,
                      std::uint32_t *version, std::uint8_t **der, std::uint32_t *length) {
    const ErrorSite err = appSite(kEncodeSource, identity, "EncodeSchemaAppIdAlloc");
    // Versions come as a bit set, and this schema needs the bit of value 4: 4 and 7 pass, 3 is
    // refused.
    if ((versionBits & 4u) == 0)
        return err.raise(ZK_ERROR_ENCODING_VERSION, __LINE__);
    const auto *record = reinterpret_cast<const AppIdRecord *>(head);
    const CorxAppIdFields &f = record->fields;
    head->identityTime = f.time;
    using namespace qbr::idder;
    auto fill = [&](qbr::ByteBuilder &out) {
        return qbr::der::putElement(out, kOctetString, [&](qbr::ByteBuilder &octets) {
            return qbr::der::putElement(octets, kSequence, [&](qbr::ByteBuilder &v) {
                // The lower-case name from the head is encoded, not the spelling in the fields, so
                // names that differ only in case encode alike. The application needs no null test
                // because CorxSetAppIdRecord puts in a default.
                bool ok = putText(v, kUtf8String, head->commonName, head->commonNameLength) &&
                          putGeneralizedTime(v, f.time) &&
                          putText(v, kUtf8String, f.application, std::strlen(f.application)) &&
                          qbr::der::putElement(v, kOid, f.algorithmOid, f.algorithmOidLength);
                // Size 0, as for BF-IBE, leaves the integer out.
                if (ok && f.keySize != 0)
                    ok = putUnsigned(v, f.keySize);
                // The policy keeps its place even when there is none: it is written as an empty
                // string. Only the key size and the label can be absent.
                if (ok)
                    ok = putText(v, kUtf8String, f.policy != nullptr ? f.policy : "",
                                 f.policy != nullptr ? std::strlen(f.policy) : 0);
                // A label of length 0 still yields an empty octet string; only a null label is
                // left out.
                if (ok && f.label != nullptr)
                    ok = qbr::der::putElement(v, kOctetString, f.label, f.labelLength);
                return ok;
            });
        });
    };
    if (int status = qbr::buildAlloc(qbr::header(identity)->libCtx, fill, der, length); status != 0)
        return err.raise(status, __LINE__);
    *version = 4;
    return 0;
}

} // namespace

const CorxAppIdFields *CorxAppIdRecordFields(const CorxIdentityRecord *record) {
    if (record == nullptr || record->kind != CorxIdentityKind::AppId)
        return nullptr;
    return &reinterpret_cast<const AppIdRecord *>(record)->fields;
}

ZkAppIdInfo *CorxAppIdRecordView(CorxIdentityRecord *record) {
    if (record == nullptr || record->kind != CorxIdentityKind::AppId)
        return nullptr;
    return &reinterpret_cast<AppIdRecord *>(record)->view;
}

CorxAppIdExtra *&CorxAppIdRecordExtra(CorxIdentityRecord *record) {
    // No kind check here: a record of another kind would be misread, so callers must test it
    // first.
    return reinterpret_cast<AppIdRecord *>(record)->extra;
}

int CorxIdAlgorithmFromOid(ZkLibCtx *ctx, const std::uint8_t *oid, std::uint32_t length, std::uint32_t *algorithm,
                           std::uint32_t *sizeWord) {
    // An id of 0 asks for the lookup by identifier. In that direction the octets are only read,
    // which is what allows the const_cast below.
    ZkU32 id = 0;
    auto *octets = const_cast<unsigned char *>(oid);
    ZkU32 octetCount = length;
    ZkU32 word = 0;
    // The mark is passed on: the AES-256-CBC identifier gives 0x80000100, so callers strip bit 31
    // to get 256. Locals keep the outputs unchanged on failure.
    if (int status = CorxGetAlgOIDAlloc(ctx, &id, 0, &octets, &octetCount, &word); status != 0)
        return status;
    *algorithm = id;
    *sizeWord = word;
    return 0;
}

// The internal parameter over resolved fields: set builds the record, get
// hands out the kept fields.
int CorxIdentityParamAppIdFields(ZkIdentityObject *identity, void *info, std::uint32_t selector) {
    const ErrorSite err = appSite(kSource, identity, "CorxIdentityParamAppIdFields");
    if (selector == ZK_SEL_IDENTITY_PARAM_GET) {
        const CorxAppIdFields *fields = CorxAppIdRecordFields(identity->record);
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        if (fields == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        *static_cast<const void **>(info) = fields;
        return 0;
    }
    if (selector != ZK_SEL_IDENTITY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    if (info == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    return err.pass(CorxSetAppIdRecord(identity, static_cast<const CorxAppIdFields *>(info), nullptr, nullptr, nullptr),
                    __LINE__);
}

int CorxSetAppIdRecord(ZkIdentityObject *identity, const CorxAppIdFields *given, ZkIdentityParam param, void *info,
                       void *cloneInfo) {
    const ErrorSite err = appSite(kSource, identity, "CorxSetAppIdRecord");
    if (given->commonName == nullptr || given->commonName[0] == '\0' || given->algorithmOid == nullptr ||
        given->algorithmOidLength == 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = qbr::header(identity)->libCtx;
    // Empty texts are made null in a copy, so the rest of the function has one form of an absent
    // text to handle.
    CorxAppIdFields f = *given;
    if (f.district != nullptr && f.district[0] == '\0')
        f.district = nullptr;
    if (f.application == nullptr || f.application[0] == '\0')
        f.application = kDefaultApplication;
    if (f.policy != nullptr && f.policy[0] == '\0')
        f.policy = nullptr;
    if (f.label == nullptr)
        f.labelLength = 0;
    if (f.time.month == 0)
        if (int status = ZkGetTime(ctx, &f.time); status != 0)
            return err.pass(status, __LINE__);
    std::uint64_t timeSeconds = 0;
    if (!CorxIdentitySeconds(f.time, timeSeconds))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    const std::uint64_t nameSize = textSize(f.commonName);
    const std::uint64_t size = std::uint64_t{sizeof(AppIdRecord)} + 2 * nameSize + textSize(f.district) +
                               textSize(f.application) + textSize(f.policy) + f.labelLength + qbr::kSchemaOidLength +
                               f.algorithmOidLength;
    if (size > 0xFFFFFFFFu || nameSize > 0x7FFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    auto *record = static_cast<AppIdRecord *>(
        qbr::tableAlloc(ctx->memory, static_cast<std::uint32_t>(size), ZK_MEM_FLAG_NONE, err.function(), __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Only the fixed part is cleared, which leaves extra null until a text parameter needs it; the
    // bytes behind it are all written below.
    std::memset(record, 0, sizeof *record);
    char *cursor = reinterpret_cast<char *>(record + 1);
    CorxAppIdFields &kept = record->fields;
    // The pointers are still the caller's after this; each one that is not null is replaced by its
    // copy in the block before the record is installed.
    kept = f;
    kept.commonName = place(cursor, f.commonName);
    char *lower = cursor;
    const qbr::TextOps text(ctx);
    const auto nameLength = static_cast<std::uint32_t>(nameSize - 1);
    for (std::uint32_t i = 0; i <= nameLength; ++i)
        lower[i] = static_cast<char>(text.lower(static_cast<unsigned char>(f.commonName[i])));
    cursor += nameSize;
    kept.district = place(cursor, f.district);
    kept.application = place(cursor, f.application);
    kept.policy = place(cursor, f.policy);
    if (f.label != nullptr) {
        if (f.labelLength > 0)
            std::memcpy(cursor, f.label, f.labelLength);
        kept.label = reinterpret_cast<std::uint8_t *>(cursor);
        cursor += f.labelLength;
    }
    auto *schemaOid = reinterpret_cast<std::uint8_t *>(cursor);
    std::memcpy(schemaOid, qbr::kAppIdSchemaOid.data(), qbr::kSchemaOidLength);
    cursor += qbr::kSchemaOidLength;
    std::memcpy(cursor, f.algorithmOid, f.algorithmOidLength);
    kept.algorithmOid = reinterpret_cast<std::uint8_t *>(cursor);
    record->timeSeconds = timeSeconds;
    ZkAppIdInfo &view = record->view;
    view.commonName = kept.commonName;
    view.time = kept.time;
    view.district = kept.district;
    view.application = kept.application;
    view.algorithm = kept.algorithm;
    // The view shows a plain size even if the fields carry a size word: 0x80000080 becomes 128.
    view.keySize = kept.keySize & 0x7FFFFFFFu;
    view.policy = kept.policy;
    view.label = kept.label;
    view.labelLength = kept.labelLength;
    const char *at = static_cast<const char *>(std::memchr(lower, '@', nameLength));
    record->atPosition = at != nullptr ? static_cast<std::uint32_t>(at - lower) : nameLength;

    CorxIdentityRecord &head = record->head;
    head.schemaOid = schemaOid;
    head.schemaOidLength = qbr::kSchemaOidLength;
    head.info = info != nullptr ? info : &record->view;
    head.commonName = lower;
    head.commonNameLength = nameLength;
    head.identityTime = f.time;
    head.param = param != nullptr ? param : CorxIdentityParamAppIdFields;
    // param and cloneInfo belong together: the default parameter takes CorxAppIdFields, so it gets
    // the kept fields, while a caller's parameter gets the caller's cloneInfo, null included.
    head.cloneInfo = param != nullptr ? cloneInfo : &record->fields;
    head.encodeSchema = encodeSchemaAppId;
    head.destroy = destroyAppIdRecord;
    head.kind = CorxIdentityKind::AppId;

    // The district named by the fields becomes the identity's own.
    ZkDistrictObject *district = nullptr;
    // A district the identity already has is kept, even if the fields name another one.
    if (kept.district != nullptr && identity->district == nullptr) {
        int status = CorxIdDistrictCreate(ctx, identity->mpCtx, &district);
        if (status == 0)
            status = CorxIdDistrictSetQualifiedName(district, kept.district);
        if (status != 0) {
            // Nothing is installed yet, so both objects are still this function's to destroy.
            CorxIdDistrictDestroy(&district);
            destroyAppIdRecord(ctx, &head);
            return err.pass(status, __LINE__);
        }
    }
    if (int status = CorxInstallIdentityRecord(identity, &head); status != 0) {
        CorxIdDistrictDestroy(&district);
        return err.pass(status, __LINE__);
    }
    // This function changes the identity's district, algorithm and key size only from here on,
    // after the install has succeeded.
    if (district != nullptr)
        identity->district = district;
    identity->algorithm = f.algorithm;
    identity->keySize = f.keySize & 0x7FFFFFFFu;
    // Comes after the district is attached, so that a newly made one is marked too.
    if (qbr::isSymmetricIdAlgorithm(f.algorithm)) {
        identity->symmetric = 1;
        if (identity->district != nullptr)
            CorxIdDistrictSetSymmetric(identity->district, 1);
    }
    return 0;
}
