// email.cpp - e-mail identities: the parameters, the validity-period
// arithmetic and the e-mail schema values of the Identity encoding.
#include <cstring>

#include "qbr-core/crypto/algorithms/sha/sha1.h"
#include "qbr-core/crypto/object/charset_hook.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/text_ops.h"
#include "qbr-core/crypto/util/calendar.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/identity/id_der.h"
#include "qbr-core/ibe/identity/id_keyitems.h"
#include "qbr-core/ibe/identity/id_schemas.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/zk_status.h"

namespace {

// Stores e-mail identity parameters in a record owned by the identity and encodes them as DER on
// request. Setting checks the times and period, builds an EmailRecord in one block and installs it
// with function pointers for parameter access, encoding and destruction. Encoding later derives
// the identity time, the start of the validity period that contains the given time, with an offset
// taken from a hash of the lower-cased address. The exported functions add character set
// conversion around the internal ones, which work on already converted text.
constexpr const char kSource[] = "qbr-core/ibe/identity/email/emailtype";
constexpr const char kEncodeSource[] = "qbr-core/ibe/identity/email/emailencode";

using qbr::ErrorSite;

// The record: head, kept info, seconds, then the address as given, its
// lower-cased copy and the schema OID in the same block.
struct EmailRecord {
    // Must stay the first member: the code casts between a pointer to the head and a pointer to
    // the whole record, and destroyEmailRecord frees the block through the head's address.
    CorxIdentityRecord head;
    ZkEmailValidityInfo info;
    std::uint64_t baseSeconds;
    // Seconds of the time as given. Reading the parameter may overwrite info.time, but not this,
    // so encoding again finds the same period.
    std::uint64_t timeSeconds;
    std::uint32_t atPosition;
};

// One free is enough because the address copies and the OID lie in the same block as the record.
void destroyEmailRecord(ZkLibCtx *ctx, CorxIdentityRecord *record) { qbr::tableFree(ctx->memory, record); }

// An object that is not an identity is left out of the error site, so the error is not recorded
// against it.
ErrorSite emailSite(const char *source, const ZkObject *identity, const char *function) {
    return ErrorSite(nullptr, qbr::isIdentity(identity) ? identity : nullptr, source, function);
}

// Declared ahead because the setter stores its address in the record before the definition
// appears.
int encodeSchemaEmail(ZkIdentityObject *identity, CorxIdentityRecord *record, std::uint32_t versionBits,
                      std::uint32_t *version, std::uint8_t **der, std::uint32_t *length);

} // namespace

// Refuses invalid fields and years outside 1970 to 2499, and leaves seconds unwritten then.
// emailIdentityTime turns such counts back into a time with base year 1970.
bool CorxIdentitySeconds(const ZkTime &time, std::uint64_t &seconds) {
    if (!qbr::calendar::fieldsValid(time) || time.year < 1970 || time.year > 2499)
        return false;
    seconds = static_cast<std::uint64_t>(qbr::calendar::carriedSeconds(time));
    return true;
}

// Spreads names over count starting points within a period, chosen by the first byte of the name's
// SHA-1. With period 700 and count 7 the step is 100, and a first byte of 200 gives 200 % 7 = 4,
// so offset 400. The offset stays below period. count must not be 0; the setter admits 1 to 52.
int CorxDetermineBaseTimeOffset(ZkLibCtx * /*ctx*/, const char *text, std::uint32_t length, std::uint32_t period,
                                std::uint32_t count, std::uint32_t *offset) {
    unsigned char digest[qbr::sha::kSha1Length];
    qbr::sha::sha1(reinterpret_cast<const unsigned char *>(text), length, digest);
    *offset = (digest[0] % count) * (period / count);
    return 0;
}

// Rounds a time down to the start of its period, counted from the base plus the name's offset.
// With base 1000, offset 400, period 700 and time 3000 the first period starts at 1400, two whole
// periods fit into the remaining 1600, and the result is 2800. The product is formed in 64 bits so
// that it does not wrap at 32.
int CorxPeriodStart(ZkLibCtx *ctx, const char *name, std::uint32_t nameLength, std::uint64_t baseSeconds,
                    std::uint64_t timeSeconds, std::uint32_t period, std::uint32_t count, std::uint64_t *start) {
    std::uint32_t offset = 0;
    CorxDetermineBaseTimeOffset(ctx, name, nameLength, period, count, &offset);
    const std::uint64_t start0 = baseSeconds + offset;
    // Can happen although the setter checked that the base is not after the time, because the
    // offset moves the first period later: with base 1000 and offset 400, time 1200 is too early.
    // The unsigned subtraction below relies on this test.
    if (timeSeconds < start0)
        return ErrorSite(ctx, nullptr, kEncodeSource, "CorxPeriodStart").raise(ZK_ERROR_INVALID_TIME, __LINE__);
    *start = start0 + std::uint64_t{period} * ((timeSeconds - start0) / period);
    return 0;
}

