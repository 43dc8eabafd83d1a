// district_protocol.cpp - the district of a name, the parameters of a
// district and the district of an identity, from the key store or through
// the transport.
#include "qbr-core/ibe/district/district_protocol.h"

#include <cstring>
#include <string>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/ibecache_entries.h"
#include "qbr-core/ibe/api/policyctx.h"
#include "qbr-core/ibe/district/distlists.h"
#include "qbr-core/ibe/district/distobj.h"
#include "qbr-core/ibe/district/district_fill.h"
#include "qbr-core/ibe/identity/id_district.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/policy/dnpolicy.h"
#include "qbr-core/providers/policy/localdefault/policyinfo.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "quiblumo/zk_district_protocol.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_time.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/ibeprotocol";

using qbr::ErrorSite;
using namespace qbr::district;

// A question counts as asked with these statuses; a policy that does not
// know the question (ZK_ERROR_POLICY_NOT_SUPPORTED) has no answer either.
bool asked(int status) {
    return status == 0 || status == ZK_ERROR_UNIMPLEMENTED || status == ZK_ERROR_UNSUPPORTED ||
           status == ZK_ERROR_POLICY_NOT_SUPPORTED;
}

// An integer answer: has is false without one.
int askInteger(const ErrorSite &err, ZkPolicyCtx *policy, std::uint32_t code, void *input, bool &has,
               std::int32_t &value) {
    has = false;
    value = 0;
    void *answer = nullptr;
    const int status = CorxPolicyGetInfoAlloc(policy, code, input, &answer);
    if (!asked(status))
        return err.pass(status, __LINE__);
    if (status == 0 && answer != nullptr) {
        has = true;
        value = *static_cast<const std::int32_t *>(answer);
    }
    CorxPolicyGetInfoFree(policy, answer);
    return 0;
}

// A text answer copied out (empty without one); for the whitelist question
// also its state word.
int askName(const ErrorSite &err, ZkPolicyCtx *policy, std::uint32_t code, void *input, std::string &name,
            std::uint32_t *state = nullptr) {
    name.clear();
    if (state != nullptr)
        *state = 0;
    void *answer = nullptr;
    const int status = CorxPolicyGetInfoAlloc(policy, code, input, &answer);
    if (!asked(status))
        return err.pass(status, __LINE__);
    if (status == 0 && answer != nullptr) {
        const ZkItem &text = static_cast<const ZkPolicyTextAnswer *>(answer)->text;
        if (text.data != nullptr)
            name.assign(reinterpret_cast<const char *>(text.data), text.len);
        if (state != nullptr)
            *state = static_cast<const ZkPolicyWhitelistAnswer *>(answer)->state;
    }
    CorxPolicyGetInfoFree(policy, answer);
    return 0;
}

// Seconds of a time; false for a time that does not convert (an unreadable
// stored time counts as older than every limit).
bool secondsOf(ZkLibCtx *ctx, const ZkTime &time, std::uint64_t &seconds) {
    return ZkConvertTimeToSeconds(ctx, &time, &seconds) == 0 && time.month != 0;
}

bool younger(ZkLibCtx *ctx, std::uint64_t now, const ZkTime &stored, std::int64_t limit) {
    std::uint64_t at = 0;
    if (limit <= 0 || !secondsOf(ctx, stored, at) || at > now)
        return false;
    return now - at < static_cast<std::uint64_t>(limit);
}

int nowSeconds(const ErrorSite &err, ZkLibCtx *ctx, std::uint64_t &now) {
    ZkTime time{};
    if (int status = ZkGetTime(ctx, &time); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkConvertTimeToSeconds(ctx, &time, &now); status != 0)
        return err.pass(status, __LINE__);
    return 0;
}

bool hasValidity(const ZkDistrictObject *district) {
    return district->validityStart.month != 0 && district->validityEnd.month != 0;
}

bool missing(int status) { return status == ZK_ERROR_ENTRY_NOT_FOUND || status == ZK_ERROR_NO_STORAGE_PROVIDER_LOADED; }

bool hasParams(const ZkDistrictObject *district) { return district->paramCount != 0; }

