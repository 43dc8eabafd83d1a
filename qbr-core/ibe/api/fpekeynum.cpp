// fpekeynum.cpp - key numbers of protected values, decryption by key
// number, and random data in an FPE object's format.
//
// A cipher keyed with a key number embeds that number into the protected
// text (the packer does it); a decrypting party reads it back without
// decrypting.  A decryption init with key-number identities keeps what is
// needed to rebuild its identities for another key number, and a value of
// another number moves the object to that number's key; objects
// initialised from key objects never hold that, and decrypt every value with
// their own keys.
#include "qbr-core/ibe/api/fpekeynum.h"

#include <climits>

#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/object/randomobj.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/fpe_convert.h"
#include "qbr-core/ibe/api/fpe_init.h"
#include "qbr-core/ibe/api/fpe_process.h"
#include "qbr-core/ibe/identity/identity.h"
#include "quiblumo/zk_identity.h"
#include "quiblumo/zk_object.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/fpekeynum";

using qbr::Direction;
using qbr::ErrorSite;
using qbr::SecureBuffer;
using qbr::fpe::ConvertedText;

// Lengths go through the character-set hook as int.
bool fitsConversion(std::uint32_t length) { return length <= static_cast<std::uint32_t>(INT_MAX); }

// The number of trailing distilled characters cipher 1 leaves alone, as the
// format fixes it: social-security numbers keep their last four digits out
// of cipher 1 except in mode 9.  Every other format has no tail.
std::uint32_t formatTailLength(const ZkFPEObject &object) {
    if ((object.formatWord & qbr::fpe::kSocialSecurity) == 0)
        return 0;
    return (object.formatWord & qbr::fpe::kSsnModeMask) == 9 ? 0 : 4;
}

std::uint32_t variantOneFlag(const ZkFPEObject &object) {
    return (object.formatWord & qbr::fpe::kVariantOneFormats) != 0 ? 1 : 0;
}

// An algorithm object owned for the length of one call.
class TemporaryCipher {
public:
    TemporaryCipher() = default;
    ~TemporaryCipher() { ZkDestroyAlgorithmObject(&cipher_); }
    TemporaryCipher(const TemporaryCipher &) = delete;
    TemporaryCipher &operator=(const TemporaryCipher &) = delete;
    ZkAlgorithmObject **slot() { return &cipher_; }
    ZkAlgorithmObject *get() const { return cipher_; }

private:
    ZkAlgorithmObject *cipher_ = nullptr;
};

// Runs the format's Distill into a wiped block.
int distill(ZkFPEObject *object, std::uint32_t mode, std::uint32_t keyNumberFlag, const unsigned char *text,
            std::uint32_t length, qbr::fpe::FormatBlock &distilled, std::uint32_t *count, std::uint32_t *capacity) {
    *count = 0;
    *capacity = 0;
    unsigned char *block = nullptr;
    const int status = object->Distill(object->header.libCtx, object, mode, keyNumberFlag, text, length, &block,
                                       count, capacity);
    distilled.adopt(block, *capacity);
    return status;
}

// Decryption when the key number is known to be the object's own, or the
// object has no key numbers to switch between.
int decryptWithOwnKeys(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                       std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                       unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength) {
    return CorxFPEncryptDecrypt(object, random, tweak, tweakLength, input, inputLength, output, outputSize,
                                outputLength, Direction::Decrypt);
}

// Identities made for one switch attempt, destroyed with it.
struct SwitchIdentities {
    ZkIdentityObject *one = nullptr;
    ZkIdentityObject *two = nullptr;
    SwitchIdentities() = default;
    SwitchIdentities(const SwitchIdentities &) = delete;
    SwitchIdentities &operator=(const SwitchIdentities &) = delete;
    ~SwitchIdentities() {
        ZkDestroyIdentityObject(&one);
        ZkDestroyIdentityObject(&two);
    }
};

