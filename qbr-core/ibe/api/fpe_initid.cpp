// fpe_initid.cpp - the FPE object's inits from identities: each identity's
// symmetric key through the key protocol, then the ciphers as the key
// inits build them.
#include <string>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/fpe_init.h"
#include "qbr-core/ibe/api/fpe_saveinfo.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/providers/der/source/coderlists.h"
#include "quiblumo/zk_fpe.h"
#include "quiblumo/zk_status.h"
#include "quiblumo/zk_symkey.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/fpeobj";

using qbr::Direction;
using qbr::ErrorSite;

struct KeyHandle {
    ZkKeyObject *key = nullptr;
    ~KeyHandle() { ZkDestroyKeyObject(&key); }
};

// The algorithm id cipher `identity` builds: the identity's, FFX turned
// into FFX over numbers unless the format keeps its alphabet for FFX.
std::uint32_t cipherAlgorithm(const ZkIdentityObject *identity, std::uint32_t ffxChoice) {
    const std::uint32_t id = identity->algorithm;
    return id == ZK_FPE_ALG_FFX && ffxChoice == 0 ? ZK_FPE_ALG_FFX_NUMBERS : id;
}

bool isSsnAlgorithm(std::uint32_t id) { return id == ZK_FPE_ALG_FFX || id == ZK_FPE_ALG_FPE_CHOOSE; }

// An identity that names a key of a key-number table: one still waiting for
// its completion, or one completed with a key number.
bool carriesKeyNumber(const ZkIdentityObject *identity) {
    return identity != nullptr &&
           (identity->record->keyNumber != 0 || identity->record->kind == CorxIdentityKind::KeyNumber);
}

// What a key-number identity gave, copied before the completion replaces
// its key-number record.
struct GivenCopy {
    bool present = false;
    bool hasTable = false;
    bool hasCommonName = false;
    std::string table;
    std::string commonName;
    std::uint32_t algorithm = 0;
    ZkDistrictObject *district = nullptr; // the identity's, held by it

    void read(const ZkIdentityObject *identity) {
        if (identity == nullptr || !qbr::isIdentity(identity) || identity->record == nullptr ||
            identity->record->kind != CorxIdentityKind::KeyNumber || identity->record->info == nullptr)
            return;
        const auto *info = static_cast<const ZkFPEKeyNumInfo *>(identity->record->info);
        present = true;
        hasTable = info->formatName != nullptr;
        if (hasTable)
            table = info->formatName;
        hasCommonName = info->fields.commonName != nullptr && info->fields.commonName[0] != '\0';
        if (hasCommonName)
            commonName = info->fields.commonName;
        algorithm = info->fields.algorithm;
        district = identity->district;
    }
    // The record the save info keeps, once the identity is completed.
    CorxKeyNumGiven view(const ZkIdentityObject *identity) const {
        CorxKeyNumGiven given{};
        if (!present || identity == nullptr)
            return given;
        given.present = true;
        given.tableName = hasTable ? table.c_str() : nullptr;
        given.commonName = hasCommonName ? commonName.c_str() : nullptr;
        // The completion keeps a district object the identity was given.
        given.district = district != nullptr && identity->district == district ? district : nullptr;
        given.algorithm = algorithm != 0 ? algorithm : identity->algorithm;
        given.keyNumber = identity->record->keyNumber;
        return given;
    }
};

} // namespace

int CorxFPEInitIdentities(ZkFPEObject *object, ZkIdentityObject *identity1, ZkIdentityObject *identity2,
                          ZkRandomObject *random, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                          ZkTransportCtx *transport, ZkDerCoder *coders, std::uint32_t coderCount, Direction direction,
                          bool *keyNumbers) {
    const ErrorSite err(nullptr, object, kSource, "CorxFPEInit");
    *keyNumbers = false;
    for (ZkIdentityObject *identity : {identity1, identity2})
        if (identity != nullptr && (!qbr::isIdentity(identity) || identity->record == nullptr))
            return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
    const std::uint32_t word = object->formatWord;
    std::uint32_t ffxChoice = word & qbr::fpe::kFfxOverAlphabet;
    if (carriesKeyNumber(identity1) || carriesKeyNumber(identity2)) {
        if ((word & qbr::fpe::kKeyNumbersAccepted) == 0)
            return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
        // Two identities name the same key number of their tables.
        if (identity1 != nullptr && identity2 != nullptr &&
            (!carriesKeyNumber(identity1) || !carriesKeyNumber(identity2) ||
             identity1->record->keyNumber != identity2->record->keyNumber))
            return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
        *keyNumbers = true;
        ffxChoice = 0;
    }
    if ((word & (qbr::fpe::kNumbersFormat | qbr::fpe::kDateFormat)) != 0 && identity2 != nullptr)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    // An identity still waiting for its key-number table has no algorithm
    // yet; the key init checks it once it is known.
    if ((word & qbr::fpe::kSocialSecurity) != 0 &&
        ((identity1 != nullptr && identity1->algorithm != 0 && !isSsnAlgorithm(identity1->algorithm)) ||
         (identity2 != nullptr && identity2->algorithm != 0 && !isSsnAlgorithm(identity2->algorithm))))
        return err.raise(ZK_ERROR_INVALID_ALGORITHM, __LINE__);

    // Each identity's key, obtained before any cipher is touched, named by
    // the coder list the ciphers are built with.
    ZkLibCtx *ctx = object->header.libCtx;
    if (coders == nullptr || coderCount == 0) {
        if (int status = CorxCheckSupportObjects(ctx, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &coders,
                                                 &coderCount, nullptr, nullptr);
            status != 0)
            return err.pass(status, __LINE__);
        if (coders == nullptr || coderCount == 0) {
            const ZkDerCoderArray defaults = CorxDefaultDerCoders();
            coders = defaults.coders;
            coderCount = defaults.count;
        }
    }
    KeyHandle key1;
    KeyHandle key2;
    for (auto [identity, handle] : {std::pair{identity1, &key1}, std::pair{identity2, &key2}}) {
        if (identity == nullptr)
            continue;
        if (int status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &handle->key); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ZkObtainSymmetricKey(identity, random, 0, coders, coderCount, policy, storage, transport,
                                              handle->key);
            status != 0)
            return err.pass(status, __LINE__);
    }
    // The tables may have completed the two identities to different numbers.
    if (*keyNumbers && identity1 != nullptr && identity2 != nullptr &&
        identity1->record->keyNumber != identity2->record->keyNumber)
        return err.raise(ZK_ERROR_INVALID_ID_OBJ, __LINE__);
    return err.pass(CorxFPEInitKey(object, identity1 != nullptr ? cipherAlgorithm(identity1, ffxChoice) : 0, key1.key,
                                   identity2 != nullptr ? cipherAlgorithm(identity2, ffxChoice) : 0, key2.key,
                                   random, coders, coderCount, direction),
                    __LINE__);
}