// Drops a qualified name read from a record that is not used.
void dropQualified(ZkDistrictObject *district) {
    qbr::tableFree(qbr::memoryOf(district), district->qualifiedName.data);
    district->qualifiedName = ZkItem{};
    district->validityStart = ZkTime{};
    district->validityEnd = ZkTime{};
    district->serial = 0;
    district->serialFull = ZkDistrictSerialNumber{};
}

std::uint32_t paramsType(std::uint32_t ietf) {
    return ietf != 0 ? ZK_STORAGE_ENTRY_IETF_PARAMS : ZK_STORAGE_ENTRY_DISTRICT_PARAMS;
}

// The transport's download; a success without the parameters-set bit is
// ZK_ERROR_UNIMPLEMENTED.
int download(const ErrorSite &err, ZkTransportCtx *transport, ZkDistrictObject *district, std::uint32_t ietf) {
    const ErrorSite site(qbr::header(district)->libCtx, district, kSource, "DoDownloadParameters");
    if (transport->DownloadParameters == nullptr)
        return site.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__);
    std::uint32_t flags = 0;
    int status = transport->DownloadParameters(transport, district, &flags, ietf != 0 ? 2 : 1);
    if (status == 0 && (flags & 1) == 0)
        status = ZK_ERROR_UNIMPLEMENTED;
    (void)err;
    return status == 0 ? 0 : site.pass(status, __LINE__);
}

int storeCurrentAndParams(const ErrorSite &err, ZkDistrictObject *district, ZkTransportCtx *transport,
                          ZkStorageCtx *link, std::uint32_t ietf, bool chain) {
    // District entries are not bound to the transport's credentials.
    (void)transport;
    ZkLibCtx *ctx = qbr::header(district)->libCtx;
    void *name = district->domainName.data;
    int status = chain ? CorxStoreEntry(ctx, nullptr, ZK_STORAGE_ENTRY_CURRENT_DISTRICT, name, district, link)
                       : CorxCtxStoreEntry(link, nullptr, ZK_STORAGE_ENTRY_CURRENT_DISTRICT, name, district);
    if (status != 0)
        return err.pass(status, __LINE__);
    status = chain ? CorxStoreEntry(ctx, nullptr, paramsType(ietf), nullptr, district, link)
                   : CorxCtxStoreEntry(link, nullptr, paramsType(ietf), nullptr, district);
    if (status != 0)
        return err.pass(status, __LINE__);
    // The IBE cache elements of the district's parameter sets, so that
    // another library context loads the prepared tables with the
    // parameters; sets the cache does not hold are passed over.
    status = chain ? CorxStoreIBECacheEntry(nullptr, link, district, nullptr)
                   : CorxStoreIBECacheEntry(link, nullptr, district, nullptr);
    return err.pass(status, __LINE__);
}

bool networkOff(ZkDistrictObject *district) {
    return (qbr::libCtxFlags(qbr::header(district)->libCtx) & ZK_LIBCTX_FLAG_NO_NETWORK) != 0;
}

} // namespace

