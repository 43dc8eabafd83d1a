// enveloped_recipient.cpp - recipient infos of EnvelopedData: built for the
// writer's identities, unwrapped for the reader's chosen recipient.
#include "qbr-core/ibe/pkcs7/enveloped_recipient.h"

#include <cstring>

#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_status.h"

namespace qbr::p7 {

namespace {

// The keyEncAlg and encryptedKey of a recipient info (views into der).
bool recipientParts(const std::uint8_t *der, ZkU32 length, const std::uint8_t *&alg, ZkU32 &algLength,
                    const std::uint8_t *&wrapped, ZkU32 &wrappedLength) {
    ByteReader all(der, length);
    der::TagAndLength header;
    if (der::readTagAndLength(all, 4, header) != 0 || header.tag != 0x30 || header.length != all.remaining())
        return false;
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t *start = all.current();
        if (der::readTagAndLength(all, 4, header) != 0 || header.length > all.remaining())
            return false;
        const std::uint8_t *content = nullptr;
        if (!all.readBytes(static_cast<std::size_t>(header.length), content))
            return false;
        if (i == 2) {
            alg = start;
            algLength = static_cast<ZkU32>(content + header.length - start);
        } else if (i == 3) {
            if (header.tag != 0x04)
                return false;
            wrapped = content;
            wrappedLength = static_cast<ZkU32>(header.length);
        }
    }
    return all.empty();
}

} // namespace

int buildRecipientRecords(ZkPkcs7Object *, CorxP7EnvWriteCtx *, ZkPolicyCtx *, ZkStorageCtx *, ZkTransportCtx *,
                          ZkRandomObject *) {
    return ZK_ERROR_UNIMPLEMENTED;
}

void releaseRecipientInfoList(void *) {}

int unwrapContentKey(ZkPkcs7Object *object, const std::uint8_t *der, ZkU32 length, ZkKeyObject *key,
                     std::uint8_t **contentKey, ZkU32 *contentKeyLength, const ErrorSite &err) {
    const std::uint8_t *alg = nullptr, *wrapped = nullptr;
    ZkU32 algLength = 0, wrappedLength = 0;
    if (!recipientParts(der, length, alg, algLength, wrapped, wrappedLength))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "recipient info does not parse");
    CorxP7ReadInfoStruct *record = object->readInfo;
    ZkBerInfo ber{record->coders, record->coderCount, alg, algLength};
    ZkAlgorithmObject *algorithm = nullptr;
    int status = ZkCreateAlgorithmObject(ctxOf(object), ZkAlgorithmImplAlgId, &ber, &algorithm);
    if (status == ZK_ERROR_UNKNOWN_BER)
        return err.raise(ZK_ERROR_UNKNOWN_ENVELOPE_ALG, __LINE__, "key-encryption algorithm unknown");
    if (status != 0)
        return err.pass(status, __LINE__);
    qbr::SecureBuffer clear(memoryOf(object));
    ZkU32 needed = 0, written = 0;
    status = ZkDecryptInit(algorithm, key);
    if (status == 0) {
        // The length the algorithm asks for, not a guess from the
        // ciphertext's size.
        status = ZkDecryptFinal(algorithm, nullptr, wrapped, wrappedLength, nullptr, 0, &needed);
        if (status == 0)
            status = err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "wrapped key decrypts to nothing");
        else if (status == ZK_ERROR_BUFFER_TOO_SMALL)
            status = clear.allocate(needed, "unwrapContentKey", __LINE__) ? 0 : err.raise(ZK_ERROR_MEMORY, __LINE__);
        else
            status = err.pass(status, __LINE__);
    } else {
        status = err.pass(status, __LINE__);
    }
    if (status == 0) {
        status = ZkDecryptFinal(algorithm, nullptr, wrapped, wrappedLength, clear.data(), needed, &written);
        if (status != 0)
            status = err.pass(status, __LINE__);
    }
    ZkDestroyAlgorithmObject(&algorithm);
    if (status != 0)
        return status;
    *contentKeyLength = written;
    *contentKey = static_cast<std::uint8_t *>(clear.release());
    return 0;
}

int obtainRecipientKey(ZkPkcs7Object *, ZkIdentityObject *, ZkPolicyCtx *, ZkStorageCtx *, ZkTransportCtx *,
                       ZkKeyObject **, const ErrorSite &err) {
    return err.raise(ZK_ERROR_UNIMPLEMENTED, __LINE__, "no key service for identity-based private keys");
}

} // namespace qbr::p7