namespace {

// The exported inits.  A decryption init with key-number identities keeps
// what a later value of another key number needs to rebuild them; every
// other init leaves no save info (the key init drops it).
int initBody(const ErrorSite &err, ZkFPEObject *object, ZkIdentityObject *identity1, ZkIdentityObject *identity2,
             ZkRandomObject *random, ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport,
             ZkDerCoder *coders, std::uint32_t coderCount, Direction direction) {
    GivenCopy given1;
    GivenCopy given2;
    given1.read(identity1);
    given2.read(identity2);
    bool keyNumbers = false;
    if (int status = CorxFPEInitIdentities(object, identity1, identity2, random, policy, storage, transport, coders,
                                           coderCount, direction, &keyNumbers);
        status != 0)
        return err.pass(status, __LINE__);
    if (direction != Direction::Decrypt || !keyNumbers || (!given1.present && !given2.present))
        return 0;
    ZkIdentityObject *mpSource = identity2 != nullptr ? identity2 : identity1;
    return err.pass(CorxSetKeyNumSaveInfo(object->header.libCtx, random, mpSource->mpCtx, policy, storage, transport,
                                          coders, coderCount, given1.view(identity1), given2.view(identity2),
                                          &object->keyNumSaveInfo),
                    __LINE__);
}

int initExported(const char *function, ZkFPEObject *object, ZkIdentityObject *identity1,
                 ZkIdentityObject *identity2, ZkRandomObject *random, ZkPolicyCtx *policy, ZkStorageCtx *storage,
                 ZkTransportCtx *transport, ZkDerCoder *coders, std::uint32_t coderCount, Direction direction) {
    return qbr::Entry(kSource, function)
        .recordAgainst(object, qbr::ObjectKind::FPE)
        .notNull(object)
        .check(direction == Direction::Decrypt || identity1 != nullptr, ZK_ERROR_NULL_ARG)
        .check(identity1 != nullptr || identity2 != nullptr, ZK_ERROR_NULL_ARG)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .rule([&] { return (object->formatWord & qbr::fpe::kQlwProtectionType) == 0; },
              ZK_ERROR_INVALID_PROTECTION_TYPE)
        .run([&](ErrorSite &err) {
            return initBody(err, object, identity1, identity2, random, policy, storage, transport, coders,
                            coderCount, direction);
        });
}

} // namespace

extern "C" ZK_EXPORT int ZkFPEncryptInit(ZkFPEObject *object, ZkIdentityObject *identity1,
                                         ZkIdentityObject *identity2, ZkRandomObject *random, ZkPolicyCtx *policy,
                                         ZkStorageCtx *storage, ZkTransportCtx *transport, ZkDerCoder *coders,
                                         ZkU32 coderCount) {
    return initExported("ZkFPEncryptInit", object, identity1, identity2, random, policy, storage, transport, coders,
                        coderCount, Direction::Encrypt);
}

extern "C" ZK_EXPORT int ZkFPDecryptInit(ZkFPEObject *object, ZkIdentityObject *identity1,
                                         ZkIdentityObject *identity2, ZkRandomObject *random, ZkPolicyCtx *policy,
                                         ZkStorageCtx *storage, ZkTransportCtx *transport, ZkDerCoder *coders,
                                         ZkU32 coderCount) {
    return initExported("ZkFPDecryptInit", object, identity1, identity2, random, policy, storage, transport, coders,
                        coderCount, Direction::Decrypt);
}