int SetQualDistrictFromUnqual(const ZkItem *nameItem, ZkTransportCtx *transport, ZkPolicyCtx *policy,
                              ZkStorageCtx *storage, std::int32_t linkId, std::uint32_t negativeCheck,
                              std::uint32_t ietf, std::uint32_t *state, std::uint32_t *source,
                              ZkDistrictObject *district) {
    ZkLibCtx *ctx = qbr::header(district)->libCtx;
    const ErrorSite err(ctx, district, kSource, "SetQualDistrictFromUnqual");
    *state = kLookupNothing;
    *source = kSourceNone;
    if (storage == nullptr && transport == nullptr)
        return err.raise(ZK_ERROR_NO_TRANSPORT_CTX, __LINE__);
    ZkMemoryCtx *memory = ctx->memory;

    auto run = [&]() -> int {
        // The name, as a NUL-terminated copy.
        const ZkItem *given = nameItem != nullptr ? nameItem : &district->domainName;
        if (given->data == nullptr || given->len == 0)
            return err.raise(ZK_ERROR_INVALID_DIST_OBJ, __LINE__, "no name to look up");
        std::string name(reinterpret_cast<const char *>(given->data), given->len);
        if (nameItem != nullptr && district->domainName.len != name.size()) {
            ZkItem copy{};
            if (copyBytes(memory, name.data(), static_cast<std::uint32_t>(name.size()), true, copy) != 0)
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            freeItem(memory, district->domainName);
            district->domainName = copy;
        }

        std::uint64_t now = 0;
        if (int status = nowSeconds(err, ctx, now); status != 0)
            return status;
        bool has = false;
        std::int32_t negative = 0, positive = 0, strictAnswer = 0;
        if (negativeCheck != 0) {
            if (int status = askInteger(err, policy, ZK_POLICY_INFO_PARAM_REFRESH_NEGATIVE, nullptr, has, negative);
                status != 0)
                return status;
            std::int32_t aggressive = 0;
            if (negative != 0) {
                if (int status = askInteger(err, policy, ZK_POLICY_INFO_IS_DISTRICT_AGGRESSIVE, district, has,
                                            aggressive);
                    status != 0)
                    return status;
                if (has && aggressive != 0)
                    negative = 0;
            }
        }
        if (int status = askInteger(err, policy, ZK_POLICY_INFO_PARAM_REFRESH_POSITIVE, nullptr, has, positive);
            status != 0)
            return status;
        if (int status = askInteger(err, policy, ZK_POLICY_INFO_STRICT_PARAM_CHECK, nullptr, has, strictAnswer);
            status != 0)
            return status;
        const bool strict = !has || (strictAnswer & 1) != 0;

        ZkStorageCtx *fallback = nullptr;
        for (ZkStorageCtx *link = storage; link != nullptr; link = link->next) {
            *source = kSourceStore;
            ZkTime stored{};
            const int status = CorxCtxRetrieveEntry(link, nullptr, ZK_STORAGE_ENTRY_CURRENT_DISTRICT, 0,
                                                    const_cast<char *>(name.c_str()), district, &stored);
            if (missing(status))
                continue;
            if (status != 0)
                return err.pass(status, __LINE__);
            if (district->qualifiedName.data != nullptr) {
                if (younger(ctx, now, stored, positive))
                    *state = kLookupQualified;
                if (*state == kLookupQualified && hasValidity(district)) {
                    std::uint64_t start = 0, end = 0;
                    if (!secondsOf(ctx, district->validityStart, start) || !secondsOf(ctx, district->validityEnd, end) ||
                        now < start || now >= end)
                        *state = kLookupNothing;
                }
                if (*state == kLookupQualified)
                    return 0;
                dropQualified(district);
                if (!strict)
                    fallback = link;
            } else {
                *state = kLookupNoDistrict;
                if (younger(ctx, now, stored, negative))
                    return 0;
                *state = kLookupNothing;
            }
        }

        *source = kSourceServer;
        ZkStorageCtx *chosen = nullptr;
        if (int status = CorxChooseStorageProvider(storage, linkId, &chosen); status != 0)
            return err.pass(status, __LINE__);
        if (district->domainName.data == nullptr &&
            copyBytes(memory, name.data(), static_cast<std::uint32_t>(name.size()), true, district->domainName) != 0)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);

        // No district to be had from the server: the fallback, else a
        // negative record (not when the network is merely switched off).
        auto noServerDistrict = [&]() -> int {
            if (fallback != nullptr) {
                *source = kSourceStore;
                ZkTime stored{};
                const int status = CorxCtxRetrieveEntry(fallback, nullptr, ZK_STORAGE_ENTRY_CURRENT_DISTRICT, 0,
                                                        const_cast<char *>(name.c_str()), district, &stored);
                if (status == 0 && district->qualifiedName.data != nullptr)
                    *state = kLookupQualified;
                return err.pass(status, __LINE__);
            }
            if (chosen == nullptr || networkOff(district))
                return 0;
            return err.pass(CorxCtxStoreEntry(chosen, nullptr, ZK_STORAGE_ENTRY_CURRENT_DISTRICT,
                                              const_cast<char *>(name.c_str()), district),
                            __LINE__);
        };
        if (transport == nullptr)
            return noServerDistrict();
        const int status = download(err, transport, district, ietf);
        if (status == ZK_ERROR_UNKNOWN_DISTRICT) {
            *state = kLookupNoDistrict;
            return noServerDistrict();
        }
        if (status != 0)
            return err.pass(status, __LINE__);
        if (chosen != nullptr)
            if (int stored = storeCurrentAndParams(err, district, transport, chosen, ietf, false); stored != 0)
                return stored;
        *state = kLookupQualified;
        return 0;
    };
    // Records outside their validity are read with that validity, which
    // step by step rules them out or keeps them as the fallback.
    district->readOutsideValidity = 1;
    const int status = run();
    district->readOutsideValidity = 0;
    if (nameItem != nullptr && !(status == 0 && *state == kLookupQualified)) {
        // The mark that the district serves a symmetric identity is the
        // identity's, not the name's: the next step needs it.
        const std::uint32_t symmetric = district->symmetric;
        CorxClearDistrictObject(district, 2);
        district->symmetric = symmetric;
    }
    return status;
}