// A key-number identity for the wanted key number of the saved table,
// with the saved common name when withName (else the table's entry must
// name the identity), in the district the replaced identity was given.
int makeSwitchIdentity(ZkLibCtx *ctx, const CorxKeyNumSaveInfo &saved, const CorxFPEKeyNumEntry &entry,
                       const char *commonName, ZkObject *district, bool withName, std::uint32_t wanted,
                       ZkIdentityObject **identity) {
    if (!qbr::fpe::hasKeyNumEntry(entry))
        return 0;
    if (int status = ZkCreateIdentityObject(ctx, ZkIdentityImplMpCtx, saved.mpCtx, identity); status != 0)
        return status;
    if (district != nullptr)
        if (int status = ZkSetIdentityParam(*identity, ZkIdentityParamDistrict, district); status != 0)
            return status;
    ZkFPEKeyNumInfo info{};
    info.fields.commonName = withName ? commonName : nullptr;
    info.formatName = entry.tableName[0] != '\0' ? entry.tableName : nullptr;
    info.keyNumber = wanted;
    return ZkSetIdentityParam(*identity, ZkIdentityParamFPEKeyNum, &info);
}

// Re-keys the object for key number `wanted` through new key-number
// identities of the saved tables.  The key number reaches the key server
// only as the policy's table completes it (a number the table lacks is
// refused before any request).  At most two tries: the first leaves the
// common name to the table; when that finds an entry naming no identity,
// the second gives the saved common names - unless there are none, which
// would only repeat the first.  The object keeps its ciphers and its
// current key number until a try succeeds, so a failed switch never leaves
// a value of the new number to be decrypted under the old key.
int switchKeyNumber(const ErrorSite &err, ZkFPEObject *object, CorxKeyNumSaveInfo *saved, std::uint32_t wanted) {
    if (!qbr::fpe::hasKeyNumEntry(saved->keyNum1) && !qbr::fpe::hasKeyNumEntry(saved->keyNum2))
        return err.raise(ZK_ERROR_NO_KEYNUM_INFO, __LINE__);
    ZkLibCtx *ctx = object->header.libCtx;
    const bool haveNames = (qbr::fpe::hasKeyNumEntry(saved->keyNum1) && saved->commonName1 != nullptr) ||
                           (qbr::fpe::hasKeyNumEntry(saved->keyNum2) && saved->commonName2 != nullptr);

    // The old ciphers stand aside while the new ones are built; the key
    // init would also drop the save info, which stays with this call.
    ZkAlgorithmObject *old1 = object->cipher1;
    ZkAlgorithmObject *old2 = object->cipher2;
    const std::uint32_t oldTail = object->tailLength;
    object->cipher1 = nullptr;
    object->cipher2 = nullptr;
    object->keyNumSaveInfo = nullptr;

    int status = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        const bool withName = attempt == 1;
        if (withName && !haveNames)
            break;
        SwitchIdentities made;
        status = makeSwitchIdentity(ctx, *saved, saved->keyNum1, saved->commonName1, saved->district1, withName,
                                    wanted, &made.one);
        if (status == 0)
            status = makeSwitchIdentity(ctx, *saved, saved->keyNum2, saved->commonName2, saved->district2, withName,
                                        wanted, &made.two);
        if (status == 0) {
            bool keyNumbers = false;
            status = CorxFPEInitIdentities(object, made.one, made.two, saved->random,
                                           static_cast<ZkPolicyCtx *>(saved->policy),
                                           static_cast<ZkStorageCtx *>(saved->storage),
                                           static_cast<ZkTransportCtx *>(saved->transport), saved->coders,
                                           saved->coderCount, Direction::Decrypt, &keyNumbers);
            // Only a number the table completed may become current.
            if (status == 0 && (!keyNumbers || (made.one != nullptr && made.one->record->keyNumber != wanted) ||
                                (made.two != nullptr && made.two->record->keyNumber != wanted)))
                status = ZK_ERROR_KEYNUM_NOT_YET_DEFINED;
        }
        if (status != ZK_ERROR_CENTRALIZED_FORMAT_NO_IDENTITY)
            break;
    }

    object->keyNumSaveInfo = saved;
    if (status != 0) {
        ZkDestroyAlgorithmObject(&object->cipher1);
        ZkDestroyAlgorithmObject(&object->cipher2);
        object->cipher1 = old1;
        object->cipher2 = old2;
        object->tailLength = oldTail;
        return err.pass(status, __LINE__);
    }
    ZkDestroyAlgorithmObject(&old1);
    ZkDestroyAlgorithmObject(&old2);
    if (qbr::fpe::hasKeyNumEntry(saved->keyNum1))
        saved->keyNum1.keyNumber = wanted;
    if (qbr::fpe::hasKeyNumEntry(saved->keyNum2))
        saved->keyNum2.keyNumber = wanted;
    return 0;
}

