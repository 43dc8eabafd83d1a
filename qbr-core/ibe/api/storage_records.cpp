// storage_records.cpp - the stored records of the file store as the entry
// codec uses them.
//
// Records of symmetric keys, client policies, current districts, district
// parameters, signing keys and signing keys with their certificates are
// built and read back here with the file store's coders; the records of IBE
// private keys are their PrivateKeyInfo through the IBE key coders; those of
// IBE cache elements come with the IBE cache and answer ZK_ERROR_UNSUPPORTED
// until then.
#include "qbr-core/ibe/api/storage_records.h"

#include <cstring>

#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/district/district_layout.h"
#include "qbr-core/ibe/district/distread.h"
#include "qbr-core/ibe/cert/x509der.h"
#include "qbr-core/providers/policy/policyctx_layout.h"
#include "qbr-core/providers/storage/filestorage/entrytypes.h"
#include "qbr-core/providers/transport/transport_layout.h"
#include "qbr-core/providers/storage/filestorage/envelope.h"
#include "qbr-core/providers/storage/filestorage/filenames.h"
#include "quiblumo/zk_cert.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_dsa.h"
#include "quiblumo/zk_ecdsa.h"
#include "quiblumo/zk_filestore.h"
#include "quiblumo/zk_memory.h"
#include "quiblumo/zk_policy.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Every error site in the anonymous namespace and in the public calls below reports under this one
// source string, while the function names handed to each site tell the calls apart.
constexpr const char kSource[] = "qbr-core/providers/storage/filestorage/entrytypes";
// Size in bytes of the block that CorxStorageAuthDataAlloc allocates for a credential. The length
// handed back to the caller comes from the transport call and not from this constant.
constexpr std::uint32_t kAuthDigestLength = 32; // SHA-256

using qbr::ErrorSite;

// Takes the library context from the link's object header, so link must be non-null. The entry
// calls below use it for the memory table and hand it on to the coders.
ZkLibCtx *ctxOf(const ZkStorageCtx *link) { return link->header.libCtx; }