int CorxObtainIBEParams(ZkDistrictObject *district, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                        ZkTransportCtx *transport, std::uint32_t ietf, std::uint32_t *source) {
    ZkLibCtx *ctx = qbr::header(district)->libCtx;
    const ErrorSite err(ctx, district, kSource, "CorxObtainIBEParams");
    *source = kSourceNone;
    if (hasParams(district))
        return 0;
    ZkPolicyCtx *ownPolicy = nullptr;
    if (policy == nullptr) {
        if (int status = ZkCreatePolicyCtx(ctx, CorxPolicyDoNothing, nullptr, &ownPolicy); status != 0)
            return err.pass(status, __LINE__);
        policy = ownPolicy;
    }
    if (transport == nullptr)
        CorxCheckSupportObjects(ctx, nullptr, nullptr, &transport, nullptr, nullptr, nullptr, nullptr, nullptr,
                                nullptr, nullptr);

    auto run = [&]() -> int {
        std::uint64_t now = 0;
        if (int status = nowSeconds(err, ctx, now); status != 0)
            return status;
        if (district->qualifiedName.data == nullptr) {
            if (district->domainName.data == nullptr)
                return err.raise(ZK_ERROR_INVALID_DIST_OBJ, __LINE__, "a district without names");
            std::uint32_t state = 0, from = 0;
            if (int status = SetQualDistrictFromUnqual(nullptr, transport, policy, storage, -1, 0, ietf, &state,
                                                       &from, district);
                status != 0)
                return err.pass(status, __LINE__);
            if (state != kLookupQualified)
                return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__);
            if (hasParams(district))
                return 0;
        }
        ZkStorageCtx *fallback = nullptr;
        for (ZkStorageCtx *link = storage; link != nullptr; link = link->next) {
            *source = kSourceStore;
            ZkTime stored{};
            const int status = CorxCtxRetrieveEntry(link, nullptr, paramsType(ietf), 0, nullptr, district, &stored);
            if (status == ZK_ERROR_PASSWORD_CANCEL && link->next == nullptr)
                return err.pass(status, __LINE__);
            if (status != 0)
                continue;
            bool has = false;
            std::int32_t positive = 0;
            if (int asked = askInteger(err, policy, ZK_POLICY_INFO_PARAM_REFRESH_POSITIVE, nullptr, has, positive);
                asked != 0)
                return asked;
            if (has && younger(ctx, now, stored, positive))
                return 0;
            const std::uint32_t symmetric = district->symmetric;
            CorxClearDistrictObject(district, 1);
            district->symmetric = symmetric;
            std::int32_t strict = 0;
            if (int asked = askInteger(err, policy, ZK_POLICY_INFO_STRICT_PARAM_CHECK, nullptr, has, strict);
                asked != 0)
                return asked;
            if (has && (strict & 1) == 0)
                fallback = link;
        }
        *source = kSourceServer;
        int status = transport == nullptr ? ZK_ERROR_UNKNOWN_DISTRICT : download(err, transport, district, ietf);
        if (status == ZK_ERROR_UNKNOWN_DISTRICT) {
            if (fallback == nullptr)
                return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__);
            *source = kSourceStore;
            return err.pass(CorxCtxRetrieveEntry(fallback, nullptr, paramsType(ietf), 0, nullptr, district, nullptr),
                            __LINE__);
        }
        if (status != 0)
            return err.pass(status, __LINE__);
        if (storage != nullptr)
            return storeCurrentAndParams(err, district, transport, storage, ietf, true);
        return 0;
    };
    const int status = run();
    ZkDestroyPolicyCtx(&ownPolicy);
    return status;
}

