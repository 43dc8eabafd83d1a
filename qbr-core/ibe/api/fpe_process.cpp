// fpe_process.cpp - one value through the FPE object: character-set
// conversion, distil, tweak digest, the two ciphers, reformat and mask; the
// variable-length path; the date calls.
#include <openssl/crypto.h>

#include <climits>
#include <cstring>

#include "qbr-core/ibe/api/fpe_process.h"

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "qbr-core/ibe/api/fpemask.h"
#include "qbr-core/ibe/fpe/fpealphabet.h"
#include "qbr-core/ibe/util/strings.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Carries one value from an exported call through the ciphers and back. Text enters at
// CorxFPEncryptDecrypt, which converts its character set on both sides of CorxFPProcess, while
// date records go to CorxFPProcess directly. There processValue runs the ciphers, or
// processVariable turns the text into a decimal number and sends it through CorxFPProcess again on
// an inner object. The ciphers must have been built by an init first. Scratch blocks, tweak cache
// and format context belong to the object, so values on one object must run one after another. An
// output of NULL asks for the length and is answered with ZK_ERROR_BUFFER_TOO_SMALL.
constexpr const char kSource[] = "qbr-core/ibe/api/fpeobj";
constexpr std::uint32_t kDigestLength = 32;
constexpr std::uint32_t kDateRecordLength = 36;

// The date calls hand the record to the pipeline as raw bytes with this constant as both its
// length and its output size, so a changed record layout has to stop the build here.
static_assert(sizeof(ZkFPEDateRecord) == kDateRecordLength);

using qbr::Direction;
using qbr::ErrorSite;
using qbr::SecureBuffer;

// The 32-byte digest of the caller's tweak, wiped when the call ends.
struct TweakDigest {
    unsigned char bytes[kDigestLength] = {};
    std::uint32_t length = 0;
    ~TweakDigest() { OPENSSL_cleanse(bytes, sizeof bytes); }
    // A length of 0 means the caller gave no tweak. DeriveTweak must then see NULL and 0, not a
    // pointer to 32 zero bytes that could pass for a digest.
    const unsigned char *data() const { return length != 0 ? bytes : nullptr; }
};

ZkLibCtx *ctxOf(const ZkFPEObject *object) { return object->header.libCtx; }

std::uint32_t lengthOf(ZkLibCtx *ctx, const char *text) {
    ZkU32 length = 0;
    ZkStrlen(ctx, text, &length);
    return length;
}

// The SHA-256 of the caller's tweak (tweakLength > 0): the object's kept
// digest while the same tweak bytes come again, else hashed and kept.
int digestOfTweak(const ErrorSite &err, ZkFPEObject *object, const unsigned char *tweak, std::uint32_t tweakLength,
                  TweakDigest &digest) {
    static_assert(kFPETweakDigestLength == kDigestLength);
    CorxFPETweakCache &cache = object->tweakCache;
    // The lengths are compared first, so memcmp reads only bytes that were kept: a kept 16-byte
    // tweak fails against a 20-byte one without a look at its contents. The caller passes a length
    // above 0, so an empty cache, marked by length 0, cannot match.
    if (cache.tweakLength == tweakLength && std::memcmp(cache.tweak, tweak, tweakLength) == 0) {
        std::memcpy(digest.bytes, cache.digest, kDigestLength);
        digest.length = kDigestLength;
        return 0;
    }
    // The kept entry is given up before hashing starts. After a failed hash, or a tweak too long
    // to keep, the cache is therefore empty and the next call hashes again.
    cache.tweakLength = 0;
    if (int status = ZkDigestInit(object->tweakDigest); status != 0)
        return err.pass(status, __LINE__);
    if (int status =
            ZkDigestFinal(object->tweakDigest, tweak, tweakLength, digest.bytes, kDigestLength, &digest.length);
        status != 0)
        return err.pass(status, __LINE__);
    // A 64-byte tweak is kept and a 65-byte one is not, which bounds the copy into the cache
    // array. The length is written last because it is what marks the entry as usable: both arrays
    // are filled by then.
    if (digest.length == kDigestLength && tweakLength <= kFPETweakCacheLimit) {
        std::memcpy(cache.tweak, tweak, tweakLength);
        std::memcpy(cache.digest, digest.bytes, kDigestLength);
        cache.tweakLength = tweakLength;
    }
    return 0;
}