// Internal get and set, with the address in the internal character set. A get hands out a pointer
// into the record, which is valid only as long as the record is. A set copies what it needs, so
// the caller's info may go away afterwards.
int CorxIdentityParam822EmailValidity(ZkIdentityObject *identity, void *info, std::uint32_t selector) {
    const ErrorSite err = emailSite(kSource, identity, "CorxIdentityParam822EmailValidity");
    if (selector == ZK_SEL_IDENTITY_PARAM_GET) {
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        CorxIdentityRecord *record = identity->record;
        if (record == nullptr || record->kind != CorxIdentityKind::Email)
            return err.raise(ZK_ERROR_GET_INFO_UNAVAILABLE, __LINE__);
        auto *email = reinterpret_cast<EmailRecord *>(record);
        // Once the identity is encoded, the reported time is the start of the period, not the time
        // that was set.
        if (identity->encoding.data != nullptr && record->identityTime.month != 0)
            email->info.time = record->identityTime;
        *static_cast<void **>(info) = &email->info;
        return 0;
    }
    if (selector != ZK_SEL_IDENTITY_PARAM_SET)
        return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);

    const auto *given = static_cast<const ZkEmailValidityInfo *>(info);
    if (given == nullptr || given->address == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkLibCtx *ctx = qbr::header(identity)->libCtx;
    // Both times are checked before they are compared, so the order test works on real calendar
    // values.
    if (!qbr::calendar::isValid(given->time) || !qbr::calendar::isValid(given->baseTime))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    if (qbr::calendar::compareFields(given->baseTime, given->time) > 0)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    std::uint64_t baseSeconds = 0;
    if (!CorxIdentitySeconds(given->baseTime, baseSeconds))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    // A period of at least offsetCount keeps period / count at 1 or more; a smaller one would give
    // every name the offset 0. Refusing a count of 0 also prevents a division by zero in
    // CorxDetermineBaseTimeOffset.
    if (given->validityPeriod == 0 || given->offsetCount < 1 || given->offsetCount > 52 ||
        given->validityPeriod < given->offsetCount)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    std::uint64_t timeSeconds = 0;
    if (!CorxIdentitySeconds(given->time, timeSeconds))
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);

    const std::size_t addressLength = std::strlen(given->address);
    // Room for the record, two NUL-terminated copies of the address and the OID; a 9-character
    // address takes 2 * 10 bytes. The sum is formed in 64 bits and checked before it is narrowed
    // for the allocator.
    const std::uint64_t size =
        std::uint64_t{sizeof(EmailRecord)} + 2 * (std::uint64_t{addressLength} + 1) + qbr::kSchemaOidLength;
    if (addressLength > 0x7FFFFFFFu || size > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    ZkMemoryCtx *memory = ctx->memory;
    auto *record = static_cast<EmailRecord *>(qbr::tableAlloc(memory, static_cast<std::uint32_t>(size),
                                                              ZK_MEM_FLAG_NONE, err.function(), __LINE__));
    if (record == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // Clears the fixed part only, since the tail is written in full below. It leaves
    // identityTime.month at 0, which the get reads as not yet computed.
    std::memset(record, 0, sizeof *record);
    // The tail holds, in order, the address as given, the lower-cased copy and the OID. These are
    // plain bytes, so their start needs no alignment.
    auto *tail = reinterpret_cast<char *>(record + 1);
    char *asGiven = tail;
    char *lower = tail + addressLength + 1;
    auto *oid = reinterpret_cast<std::uint8_t *>(lower + addressLength + 1);
    std::memcpy(asGiven, given->address, addressLength + 1);
    const qbr::TextOps text(ctx);
    // Lower-casing goes byte by byte, so both copies have the same length and one count serves for
    // both.
    for (std::size_t i = 0; i < addressLength; ++i)
        lower[i] = static_cast<char>(text.lower(static_cast<unsigned char>(given->address[i])));
    lower[addressLength] = '\0';
    std::memcpy(oid, qbr::kEmailSchemaOid.data(), qbr::kSchemaOidLength);

    record->info = *given;
    // The struct copy above brought along the caller's pointer; it is replaced by the record's own
    // copy so that the record does not depend on the caller's memory.
    record->info.address = asGiven;
    record->baseSeconds = baseSeconds;
    record->timeSeconds = timeSeconds;
    CorxIdentityRecord &head = record->head;
    head.schemaOid = oid;
    head.schemaOidLength = qbr::kSchemaOidLength;
    head.info = &record->info;
    // The name used for hashing and encoding is the lower-cased copy, so addresses that differ
    // only in case give the same period offset. The spelling as given survives in info.address.
    head.commonName = lower;
    head.commonNameLength = static_cast<std::uint32_t>(addressLength);
    head.cloneInfo = &record->info;
    head.param = CorxIdentityParam822EmailValidity;
    head.encodeSchema = encodeSchemaEmail;
    head.destroy = destroyEmailRecord;
    head.kind = CorxIdentityKind::Email;

    const char *at = static_cast<const char *>(std::memchr(lower, '@', addressLength));
    if (at == nullptr) {
        // The record is not installed yet, so nothing else would release it on this path.
        destroyEmailRecord(ctx, &head);
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    }
    record->atPosition = static_cast<std::uint32_t>(at - lower);
    if (int status = CorxInstallIdentityRecord(identity, &head); status != 0)
        return err.pass(status, __LINE__);
    // Set after the record is installed, so a failed set does not change the algorithm.
    identity->algorithm = qbr::kIdAlgBfIbe;
    return 0;
}

// Short form that takes an address and a time and fills in the default base time, period and
// offset count. A get goes straight through and therefore yields the full ZkEmailValidityInfo, not
// a ZkEmailInfo.
int CorxIdentityParam822Email(ZkIdentityObject *identity, void *info, std::uint32_t selector) {
    if (selector != ZK_SEL_IDENTITY_PARAM_SET)
        return CorxIdentityParam822EmailValidity(identity, info, selector);
    const auto *given = static_cast<const ZkEmailInfo *>(info);
    if (given == nullptr)
        return emailSite(kSource, identity, "CorxIdentityParam822Email").raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    ZkEmailValidityInfo full{};
    full.address = given->address;
    full.time = given->time;
    // Receives a value the call must deliver but which is not used here; the setter computes its
    // own seconds from baseTime.
    std::uint32_t baseSeconds = 0;
    CorxGetDefaultEmailBaseTime(&full.baseTime, &baseSeconds, &full.validityPeriod, &full.offsetCount);
    return CorxIdentityParam822EmailValidity(identity, &full, selector);
}

// Returns 0 even when there is no address, so callers must look at the pointers. The results point
// into the record's common name and are not copies; for an e-mail record that is the lower-cased
// address. The record's kind is not checked.
int CorxGetEmailAndDomain(ZkIdentityObject *identity, const char **address, std::uint32_t *addressLength,
                          const char **domain, std::uint32_t *domainLength) {
    *address = nullptr;
    *addressLength = 0;
    *domain = nullptr;
    *domainLength = 0;
    const CorxIdentityRecord *record = identity->record;
    if (record == nullptr || record->commonName == nullptr)
        return 0;
    const char *at = static_cast<const char *>(std::memchr(record->commonName, '@', record->commonNameLength));
    if (at == nullptr)
        return 0;
    *address = record->commonName;
    *addressLength = record->commonNameLength;
    *domain = at + 1;
    *domainLength = static_cast<std::uint32_t>(record->commonName + record->commonNameLength - (at + 1));
    return 0;
}

namespace {

// Converts the address of an e-mail info from the caller's character set
// and runs the internal parameter on a copy that names the converted text.
int setConverted(ZkIdentityObject *identity, const void *info, bool defaults, const char *function) {
    const ErrorSite err = emailSite(kSource, identity, function);
    // Both infos begin with the address and the time.
    const auto *head = static_cast<const ZkEmailInfo *>(info);
    // Checked before the conversion, which needs an address to read.
    if (head == nullptr || head->address == nullptr)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    char *allocated = nullptr;
    const char *converted = nullptr;
    std::uint32_t length = 0;
    if (int status = CorxUTF8ConvertAlloc(identity, nullptr, 0, 0, head->address, -1, &allocated, &converted, &length);
        status != 0)
        return err.pass(status, __LINE__);
    int status = 0;
    // The flag tells which struct the caller passed, so only the short form may be read as
    // ZkEmailInfo alone. In both cases a local copy gets the converted address and the caller's
    // struct stays unchanged.
    if (defaults) {
        ZkEmailInfo copy{converted, head->time};
        status = CorxIdentityParam822Email(identity, &copy, ZK_SEL_IDENTITY_PARAM_SET);
    } else {
        ZkEmailValidityInfo copy = *static_cast<const ZkEmailValidityInfo *>(info);
        copy.address = converted;
        status = CorxIdentityParam822EmailValidity(identity, &copy, ZK_SEL_IDENTITY_PARAM_SET);
    }
    // Freed whether or not the set succeeded, since the record holds its own copy of the address.
    qbr::tableFree(qbr::memoryOf(identity), allocated);
    return err.pass(status, __LINE__);
}

// The public get: the kept info, with the address in the caller's
// character set (a converted copy is kept by the identity).
int getConverted(ZkIdentityObject *identity, void *info, const char *function) {
    const ErrorSite err = emailSite(kSource, identity, function);
    void *kept = nullptr;
    if (int status = CorxIdentityParam822EmailValidity(identity, &kept, ZK_SEL_IDENTITY_PARAM_GET); status != 0)
        return err.pass(status, __LINE__);
    const auto *email = static_cast<const ZkEmailValidityInfo *>(kept);
    char *allocated = nullptr;
    const char *converted = nullptr;
    std::uint32_t length = 0;
    if (int status = CorxUTF8ConvertAlloc(identity, nullptr, 1, 0, email->address, -1, &allocated, &converted, &length);
        status != 0)
        return err.pass(status, __LINE__);
    // No allocation means that no separate converted text exists, so the kept info can be handed
    // out directly.
    if (allocated == nullptr) {
        *static_cast<void **>(info) = kept;
        return 0;
    }
    void *block = nullptr;
    // The struct is obtained before the text is handed to the identity, so on failure the
    // converted text still belongs to this function and is freed here.
    if (int status = CorxAllocAndLoadStruct(identity, sizeof(ZkEmailValidityInfo), kIdentityKeyEmailInfo, &block);
        status != 0) {
        qbr::tableFree(qbr::memoryOf(identity), allocated);
        return err.pass(status, __LINE__);
    }
    // The converted text lives as long as the copy naming it.
    auto *copy = static_cast<ZkEmailValidityInfo *>(block);
    *copy = *email;
    copy->address = converted;
    // The text is stored under a key of its own, 0x100 above that of the struct, so the two
    // entries do not collide.
    CorxLoadConvertedString(identity, kIdentityKeyEmailInfo + 0x100, allocated);
    *static_cast<void **>(info) = copy;
    return 0;
}

// Shared by both exported parameters. The defaults flag affects a set only; a get returns the full
// validity info either way.
int publicEmailParam(ZkIdentityObject *identity, void *info, ZkU32 selector, bool defaults, const char *function) {
    const ErrorSite err = emailSite(kSource, identity, function);
    if (selector == ZK_SEL_IDENTITY_PARAM_SET)
        return setConverted(identity, info, defaults, function);
    if (selector == ZK_SEL_IDENTITY_PARAM_GET) {
        if (info == nullptr)
            return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
        return getConverted(identity, info, function);
    }
    return err.raise(ZK_ERROR_INVALID_TYPE, __LINE__);
}

// The identity time of an e-mail record: the start of the period that
// contains its time.
int emailIdentityTime(const ErrorSite &err, ZkLibCtx *ctx, EmailRecord *record) {
    // The period is found from the lower-cased name and the seconds saved by the setter, not from
    // info.time.
    std::uint64_t start = 0;
    if (int status = CorxPeriodStart(ctx, record->head.commonName, record->head.commonNameLength,
                                     record->baseSeconds, record->timeSeconds, record->info.validityPeriod,
                                     record->info.offsetCount, &start);
        status != 0)
        return err.pass(status, __LINE__);
    ZkTime time{};
    if (CorxConvertSecondsToZkTimeBase(nullptr, start, 1970, &time) != 0)
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__);
    // Stored in the record, where the encoder and a later get read it.
    record->head.identityTime = time;
    return 0;
}

// Builds the schema value in one of two DER forms. The result is tied to the period and not to the
// exact time, so two times within one period encode alike for the same address and settings.
int encodeSchemaEmail(ZkIdentityObject *identity, CorxIdentityRecord *head, std::uint32_t versionBits,
                      std::uint32_t *version, std::uint8_t **der, std::uint32_t *length) {
    const ErrorSite err = emailSite(kEncodeSource, identity, "EncodeSchemaEmailAlloc");
    ZkLibCtx *ctx = qbr::header(identity)->libCtx;
    auto *record = reinterpret_cast<EmailRecord *>(head);
    if ((versionBits & 3u) == 0)
        return err.raise(ZK_ERROR_ENCODING_VERSION, __LINE__); // no e-mail form is version 4
    if (int status = emailIdentityTime(err, ctx, record); status != 0)
        return status;
    // Bit 1 stands for version 2 and bit 0 for version 1, with version 2 preferred: bits 3 give
    // version 2, bits 5 give version 1.
    const std::uint32_t chosen = (versionBits & 2u) != 0 ? 2u : 1u;
    // Refers to the value emailIdentityTime has just stored, so that call has to come first.
    const ZkTime &time = head->identityTime;
    const char *address = head->commonName;
    const std::size_t addressLength = head->commonNameLength;

    char utc[qbr::kUtcTimeLength + 1] = {};
    if (chosen == 1 && CorxConvertZkTimeToUTC(&time, utc, nullptr, nullptr) != qbr::kUtcTimeLength)
        return err.raise(ZK_ERROR_INVALID_TIME, __LINE__); // UTCTime reads 2050 on back as 1950 on
    using namespace qbr::idder;
    // Version 1 is a SEQUENCE of two name and value pairs, "notBefore" and "id", with the UTC time
    // text stored as an OCTET STRING. Version 2 is the schema OID followed by an OCTET STRING that
    // wraps a SEQUENCE of GeneralizedTime and address. The && chains stop at the first element
    // that fails. The lambda captures locals by reference, so it must run within this function.
    auto fill = [&](qbr::ByteBuilder &out) {
        if (chosen == 1)
            return qbr::der::putElement(out, kSequence, [&](qbr::ByteBuilder &list) {
                return qbr::der::putElement(list, kSequence,
                                            [&](qbr::ByteBuilder &a) {
                                                return putText(a, kUtf8String, "notBefore", 9) &&
                                                       putText(a, kOctetString, utc, qbr::kUtcTimeLength);
                                            }) &&
                       qbr::der::putElement(list, kSequence, [&](qbr::ByteBuilder &a) {
                           return putText(a, kUtf8String, "id", 2) &&
                                  putText(a, kOctetString, address, addressLength);
                       });
            });
        return qbr::der::putElement(out, kSequence, [&](qbr::ByteBuilder &v2) {
            return qbr::der::putElement(v2, kOid, head->schemaOid, head->schemaOidLength) &&
                   qbr::der::putElement(v2, kOctetString, [&](qbr::ByteBuilder &octets) {
                       return qbr::der::putElement(octets, kSequence, [&](qbr::ByteBuilder &value) {
                           return putGeneralizedTime(value, time) && putText(value, kUtf8String, address, addressLength);
                       });
                   });
        });
    };
    if (int status = qbr::buildAlloc(ctx, fill, der, length); status != 0)
        return err.raise(status, __LINE__);
    *version = chosen;
    return 0;
}

} // namespace

// The false says that info is a full ZkEmailValidityInfo, whose period settings come from the
// caller.
static int ZkIdentityParam822EmailValidityBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return publicEmailParam(identity, info, selector, false, "ZkIdentityParam822EmailValidity");
}

// The true says that a set passes a ZkEmailInfo and takes the period settings from the defaults.
static int ZkIdentityParam822EmailBody(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return publicEmailParam(identity, info, selector, true, "ZkIdentityParam822Email");
}

// The exported parameters: the entry checks the object and holds the
// catch-all around each body.
extern "C" ZK_EXPORT int ZkIdentityParam822EmailValidity(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    // The object check comes before the body because the body reads the identity's members without
    // testing the pointer. The site passed to the lambda is ignored, as the body makes its own.
    return qbr::Entry(kSource, "ZkIdentityParam822EmailValidity")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParam822EmailValidityBody(identity, info, selector); });
}

extern "C" ZK_EXPORT int ZkIdentityParam822Email(ZkIdentityObject *identity, void *info, ZkU32 selector) {
    return qbr::Entry(kSource, "ZkIdentityParam822Email")
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](qbr::ErrorSite &) { return ZkIdentityParam822EmailBody(identity, info, selector); });
}