int CorxDetermineIdentityDistrict(ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                  ZkTransportCtx *transport) {
    ZkLibCtx *ctx = qbr::header(identity)->libCtx;
    const ErrorSite err(ctx, identity, kSource, "ZkDetermineDistrict");
    ZkPolicyCtx *ownPolicy = nullptr;
    if (policy == nullptr) {
        if (int status = ZkCreatePolicyCtx(ctx, CorxPolicyDoNothing, nullptr, &ownPolicy); status != 0)
            return err.pass(status, __LINE__);
        policy = ownPolicy;
    }
    const std::uint32_t algorithm = identity->algorithm;
    const std::uint32_t ietf =
        (transport != nullptr && (transport->flags.load(std::memory_order_relaxed) & ZK_TRANSPORT_FLAG_IETF_PARAMS) != 0) ||
                algorithm == 2 || algorithm == 3 || algorithm == 41 || algorithm == 42
            ? 1u
            : 0u;

    auto run = [&]() -> int {
        if (identity->district == nullptr) {
            if (int status = CorxIdDistrictCreate(ctx, identity->mpCtx, &identity->district); status != 0)
                return err.pass(status, __LINE__);
            CorxIdDistrictSetSymmetric(identity->district, identity->symmetric);
        }
        ZkDistrictObject *district = identity->district;
        if (district->qualifiedName.data != nullptr)
            return 0;
        std::uint32_t state = 0, from = 0;
        if (district->domainName.data != nullptr) {
            if (int status = SetQualDistrictFromUnqual(nullptr, transport, policy, storage, -1, 0, ietf, &state, &from,
                                                       district);
                status != 0)
                return err.pass(status, __LINE__);
            return state == kLookupQualified ? 0 : err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__);
        }

        // The lookup steps: a name that leads to a district ends the search;
        // otherwise the step goes on or stops with ZK_ERROR_UNKNOWN_DISTRICT.
        enum class Miss { Next, Stop };
        auto tryName = [&](const std::string &name, std::uint32_t negativeCheck, bool fromEmail, Miss miss,
                           bool &found) -> int {
            found = false;
            if (name.empty())
                return miss == Miss::Stop ? err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__) : 0;
            ZkItem item{reinterpret_cast<unsigned char *>(const_cast<char *>(name.data())),
                        static_cast<ZkU32>(name.size())};
            if (int status = SetQualDistrictFromUnqual(&item, transport, policy, storage, -1, negativeCheck, ietf,
                                                       &state, &from, district);
                status != 0)
                return err.pass(status, __LINE__);
            if (state == kLookupQualified) {
                // A district worked out from an e-mail domain (outside data):
                // the transports keep the stored credentials from its server.
                district->fromEmailDomain = fromEmail ? 1 : 0;
                found = true;
                return 0;
            }
            return miss == Miss::Stop ? err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__) : 0;
        };

        std::string name;
        bool found = false;
        if (identity->localDomain != 0) {
            if (int status = askName(err, policy, ZK_POLICY_INFO_LOCAL_DOMAIN, identity, name); status != 0)
                return status;
            if (int status = tryName(name, 0, false, Miss::Next, found); status != 0 || found)
                return status;
        }
        if (int status = askName(err, policy, ZK_POLICY_INFO_IS_IDENTITY_LOCAL, identity, name); status != 0)
            return status;
        if (!name.empty())
            if (int status = tryName(name, 0, false, Miss::Stop, found); status != 0 || found)
                return status;
        std::uint32_t whitelist = 0;
        if (int status = askName(err, policy, ZK_POLICY_INFO_FEDERATION_WHITELIST, identity, name, &whitelist);
            status != 0)
            return status;
        const bool skipEmail = whitelist != 0;
        if (whitelist == 2)
            if (int status = tryName(name, 0, false, Miss::Next, found); status != 0 || found)
                return status;
        if (int status = askName(err, policy, ZK_POLICY_INFO_PROVISIONED_DISTRICT, identity, name); status != 0)
            return status;
        if (!name.empty())
            if (int status = tryName(name, 0, false, Miss::Stop, found); status != 0 || found)
                return status;
        if (int status = askName(err, policy, ZK_POLICY_INFO_DISTRICT_LOOKUP, identity, name); status != 0)
            return status;
        if (int status = tryName(name, 0, false, Miss::Next, found); status != 0 || found)
            return status;
        if (!skipEmail) {
            ZkItem *domain = nullptr;
            if (int status = GetDistrictFromEmailAlloc(policy, 0, identity, &domain); status != 0)
                return err.pass(status, __LINE__);
            name = domain != nullptr ? std::string(reinterpret_cast<const char *>(domain->data), domain->len)
                                     : std::string();
            CorxFreePolicyAnswer(ctx, domain);
            if (int status = tryName(name, 1, true, Miss::Next, found); status != 0 || found)
                return status;
        }
        if (int status = askName(err, policy, ZK_POLICY_INFO_FALL_THROUGH_DISTRICT, nullptr, name); status != 0)
            return status;
        if (int status = tryName(name, 0, false, Miss::Stop, found); status != 0 || found)
            return status;
        return err.raise(ZK_ERROR_UNKNOWN_DISTRICT, __LINE__);
    };
    const int status = run();
    ZkDestroyPolicyCtx(&ownPolicy);
    return status;
}