// Sets the tweak of cipher `which` for the value as it stands now.
int newTweak(const ErrorSite &err, ZkFPEObject *object, std::uint32_t which, const TweakDigest &digest,
             const unsigned char *value, std::uint32_t count, qbr::fpe::FormatBlock &tweak) {
    ZkLibCtx *ctx = ctxOf(object);
    // Both ciphers' tweaks may be handed out in the same scratch block, and letting go of a block
    // wipes it. The old tweak must go before the new one is derived; afterwards the reset would
    // erase the new one.
    tweak.reset();
    unsigned char *derived = nullptr;
    std::uint32_t tweakLength = 0;
    const int status = object->DeriveTweak(ctx, object, which, digest.data(), digest.length, value, count, &derived,
                                           &tweakLength);
    // The block is taken over before the status is looked at, so that one handed out along with an
    // error is wiped too.
    tweak.adopt(derived, tweakLength);
    if (status != 0)
        return err.pass(status, __LINE__);
    ZkItem item{tweak.data(), tweakLength};
    ZkAlgorithmObject *cipher = which == 1 ? object->cipher1 : object->cipher2;
    return err.pass(CorxAlgorithmParamNewTweakVector(cipher, tweak.data() != nullptr ? &item : nullptr,
                                                     ZK_SEL_ALGORITHM_PARAM_SET),
                    __LINE__);
}

// A NUL-terminated text a callee handed out, owned (and wiped) from here.
std::uint32_t adoptText(ZkLibCtx *ctx, char *text, SecureBuffer &owner) {
    // The length is measured first because the owner needs it to know how much to wipe. The
    // terminating NUL is not counted.
    const std::uint32_t length = lengthOf(ctx, text);
    owner.adopt(text, length);
    return length;
}