int decryptBody(const ErrorSite &err, ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength,
                std::uint32_t keyNumber) {
    CorxKeyNumSaveInfo *saved = object->keyNumSaveInfo;
    if (saved == nullptr)
        return err.pass(decryptWithOwnKeys(object, random, tweak, tweakLength, input, inputLength, output,
                                           outputSize, outputLength),
                        __LINE__);

    if (keyNumber == 0) {
        if (int status = CorxFPRetrieveKeyNum(object, 0, saved->coders, saved->coderCount, input, inputLength,
                                              &keyNumber);
            status != 0)
            return err.pass(status, __LINE__);
    }
    if (keyNumber != qbr::fpe::currentKeyNumber(*saved))
        if (int status = switchKeyNumber(err, object, saved, keyNumber); status != 0)
            return status;
    return err.pass(decryptWithOwnKeys(object, random, tweak, tweakLength, input, inputLength, output, outputSize,
                                       outputLength),
                    __LINE__);
}

// The checks of the cipher that makes the random characters (their
// failures are recorded under their own name).
int checkRandomCipher(ZkLibCtx *ctx, ZkAlgorithmObject *cipher, ZkRandomObject *random, std::uint32_t count,
                      const unsigned char *distilled, CorxCipherClassCtx **classCtx) {
    ErrorSite err(ctx, nullptr, kSource, "CorxGenerateRandomData");
    if (!qbr::isAlgorithmObject(cipher))
        return err.raise(ZK_ERROR_INVALID_CIPHER_OBJ, __LINE__);
    if (!qbr::isRandomObject(random) || !qbr::isUsable(random))
        return err.raise(ZK_ERROR_INVALID_RANDOM_OBJ, __LINE__);
    if (!qbr::isCipherClass(cipher->algClass))
        return err.raise(ZK_ERROR_INVALID_RANDOM_OBJ, __LINE__);
    if (count == 0)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    if (distilled == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *classCtx = qbr::cipherCtxOf(cipher);
    if (*classCtx == nullptr || (*classCtx)->GenerateRandomData == nullptr)
        return err.raise(ZK_ERROR_INVALID_CIPHER_OBJ, __LINE__);
    return 0;
}

} // namespace

// ---------------------------------------------------------------------------
// Key numbers.

int CorxFPRetrieveKeyNum(ZkFPEObject *object, std::uint32_t algorithmId, ZkDerCoder *coders, std::uint32_t coderCount,
                         const unsigned char *input, std::uint32_t inputLength, std::uint32_t *keyNumber) {
    ErrorSite err(nullptr, object, kSource, "CorxFPRetrieveKeyNum");
    ZkLibCtx *ctx = object->header.libCtx;

    ConvertedText utf8(ctx->memory);
    if (int status = utf8.convert(object, object->characterSet, 0, input, inputLength); status != 0)
        return err.pass(status, __LINE__);
    if (utf8.data() == nullptr || utf8.length() == 0)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);

    // A decrypting party that has not keyed the object yet still needs a
    // cipher of the format to read the number; it stays for later use.
    if (object->cipher1 == nullptr && object->cipher2 == nullptr) {
        const std::uint32_t id = algorithmId == ZK_FPE_ALG_FFX ? ZK_FPE_ALG_FFX_NUMBERS : algorithmId;
        if (int status = CorxFPEBuildAlgObj(ctx, id, coders, coderCount, variantOneFlag(*object),
                                            object->packingScheme, object->packingInfo, &object->rangeBlock,
                                            &object->cipher1);
            status != 0)
            return err.pass(status, __LINE__);
    }

    qbr::fpe::FormatBlock distilled(object);
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    if (int status = distill(object, kFPEDistillDecrypt, 1, utf8.data(), utf8.length(), distilled, &count, &capacity);
        status != 0)
        return err.pass(status, __LINE__);

    // The outermost cipher embedded the number: cipher 2 over the whole
    // value, else cipher 1 over the value without its tail.
    ZkAlgorithmObject *cipher = object->cipher2 != nullptr ? object->cipher2 : object->cipher1;
    std::uint32_t length = count;
    if (object->cipher2 == nullptr) {
        const std::uint32_t tail = formatTailLength(*object);
        if (count <= tail)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        length = count - tail;
    }
    return err.pass(ZkRetrieveKeyNum(cipher, distilled.data(), length, keyNumber), __LINE__);
}