extern "C" ZK_EXPORT int ZkDetermineDistrict(ZkIdentityObject *identity, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                             ZkTransportCtx *transport, unsigned char *buffer, ZkU32 bufferSize,
                                             ZkU32 *length) {
    return qbr::Entry(kSource, "ZkDetermineDistrict")
        .notNull(identity, length)
        .object(identity, qbr::ObjectKind::Identity, ZK_ERROR_INVALID_ID_OBJ)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = qbr::header(identity)->libCtx;
            if (int status = CorxCheckSupportObjects(ctx, &policy, &storage, &transport, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            if (int status = CorxDetermineIdentityDistrict(identity, policy, storage, transport); status != 0)
                return err.pass(status, __LINE__);
            const ZkItem &name = identity->district->qualifiedName;
            *length = name.len;
            if (buffer == nullptr || bufferSize < name.len)
                return static_cast<int>(ZK_ERROR_BUFFER_TOO_SMALL);
            std::memcpy(buffer, name.data, name.len);
            return 0;
        });
}

namespace {

int obtain(const char *function, ZkDistrictObject *district, ZkPolicyCtx *policy, ZkStorageCtx *storage,
           ZkTransportCtx *transport, std::uint32_t ietf) {
    return qbr::Entry(kSource, function)
        .notNull(district)
        .object(district, qbr::ObjectKind::District, ZK_ERROR_INVALID_DIST_OBJ)
        .run([&](ErrorSite &err) {
            ZkLibCtx *ctx = qbr::header(district)->libCtx;
            if (int status = CorxCheckSupportObjects(ctx, &policy, &storage, &transport, nullptr, nullptr, nullptr,
                                                     nullptr, nullptr, nullptr, nullptr);
                status != 0)
                return err.pass(status, __LINE__);
            std::uint32_t source = 0;
            return err.pass(CorxObtainIBEParams(district, policy, storage, transport, ietf, &source), __LINE__);
        });
}

} // namespace

extern "C" ZK_EXPORT int ZkObtainIBEParams(ZkDistrictObject *district, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                                           ZkTransportCtx *transport) {
    return obtain("ZkObtainIBEParams", district, policy, storage, transport, 0);
}

extern "C" ZK_EXPORT int ZkObtainDistrictParameters(ZkDistrictObject *district, ZkPolicyCtx *policy,
                                                    ZkStorageCtx *storage, ZkTransportCtx *transport, ZkU32 form) {
    return obtain("ZkObtainDistrictParameters", district, policy, storage, transport, form == 2 ? 1 : 0);
}
