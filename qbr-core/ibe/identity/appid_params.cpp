// appid_params.cpp - the parameters of application identities: by fields,
// by text, with a validity period, and as FPE key-number identities.
//
// The character-set hook of this library hands every text back unchanged,
// so the public forms run their internal forms on the caller's text as it
// is.
#include <cstring>
#include <new>
#include <string>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/text_ops.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/identity/appid_algorithms.h"
#include "qbr-core/ibe/identity/appid_extra.h"
#include "qbr-core/ibe/identity/appid_text.h"
#include "qbr-core/ibe/identity/id_district.h"
#include "qbr-core/ibe/identity/id_schemas.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/zk_status.h"

namespace {

// Reads and writes the application part of an identity through parameter functions whose selector
// picks get or set. Fields, text, full text and validity period are different inputs to one path:
// each is reduced to a ZkAppIdInfo and handed to CorxIdentityParamAppId, which resolves the
// algorithm and has CorxSetAppIdRecord build and install the record. The key-number set instead
// installs a record of its own kind, which the application gets refuse. Texts and defaults live in
// an extra record hung on the installed one, so they are stored only after the set has succeeded.
constexpr const char kSource[] = "qbr-core/ibe/identity/appid/appidtype";

using qbr::ErrorSite;
namespace id = qbr::identity;

ErrorSite appSite(const ZkObject *identity, const char *function) {
    return ErrorSite(nullptr, qbr::isIdentity(identity) ? identity : nullptr, kSource, function);
}

// The fields of an application record, with the district's qualified name
// when the fields name none.
id::AppIdFields currentFields(ZkIdentityObject *identity, ZkAppIdInfo &view) {
    // The view is the record's own, so the name found here stays in it for later gets. A name
    // already in the view wins over the identity's district.
    if ((view.district == nullptr || view.district[0] == '\0') && identity->district != nullptr)
        view.district = CorxIdDistrictQualifiedName(identity->district);
    return id::fieldsFromInfo(view);
}

// Works only on an application record: CorxAppIdRecordExtra casts without looking at the kind.
// Callers get here after CorxAppIdRecordView has accepted the record or after a successful
// CorxIdentityParamAppId.
CorxAppIdExtra *extraOf(ZkIdentityObject *identity) {
    CorxAppIdExtra *&extra = CorxAppIdRecordExtra(identity->record);
    // A new record starts with a null extra, made on first need and deleted with the record. This
    // new can throw; for the exported calls the entry's catch-all takes that.
    if (extra == nullptr)
        extra = new CorxAppIdExtra();
    return extra;
}

// Builds the identity's text into its extra record.
int buildText(const ErrorSite &err, ZkIdentityObject *identity, CorxAppIdExtra *&extra) {
    ZkAppIdInfo *view = CorxAppIdRecordView(identity->record);
    if (view == nullptr)
        return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
    const id::AppIdFields fields = currentFields(identity, *view);
    // Built in a local first, so a failed build leaves the earlier text and stringInfo as they
    // were.
    std::string text;
    if (int status = id::buildAppIdText(fields, text); status != 0)
        return err.raise(status, __LINE__);
    extra = extraOf(identity);
    extra->text = std::move(text);
    // Taken after the move, since it points into extra->text. It goes stale when the next get or
    // set replaces that text, so the caller of a get must copy what it wants to keep.
    extra->stringInfo.text = extra->text.c_str();
    extra->stringInfo.defaults = extra->hasDefaults ? id::infoView(extra->defaults) : ZkAppIdInfo{};
    return 0;
}

// The key-number record: the given fields, the format name and the number.
struct KeyNumRecord {
    // Must stay the first member: the identity is given a pointer to the head, and
    // destroyKeyNumRecord casts it back to the whole record.
    CorxIdentityRecord head{};
    id::AppIdFields fields;
    std::string formatName;
    bool hasFormatName = false;
    ZkFPEKeyNumInfo info{};
};

// The record comes from new, not from the context's memory table, so it goes back through delete
// and the context is not used.
void destroyKeyNumRecord(ZkLibCtx *, CorxIdentityRecord *record) {
    delete reinterpret_cast<KeyNumRecord *>(record);
}

int encodeKeyNumSchema(ZkIdentityObject *identity, CorxIdentityRecord *, std::uint32_t, std::uint32_t *,
                       std::uint8_t **, std::uint32_t *) {
    // A key-number identity is encoded once it is completed, as the
    // application identity it then is.
    return appSite(identity, "EncodeSchemaAppIdAlloc").raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
}

static_assert(std::is_standard_layout_v<CorxIdentityRecord>);

} // namespace

