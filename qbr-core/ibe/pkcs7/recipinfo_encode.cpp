// recipinfo_encode.cpp - writing one recipient info: the identity's Base64
// in an issuerAndSerialNumber, the key-encryption AlgorithmIdentifier and
// the IBE ciphertext of the content key (RFC 2315 section 10.2).
#include <cstring>

#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx_layout.h"
#include "qbr-core/crypto/surrender/surrender.h"
#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/libctx/libctx_support.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "qbr-core/providers/der/source/der_builder.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_status.h"

namespace {

// Encodes one recipient info to DER and keeps the result in the object. encodeBody answers from
// that cache when the version fits; otherwise it makes sure the identity is encoded, then has one
// of two builders fill a CorxRecipientRecord. CorxBuildRecipientData derives the public key and
// goes on into CorxBuildRecipientDataWithKey, whose work buildWithKey does: Base64 text,
// issuerAndSerialNumber, cipher, ciphertext, ASN.1 structure. The record owns the cipher, the
// structure and possibly the key until CorxFreeRecipientRecord. A size query does the full work,
// so the call that follows it copies the same bytes.
constexpr const char kSource[] = "qbr-core/ibe/api/recipinfo";

using qbr::ErrorSite;
using qbr::ObjectKind;

// This and kSerialOne are whole DER elements with tag and length, so they go out through putBytes;
// putElement would put a second header around them.
constexpr std::uint8_t kNameAttribute[] = {0x06, 0x03, 0x55, 0x04, 0x29}; // 2.5.4.41, name
constexpr std::uint8_t kSerialOne[] = {0x02, 0x01, 0x01};
constexpr std::uint8_t kTagPrintableString = 0x13;

// One Final call of an encoder (Base64 or IBE) into a buffer of the length
// its own query answers; out.size() is then the length written.
template <typename Call>
int sizedOutput(const ErrorSite &err, Call &&call, qbr::SecureBuffer &out) {
    ZkU32 needed = 0;
    int status = call(nullptr, 0, &needed);
    if (status == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(status, __LINE__);
    if (!out.allocate(needed, err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    ZkU32 written = 0;
    status = call(out.data(), needed, &written);
    // ZK_ERROR_BUFFER_TOO_SMALL is not passed on: to a caller of the encoder it means that its own
    // output buffer is too short, and it would retry with a larger one in vain.
    if (status == ZK_ERROR_BUFFER_TOO_SMALL)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    if (status != 0)
        return err.pass(status, __LINE__);
    if (written > needed)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    // The length written may be below the query's answer.
    void *block = out.release();
    // Released and adopted again, the same block takes the shorter length: with needed 30 and
    // written 28, out.size() is 28, and later steps do not encode the two unused bytes.
    out.adopt(block, written);
    return 0;
}

// issuerAndSerialNumber { Name { RDN { { name, PrintableString text } } }, 1 }
bool putIssuerSerial(qbr::ByteBuilder &out, const std::uint8_t *text, std::size_t textLength) {
    using qbr::der::putElement;
    // Lengths grow from the inside out. A text of 10 bytes gives a 12-byte PrintableString, 17
    // bytes with the attribute identifier, 19 in its SEQUENCE, 21 in the SET and 23 in the Name;
    // the 3-byte serial makes 26, and the outer header 28. The order of the && operands is also
    // the output order, and a failed write stops the rest.
    return putElement(out, 0x30, [&](qbr::ByteBuilder &isn) {
        return putElement(isn, 0x30,
                          [&](qbr::ByteBuilder &name) {
                              return putElement(name, 0x31, [&](qbr::ByteBuilder &rdn) {
                                  return putElement(rdn, 0x30, [&](qbr::ByteBuilder &attribute) {
                                      return attribute.putBytes(kNameAttribute, sizeof kNameAttribute) &&
                                             putElement(attribute, kTagPrintableString, text, textLength);
                                  });
                              });
                          }) &&
               isn.putBytes(kSerialOne, sizeof kSerialOne);
    });
}

// Hands each object to the record as soon as it exists, so the returns below need no cleanup:
// CorxBuildRecipientDataWithKey frees the record on a non-zero status. The temporary buffers
// belong to this call.
int buildWithKey(const ErrorSite &err, ZkRecipientInfoObject *object, ZkKeyObject *publicKey, ZkRandomObject *random,
                 ZkAlgorithmObject *base64, ZkDerCoder coder, const unsigned char *key, ZkU32 keyLength,
                 CorxRecipientRecord *record) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    ZkMemoryCtx *memory = ctx->memory;
    const ZkItem &identity = object->identity->encoding;
    if (identity.data == nullptr || identity.len == 0)
        return err.raise(ZK_ERROR_INVALID_RECIP_INFO_OBJ, __LINE__);

    // 1. Base64 of the identity's DER.
    qbr::SecureBuffer text(memory);
    int status = err.pass(ZkEncodeInit(base64), __LINE__);
    if (status == 0)
        status = sizedOutput(
            err,
            [&](unsigned char *out, ZkU32 size, ZkU32 *length) {
                return ZkEncodeFinal(base64, nullptr, identity.data, identity.len, out, size, length);
            },
            text);
    if (status != 0)
        return status;

    // 2. The issuerAndSerialNumber around it.
    qbr::ByteBuilder measure;
    // A builder without a buffer just counts. The same function then runs on a block of that exact
    // length, so both passes must agree. The limit of 0xFFFFFFFF keeps the count within the ZkU32
    // that allocate is given.
    if (!putIssuerSerial(measure, text.data(), text.size()) || measure.length() > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    qbr::SecureBuffer issuerSerial(memory);
    if (!issuerSerial.allocate(static_cast<ZkU32>(measure.length()), err.function(), __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    qbr::ByteBuilder write(issuerSerial.data(), issuerSerial.size());
    if (!putIssuerSerial(write, text.data(), text.size()) || write.length() != issuerSerial.size())
        return err.raise(ZK_ERROR_GENERAL, __LINE__);

    // 3. The coder's identifier and the cipher it names.
    std::uint8_t algId[64];
    ZkU32 algIdLength = 0;
    if ((status = ZkDerEncodeAlgId(ctx, coder, nullptr, algId, sizeof algId, &algIdLength)) != 0)
        return err.pass(status, __LINE__);
    ZkDerCoder only[1] = {coder};
    ZkBerInfo ber{only, 1, algId, algIdLength};
    ZkAlgorithmObject *algorithm = nullptr;
    if ((status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplAlgId, &ber, &algorithm)) != 0)
        return err.pass(status, __LINE__);
    record->algorithm = algorithm;

    // 4. The application's progress callback on the cipher.
    if ((status = CorxSetObjectSurrenderCtx(algorithm, qbr::header(object)->surrender)) != 0)
        return err.pass(status, __LINE__);

    // 5./6. The ciphertext, sized by the cipher's own query.
    qbr::SecureBuffer cipher(memory);
    if ((status = ZkEncryptInit(algorithm, publicKey)) != 0)
        return err.pass(status, __LINE__);
    status = sizedOutput(
        err,
        [&](unsigned char *out, ZkU32 size, ZkU32 *length) {
            return ZkEncryptFinal(algorithm, random, key, keyLength, out, size, length);
        },
        cipher);
    if (status != 0)
        return status;

    // 7. The structure and its length.
    Asn1RecipientInfo *info = Asn1RecipientInfo_new();
    if (info == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    record->recipientInfo = info;
    // The setters return 1 on success and the chain stops at the first failure. The structure
    // already belongs to the record, so a half-filled one is freed with it.
    if (ASN1_INTEGER_set(info->version, 0) != 1 ||
        Asn1Encoded_set(info->issuerSerial, issuerSerial.data(), issuerSerial.size()) != 1 ||
        Asn1Encoded_set(info->keyEncAlg, algId, algIdLength) != 1 ||
        ASN1_OCTET_STRING_set(info->encryptedKey, cipher.data(), static_cast<int>(cipher.size())) != 1)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    // With a null output i2d returns the length without writing. encodeBody allocates derLength
    // bytes and later checks the real encoding against it.
    const int length = i2d_Asn1RecipientInfo(info, nullptr);
    if (length <= 0)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    record->derLength = static_cast<ZkU32>(length);
    return 0;
}

// The encoding of the object into its cache, with the given key or the
// district's.
int encodeBody(const ErrorSite &err, ZkRecipientInfoObject *object, ZkU32 version, ZkPolicyCtx *policy,
               ZkStorageCtx *storage, ZkTransportCtx *transport, ZkKeyObject *publicKey, ZkRandomObject *random,
               unsigned char *output, ZkU32 outputSize, ZkU32 *outLength) {
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    if (object->encoding.data != nullptr) {
        // A cached version of 0 fits a request for 0, for 255 or for the version the identity was
        // encoded with. Otherwise the numbers must be equal: a cache built for 2 serves a request
        // for 2, while a request for 255 builds anew.
        const bool reuse = object->encodedVersion == version ||
                           (object->encodedVersion == 0 &&
                            (version == 255 || (object->identity != nullptr &&
                                                object->identity->encodedVersion == version)));
        if (reuse) {
            *outLength = object->encoding.len;
            if (output == nullptr || outputSize < object->encoding.len)
                return ZK_ERROR_BUFFER_TOO_SMALL;
            std::memcpy(output, object->encoding.data, object->encoding.len);
            return 0;
        }
        // Not wiped, because the encoding holds the content key in encrypted form alone. The item
        // is cleared and the version reset together, so a later failure leaves an empty cache, not
        // stale bytes.
        qbr::recipinfo::dropItem(memory, object->encoding, false);
        object->encodedVersion = 0;
    }
    if (object->identity == nullptr || object->symKey.data == nullptr || object->ibeCoder == nullptr)
        return err.raise(ZK_ERROR_INVALID_RECIP_INFO_OBJ, __LINE__);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    // A given public key makes the district's contexts unnecessary, but the builders still read
    // the identity's encoding; if that is missing, the contexts are needed after all.
    if (publicKey == nullptr || object->identity->encoding.data == nullptr) {
        if (int status = CorxCheckSupportObjects(ctx, &policy, &storage, &transport, nullptr, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, nullptr);
            status != 0)
            return err.pass(status, __LINE__);
        ZkU32 idLength = 0;
        // Called for its effect on the identity, whose encoding must be filled for buildWithKey.
        // With no output buffer the expected answer is ZK_ERROR_BUFFER_TOO_SMALL, and 0 is treated
        // as an error.
        const int encoded = ZkEncodeIdentity(object->identity, version, policy, storage, transport, nullptr, 0,
                                             &idLength);
        if (encoded == 0)
            return err.raise(ZK_ERROR_GENERAL, __LINE__);
        if (encoded != ZK_ERROR_BUFFER_TOO_SMALL)
            return err.pass(encoded, __LINE__);
    }
    ZkBase64Info lines{qbr::recipinfo::kBase64Line, 0, 1};
    ZkAlgorithmObject *base64 = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplBase64, &lines, &base64); status != 0)
        return err.pass(status, __LINE__);
    CorxRecipientRecord record{};
    int status = publicKey != nullptr
                     ? CorxBuildRecipientDataWithKey(object, publicKey, random, base64, object->ibeCoder,
                                                     object->symKey.data, object->symKey.len, &record)
                     : CorxBuildRecipientData(object, policy, storage, transport, random, base64, object->ibeCoder,
                                              object->symKey.data, object->symKey.len, &record);
    // Done before the status is tested, so both outcomes release it. A failed builder leaves
    // nothing in the record, so the return below has no more to free.
    ZkDestroyAlgorithmObject(&base64);
    if (status != 0) {
        err.pass(status, __LINE__);
        return status;
    }
    qbr::SecureBuffer der(memory);
    if (!der.allocate(record.derLength, err.function(), __LINE__)) {
        CorxFreeRecipientRecord(&record);
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    }
    // i2d moves the pointer it is given past the bytes written, so it gets a copy and the buffer
    // keeps its start.
    unsigned char *at = der.data();
    const int written = i2d_Asn1RecipientInfo(record.recipientInfo, &at);
    CorxFreeRecipientRecord(&record);
    if (written < 0 || static_cast<ZkU32>(written) != der.size())
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
    object->encoding = ZkItem{static_cast<unsigned char *>(der.release()), static_cast<ZkU32>(written)};
    object->encodedVersion = version;
    *outLength = object->encoding.len;
    if (output == nullptr || outputSize < object->encoding.len)
        return ZK_ERROR_BUFFER_TOO_SMALL;
    std::memcpy(output, object->encoding.data, object->encoding.len);
    return 0;
}

// Holds the checks shared by both encoders. outLength is cleared after the null test, so a failure
// before a length is known leaves 0 in it. The entry is returned without being run, which lets
// CorxEncodeRecipientInfoWithKey add its own test first.
qbr::Entry encodeEntry(const char *function, ZkRecipientInfoObject *object, ZkU32 *outLength) {
    qbr::Entry entry(kSource, function);
    entry.recordAgainst(object, ObjectKind::RecipientInfo)
        .notNull(object, outLength)
        .clear(outLength)
        .object(object, ObjectKind::RecipientInfo, ZK_ERROR_INVALID_RECIP_INFO_OBJ);
    return entry;
}

} // namespace

// Accepts null. The identity is not destroyed, since the record borrows it from the object. The
// final reset clears the pointers, so no field refers to freed memory.
void CorxFreeRecipientRecord(CorxRecipientRecord *record) {
    if (record == nullptr)
        return;
    ZkDestroyAlgorithmObject(&record->algorithm);
    ZkDestroyKeyObject(&record->publicKey);
    if (record->recipientInfo != nullptr)
        Asn1RecipientInfo_free(record->recipientInfo);
    *record = CorxRecipientRecord{};
}

// Does not store publicKey in the record, so it stays the caller's to destroy. When the build
// fails, the record comes back empty.
int CorxBuildRecipientDataWithKey(ZkRecipientInfoObject *object, ZkKeyObject *publicKey,
                                                       ZkRandomObject *random, ZkAlgorithmObject *base64,
                                                       ZkDerCoder coder, const unsigned char *key, ZkU32 keyLength,
                                                       CorxRecipientRecord *record) {
    return qbr::Entry(kSource, "CorxBuildRecipientData")
        .recordAgainst(object, ObjectKind::RecipientInfo)
        .notNull(object, publicKey, base64, coder, key, record)
        .object(object, ObjectKind::RecipientInfo, ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .check(keyLength != 0, ZK_ERROR_INVALID_INPUT)
        .rule([&] { return object->identity != nullptr; }, ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .run([&](ErrorSite &err) {
            *record = CorxRecipientRecord{};
            record->identity = object->identity;
            const int status = buildWithKey(err, object, publicKey, random, base64, coder, key, keyLength, record);
            if (status != 0)
                CorxFreeRecipientRecord(record);
            return status;
        });
}

// Derives the identity's public key, then runs the same builder as a caller with a key of its own.
// keyLength is not tested here because that builder refuses 0.
int CorxBuildRecipientData(ZkRecipientInfoObject *object, ZkPolicyCtx *policy,
                                                ZkStorageCtx *storage, ZkTransportCtx *transport,
                                                ZkRandomObject *random, ZkAlgorithmObject *base64, ZkDerCoder coder,
                                                const unsigned char *key, ZkU32 keyLength,
                                                CorxRecipientRecord *record) {
    return qbr::Entry(kSource, "CorxBuildRecipientData")
        .recordAgainst(object, ObjectKind::RecipientInfo)
        .notNull(object, base64, coder, key, record)
        .object(object, ObjectKind::RecipientInfo, ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .rule([&] { return object->identity != nullptr; }, ZK_ERROR_INVALID_RECIP_INFO_OBJ)
        .run([&](ErrorSite &err) {
            *record = CorxRecipientRecord{};
            ZkKeyObject *publicKey = nullptr;
            int status = err.pass(ZkCreateKeyObject(qbr::header(object)->libCtx, ZkKeyImplMpCtx,
                                                    object->identity->mpCtx, &publicKey),
                                  __LINE__);
            if (status == 0)
                status = CorxRecipInfoPublicKey(object->identity, policy, storage, transport, publicKey);
            if (status == 0)
                status = CorxBuildRecipientDataWithKey(object, publicKey, random, base64, coder, key, keyLength,
                                                       record);
            if (status != 0) {
                ZkDestroyKeyObject(&publicKey);
                return err.pass(status, __LINE__);
            }
            // Stored after the builder has succeeded, since it resets the record at its start and
            // would lose the pointer. Until then the failure branch above destroys the key; from
            // here on CorxFreeRecipientRecord does.
            record->publicKey = publicKey;
            return 0;
        });
}

extern "C" ZK_EXPORT int ZkEncodeRecipientInfo(ZkRecipientInfoObject *object, ZkU32 version, ZkPolicyCtx *policy,
                                               ZkStorageCtx *storage, ZkTransportCtx *transport,
                                               ZkRandomObject *random, unsigned char *output, ZkU32 outputSize,
                                               ZkU32 *outLength) {
    // The null public key makes encodeBody build through CorxBuildRecipientData, which needs the
    // contexts.
    return encodeEntry("ZkEncodeRecipientInfo", object, outLength).run([&](ErrorSite &err) {
        return encodeBody(err, object, version, policy, storage, transport, nullptr, random, output, outputSize,
                          outLength);
    });
}

int CorxEncodeRecipientInfoWithKey(ZkRecipientInfoObject *object, ZkU32 version,
                                                        ZkKeyObject *publicKey, ZkRandomObject *random,
                                                        unsigned char *output, ZkU32 outputSize, ZkU32 *outLength) {
    return encodeEntry("CorxEncodeRecipientInfoWithKey", object, outLength)
        .notNull(publicKey)
        .run([&](ErrorSite &err) {
            return encodeBody(err, object, version, nullptr, nullptr, nullptr, publicKey, random, output,
                              outputSize, outLength);
        });
}