extern "C" ZK_EXPORT int ZkFPDetermineKeyNum(ZkFPEObject *object, ZkU32 algorithmId, ZkDerCoder *coders,
                                             ZkU32 coderCount, const unsigned char *input, ZkU32 inputLength,
                                             ZkU32 *keyNumber) {
    return qbr::Entry(kSource, "ZkFPDetermineKeyNum")
        .recordAgainst(object, qbr::ObjectKind::FPE)
        .notNull(object, input, keyNumber)
        .check(inputLength != 0, ZK_ERROR_NULL_ARG)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .rule([&] { return object->Distill != nullptr; }, ZK_ERROR_INVALID_FPE_OBJ)
        .check(fitsConversion(inputLength), ZK_ERROR_INVALID_INPUT_LENGTH)
        .run([&](ErrorSite &err) {
            return err.pass(
                CorxFPRetrieveKeyNum(object, algorithmId, coders, coderCount, input, inputLength, keyNumber),
                __LINE__);
        });
}

namespace {

// The decryptions: the object, then the text arguments.  An object that
// keeps key-number identities reads the key number first, which needs a
// text and a format.
int decryptExported(const char *function, ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                    ZkU32 tweakLength, const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                    ZkU32 outputSize, ZkU32 *outputLength, ZkU32 keyNumber) {
    qbr::Entry entry(kSource, function);
    entry.recordAgainst(object, qbr::ObjectKind::FPE)
        .notNull(object)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .notNull(input, outputLength)
        .rule([&] { return object->keyNumSaveInfo == nullptr || inputLength != 0; }, ZK_ERROR_NULL_ARG)
        .rule([&] { return object->keyNumSaveInfo == nullptr || object->Distill != nullptr; },
              ZK_ERROR_INVALID_FPE_OBJ);
    return qbr::fpe::checkTextCall(entry, object, inputLength).run([&](ErrorSite &err) {
        return decryptBody(err, object, random, tweak, tweakLength, input, inputLength, output, outputSize,
                           outputLength, keyNumber);
    });
}

} // namespace

extern "C" ZK_EXPORT int ZkFPDecrypt_withKeyNum(ZkFPEObject *object, ZkRandomObject *random,
                                                const unsigned char *tweak, ZkU32 tweakLength,
                                                const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                                                ZkU32 outputSize, ZkU32 *outputLength, ZkU32 keyNumber) {
    return decryptExported("ZkFPDecrypt_withKeyNum", object, random, tweak, tweakLength, input, inputLength, output,
                           outputSize, outputLength, keyNumber);
}

extern "C" ZK_EXPORT int ZkFPDecrypt(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                                     ZkU32 tweakLength, const unsigned char *input, ZkU32 inputLength,
                                     unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength) {
    return decryptExported("ZkFPDecrypt", object, random, tweak, tweakLength, input, inputLength, output, outputSize,
                           outputLength, 0);
}

// ---------------------------------------------------------------------------
// Random data.

