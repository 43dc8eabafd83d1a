// enveloped_recipient.cpp - recipient infos of EnvelopedData: built for the
// writer's identities, unwrapped for the reader's chosen recipient.
#include "qbr-core/ibe/pkcs7/enveloped_recipient.h"

#include <cstring>

#include <openssl/crypto.h>

#include "qbr-core/crypto/util/byte_reader.h"
#include "qbr-core/ibe/api/policyctx.h"
#include "qbr-core/ibe/district/distparams.h"
#include "qbr-core/ibe/identity/identity.h"
#include "qbr-core/ibe/pkcs7/recipinfo_object.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_appid.h"
#include "quiblumo/zk_der_coders.h"
#include "quiblumo/zk_district.h"
#include "quiblumo/zk_identity_list.h"
#include "quiblumo/zk_recipinfo.h"
#include "quiblumo/zk_selectors.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/providers/der/source/derhelp.h"
#include "quiblumo/zk_algorithm.h"
#include "quiblumo/zk_der.h"
#include "quiblumo/zk_status.h"

namespace qbr::p7 {

namespace {

// Wraps the writer's content key for each recipient identity, and on the reading side gets a
// content key back out of one encoded recipient info. For writing, buildRecipientRecords walks the
// identity list, chooseCoder picks the IBE algorithm and recipientInfoFor encodes the result,
// which envAddRecipientRecord stores in the writer's context. That path needs context->key to be
// set beforehand. For reading, obtainRecipientKey gets the private key that a caller can hand to
// unwrapContentKey, which finds the algorithm and ciphertext through recipientParts. Errors go
// through the caller's ErrorSite, or through one named after the writer's init step.
constexpr const char kSource[] = "qbr-core/ibe/pkcs7/envelope/writeenvidtype";

// The keyEncAlg and encryptedKey of a recipient info (views into der).
bool recipientParts(const std::uint8_t *der, ZkU32 length, const std::uint8_t *&alg, ZkU32 &algLength,
                    const std::uint8_t *&wrapped, ZkU32 &wrappedLength) {
    ByteReader all(der, length);
    der::TagAndLength header;
    // The outer SEQUENCE must fill the buffer exactly, so a truncated encoding and one with bytes
    // after it are both refused.
    if (der::readTagAndLength(all, 4, header) != 0 || header.tag != 0x30 || header.length != all.remaining())
        return false;
    // Walks the four fields in order: version, recipient identifier, keyEncAlg, encryptedKey. The
    // first two are stepped over and only their lengths are checked.
    for (int i = 0; i < 4; ++i) {
        const std::uint8_t *start = all.current();
        if (der::readTagAndLength(all, 4, header) != 0 || header.length > all.remaining())
            return false;
        const std::uint8_t *content = nullptr;
        if (!all.readBytes(static_cast<std::size_t>(header.length), content))
            return false;
        if (i == 2) {
            // The algorithm view starts at its own tag, because unwrapContentKey hands the whole
            // AlgorithmIdentifier to the coders. The wrapped key below is the content of its OCTET
            // STRING without the header.
            alg = start;
            algLength = static_cast<ZkU32>(content + header.length - start);
        } else if (i == 3) {
            if (header.tag != 0x04)
                return false;
            wrapped = content;
            wrappedLength = static_cast<ZkU32>(header.length);
        }
    }
    // A fifth element inside the SEQUENCE makes the parse fail.
    return all.empty();
}


// The IBE coder for one recipient.  A writer that follows identities gives
// a BB identity BB and a BBX identity BBX when the district lists them;
// otherwise BF with SHA-256 when the district lists it, else what the
// policy allows (bit 0 BF, bit 1 BF with SHA-256).
int chooseCoder(ZkIdentityObject *identity, bool chooseById, ZkPolicyCtx *policy, ZkDerCoder *coder,
                const ErrorSite &err) {
    // Plain BF is assumed when the identity has no district or the district returns no mask.
    ZkU32 supported = ZK_DISTRICT_IBE_BF;
    void *district = nullptr;
    if (ZkGetIdentityParam(identity, ZkIdentityParamDistrict, &district) == 0 && district != nullptr) {
        void *mask = nullptr;
        if (int status = CorxDistrictParamSupportedIBE(static_cast<ZkDistrictObject *>(district), &mask,
                                                       ZK_SEL_DISTRICT_PARAM_GET);
            status != 0)
            return err.pass(status, __LINE__);
        if (mask != nullptr)
            supported = *static_cast<const ZkU32 *>(mask);
    }
    // A BF identity skips this block even when the writer follows identities, and takes the same
    // route as in a writer that does not. For any other algorithm the choice ends here: there is
    // no fallback to BF, since the identity asks for its own algorithm.
    if (chooseById && identity->algorithm != ZK_ID_ALG_BF_IBE) {
        if (identity->algorithm == ZK_ID_ALG_BB_IBE && (supported & ZK_DISTRICT_IBE_BB) != 0) {
            *coder = ZkDerCoderBBType1IBE;
            return 0;
        }
        if (identity->algorithm == ZK_ID_ALG_BBX_IBE && (supported & ZK_DISTRICT_IBE_BBX) != 0) {
            *coder = ZkDerCoderBBX;
            return 0;
        }
        return err.raise(ZK_ERROR_INVALID_ALGORITHM, __LINE__, "the district does not serve the identity's algorithm");
    }
    if ((supported & ZK_DISTRICT_IBE_BF_SHA256) != 0) {
        *coder = ZkDerCoderBFType1IBEwSHA256;
        return 0;
    }
    void *answer = nullptr;
    if (int status = CorxPolicyGetInfoAlloc(policy, ZK_POLICY_INFO_IBE_ALGORITHM, nullptr, &answer); status != 0)
        return err.pass(status, __LINE__);
    // The value is copied out before the answer is freed. A policy that gives no answer counts as
    // 1, which allows plain BF only.
    const ZkU32 allowed = answer != nullptr ? *static_cast<const ZkU32 *>(answer) : 1;
    CorxPolicyGetInfoFree(policy, answer);
    // Bit 0 is tested first, so a policy value of 3 gives plain BF, 2 gives BF with SHA-256, and 0
    // ends in the error below.
    if ((allowed & 1) != 0) {
        *coder = ZkDerCoderBFType1IBE;
        return 0;
    }
    if ((allowed & 2) != 0) {
        *coder = ZkDerCoderBFType1IBEwSHA256;
        return 0;
    }
    return err.raise(ZK_ERROR_INVALID_ALGORITHM, __LINE__, "no identity-based algorithm for the recipient");
}

// One recipient info for identity (which holds its encoding) into der.
int recipientInfoFor(ZkPkcs7Object *object, CorxP7EnvWriteCtx *context, ZkIdentityObject *identity,
                     ZkPolicyCtx *policy, ZkStorageCtx *storage, ZkTransportCtx *transport, ZkRandomObject *random,
                     ZkAlgorithmObject *base64, const ErrorSite &err) {
    ZkDerCoder coder = nullptr;
    if (int status = chooseCoder(identity, context->chooseById, policy, &coder, err); status != 0)
        return status;
    ZkLibCtx *ctx = ctxOf(object);
    ZkRecipientInfoObject *info = nullptr;
    int status = ZkCreateRecipientInfoObject(ctx, ZkRecipientInfoImplMpCtx, nullptr, &info);
    if (status == 0)
        status = ZkSetRecipientInfoParam(info, ZkRecipientInfoParamIdObject, identity);
    // Starts zeroed because CorxFreeRecipientRecord below runs on every path from here, also when
    // an earlier step failed and nothing was built.
    CorxRecipientRecord record{};
    if (status == 0)
        status = CorxBuildRecipientData(info, policy, storage, transport, random, base64, coder, context->key,
                                        context->keyLength, &record);
    unsigned char *der = nullptr;
    int length = 0;
    if (status == 0) {
        // With der null, i2d allocates the output itself, which is why OPENSSL_free releases it. A
        // negative or zero length means the encoding failed and becomes ZK_ERROR_INVALID_INPUT.
        length = i2d_Asn1RecipientInfo(record.recipientInfo, &der);
        status = length > 0 ? envAddRecipientRecord(object, der, static_cast<ZkU32>(length)) : ZK_ERROR_INVALID_INPUT;
    }
    // The record list keeps its own copy of the DER, so this buffer can go whether or not the add
    // succeeded. All cleanup sits here, and the steps above are skipped by status instead of
    // returning early.
    OPENSSL_free(der);
    CorxFreeRecipientRecord(&record);
    ZkDestroyRecipientInfoObject(&info);
    return status == 0 ? 0 : err.pass(status, __LINE__);
}

} // namespace

int buildRecipientRecords(ZkPkcs7Object *object, CorxP7EnvWriteCtx *context, ZkPolicyCtx *policy,
                          ZkStorageCtx *storage, ZkTransportCtx *transport, ZkRandomObject *random) {
    const ErrorSite err(nullptr, object, kSource, "CorxP7EnvWriteInit");
    ZkIdentityList *list = context->recipients;
    ZkU32 count = 0, last = 0;
    if (int status = ZkGetIdentityListCount(list, &count, &last); status != 0)
        return err.pass(status, __LINE__);
    // An empty list is no error here. writeInit decides afterwards whether the writer has any
    // record at all.
    if (count == 0)
        return 0;
    ZkBase64Info b64{qbr::recipinfo::kBase64Line, 0, 0};
    ZkAlgorithmObject *base64 = nullptr;
    if (int status = ZkCreateAlgorithmObject(ctxOf(object), ZkAlgorithmImplBase64, &b64, &base64); status != 0)
        return err.pass(status, __LINE__);
    int status = 0;
    // Runs to the last index and not to count, since indexes can have gaps. The loop also ends as
    // soon as status is set, which covers the two continue paths below.
    for (ZkU32 i = 0; i <= last && status == 0; ++i) {
        ZkIdentityObject *identity = nullptr;
        status = ZkGetIdentityListIdentity(list, i, &identity);
        // A gap in the list is skipped, and status must be cleared or the loop condition would end
        // the walk.
        if (status == ZK_ERROR_NO_ID_AT_INDEX) {
            status = 0;
            continue;
        }
        if (status != 0)
            break;
        // An identity that holds its encoding (one decoded from a message
        // being answered) is addressed by exactly those bytes: encoding it
        // anew could name it in another version or period, under a key its
        // owner does not hold.
        if (identity->encoding.data == nullptr) {
            ZkU32 length = 0;
            // Called with no buffer and size 0, so ZK_ERROR_BUFFER_TOO_SMALL is the expected
            // answer and counts as success. A plain 0 would mean an encoding of no bytes, which
            // cannot address anyone.
            status = ZkEncodeIdentity(identity, 255, policy, storage, transport, nullptr, 0, &length);
            if (status == 0)
                status = err.raise(ZK_ERROR_GENERAL, __LINE__, "identity encodes to nothing");
            else if (status == ZK_ERROR_BUFFER_TOO_SMALL)
                status = 0;
            if (status != 0)
                break;
        }
        // Each identity once: a repeat is switched off in the writer's list.
        bool repeated = false;
        // Compares with every earlier index. For a list A, B, A the entry at index 2 matches index
        // 0 and gets no second recipient info. An index that cannot be read or compared counts as
        // different, so the identity is then kept.
        for (ZkU32 j = 0; j < i && !repeated; ++j) {
            ZkIdentityObject *earlier = nullptr;
            int same = 0;
            if (ZkGetIdentityListIdentity(list, j, &earlier) == 0 && CorxIsSameIdentity(earlier, identity, &same) == 0)
                repeated = same == 1;
        }
        if (repeated) {
            status = ZkSetEntryStatusInIdentityList(list, i, 0);
            continue;
        }
        status = recipientInfoFor(object, context, identity, policy, storage, transport, random, base64, err);
    }
    ZkDestroyAlgorithmObject(&base64);
    return status;
}

void releaseRecipientInfoList(void *list) {
    // The destroy call takes the address of a typed pointer, so a local one is used. The caller's
    // own pointer is not cleared and must not be used afterwards.
    auto *held = static_cast<ZkRecipientInfoList *>(list);
    ZkDestroyRecipientInfoList(&held);
}

int unwrapContentKey(ZkPkcs7Object *object, const std::uint8_t *der, ZkU32 length, ZkKeyObject *key,
                     std::uint8_t **contentKey, ZkU32 *contentKeyLength, const ErrorSite &err) {
    const std::uint8_t *alg = nullptr, *wrapped = nullptr;
    ZkU32 algLength = 0, wrappedLength = 0;
    if (!recipientParts(der, length, alg, algLength, wrapped, wrappedLength))
        return err.raise(ZK_ERROR_INVALID_ENCODING, __LINE__, "recipient info does not parse");
    CorxP7ReadInfoStruct *record = object->readInfo;
    // Only the coders held in the object's read info are tried, so they decide which
    // key-encryption algorithms a reader accepts.
    ZkBerInfo ber{record->coders, record->coderCount, alg, algLength};
    ZkAlgorithmObject *algorithm = nullptr;
    int status = ZkCreateAlgorithmObject(ctxOf(object), ZkAlgorithmImplAlgId, &ber, &algorithm);
    if (status == ZK_ERROR_UNKNOWN_BER)
        return err.raise(ZK_ERROR_UNKNOWN_ENVELOPE_ALG, __LINE__, "key-encryption algorithm unknown");
    if (status != 0)
        return err.pass(status, __LINE__);
    // Holds the clear content key until every step has succeeded. On an error return the buffer
    // still owns the block, and the caller's output pointers are left as they were.
    qbr::SecureBuffer clear(memoryOf(object));
    ZkU32 needed = 0, written = 0;
    status = ZkDecryptInit(algorithm, key);
    // An identifier of an algorithm that decrypts nothing names no
    // key-encryption algorithm either.
    if (status == ZK_ERROR_INVALID_CIPHER_OBJ) {
        ZkDestroyAlgorithmObject(&algorithm);
        return err.raise(ZK_ERROR_UNKNOWN_ENVELOPE_ALG, __LINE__, "key-encryption algorithm is no cipher");
    }
    // Decryption takes two calls: the first, without a buffer, reports the size through
    // ZK_ERROR_BUFFER_TOO_SMALL, and the second writes the key. Success on the first call would
    // mean there is no key to return, so it is turned into an error.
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
        // written, not needed, becomes the key length, because the size asked for may be larger
        // than what the decryption delivers.
        status = ZkDecryptFinal(algorithm, nullptr, wrapped, wrappedLength, clear.data(), needed, &written);
        if (status != 0)
            status = err.pass(status, __LINE__);
    }
    // Reached on success and on failure alike, so the algorithm object is released before status
    // is looked at.
    ZkDestroyAlgorithmObject(&algorithm);
    if (status != 0)
        return status;
    *contentKeyLength = written;
    *contentKey = static_cast<std::uint8_t *>(clear.release());
    return 0;
}

int obtainRecipientKey(ZkPkcs7Object *object, ZkIdentityObject *identity, ZkPolicyCtx *policy,
                       ZkStorageCtx *storage, ZkTransportCtx *transport, ZkKeyObject **key, const ErrorSite &err) {
    // The key object is created empty and filled by CorxRecipInfoPrivateKey. The caller's pointer
    // is set only after that succeeds, and from then on the caller owns the object.
    ZkKeyObject *made = nullptr;
    if (int status = ZkCreateKeyObject(ctxOf(object), ZkKeyImplMpCtx, object->readInfo->mpCtx, &made); status != 0)
        return err.pass(status, __LINE__);
    if (int status = CorxRecipInfoPrivateKey(identity, policy, storage, transport, made); status != 0) {
        ZkDestroyKeyObject(&made);
        return err.pass(status, __LINE__);
    }
    *key = made;
    return 0;
}

} // namespace qbr::p7