// The variable-length specified-characters path: the text is the string of
// an index, which the inner numbers object protects as decimal text.
int processVariable(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                    std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                    unsigned char *output, std::uint32_t usableSize, std::uint32_t *outputLength,
                    Direction direction) {
    // The caller's tweak goes to the inner object unchanged, and it is the inner object's ciphers
    // that run, not this object's. Three owned buffers hold the stages: the decimal text, the
    // processed decimal text and the text made from it.
    ZkLibCtx *ctx = ctxOf(object);
    ZkMemoryCtx *memory = ctx->memory;
    ErrorSite err(ctx, object, kSource, "CorxProcessVariableSpecASCII");
    auto *alphabetCtx = static_cast<CorxFPESpecASCIICtx *>(object->formatCtx);
    if (alphabetCtx == nullptr || alphabetCtx->inner == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);

    char *decimal = nullptr;
    if (int status = CorxGetNumberStringAlloc(ctx, object, alphabetCtx, alphabetCtx->mpCtx, nullptr, input,
                                              inputLength, &decimal);
        status != 0)
        return err.pass(status, __LINE__);
    SecureBuffer number(memory);
    const std::uint32_t numberLength = adoptText(ctx, decimal, number);

    // The first run passes no output and only asks for the length. For an ordinary inner object
    // processValue answers before it distils or encrypts anything, so the value is still processed
    // just once. Success here would mean a result of no length, which is reported as a general
    // error.
    std::uint32_t innerLength = 0;
    int status = CorxFPProcess(alphabetCtx->inner, random, tweak, tweakLength, number.data(), numberLength, nullptr, 0,
                               &innerLength, direction);
    if (status == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(status, __LINE__);
    // One byte is added for the terminator below, and at UINT32_MAX that sum would wrap to an
    // allocation of 0 bytes.
    if (innerLength == UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    SecureBuffer processed(memory);
    if (!processed.allocate(innerLength + 1, "CorxProcessVariableSpecASCII", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int run = CorxFPProcess(alphabetCtx->inner, random, tweak, tweakLength, number.data(), numberLength,
                                processed.data(), innerLength + 1, &innerLength, direction);
        run != 0)
        return err.pass(run, __LINE__);
    // The second run has rewritten innerLength, so the terminator follows what was really written,
    // which may be shorter than the length first announced.
    processed.data()[innerLength] = '\0';

    char *string = nullptr;
    if (int back = CorxGetCharStringAlloc(ctx, object, alphabetCtx, alphabetCtx->mpCtx, processed.chars(),
                                          innerLength, &string);
        back != 0)
        return err.pass(back, __LINE__);
    SecureBuffer text(memory);
    const std::uint32_t textLength = adoptText(ctx, string, text);

    *outputLength = textLength;
    // The length of the final text is known only once the number has been turned back into
    // characters. A length query on this path therefore does the full work, and the length is
    // stored before the size test so that the caller learns it.
    if (usableSize < textLength)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    // Output may be NULL when the text is empty, and memcpy must not be given a NULL pointer even
    // for 0 bytes.
    if (textLength != 0)
        std::memcpy(output, text.data(), textLength);
    return 0;
}

// Marks an FPE cipher as handed text in the working character set.
void markWorkingSet(ZkAlgorithmObject *cipher) {
    // This assigns the flag word and does not OR into it, so other text flags set on the cipher
    // before are lost.
    if (CorxFPECtx *fpe = qbr::fpeCtxOf(cipher); fpe != nullptr)
        fpe->textFlags = kFPETextFlagWorkingSet;
}

void markCipherAndMembers(ZkAlgorithmObject *cipher) {
    markWorkingSet(cipher);
    CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(cipher);
    // The members can be read only from a choosing cipher, since the cast below is valid for that
    // subtype alone. Its members are cipher objects with contexts of their own, which the mark on
    // the outer cipher does not reach.
    if (classCtx == nullptr || cipher->subtype != ZK_CIPHER_SUBTYPE_FPE_CHOOSE)
        return;
    for (ZkAlgorithmObject *member : qbr::fpeCipherOwnOf<CorxFPEChooseOwnHead>(classCtx)->members)
        markWorkingSet(member);
}

// The pipeline proper.
int processValue(const ErrorSite &err, ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                 std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                 unsigned char *output, std::uint32_t usableSize, std::uint32_t *outputLength,
                 Direction direction) {
    ZkLibCtx *ctx = ctxOf(object);
    ZkMemoryCtx *memory = ctx->memory;
    ZkAlgorithmObject *cipher1 = object->cipher1;
    ZkAlgorithmObject *cipher2 = object->cipher2;
    // The format's per-value blocks come from the object's scratch, wiped
    // when their owners below let go.
    const qbr::fpe::PipelineScope pipeline(object);
    // Encryption uses cipher 1 unconditionally, so it must exist. Decryption can run with either
    // cipher alone and needs only one of them.
    if (direction == Direction::Encrypt && cipher1 == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    if (cipher1 == nullptr && cipher2 == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    std::uint32_t flags = qbr::code(direction);
    if (cipher1 != nullptr)
        flags |= kFPEReformatCipher1;
    if (cipher2 != nullptr)
        flags |= kFPEReformatCipher2;

    *outputLength = object->maximumLength != 0 ? object->maximumLength : inputLength;
    // This test comes before hashing, distilling and any cipher call, so a length query leaves the
    // format context and the ciphers untouched. With maximumLength 0 a 16-byte input asks for 16
    // bytes; with maximumLength 20 the same input asks for 20. Reformat later replaces this figure
    // with the length it wrote.
    if (usableSize < *outputLength)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);

    TweakDigest digest;
    if (tweak != nullptr && tweakLength > 0) {
        // The status is returned as it is, because digestOfTweak has already passed it through
        // err.
        if (int status = digestOfTweak(err, object, tweak, tweakLength, digest); status != 0)
            return status;
    }

    // One cipher answers for both. Decryption may have only cipher 2, and the identity init
    // refuses two identities with different key numbers.
    CorxFPECtx *fpe = qbr::fpeCtxOf(cipher1 != nullptr ? cipher1 : cipher2);
    const std::uint32_t keyNumberFlag = fpe != nullptr && fpe->keyNumber != 0 ? 1 : 0;

    qbr::fpe::FormatBlock value(object);
    unsigned char *distilled = nullptr;
    std::uint32_t count = 0;
    std::uint32_t capacity = 0;
    const int distillStatus = object->Distill(ctx, object, qbr::code(direction), keyNumberFlag, input, inputLength,
                                              &distilled, &count, &capacity);
    // The whole capacity is handed to the owner, not just the count, because the ciphers work in
    // place and may write up to capacity. As with the tweak, ownership comes before the status
    // test.
    value.adopt(distilled, capacity);
    if (distillStatus != 0)
        return err.pass(distillStatus, __LINE__);
    // Without the first test a count of 3 with a tail of 4 would wrap m below to 4294967295. The
    // second keeps the count within the block that the ciphers read and write.
    if (count < object->tailLength || count > capacity)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    unsigned char *d = value.data();
    std::uint32_t n = count;
    // n counts the whole value and m the part before the tail: 16 characters with a tail of 4 give
    // n = 16 and m = 12. Cipher 1 works on m characters, cipher 2 on n.
    std::uint32_t m = n - object->tailLength;

    if (cipher1 != nullptr) {
        // The object keeps its ciphers from one value to the next, so each is re-initialised per
        // value, before its tweak is set.
        if (int status = CorxCipherReInit(cipher1); status != 0)
            return err.pass(status, __LINE__);
    }
    if (cipher2 != nullptr) {
        if (int status = CorxCipherReInit(cipher2); status != 0)
            return err.pass(status, __LINE__);
    }

    qbr::fpe::FormatBlock derived(object);
    if (direction == Direction::Encrypt) {
        // The tweak is derived from all n characters, although cipher 1 changes only the first m.
        // Decryption must arrive at the same tweak, so a format that draws on the value has to use
        // what the cipher leaves as it was, such as the tail.
        if (int status = newTweak(err, object, 1, digest, d, n, derived); status != 0)
            return status;
        if (int status = CorxFPEncryptFinal(cipher1, random, d, m, d, capacity, &m); status != 0)
            return err.pass(status, __LINE__);
        if (cipher2 == nullptr) {
            // With cipher 1 alone, Reformat receives cipher 1's count without the tail, 12 in the
            // example of 16 characters. The flags tell it which ciphers ran.
            n = m;
        } else {
            // Cipher 2's tweak is derived after cipher 1 has run, from its output followed by the
            // untouched tail. Cipher 2 then covers all n characters, including those already
            // encrypted.
            if (int status = newTweak(err, object, 2, digest, d, n, derived); status != 0)
                return status;
            if (int status = CorxFPEncryptFinal(cipher2, random, d, n, d, capacity, &n); status != 0)
                return err.pass(status, __LINE__);
        }
    } else {
        // The layers come off in reverse order. Cipher 2 must go first because it encrypted the
        // tail as well, and cipher 1's tweak may depend on the tail in clear.
        if (cipher2 != nullptr) {
            if (int status = newTweak(err, object, 2, digest, d, n, derived); status != 0)
                return status;
            if (int status = CorxFPDecryptFinal(cipher2, random, d, n, d, capacity, &n); status != 0)
                return err.pass(status, __LINE__);
        }
        if (cipher1 != nullptr) {
            if (int status = newTweak(err, object, 1, digest, d, n, derived); status != 0)
                return status;
            // m still comes from the distilled count, not from the count cipher 2 returned. When
            // both ciphers ran, n stays cipher 2's count, so the tail remains part of the value.
            if (int status = CorxFPDecryptFinal(cipher1, random, d, m, d, capacity, &m); status != 0)
                return err.pass(status, __LINE__);
            if (cipher2 == nullptr)
                n = m;
        }
    }

    // A fill of 0 rebuilds the text that the Distill call above remembered in the format context,
    // so no other value may be distilled on this object in between.
    if (int status = object->Reformat(ctx, object, flags, 0, d, n, output, usableSize, outputLength); status != 0)
        return err.pass(status, __LINE__);

    // Only decrypted text is masked; encrypted text and date records leave as they are. The mask
    // is written to a block of its own, since it reads the output while it works, and the copy
    // back relies on the masked text having the same length.
    if (direction == Direction::Decrypt && (object->formatWord & qbr::fpe::kDateFormat) == 0 &&
        object->maskFormat != nullptr && object->maskFormat->kind != ZK_FPE_MASK_NONE) {
        SecureBuffer masked(memory);
        if (!masked.allocate(*outputLength, "CorxFPProcess", __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        if (int status = CorxApplyMaskFormat(ctx, object, output, *outputLength, masked.data()); status != 0)
            return err.pass(status, __LINE__);
        if (*outputLength != 0)
            std::memcpy(output, masked.data(), *outputLength);
    }
    return 0;
}

// The date calls: the record is the value, the record's size its length.
int processDate(const char *function, ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                ZkU32 tweakLength, const ZkFPEDateRecord *input, ZkFPEDateRecord *output, Direction direction) {
    return qbr::Entry(kSource, function)
        .notNull(object, output)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ)
        .rule([&] { return (object->formatWord & qbr::fpe::kDateFormat) != 0; }, ZK_ERROR_INVALID_FPE_OBJ)
        .notNull(input)
        .run([&](ErrorSite &err) {
            // The length is dropped because a date call has no way to return one: the output
            // record's size is fixed. Records also skip the character-set conversion, as their
            // bytes are not text.
            std::uint32_t length = 0;
            return err.pass(CorxFPProcess(object, random, tweak, tweakLength,
                                          reinterpret_cast<const unsigned char *>(input), kDateRecordLength,
                                          reinterpret_cast<unsigned char *>(output), kDateRecordLength, &length,
                                          direction),
                            __LINE__);
        });
}

} // namespace

// The object's kind is not checked here, only its three format slots; callers must have checked
// it, and outputLength must not be NULL.
int CorxFPProcess(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak, std::uint32_t tweakLength,
                  const unsigned char *input, std::uint32_t inputLength, unsigned char *output,
                  std::uint32_t outputSize, std::uint32_t *outputLength, Direction direction) {
    ErrorSite err(nullptr, object, kSource, "CorxFPProcess");
    if (object->Distill == nullptr || object->Reformat == nullptr || object->DeriveTweak == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    // A NULL output counts as size 0 whatever outputSize says, which turns the call into a length
    // query and keeps the pipeline from writing through the pointer.
    const std::uint32_t usableSize = output != nullptr ? outputSize : 0;
    if ((object->formatWord & qbr::fpe::kVariableLength) != 0)
        return err.pass(processVariable(object, random, tweak, tweakLength, input, inputLength, output, usableSize,
                                        outputLength, direction),
                        __LINE__);
    return processValue(err, object, random, tweak, tweakLength, input, inputLength, output, usableSize, outputLength,
                        direction);
}

int CorxFPEncryptDecrypt(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                         std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                         unsigned char *output, std::uint32_t outputSize, std::uint32_t *outputLength,
                         Direction direction) {
    ErrorSite err(nullptr, object, kSource, "CorxFPEncryptDecrypt");
    ZkMemoryCtx *memory = ctxOf(object)->memory;
    char *allocated = nullptr;
    const char *converted = nullptr;
    std::uint32_t convertedLength = 0;
    const int convertStatus =
        CorxUTF8ConvertAlloc(object, object->characterSet, 0, 0, reinterpret_cast<const char *>(input),
                             static_cast<int>(inputLength), &allocated, &converted, &convertedLength);
    SecureBuffer convertedIn(memory);
    // The converter may have allocated a block even when it fails, so it is owned before the
    // status is read. The owner also has to outlive the runs below, because converted may point
    // into it.
    convertedIn.adopt(allocated, convertedLength);
    if (convertStatus != 0)
        return err.pass(convertStatus, __LINE__);
    if (convertedLength == 0)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT, __LINE__);

    const auto *text = reinterpret_cast<const unsigned char *>(converted);
    // The pointers are compared, not the contents. The same pointer means nothing was converted,
    // so the result can go straight to the caller's buffer and a length query is answered there.
    if (text == input)
        return err.pass(CorxFPProcess(object, random, tweak, tweakLength, text, convertedLength, output, outputSize,
                                      outputLength, direction),
                        __LINE__);

    // The text was converted: run into a block of our own and convert back.
    std::uint32_t needed = 0;
    int status =
        CorxFPProcess(object, random, tweak, tweakLength, text, convertedLength, nullptr, 0, &needed, direction);
    // Only a too-small answer is expected from a query with no output. Success would mean a result
    // without length and becomes a general error; other statuses are passed on.
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(status == 0 ? ZK_ERROR_GENERAL : status, __LINE__);
    SecureBuffer processed(memory);
    if (!processed.allocate(needed, "CorxFPEncryptDecrypt", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    if (int run = CorxFPProcess(object, random, tweak, tweakLength, text, convertedLength, processed.data(), needed,
                                &needed, direction);
        run != 0)
        return err.pass(run, __LINE__);
    // The converter takes its length as an int, so a count above INT_MAX would reach it as a
    // negative number.
    if (needed > static_cast<std::uint32_t>(INT_MAX))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    char *backAllocated = nullptr;
    const char *back = nullptr;
    std::uint32_t backLength = 0;
    const int backStatus = CorxUTF8ConvertAlloc(object, object->characterSet, 1, 0, processed.chars(),
                                                static_cast<int>(needed), &backAllocated, &back, &backLength);
    SecureBuffer convertedOut(memory);
    convertedOut.adopt(backAllocated, backLength);
    if (backStatus != 0)
        return err.pass(backStatus, __LINE__);

    *outputLength = backLength;
    // The size test has to wait until here because the converted text can differ in length from
    // the processed one. On this path a length query therefore runs the ciphers too.
    if ((output != nullptr ? outputSize : 0) < backLength)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (backLength != 0)
        std::memcpy(output, back, backLength);
    return 0;
}

int CorxFPEncryptFinal(ZkAlgorithmObject *cipher, ZkRandomObject *random, const unsigned char *input,
                       std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                       std::uint32_t *outputLength) {
    // The mark must be set before the cipher reads its text. Calling ZkEncryptFinal directly would
    // leave it out, so the pipeline goes through this function. Input and output may be the same
    // block, as processValue uses it.
    markCipherAndMembers(cipher);
    return ZkEncryptFinal(cipher, random, input, inputLength, output, outputSize, outputLength);
}

int CorxFPDecryptFinal(ZkAlgorithmObject *cipher, ZkRandomObject *random, const unsigned char *input,
                       std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                       std::uint32_t *outputLength) {
    markCipherAndMembers(cipher);
    return ZkDecryptFinal(cipher, random, input, inputLength, output, outputSize, outputLength);
}

namespace qbr::fpe {

// The date test reads the object's format word, so these rules belong after the entry's kind
// check. The limit on inputLength protects the cast to int in CorxFPEncryptDecrypt, where
// 2147483648 would turn negative.
Entry &checkTextCall(Entry &entry, const ZkFPEObject *object, ZkU32 inputLength) {
    return entry.rule([&] { return (object->formatWord & kDateFormat) == 0; }, ZK_ERROR_INVALID_FPE_OBJ)
        .check(inputLength <= static_cast<ZkU32>(INT_MAX), ZK_ERROR_INVALID_INPUT_LENGTH);
}

} // namespace qbr::fpe

extern "C" ZK_EXPORT int ZkFPEncrypt(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                                     ZkU32 tweakLength, const unsigned char *input, ZkU32 inputLength,
                                     unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength) {
    // A library object of another kind with an empty input is refused as a
    // NULL argument; an FPE object hears that the input is too short.
    qbr::Entry entry(kSource, "ZkFPEncrypt");
    entry.recordAgainst(object, qbr::ObjectKind::FPE)
        .notNull(object, input, outputLength)
        .rule([&] { return inputLength != 0 || qbr::isFPEObject(object); }, ZK_ERROR_NULL_ARG)
        .object(object, qbr::ObjectKind::FPE, ZK_ERROR_INVALID_FPE_OBJ);
    // An empty input on an FPE object passes these checks and is refused later, when
    // CorxFPEncryptDecrypt finds the converted length to be 0.
    return qbr::fpe::checkTextCall(entry, object, inputLength).run([&](ErrorSite &err) {
        return err.pass(CorxFPEncryptDecrypt(object, random, tweak, tweakLength, input, inputLength, output,
                                             outputSize, outputLength, Direction::Encrypt),
                        __LINE__);
    });
}

// Unlike ZkFPEncrypt, this call has no length query: a NULL output is refused as an argument
// error.
extern "C" ZK_EXPORT int ZkFPEncryptDate(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                                         ZkU32 tweakLength, const ZkFPEDateRecord *input, ZkFPEDateRecord *output) {
    return processDate("ZkFPEncryptDate", object, random, tweak, tweakLength, input, output, Direction::Encrypt);
}

// A mask format held by the object has no effect here, since processValue leaves date formats
// unmasked.
extern "C" ZK_EXPORT int ZkFPDecryptDate(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                                         ZkU32 tweakLength, const ZkFPEDateRecord *input, ZkFPEDateRecord *output) {
    return processDate("ZkFPDecryptDate", object, random, tweak, tweakLength, input, output, Direction::Decrypt);
}