int CorxFPGenerateRandomData(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *input,
                             std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                             std::uint32_t *outputLength) {
    ErrorSite err(nullptr, object, kSource, "CorxFPGenerateRandomData");
    if (object->Distill == nullptr || object->Reformat == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    ZkLibCtx *ctx = object->header.libCtx;

    if (random == nullptr)
        random = static_cast<ZkRandomObject *>(CorxGetLibCtxInfo(ctx, qbr::infoKey(qbr::InfoKey::RandomObject)));
    if (random == nullptr)
        return err.raise(ZK_ERROR_NO_RANDOM_OBJECT, __LINE__);
    if (!qbr::isRandomObject(random))
        return err.raise(ZK_ERROR_INVALID_RANDOM_OBJ, __LINE__);

    const std::uint32_t needed = object->maximumLength != 0 ? object->maximumLength : inputLength;
    *outputLength = needed;
    if ((output == nullptr ? 0 : outputSize) < needed)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);

    // An object without ciphers borrows an unkeyed FPE-choose cipher of its
    // alphabet for the call.
    TemporaryCipher temporary;
    ZkAlgorithmObject *cipher = object->cipher1;
    if (cipher == nullptr) {
        if (int status = CorxFPEBuildAlgObj(ctx, ZK_FPE_ALG_FPE_CHOOSE, nullptr, 0, variantOneFlag(*object),
                                            object->packingScheme, object->packingInfo, &object->rangeBlock,
                                            temporary.slot());
            status != 0)
            return err.pass(status, __LINE__);
        cipher = temporary.get();
    }

    qbr::fpe::FormatBlock distilled(object);
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    if (int status = distill(object, kFPEDistillEncrypt, 0, input, inputLength, distilled, &count, &capacity);
        status != 0)
        return err.pass(status, __LINE__);
    const std::uint32_t tail = formatTailLength(*object);
    std::uint32_t replaced = count > tail ? count - tail : 0;

    CorxCipherClassCtx *classCtx = nullptr;
    if (int status = checkRandomCipher(ctx, cipher, random, replaced, distilled.data(), &classCtx); status != 0)
        return err.pass(status, __LINE__);
    // The first characters are replaced in place; the tail stays as it was.
    if (int status = classCtx->GenerateRandomData(cipher, random, distilled.data(), replaced, distilled.data(),
                                                  capacity, &replaced);
        status != 0)
        return err.pass(status, __LINE__);
    if (replaced > capacity)
        return err.raise(ZK_ERROR_GENERAL, __LINE__); // a cipher that wrote past its room

    return err.pass(object->Reformat(ctx, object, kFPEReformatRandom, 0, distilled.data(), replaced, output,
                                     outputSize, outputLength),
                    __LINE__);
}

extern "C" ZK_EXPORT int ZkFPGenerateRandomData(ZkFPEObject *object, ZkRandomObject *random,
                                                const unsigned char *input, ZkU32 inputLength,
                                                unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength) {
    return qbr::Entry(kSource, "ZkFPGenerateRandomData")
        .recordAgainst(object, qbr::ObjectKind::FPE)
        .notNull(object, input, outputLength)
        .check(inputLength != 0, ZK_ERROR_NULL_ARG)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .check(fitsConversion(inputLength), ZK_ERROR_INVALID_INPUT_LENGTH)
        .run([&](ErrorSite &err) -> int {
            ZkMemoryCtx *memory = object->header.libCtx->memory;
            ConvertedText utf8(memory);
            if (int status = utf8.convert(object, object->characterSet, 0, input, inputLength); status != 0)
                return err.pass(status, __LINE__);
            if (utf8.unchanged(input))
                return err.pass(
                    CorxFPGenerateRandomData(object, random, input, inputLength, output, outputSize, outputLength),
                    __LINE__);

            // The text changed in conversion: make the random text in UTF-8
            // and hand back its conversion.
            std::uint32_t length = 0;
            int status = CorxFPGenerateRandomData(object, random, utf8.data(), utf8.length(), nullptr, 0, &length);
            if (status != ZK_ERROR_BUFFER_TOO_SMALL)
                return err.pass(status == 0 ? ZK_ERROR_GENERAL : status, __LINE__);
            SecureBuffer produced(memory);
            if (!produced.allocate(length, "ZkFPGenerateRandomData", __LINE__))
                return err.raise(ZK_ERROR_MEMORY, __LINE__);
            if (status = CorxFPGenerateRandomData(object, random, utf8.data(), utf8.length(), produced.data(),
                                                  length, &length);
                status != 0)
                return err.pass(status, __LINE__);
            if (!fitsConversion(length))
                return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
            ConvertedText back(memory);
            if (status = back.convert(object, object->characterSet, 1, produced.data(), length); status != 0)
                return err.pass(status, __LINE__);
            *outputLength = back.length();
            if ((output == nullptr ? 0 : outputSize) < back.length())
                return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
            memory->Memcpy(output, back.data(), back.length(), memory);
            return 0;
        });
}
