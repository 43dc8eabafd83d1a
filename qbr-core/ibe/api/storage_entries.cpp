// storage_entries.cpp - the entry codec every link gets: the name (key
// array) and record (value array) of an entry, and the entry object rebuilt
// from a record.
//
// Records are those the file store writes, so an entry moves between the
// memory store and the file stores unchanged.  Names are those of providers
// without file names: the identity encoding, district name or text itself,
// followed by a credential digest for authenticated key entries.
#include <cstring>

#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/object/object.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/crypto/util/time_values.h"
#include "qbr-core/ibe/api/ibecache_entries.h"
#include "qbr-core/ibe/api/storage_records.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/storage/storage_layout.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/providers/storage/filestorage/entrytypes";

using qbr::ErrorSite;
using qbr::ObjectKind;

ZkLibCtx *ctxOf(const ZkStorageCtx *link) { return link->header.libCtx; }

// A fresh NUL-terminated copy.
int copyAlloc(const ErrorSite &err, ZkLibCtx *ctx, const void *bytes, std::uint32_t length, std::uint8_t **out,
              std::uint32_t *outLength) {
    // One byte beyond length is allocated for the terminator, and outLength leaves it out: a
    // 5-byte name takes 6 bytes and is reported as 5.
    auto *copy = static_cast<std::uint8_t *>(
        qbr::tableAlloc(ctx->memory, length + 1, ZK_MEM_FLAG_NONE, "CorxGetEntryByteArrayAlloc", __LINE__));
    if (copy == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // An empty source may come with a null pointer, and memcpy must not be given one even for zero
    // bytes.
    if (length != 0)
        std::memcpy(copy, bytes, length);
    // The outputs are written after the last step that can fail, so a failed allocation leaves the
    // caller's values as they were.
    copy[length] = 0;
    *out = copy;
    *outLength = length;
    return 0;
}

// The text of a district object's qualified name, or NULL.
const ZkItem *qualifiedName(const void *district) {
    // The reference arrives as an untyped pointer, so its kind is tested before the cast gives it
    // a district's layout.
    if (!qbr::isKind(district, ObjectKind::District))
        return nullptr;
    const ZkItem *name = &static_cast<const ZkDistrictObject *>(district)->qualifiedName;
    // An empty name counts as a missing one, which lets keyArray report a bad reference instead of
    // producing a zero-length key. The result points into the district and must not outlive it.
    return name->data != nullptr && name->len != 0 ? name : nullptr;
}

// The identity counterpart of qualifiedName, with the same rules: wrong kind or empty encoding
// gives null, and the result is borrowed from the object.
const ZkItem *identityEncoding(const void *identity) {
    if (!qbr::isKind(identity, ObjectKind::Identity))
        return nullptr;
    const ZkItem *encoding = &static_cast<const ZkIdentityObject *>(identity)->encoding;
    return encoding->data != nullptr && encoding->len != 0 ? encoding : nullptr;
}

// The type decides what reference points to: a C string for 1 and 7, a district object for 2, 3
// and 11, an identity object for 4, 5, 6, 9 and 10, and a plain ZkItem for the rest. The
// credential in auth goes into the names of types 1, 4, 5, 9 and 10 and is ignored for the others.
// The caller must have ruled out a null reference.
int keyArray(const ErrorSite &err, ZkStorageCtx *link, std::uint32_t type, void *reference, const std::uint8_t *auth,
             std::uint32_t authLength, std::uint8_t **key, std::uint32_t *keyLength) {
    ZkLibCtx *ctx = ctxOf(link);
    switch (type) {
    case 1:
    case 7: {
        const char *text = static_cast<const char *>(reference);
        const auto length = static_cast<std::uint32_t>(std::strlen(text));
        // Types 1 and 7 both start from text, but a policy name is the bare text, while type 1
        // goes through the helper that takes the credential.
        if (type == 7)
            return copyAlloc(err, ctx, text, length, key, keyLength);
        return err.pass(CorxStorageNameWithAuthAlloc(ctx, reinterpret_cast<const std::uint8_t *>(text), length, auth,
                                                     authLength, key, keyLength),
                        __LINE__);
    }
    case 2:
    case 3:
    case 11: {
        const ZkItem *name = qualifiedName(reference);
        if (name == nullptr)
            return err.raise(ZK_ERROR_INVALID_STORAGE_REF, __LINE__);
        return copyAlloc(err, ctx, name->data, name->len, key, keyLength);
    }
    case 4:
    case 5:
    case 6:
    case 9:
    case 10: {
        const ZkItem *encoding = identityEncoding(reference);
        if (encoding == nullptr)
            return err.raise(ZK_ERROR_INVALID_STORAGE_REF, __LINE__);
        // Certificates are filed under the identity alone, so the same name results whatever auth
        // holds.
        if (type == 6)
            return copyAlloc(err, ctx, encoding->data, encoding->len, key, keyLength);
        return err.pass(
            CorxStorageNameWithAuthAlloc(ctx, encoding->data, encoding->len, auth, authLength, key, keyLength),
            __LINE__);
    }
    case 8: {
        const auto *bytes = static_cast<const ZkItem *>(reference);
        return copyAlloc(err, ctx, bytes->data, bytes->len, key, keyLength);
    }
    // byteArrays has already rejected types outside the range, so 12 and 13 are what arrives here.
    // A newly added type would also land here and have its reference read as a ZkItem unless it
    // gets its own case.
    default: { // 12, 13
        const auto *bytes = static_cast<const ZkItem *>(reference);
        return copyAlloc(err, ctx, bytes->data, bytes->len, key, keyLength);
    }
    }
}

// Types 3, 6, 8, 12 and 13 have layouts of their own; the others become a time-stamped record.
// Each layout has to stay in step with the branch of construct that reads the same type back.
int valueArray(const ErrorSite &err, ZkStorageCtx *link, std::uint32_t type, void *reference, void *entry,
               std::uint32_t mode, std::uint8_t **value, std::uint32_t *valueLength) {
    ZkLibCtx *ctx = ctxOf(link);
    switch (type) {
    // The record is the token text alone, without its terminator. The district is not stored in
    // it, which is why reading a token back needs the reference again.
    case 3: {
        const char *token = static_cast<const char *>(entry);
        return copyAlloc(err, ctx, token, static_cast<std::uint32_t>(std::strlen(token)), value, valueLength);
    }
    case 6: {
        if (!qbr::isKind(entry, ObjectKind::Certificate))
            return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
        const ZkItem &der = static_cast<const ZkCertObject *>(entry)->der;
        return copyAlloc(err, ctx, der.data, der.len, value, valueLength);
    }
    case 8: { // the cache's portable element of the referenced parameters
        const auto *bytes = static_cast<const ZkItem *>(reference);
        return err.pass(CorxIBECacheElementOfReferenceAlloc(ctx, static_cast<ZkIBECacheCtx *>(entry), bytes->data,
                                                            bytes->len, value, valueLength),
                        __LINE__);
    }
    case 12:
    case 13: {
        // The record is a 4-byte key length, the key, then the data. A 3-byte key with 5 bytes of
        // data gives 12 bytes, with the key at offset 4 and the data at offset 7. constructCache
        // relies on this layout.
        const auto *key = static_cast<const ZkItem *>(reference);
        const auto *bytes = static_cast<const ZkItem *>(entry);
        // A missing reference is written as key length 0, so the record keeps its prefix and can
        // still be decoded.
        const std::uint32_t keyLength = key != nullptr ? key->len : 0;
        // The leading 4ull makes the sum 64-bit, so two large 32-bit lengths cannot wrap to a
        // small total. The limit below also keeps the later narrowing and the extra terminator
        // byte within 32 bits.
        const std::uint64_t total = 4ull + keyLength + bytes->len;
        if (total > 0xFFFFFFF0u)
            return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
        auto *out = static_cast<std::uint8_t *>(qbr::tableAlloc(ctx->memory, static_cast<std::uint32_t>(total) + 1,
                                                                ZK_MEM_FLAG_NONE, __func__, __LINE__));
        if (out == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        // The length is stored lowest byte first whatever the host's byte order: 300 becomes 2C 01
        // 00 00.
        for (int i = 0; i < 4; ++i)
            out[i] = static_cast<std::uint8_t>(keyLength >> (8 * i));
        if (keyLength != 0)
            std::memcpy(out + 4, key->data, keyLength);
        if (bytes->len != 0)
            std::memcpy(out + 4 + keyLength, bytes->data, bytes->len);
        out[total] = 0;
        *value = out;
        *valueLength = static_cast<std::uint32_t>(total);
        return 0;
    }
    default: {
        // The record carries the time of this call. The clock is read first, so a failure there
        // returns before any record is built.
        ZkTime now{};
        if (int status = ZkGetTime(ctx, &now); status != 0)
            return err.pass(status, __LINE__);
        return err.pass(CorxStorageBuildRecordAlloc(link, type, reference, entry, mode, &now, value, valueLength),
                        __LINE__);
    }
    }
}

// A null key or value pointer means that half is not wanted, but both length pointers are written
// regardless and must be valid. On success the caller owns whichever arrays were produced.
int byteArrays(ZkStorageCtx *link, std::uint32_t type, void *reference, void *entry, const unsigned char *auth,
               std::uint32_t authLength, std::uint32_t mode, unsigned char **key, std::uint32_t *keyLength,
               unsigned char **value, std::uint32_t *valueLength) {
    ErrorSite err(nullptr, link, kSource, "CorxGetEntryByteArrayAlloc");
    // Outputs are cleared before the type check, so even a rejected type leaves null arrays and
    // zero lengths rather than stale ones.
    if (key != nullptr)
        *key = nullptr;
    if (value != nullptr)
        *value = nullptr;
    *keyLength = 0;
    *valueLength = 0;
    if (type == 0 || type > qbr::storage::kLastProviderType)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
    ZkMemoryCtx *memory = ctxOf(link)->memory;
    // A policy stored without a reference is named by the address it was
    // downloaded from; without either it has no name.
    if (type == 7 && reference == nullptr && entry != nullptr && key != nullptr) {
        // The cast merely fits the address into the untyped parameter; keyArray reads it back as
        // const text. As the local reference is replaced, valueArray below receives the address
        // too.
        reference = const_cast<char *>(static_cast<const ZkPolicyCtx *>(entry)->policyUrl);
        if (reference == nullptr)
            return err.raise(ZK_ERROR_INVALID_STORAGE_REF, __LINE__);
    }
    // A null reference is not an error at this point: the name stays null with length 0 and the
    // value is still built.
    if (key != nullptr && reference != nullptr)
        if (int status = keyArray(err, link, type, reference, auth, authLength, key, keyLength); status != 0)
            return status;
    if (value != nullptr && entry != nullptr)
        if (int status = valueArray(err, link, type, reference, entry, mode, value, valueLength); status != 0) {
            // The name may already exist when the value fails. It is released and cleared here so
            // that the caller gets both arrays or neither, and has nothing to free after an error.
            if (key != nullptr) {
                qbr::tableFree(memory, *key);
                *key = nullptr;
                *keyLength = 0;
            }
            return status;
        }
    return 0;
}

// The district keeps the tokens it was given for as long as it lives.
void releaseTokenList(ZkLibCtx *, CorxSpecialNode *node) {
    auto *list = static_cast<CorxAuthTokenList *>(node->data);
    CorxDestroyAuthTokenListObject(&list);
}

// The node keeps the list pointer itself, not a copy, so it and the district's authTokens field
// refer to one list. Releasing it is left to releaseTokenList.
int holdTokenList(ZkLibCtx *, CorxSpecialNode *node, void *info) {
    node->data = info;
    return 0;
}

// The token is added to the district's list and the entry receives a pointer taken from that list.
// The caller must therefore not free it, nor use it after the district is gone. construct has
// already checked that reference is not null.
int constructToken(const ErrorSite &err, ZkStorageCtx *link, void *reference, void *entry, const std::uint8_t *value,
                   std::uint32_t valueLength) {
    auto *district = static_cast<ZkDistrictObject *>(reference);
    auto *out = static_cast<ZkStorageTokenEntry *>(entry);
    if (out == nullptr || valueLength == 0)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    auto *list = static_cast<CorxAuthTokenList *>(district->authTokens);
    // The first token read for a district creates its list; later ones reuse it.
    if (list == nullptr) {
        if (int status = CorxCreateAuthTokenListObject(ctxOf(link), &list); status != 0)
            return err.pass(status, __LINE__);
        if (int status = CorxLoadSpecial(district, holdTokenList, releaseTokenList, list); status != 0) {
            // Until it is attached the list has no owner, so it is destroyed here. The district's
            // field has not been set yet, and a later call can start afresh.
            CorxDestroyAuthTokenListObject(&list);
            return err.pass(status, __LINE__);
        }
        district->authTokens = list;
    }
    // The add call reports the token's position in index, which is how the entry finds it. The
    // added flag is not consulted: the lookup is the same whatever it says.
    std::uint32_t index = 0;
    int added = 0;
    if (int status = CorxAddNewAuthToken(list, reinterpret_cast<const char *>(value), valueLength, &index, &added);
        status != 0)
        return err.pass(status, __LINE__);
    out->token = list->tokens[index];
    return 0;
}

int constructCert(const ErrorSite &err, void *entry, const std::uint8_t *value, std::uint32_t valueLength) {
    // These coders cover the public key types accepted when the certificate is parsed, ECDSA and
    // DSA. The count of 2 passed below must follow any change to this array.
    ZkDerCoder coders[] = {ZkDerCoderECDSAPublicKey, ZkDerCoderDSAPublicKey};
    ZkCertDerInfo info{coders, 2, value, valueLength};
    return err.pass(ZkSetCertParam(static_cast<ZkCertObject *>(entry), ZkCertParamX509Der, &info), __LINE__);
}

// Reads back what valueArray writes for types 12 and 13. The stored key is stepped over, not
// compared with a reference. The caller supplies the buffer, with its capacity in the item's len.
int constructCache(const ErrorSite &err, void *entry, const std::uint8_t *value, std::uint32_t valueLength) {
    // Besides ensuring that the prefix can be read, this keeps the subtractions of 4 below from
    // wrapping.
    if (valueLength < 4)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    // Each byte is widened before its shift; otherwise a top byte of 0x80 or more would be shifted
    // into the sign bit of an int.
    const std::uint32_t keyLength = static_cast<std::uint32_t>(value[0]) | static_cast<std::uint32_t>(value[1]) << 8 |
                                    static_cast<std::uint32_t>(value[2]) << 16 |
                                    static_cast<std::uint32_t>(value[3]) << 24;
    // Comparing with the remaining bytes avoids adding 4 to an untested length, which could wrap.
    // In a 12-byte record a key length of 9 exceeds the 8 bytes left and is refused.
    if (keyLength > valueLength - 4)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    auto *out = static_cast<ZkItem *>(entry);
    const std::uint32_t length = valueLength - 4 - keyLength;
    // The capacity is saved before len is overwritten with the needed size. That size is set even
    // when the call fails, so a caller can pass null data, read len and retry with a large enough
    // buffer.
    const std::uint32_t capacity = out->len;
    out->len = length;
    if (out->data == nullptr || capacity < length)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (length != 0)
        std::memcpy(out->data, value + 4 + keyLength, length);
    return 0;
}

int construct(ZkStorageCtx *link, std::uint32_t type, std::uint32_t, void *reference, void *entry, std::uint32_t mode,
              ZkTime *time, const unsigned char *value, std::uint32_t valueLength) {
    ErrorSite err(nullptr, link, kSource, "CorxStorageConstructEntry");
    // A current district is read back under its domain name, a token into
    // the list of its district: neither without its reference.
    if ((type == 1 || type == 3) && reference == nullptr)
        return err.raise(ZK_ERROR_INVALID_STORAGE_REF, __LINE__);
    switch (type) {
    case 3:
        return constructToken(err, link, reference, entry, value, valueLength);
    case 6:
        return constructCert(err, entry, value, valueLength);
    case 12:
    case 13:
        return constructCache(err, entry, value, valueLength);
    case 8:
        return err.pass(CorxIBECacheLoadElement(ctxOf(link), static_cast<ZkIBECacheCtx *>(entry),
                                                static_cast<const ZkStorageIBECacheRef *>(reference), value,
                                                valueLength),
                        __LINE__);
    case 1:
    case 2:
    case 4:
    case 5:
    case 7:
    case 9:
    case 10:
    case 11:
        // Type 1 may come without an entry object; it is identified by the reference required
        // above. The other types in this group need an object to fill.
        if (entry == nullptr && type != 1)
            return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
        return err.pass(CorxStorageRecordToEntry(link, type, reference, entry, mode, time, value, valueLength),
                        __LINE__);
    default:
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
    }
}

int authData(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference, unsigned char **auth,
             std::uint32_t *authLength) {
    return CorxStorageAuthDataAlloc(link, transport, type, reference, auth, authLength);
}

int processAuth(ZkStorageCtx *link, std::uint32_t direction, const unsigned char *data, std::uint32_t length,
                ZkTime *time, const unsigned char *auth, std::uint32_t authLength, unsigned char **out,
                std::uint32_t *outLength) {
    return CorxStorageProcessAuthAlloc(link, direction, data, length, time, auth, authLength, out, outLength);
}

// The initialisers are positional, so their order has to match the members of
// CorxStorageEntryCodec.
constexpr CorxStorageEntryCodec kDefaultCodec = {byteArrays, construct, authData, processAuth};

} // namespace

// The table is a constant with static lifetime, shared by all callers; it must not be freed.
const CorxStorageEntryCodec *CorxDefaultStorageEntryCodec() { return &kDefaultCodec; }