// Serializes in two passes: a call without a buffer yields the size, a second call fills a block
// of that size plus one byte. The block passes to the caller through record. With needed = 60, 61
// bytes are allocated, and if 60 are written, out[60] becomes 0 and length is 60, so the
// terminator is not counted.
int symKeyRecord(const ErrorSite &err, ZkLibCtx *ctx, void *entry, std::uint8_t **record, std::uint32_t *length) {
    auto *key = static_cast<ZkKeyObject *>(entry);
    ZkU32 needed = 0;
    // With a null buffer of size 0, "buffer too small" is the one answer that means the size in
    // needed can be used. A status of 0 here would mean there is nothing to write, so it is turned
    // into an invalid entry instead of being passed on as success.
    const int sizeStatus = ZkSerializeSymmetricKey(ctx, key, nullptr, 0, &needed);
    if (sizeStatus != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(sizeStatus != 0 ? sizeStatus : ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    // The extra byte holds the terminator written below. The second serialize call is still told
    // needed and not needed + 1, which keeps that byte free for it.
    auto *out = static_cast<std::uint8_t *>(
        qbr::tableAlloc(ctx->memory, needed + 1, ZK_MEM_FLAG_NONE, "CorxBuildSymKeyStoreInfo", __LINE__));
    if (out == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkU32 written = 0;
    if (int status = ZkSerializeSymmetricKey(ctx, key, out, needed, &written); status != 0) {
        // A failed second pass may have left part of the key in the block, so it is wiped as it is
        // freed. record and length are still untouched at this point.
        qbr::wipeFree(ctx->memory, out);
        return err.pass(status, __LINE__);
    }
    out[written] = 0;
    *record = out;
    *length = written;
    return 0;
}

// Stores the policy's XML text behind the time now. No prefix is passed, in contrast to the
// district parameters, and a policy object that holds no XML text is refused before anything is
// built.
int policyRecord(const ErrorSite &err, ZkLibCtx *ctx, void *entry, const ZkTime *now, std::uint8_t **record,
                 std::uint32_t *length) {
    const auto *policy = static_cast<const ZkPolicyCtx *>(entry);
    const char *xml = policy->xmlText;
    if (xml == nullptr)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    // The length comes from strlen, so the text is stored without its terminator, and
    // policyFromRecord has to allocate one byte more than it reads.
    return err.pass(CorxBuildTimedRecordAlloc(ctx, now, nullptr, reinterpret_cast<const std::uint8_t *>(xml),
                                              static_cast<std::uint32_t>(std::strlen(xml)), record, length),
                    __LINE__);
}

// Builds one of two forms. In any mode but kModeQualified the record gets the time and no validity
// or name; in kModeQualified it also gets the district's validity and qualified name. The reading
// side, currentDistrictFromRecord, refuses kModeQualified, so mode does not mean the same in both
// directions.
int currentDistrictRecord(const ErrorSite &err, ZkLibCtx *ctx, void *entry, std::uint32_t mode, const ZkTime *now,
                          std::uint8_t **record, std::uint32_t *length) {
    const auto *district = static_cast<const ZkDistrictObject *>(entry);
    if (mode != qbr::storage::kModeQualified)
        return err.pass(CorxBuildCurrentDistRecordAlloc(ctx, now, nullptr, nullptr, nullptr, 0, record, length),
                        __LINE__);
    // Month 0 marks a time that was not set, since real months start at 1. Both ends must be set:
    // a start in month 3 with an end in month 0 is refused, because the record would carry a name
    // without a usable validity.
    if (district->validityStart.month == 0 || district->validityEnd.month == 0)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    return err.pass(CorxBuildCurrentDistRecordAlloc(ctx, now, &district->validityStart, &district->validityEnd,
                                                    reinterpret_cast<const char *>(district->qualifiedName.data),
                                                    district->qualifiedName.len, record, length),
                    __LINE__);
}

// Types 2 and 11 share this builder and differ in the prefix put before the parameter text. Both
// need kModeQualified and a district that already holds its parameter text; otherwise the entry is
// invalid.
int paramsRecord(const ErrorSite &err, ZkLibCtx *ctx, std::uint32_t type, void *entry, std::uint32_t mode,
                 const ZkTime *now, std::uint8_t **record, std::uint32_t *length) {
    const auto *district = static_cast<const ZkDistrictObject *>(entry);
    if (mode != qbr::storage::kModeQualified || district->paramsText.data == nullptr)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    // Type 11 takes the IETF prefix and any other type the PKCS7 one. The dispatcher sends just 2
    // and 11 here, so a new type routed to this function would silently get the PKCS7 prefix.
    const char *prefix = type == 11 ? qbr::filestore::kParamsPrefixIetf : qbr::filestore::kParamsPrefixPkcs7;
    return err.pass(CorxBuildTimedRecordAlloc(ctx, now, prefix, district->paramsText.data, district->paramsText.len,
                                              record, length),
                    __LINE__);
}

// Splits the record into its time and XML, then has the policy coder fill the caller's policy
// object from a private copy of the text. The time is handed out last, so the caller's value stays
// as it was when any step fails.
int policyFromRecord(const ErrorSite &err, ZkLibCtx *ctx, void *entry, ZkTime *time, const std::uint8_t *record,
                     std::uint32_t length) {
    ZkTime stored{};
    const std::uint8_t *xml = nullptr;
    std::uint32_t xmlLength = 0;
    // A record shorter than the stored time cannot hold a policy, so it is refused here, before
    // the reader is asked to split it.
    if (length < qbr::filestore::kStoredTimeLength)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    if (int status = CorxReadTimedRecord(ctx, record, length, qbr::filestore::kStoredTimeLength, &stored, &xml,
                                         &xmlLength);
        status != 0)
        return err.pass(status, __LINE__);
    // The text is copied because the coder takes a writable buffer without a length, whereas the
    // record is const and its XML is delimited by xmlLength. An XML of 500 bytes gets a block of
    // 501.
    qbr::SecureBuffer text(ctx->memory);
    if (!text.allocate(xmlLength + 1, __func__, __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(text.data(), xml, xmlLength);
    auto *policy = static_cast<ZkPolicyCtx *>(entry);
    // The coder takes the address of a policy pointer. It gets the address of the local one, so
    // the caller's own pointer cannot be changed through this call.
    if (int status = ZkPolicyImplXmlBuffer(&policy, text.data(), ZK_SEL_POLICY_PARAM_SET); status != 0)
        return err.pass(status, __LINE__);
    if (time != nullptr)
        *time = stored;
    return 0;
}

// Stored district parameters read back: the text fills the district, and
// the IBE cache elements stored beside them come from the same store.
int paramsFromRecord(const ErrorSite &err, ZkLibCtx *ctx, ZkStorageCtx *link, void *entry, ZkTime *time,
                     const std::uint8_t *record, std::uint32_t length) {
    ZkTime stored{};
    const std::uint8_t *text = nullptr;
    std::uint32_t textLength = 0;
    // The type is not passed to this function, so records of type 2 and type 11 are split and
    // parsed the same way, whichever prefix they were written with.
    if (int status = CorxReadTimedRecord(ctx, record, length, qbr::filestore::kStoredTimeLength - 1, &stored, &text,
                                         &textLength);
        status != 0)
        return err.pass(status, __LINE__);
    auto *district = static_cast<ZkDistrictObject *>(entry);
    // The link goes along so that the parser can reach the store this record came from. The
    // district supplies its own mpCtx and must therefore be a created object, not just raw memory.
    if (int status = CorxSetDistFromParamsText(reinterpret_cast<const char *>(text), textLength, district,
                                               district->mpCtx, link, ctx);
        status != 0)
        return err.pass(status, __LINE__);
    // Written after the district has been filled, so a record that fails to parse leaves the
    // caller's time alone. Callers that do not need the time pass null.
    if (time != nullptr)
        *time = stored;
    return 0;
}

// A fresh NUL-terminated copy into item (which must be empty).
int setItem(ZkLibCtx *ctx, ZkItem &item, const void *bytes, std::uint32_t length) {
    // One byte beyond length is reserved for the terminator, which is not counted in the item. A
    // 9-byte name takes 10 bytes and gives an item with len 9.
    auto *copy = static_cast<unsigned char *>(qbr::tableAlloc(ctx->memory, length + 1, ZK_MEM_FLAG_NONE, __func__,
                                                              __LINE__));
    if (copy == nullptr)
        return ZK_ERROR_MEMORY;
    // An empty item still gets a one-byte block holding the terminator. Its data is thus non-null,
    // which the callers' null tests take as "already set"; the guard also keeps memcpy away from a
    // null source.
    if (length != 0)
        std::memcpy(copy, bytes, length);
    copy[length] = 0;
    // Overwrites the item without releasing what it held. That is why the callers test data for
    // null first; dropping such a test would leak the earlier block.
    item = ZkItem{copy, length};
    return 0;
}

// The current district of a name read back: the district takes the name it
// was stored under and, while the record's validity holds, its qualified
// name.
int currentDistrictFromRecord(const ErrorSite &err, ZkLibCtx *ctx, void *reference, void *entry, std::uint32_t mode,
                              ZkTime *time, const std::uint8_t *record, std::uint32_t length) {
    // For this type the reference is the district's name as a NUL-terminated string. It is
    // measured with strlen before any check, so it must not be null.
    auto *district = static_cast<ZkDistrictObject *>(entry);
    const char *name = static_cast<const char *>(reference);
    const auto nameLength = static_cast<std::uint32_t>(std::strlen(name));
    if (mode == qbr::storage::kModeQualified)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    // A district that already has a name may be filled from a record of that same name and no
    // other. Lengths are compared first, so "a.example" (9) against "ab.example" (10) is refused
    // without comparing bytes. The comparison is exact, with no folding of case.
    if (district->domainName.data != nullptr &&
        (district->domainName.len != nameLength || std::memcmp(district->domainName.data, name, nameLength) != 0))
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__);
    // The clock is read before the record is parsed, because the parser needs the current time in
    // seconds to sort the stored name into "valid now" or "outside its validity". If the clock
    // fails, the district has not been touched yet.
    ZkTime now{};
    std::uint64_t nowSeconds = 0;
    if (int status = ZkGetTime(ctx, &now); status != 0)
        return err.pass(status, __LINE__);
    if (int status = ZkConvertTimeToSeconds(ctx, &now, &nowSeconds); status != 0)
        return err.pass(status, __LINE__);
    CorxCurrentDistrictRecord parsed{};
    if (int status = CorxParseCurrentDistrictRecord(ctx, record, length, nowSeconds, &parsed); status != 0)
        return err.pass(status, __LINE__);
    // The name is filled in after the record has parsed, so a malformed record does not leave a
    // name on an empty district. A name that is already present passed the comparison above and is
    // kept.
    if (district->domainName.data == nullptr)
        if (int status = setItem(ctx, district->domainName, name, nameLength); status != 0)
            return err.raise(status, __LINE__);
    // A record may come without a time. The caller's variable then keeps its earlier value, so a
    // caller that has to tell the two cases apart must preset it.
    if (time != nullptr && parsed.hasTime)
        *time = parsed.time;
    // A qualified name the district already carries is not replaced, even when the record holds a
    // different one. The record's name is copied with setItem, so the district owns its own block.
    if (parsed.hasName && district->qualifiedName.data == nullptr)
        if (int status = setItem(ctx, district->qualifiedName, parsed.name, parsed.nameLength); status != 0)
            return err.raise(status, __LINE__);
    // A name lookup judges a record outside its validity itself: the name
    // comes with the validity that rules it out.
    if (parsed.hasNameOutsideValidity && district->readOutsideValidity != 0 &&
        district->qualifiedName.data == nullptr) {
        // Reached when the district has asked for such names through readOutsideValidity. Without
        // that flag the name is dropped and the call still succeeds, leaving qualifiedName empty.
        if (int status = setItem(ctx, district->qualifiedName, parsed.nameOutside, parsed.nameOutsideLength);
            status != 0)
            return err.raise(status, __LINE__);
        // This branch alone writes the validity. A name accepted within its validity leaves the
        // district's dates as they were, so they must not be read as the record's dates in that
        // case.
        district->validityStart = parsed.start;
        district->validityEnd = parsed.end;
    }
    return 0;
}

// The private-key coder of a signing key: DSA keys with the DSA coder,
// ECDSA keys with the ECDSA coder; NULL for any other kind of key.
ZkDerCoder signingKeyCoder(const ZkKeyObject *key) {
    // The private part is tested before the kind: a DSA key holding just its public half gets no
    // coder, and signingKeyDer then answers ZK_ERROR_UNSUPPORTED instead of encoding half a key.
    if ((key->typeWord & ZK_KEY_PRIVATE_PART) == 0)
        return nullptr;
    switch (key->typeWord & ZK_KEY_KIND_MASK) {
    case ZK_KEY_KIND_DSA: return ZkDerCoderDSAPrivateKey;
    case ZK_KEY_KIND_ECDSA: return ZkDerCoderECDSAPrivateKey;
    default: return nullptr;
    }
}

// The PrivateKeyInfo of a signing key in a block of the memory table
// (wiped when released).
int signingKeyDer(const ErrorSite &err, ZkLibCtx *ctx, ZkKeyObject *key, qbr::SecureBuffer &der) {
    const ZkDerCoder coder = signingKeyCoder(key);
    if (coder == nullptr)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__, "not a DSA or ECDSA private key");
    // Sizing pass without a buffer. Both "too small" and 0 are accepted here, unlike in
    // symKeyRecord, so the size itself has to be checked for 0 next.
    ZkU32 needed = 0;
    const int sized = ZkDerEncodeKey(ctx, coder, key, nullptr, 0, &needed);
    if (sized != ZK_ERROR_BUFFER_TOO_SMALL && sized != 0)
        return err.pass(sized, __LINE__);
    if (needed == 0)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__, "the key has no encoding");
    if (!der.allocate(needed, "CorxBuildPriKeyStoreInfo", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkU32 written = 0;
    if (int status = ZkDerEncodeKey(ctx, coder, key, der.data(), needed, &written); status != 0)
        return err.pass(status, __LINE__);
    // Callers take der.size() as the record length, and that is the size allocated, not the size
    // written. If the coder wrote 90 bytes into a block of 100, ten stray bytes would end up in
    // the record, so a mismatch is an error.
    if (written != needed)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    return 0;
}

// The private-key coder of an IBE private key by its kind; NULL for any
// other key.
ZkDerCoder ibeKeyCoder(const ZkKeyObject *key) {
    // As with signing keys, a key without its private part gets no coder. Signing kinds fall to
    // the default, so a DSA key stored as type 4 is refused by ibeKeyRecord.
    if ((key->typeWord & ZK_KEY_PRIVATE_PART) == 0)
        return nullptr;
    switch (key->typeWord & ZK_KEY_KIND_MASK) {
    case ZK_KEY_KIND_BF: return ZkDerCoderBFType1IBEPrivateKey;
    case ZK_KEY_KIND_BB: return ZkDerCoderBBType1IBEPrivateKey;
    case ZK_KEY_KIND_BBX: return ZkDerCoderBBXPrivateKey;
    default: return nullptr;
    }
}

// Entry type 4: the IBE private key's PrivateKeyInfo, which carries the
// public parameters (never a master secret), so that it reads back without
// the district.
int ibeKeyRecord(const ErrorSite &err, ZkLibCtx *ctx, void *entry, std::uint8_t **record, std::uint32_t *length) {
    auto *key = static_cast<ZkKeyObject *>(entry);
    const ZkDerCoder coder = ibeKeyCoder(key);
    // Answers with an invalid entry where signingKeyDer answers "unsupported" for the same
    // situation, so callers see a different status for a wrong key under type 4 than under type 5.
    if (coder == nullptr)
        return err.raise(ZK_ERROR_INVALID_STORAGE_ENTRY, __LINE__, "not an IBE private key");
    ZkU32 needed = 0;
    const int sized = ZkDerEncodeKey(ctx, coder, key, nullptr, 0, &needed);
    if (sized != ZK_ERROR_BUFFER_TOO_SMALL && sized != 0)
        return err.pass(sized, __LINE__);
    qbr::SecureBuffer der(ctx->memory);
    // One test covers two failures. With needed at 0 the allocation is skipped by the short
    // circuit, and the status chosen below blames the key; otherwise it blames memory.
    if (needed == 0 || !der.allocate(needed, "CorxBuildIBEKeyStoreInfo", __LINE__))
        return err.raise(needed == 0 ? ZK_ERROR_INVALID_KEY_OBJ : ZK_ERROR_MEMORY, __LINE__);
    ZkU32 written = 0;
    if (int status = ZkDerEncodeKey(ctx, coder, key, der.data(), needed, &written); status != 0)
        return err.pass(status, __LINE__);
    // The length stored with the record is the buffer's size, so the coder must have filled all of
    // it. The size is read before release() gives the block to the caller, who has to free it from
    // then on.
    if (written != needed)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    *length = der.size();
    *record = static_cast<std::uint8_t *>(der.release());
    return 0;
}

// An IBE private key read back from its PrivateKeyInfo.
int loadIBEKey(const ErrorSite &err, ZkKeyObject *key, const std::uint8_t *der, std::uint32_t length) {
    // An empty record is refused here as unknown BER, so the coders are not started on zero bytes.
    if (length == 0)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    // The candidates for the three kinds that ibeKeyCoder can write. A kind added there has to be
    // added here as well, together with the count in info, or its records could be stored but not
    // read back.
    ZkDerCoder coders[] = {ZkDerCoderBFType1IBEPrivateKey, ZkDerCoderBBType1IBEPrivateKey, ZkDerCoderBBXPrivateKey};
    // The coder list and info live on the stack and der belongs to the caller, so all of them are
    // good for the duration of the ZkSetKeyParam call and no longer.
    ZkKeyBerInfo info{{coders, 3, der, length}, nullptr, nullptr, nullptr};
    return err.pass(ZkSetKeyParam(key, ZkKeyParamBer, &info), __LINE__);
}

// Entry type 5: the signing key's PrivateKeyInfo.
int signingKeyRecord(const ErrorSite &err, ZkLibCtx *ctx, void *entry, std::uint8_t **record,
                     std::uint32_t *length) {
    // Holds the encoding until it is complete. On failure the buffer's destructor disposes of it;
    // on success release() hands the block to the caller without another copy of the private key.
    // signingKeyDer has already recorded its own error, so its status is returned as it is.
    qbr::SecureBuffer der(ctx->memory);
    if (int status = signingKeyDer(err, ctx, static_cast<ZkKeyObject *>(entry), der); status != 0)
        return status;
    *length = der.size();
    *record = static_cast<std::uint8_t *>(der.release());
    return 0;
}

// Entry type 10: the signing key and its partner certificate.
int keyAndCertRecord(const ErrorSite &err, ZkLibCtx *ctx, void *entry, std::uint8_t **record,
                     std::uint32_t *length) {
    auto *key = static_cast<ZkKeyObject *>(entry);
    void *partner = nullptr;
    // A failed query and a null partner are treated alike: without a certificate there is no type
    // 10 record. The same key can still be stored as type 5.
    if (ZkGetKeyParam(key, ZkKeyParamPartnerCert, &partner) != 0 || partner == nullptr)
        return err.raise(ZK_ERROR_INVALID_PRI_KEY_OBJ, __LINE__, "the key has no partner certificate");
    // The certificate's bytes are used in place and not freed here; they stay with the partner
    // object, which belongs to the key.
    const ZkItem &cert = static_cast<const ZkCertObject *>(partner)->der;
    if (cert.data == nullptr || cert.len == 0)
        return err.raise(ZK_ERROR_INVALID_PRI_KEY_OBJ, __LINE__, "the partner certificate has no DER");
    // The key's encoding is an intermediate here. It ends with this scope, while the combined
    // record is a separate block that goes to the caller.
    qbr::SecureBuffer der(ctx->memory);
    if (int status = signingKeyDer(err, ctx, key, der); status != 0)
        return status;
    return err.pass(CorxEncodeKeyAndCertDerAlloc(ctx, der.data(), static_cast<std::uint32_t>(der.size()), cert.data,
                                                 cert.len, record, length),
                    __LINE__);
}

// A signing key read back from its PrivateKeyInfo, DSA tried before ECDSA.
int loadSigningKey(const ErrorSite &err, ZkKeyObject *key, const std::uint8_t *der, std::uint32_t length) {
    if (length == 0)
        return err.raise(ZK_ERROR_UNKNOWN_BER, __LINE__);
    // The same two coders that signingKeyCoder can choose for writing. The count in info is
    // written by hand and must follow the length of this list.
    ZkDerCoder coders[] = {ZkDerCoderDSAPrivateKey, ZkDerCoderECDSAPrivateKey};
    ZkKeyBerInfo info{{coders, 2, der, length}, nullptr, nullptr, nullptr};
    return err.pass(ZkSetKeyParam(key, ZkKeyParamBer, &info), __LINE__);
}

// Entry type 10 read back: the key, then its certificate attached as the
// key's partner (which checks that the two belong together).  The key is
// empty again after a failure.
int keyAndCertFromRecord(const ErrorSite &err, ZkLibCtx *ctx, void *entry, const std::uint8_t *record,
                         std::uint32_t length) {
    auto *key = static_cast<ZkKeyObject *>(entry);
    const std::uint8_t *priKey = nullptr, *certDer = nullptr;
    std::uint32_t priKeyLength = 0, certLength = 0;
    // Splits the record into key and certificate. The two results are not freed here, so the
    // record has to stay in place until both have been loaded.
    if (int status = CorxDecodeKeyAndCertDer(ctx, record, length, &priKey, &priKeyLength, &certDer, &certLength);
        status != 0)
        return err.pass(status, __LINE__);
    // The key has to be loaded before the certificate can be attached, because the partner check
    // compares the certificate with it.
    if (int status = loadSigningKey(err, key, priKey, priKeyLength); status != 0)
        return status;
    ZkCertObject *cert = nullptr;
    // The certificate is created with the key's own mpCtx. From here on failures are collected in
    // status instead of returning at once, so that the cleanup below runs on every path.
    int status = ZkCreateCertObject(ctx, ZkCertImplMpCtx, key->mpCtx, &cert);
    if (status == 0) {
        // A certificate holds a public key, hence the public-key coders here in place of the
        // private ones used by loadSigningKey.
        ZkDerCoder coders[] = {ZkDerCoderECDSAPublicKey, ZkDerCoderDSAPublicKey};
        ZkCertDerInfo info{coders, 2, certDer, certLength};
        status = ZkSetCertParam(cert, ZkCertParamX509Der, &info);
    }
    if (status == 0)
        status = ZkSetKeyParam(key, ZkKeyParamPartnerCert, cert);
    // Runs after success as well as failure. The key must therefore not depend on this local
    // handle once the partner has been set.
    ZkDestroyCertObject(&cert);
    if (status != 0) {
        // The key loaded correctly, but a key without its certificate would look like a finished
        // type 10 entry. It is emptied so that the caller does not go on with half a result.
        CorxClearKeyObject(key);
        return err.pass(status, __LINE__);
    }
    return 0;
}

} // namespace

// Works from a library context because no link is passed in. It joins prefix and credential
// through the file store's name coder and records a failure under the entry codec's function name.
int CorxStorageNameWithAuthAlloc(ZkLibCtx *ctx, const std::uint8_t *prefix, std::uint32_t prefixLength,
                                 const std::uint8_t *auth, std::uint32_t authLength, std::uint8_t **name,
                                 std::uint32_t *nameLength) {
    return ErrorSite(ctx, nullptr, kSource, "CorxGetEntryByteArrayAlloc")
        .pass(CorxGetNameFromStringsCatAlloc(ctx, prefix, prefixLength, auth, authLength, name, nameLength), __LINE__);
}

// Picks the builder by type. The entry is untyped, so type alone decides how it is cast: a wrong
// pairing is not noticed here. The time now goes into types 1, 2, 7 and 11, and mode matters for
// 1, 2 and 11; the key types 4, 5, 9 and 10 ignore both. The reference is unused.
int CorxStorageBuildRecordAlloc(ZkStorageCtx *link, std::uint32_t type, void *, void *entry, std::uint32_t mode,
                                const ZkTime *now, std::uint8_t **record, std::uint32_t *recordLength) {
    ErrorSite err(nullptr, link, kSource, "CorxGetEntryByteArrayAlloc");
    ZkLibCtx *ctx = ctxOf(link);
    switch (type) {
    case 1:
        return currentDistrictRecord(err, ctx, entry, mode, now, record, recordLength);
    case 2:
    case 11:
        return paramsRecord(err, ctx, type, entry, mode, now, record, recordLength);
    case 7:
        return policyRecord(err, ctx, entry, now, record, recordLength);
    case 9:
        return symKeyRecord(err, ctx, entry, record, recordLength);
    case 5:
        return signingKeyRecord(err, ctx, entry, record, recordLength);
    case 10:
        return keyAndCertRecord(err, ctx, entry, record, recordLength);
    case 4:
        return ibeKeyRecord(err, ctx, entry, record, recordLength);
    // Type 8 ends here along with unknown numbers, and record and recordLength are left unwritten.
    default:
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
    }
}

// The counterpart of CorxStorageBuildRecordAlloc, with the same type numbers; a type added to one
// switch needs its case in the other. The entry must be a created object of the matching kind.
// Just type 1 uses reference and mode, and the key types do not write time, so a caller should not
// read it after loading a key.
int CorxStorageRecordToEntry(ZkStorageCtx *link, std::uint32_t type, void *reference, void *entry,
                             std::uint32_t mode, ZkTime *time, const std::uint8_t *record,
                             std::uint32_t recordLength) {
    ErrorSite err(nullptr, link, kSource, "CorxStorageConstructEntry");
    ZkLibCtx *ctx = ctxOf(link);
    switch (type) {
    case 1:
        return currentDistrictFromRecord(err, ctx, reference, entry, mode, time, record, recordLength);
    case 2:
    case 11:
        return paramsFromRecord(err, ctx, link, entry, time, record, recordLength);
    case 7:
        return policyFromRecord(err, ctx, entry, time, record, recordLength);
    case 9:
        // Takes the record at the length symKeyRecord reported, which leaves out the terminator
        // behind it.
        return err.pass(ZkDeserializeSymmetricKey(ctx, record, recordLength, static_cast<ZkKeyObject *>(entry)),
                        __LINE__);
    case 5:
        return loadSigningKey(err, static_cast<ZkKeyObject *>(entry), record, recordLength);
    case 10:
        return keyAndCertFromRecord(err, ctx, entry, record, recordLength);
    case 4:
        return loadIBEKey(err, static_cast<ZkKeyObject *>(entry), record, recordLength);
    default: // 8: the IBE cache loader
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
    }
}

// Has the transport write the credential for an identity into a fresh block, which the caller owns
// afterwards. Both outputs are cleared first, so after any failure auth is null and authLength 0.
// For the accepted types the reference must be an identity object.
int CorxStorageAuthDataAlloc(ZkStorageCtx *link, ZkTransportCtx *transport, std::uint32_t type, void *reference,
                             std::uint8_t **auth, std::uint32_t *authLength) {
    ErrorSite err(nullptr, link, kSource, "CorxGetAuthDataFromTransportCtxAlloc");
    *auth = nullptr;
    *authLength = 0;
    // Only the entries of an identity's keys are bound to credentials.
    if (type != 4 && type != 5 && type != 9 && type != 10)
        return err.raise(ZK_ERROR_UNSUPPORTED, __LINE__);
    ZkMemoryCtx *memory = ctxOf(link)->memory;
    auto *block = static_cast<std::uint8_t *>(
        qbr::tableAlloc(memory, kAuthDigestLength, 0, "CorxGetAuthDataFromTransportCtxAlloc", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // outputLength starts at 0 and is filled in by the transport call; it becomes authLength
    // below.
    ZkTransportAuthDataInfo info{static_cast<ZkIdentityObject *>(reference), nullptr, block, 0};
    if (int status = CorxTransportParamAuthData(transport, &info, ZK_SEL_PARAM_GET); status != 0) {
        // The block may already hold part of the credential, so it is wiped rather than merely
        // freed. The outputs have not been set to it yet, so no dangling pointer gets out.
        qbr::wipeFree(memory, block);
        return err.pass(status, __LINE__);
    }
    *auth = block;
    *authLength = info.outputLength;
    return 0;
}

// One entry for both directions of the envelope: direction is handed through unchanged and decides
// between them. This layer adds the library context taken from the link and records the error.
int CorxStorageProcessAuthAlloc(ZkStorageCtx *link, std::uint32_t direction, const std::uint8_t *data,
                                std::uint32_t length, ZkTime *time, const std::uint8_t *auth,
                                std::uint32_t authLength, std::uint8_t **out, std::uint32_t *outLength) {
    return ErrorSite(nullptr, link, kSource, "CorxProcessAuthContentsAlloc")
        .pass(CorxProcessAuthContentsAlloc(ctxOf(link), direction, data, length, time, auth, authLength, out,
                                           outLength),
              __LINE__);
}