int CorxIdentityParamAppId(ZkIdentityObject *identity, void *info, std::uint32_t selector) {
    const ErrorSite err = appSite(identity, "CorxIdentityParamAppId");
    if (selector == ZK_SEL_IDENTITY_PARAM_GET) {
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        ZkAppIdInfo *view = CorxAppIdRecordView(identity->record);
        if (view == nullptr)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        if ((view->district == nullptr || view->district[0] == '\0') && identity->district != nullptr)
            view->district = CorxIdDistrictQualifiedName(identity->district);
        *static_cast<void **>(info) = view;
        return 0;
    }
    if (selector != ZK_SEL_IDENTITY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    const auto *given = static_cast<const ZkAppIdInfo *>(info);
    if (given == nullptr || given->commonName == nullptr || given->commonName[0] == '\0')
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = qbr::header(identity)->libCtx;
    // The algorithm must be nonzero before the lookup, because 0 would ask CorxGetAlgOIDAlloc for
    // the other direction, from identifier to algorithm.
    ZkU32 algorithm = given->algorithm != 0 ? given->algorithm : ZK_ID_ALG_BB_IBE;
    unsigned char *oid = nullptr;
    ZkU32 oidLength = 0;
    ZkU32 sizeWord = 0;
    // Besides checking the size, this fills in the default: algorithm 0 with keySize 0 becomes
    // BB-IBE and yields the size word 0x80000400, which is 1024 once the mark is stripped below.
    if (int status = CorxGetAlgOIDAlloc(ctx, &algorithm, given->keySize, &oid, &oidLength, &sizeWord); status != 0)
        return err.pass(status, __LINE__);
    CorxAppIdFields fields{};
    fields.commonName = given->commonName;
    fields.time = given->time;
    fields.district = given->district;
    fields.application = given->application;
    fields.algorithm = algorithm;
    fields.keySize = sizeWord & ~id::kSizeWordMark;
    fields.algorithmOid = oid;
    fields.algorithmOidLength = oidLength;
    fields.policy = given->policy;
    fields.label = given->label;
    fields.labelLength = given->labelLength;
    const int status = CorxSetAppIdRecord(identity, &fields, nullptr, nullptr, nullptr);
    // CorxSetAppIdRecord keeps a copy of the identifier in the record's block, so the allocated
    // one is freed here on success and on failure alike.
    qbr::tableFree(ctx->memory, oid);
    return err.pass(status, __LINE__);
}

int CorxIdentityParamAppIdString(ZkIdentityObject *identity, void *info, std::uint32_t selector) {
    const ErrorSite err = appSite(identity, "CorxIdentityParamAppIdString");
    if (selector == ZK_SEL_IDENTITY_PARAM_GET) {
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        // Both text gets build the text anew from the record, so it follows the record's fields
        // and not the wording the caller once gave.
        CorxAppIdExtra *extra = nullptr;
        if (int status = buildText(err, identity, extra); status != 0)
            return status;
        *static_cast<void **>(info) = &extra->stringInfo;
        return 0;
    }
    if (selector != ZK_SEL_IDENTITY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    const auto *given = static_cast<const ZkAppIdStringInfo *>(info);
    if (given == nullptr || given->text == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = qbr::header(identity)->libCtx;
    id::AppIdFields fields;
    if (int status = id::parseAppIdText(ctx, given->text, &given->defaults, 0, fields); status != 0)
        return err.pass(status, __LINE__);
    // The view borrows from fields, which therefore has to stay alive until the set below has
    // copied it.
    const ZkAppIdInfo view = id::infoView(fields);
    if (int status = CorxIdentityParamAppId(identity, const_cast<ZkAppIdInfo *>(&view), ZK_SEL_IDENTITY_PARAM_SET);
        status != 0)
        return err.pass(status, __LINE__);
    // Has to come after the set: that installed a new record, and an extra fetched earlier would
    // belong to the one it replaced.
    CorxAppIdExtra *extra = extraOf(identity);
    extra->hasDefaults = true;
    extra->defaults = id::fieldsFromInfo(given->defaults);
    extra->text = given->text;
    return 0;
}

static int ZkIdentityParamAppIdBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return appSite(identity, "ZkIdentityParamAppId").pass(CorxIdentityParamAppId(identity, info, selector), __LINE__);
}

static int ZkIdentityParamAppIdStringBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return appSite(identity, "ZkIdentityParamAppIdString")
        .pass(CorxIdentityParamAppIdString(identity, info, selector), __LINE__);
}

static int ZkIdentityParamFullAppIdStringBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    const ErrorSite err = appSite(identity, "ZkIdentityParamFullAppIdString");
    if (selector == ZK_SEL_IDENTITY_PARAM_GET) {
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        ZkAppIdInfo *view = CorxAppIdRecordView(identity->record);
        // A full text needs a district, an algorithm and a key size, so an identity lacking one
        // has none to give. A BF-IBE identity is refused here for its key size of 0.
        if (view == nullptr || identity->district == nullptr || identity->keySize == 0 || identity->algorithm == 0)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        CorxAppIdExtra *extra = nullptr;
        if (int status = buildText(err, identity, extra); status != 0)
            return status;
        *static_cast<const void **>(info) = extra->text.c_str();
        return 0;
    }
    if (selector != ZK_SEL_IDENTITY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    // A set takes the text itself as info, while a get takes the address of a text pointer.
    const auto *text = static_cast<const char *>(info);
    if (text == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = qbr::header(identity)->libCtx;
    id::AppIdFields fields;
    if (int status = id::parseAppIdText(ctx, text, nullptr, id::kAppIdTimeRequired | id::kAppIdSizeRequired, fields);
        status != 0)
        return err.pass(status, __LINE__);
    id::ResolvedAlgorithm resolved;
    // The row is resolved only to test the parts; the set below resolves again. A text naming
    // BF-IBE fails here, since that id accepts only size 0 and resolves to keySize 0.
    if (!fields.district.has_value() || id::resolveAlgorithm(fields.algorithm, fields.keySize, resolved) != 0 ||
        resolved.keySize == 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    const ZkAppIdInfo view = id::infoView(fields);
    if (int status = CorxIdentityParamAppId(identity, const_cast<ZkAppIdInfo *>(&view), ZK_SEL_IDENTITY_PARAM_SET);
        status != 0)
        return err.pass(status, __LINE__);
    CorxAppIdExtra *extra = extraOf(identity);
    extra->text = text;
    return 0;
}

static int ZkIdentityParamAppIdValidityBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    const ErrorSite err = appSite(identity, "ZkIdentityParamAppIdValidity");
    // Set only: the record keeps the computed start time, not the base, period and count it came
    // from.
    if (selector == ZK_SEL_IDENTITY_PARAM_GET)
        return err.raise(ZK_ERROR_INVALID_GET, __LINE__);
    if (selector != ZK_SEL_IDENTITY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    const auto *given = static_cast<const ZkAppIdValidityInfo *>(info);
    if (given == nullptr || given->fields.commonName == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = qbr::header(identity)->libCtx;
    ZkAppIdInfo fields = given->fields;
    // Months count from 1, so month 0 marks a time that was not given; the current time then
    // stands in.
    if (fields.time.month == 0)
        if (int status = ZkGetTime(ctx, &fields.time); status != 0)
            return err.pass(status, __LINE__);
    ZkTime base = given->baseTime;
    std::uint32_t period = given->validityPeriod;
    std::uint32_t count = given->offsetCount;
    {
        // The defaults are fetched in every case but used one by one: a caller may give a period
        // and still get the default base and count.
        ZkTime defaultBase{};
        std::uint32_t defaultSeconds = 0;
        std::uint32_t defaultPeriod = 0;
        std::uint32_t defaultCount = 0;
        CorxGetDefaultEmailBaseTime(&defaultBase, &defaultSeconds, &defaultPeriod, &defaultCount);
        if (base.month == 0)
            base = defaultBase;
        if (period == 0)
            period = defaultPeriod;
        if (count == 0)
            count = defaultCount;
    }
    // The base may equal the time but not lie after it. The count is held to two limits: 53 fails
    // whatever the period is, and 10 fails with a period of 9.
    if (!qbr::calendar::fieldsValid(fields.time) || !qbr::calendar::fieldsValid(base) ||
        qbr::calendar::compareFields(base, fields.time) > 0 || count > 52 || count > period)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    std::uint64_t baseSeconds = 0;
    std::uint64_t timeSeconds = 0;
    if (!CorxIdentitySeconds(base, baseSeconds) || !CorxIdentitySeconds(fields.time, timeSeconds))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    std::string lower(fields.commonName);
    const qbr::TextOps text(ctx);
    for (char &c : lower)
        c = static_cast<char>(text.lower(static_cast<unsigned char>(c)));
    std::uint64_t start = 0;
    if (int status = CorxPeriodStart(ctx, lower.data(), static_cast<std::uint32_t>(lower.size()), baseSeconds,
                                     timeSeconds, period, count, &start);
        status != 0)
        return err.pass(status, __LINE__);
    // The start is read as seconds since 1970 and overwrites the time in the local copy, so the
    // caller's structure stays unchanged.
    if (CorxConvertSecondsToZkTimeBase(nullptr, start, 1970, &fields.time) != 0)
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    return err.pass(CorxIdentityParamAppId(identity, &fields, ZK_SEL_IDENTITY_PARAM_SET), __LINE__);
}

int CorxIdentityParamFPEKeyNum(ZkIdentityObject *identity, void *info, std::uint32_t selector) {
    const ErrorSite err = appSite(identity, "CorxIdentityParamFPEKeyNum");
    if (selector == ZK_SEL_IDENTITY_PARAM_GET) {
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        // The record's parameter tells whether this function made it; its info is then known to be
        // a ZkFPEKeyNumInfo.
        if (identity->record == nullptr || identity->record->param != CorxIdentityParamFPEKeyNum)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        *static_cast<void **>(info) = identity->record->info;
        return 0;
    }
    if (selector != ZK_SEL_IDENTITY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
    const auto *given = static_cast<const ZkFPEKeyNumInfo *>(info);
    if (given == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    auto *record = new (std::nothrow) KeyNumRecord();
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Copies are taken first, because the pointers set up below must lead into the record and not
    // into the caller's memory.
    record->fields = id::fieldsFromInfo(given->fields);
    record->hasFormatName = given->formatName != nullptr;
    if (record->hasFormatName)
        record->formatName = given->formatName;
    record->info.fields = given->fields;
    record->info.fields = id::infoView(record->fields);
    // A field the caller left 0 or NULL stays so, for the completion to fill.
    if (given->fields.commonName == nullptr)
        record->info.fields.commonName = nullptr;
    if (given->fields.application == nullptr)
        record->info.fields.application = nullptr;
    record->info.formatName = record->hasFormatName ? record->formatName.c_str() : nullptr;
    record->info.keyNumber = given->keyNumber;
    CorxIdentityRecord &head = record->head;
    head.schemaOid = qbr::kAppIdSchemaOid.data();
    head.schemaOidLength = qbr::kSchemaOidLength;
    head.info = &record->info;
    head.keyNumberMark = 1;
    head.keyNumber = given->keyNumber;
    // The set branch of this same parameter takes this structure, which is what makes it fit for
    // cloning through param.
    head.cloneInfo = &record->info;
    head.param = CorxIdentityParamFPEKeyNum;
    head.encodeSchema = encodeKeyNumSchema;
    head.destroy = destroyKeyNumRecord;
    // This kind makes CorxAppIdRecordView return null, so the application gets answer
    // ZK_ERROR_GET_INFO_UNAVAILABLE instead of misreading the record.
    head.kind = CorxIdentityKind::KeyNumber;
    // The record is handed over here and not touched again, whatever the status. Unlike
    // CorxSetAppIdRecord, this function itself sets no algorithm, key size or district on the
    // identity.
    return err.pass(CorxInstallIdentityRecord(identity, &head), __LINE__);
}

static int ZkIdentityParamFPEKeyNumBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return appSite(identity, "ZkIdentityParamFPEKeyNum")
        .pass(CorxIdentityParamFPEKeyNum(identity, info, selector), __LINE__);
}

// The exported parameters: the entry checks the object and holds the
// catch-all around each body.
extern "C" ZK_EXPORT int ZkIdentityParamAppId(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    // The bodies use identity without a null test, so the object check has to come first. The
    // catch-all matters because they allocate strings, and an exception must not leave a C
    // function.
    return qbr::Entry(kSource, "ZkIdentityParamAppId")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParamAppIdBody(identity, info, selector); });
}

extern "C" ZK_EXPORT int ZkIdentityParamAppIdString(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkIdentityParamAppIdString")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParamAppIdStringBody(identity, info, selector); });
}

extern "C" ZK_EXPORT int ZkIdentityParamFullAppIdString(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkIdentityParamFullAppIdString")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParamFullAppIdStringBody(identity, info, selector); });
}

extern "C" ZK_EXPORT int ZkIdentityParamAppIdValidity(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkIdentityParamAppIdValidity")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParamAppIdValidityBody(identity, info, selector); });
}

extern "C" ZK_EXPORT int ZkIdentityParamFPEKeyNum(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkIdentityParamFPEKeyNum")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParamFPEKeyNumBody(identity, info, selector); });
}
