// fpe_process.cpp - one value through the FPE object: character-set
// conversion, distil, tweak digest, the two ciphers, reformat and mask; the
// variable-length path; the date calls.
#include <openssl/crypto.h>

#include <climits>
#include <cstring>

#include "qbr-core/crypto/algorithms/packers/fpectx.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/ibe/api/fpeobj.h"
#include "qbr-core/ibe/fpe/fpealphabet.h"
#include "qbr-core/ibe/util/strings.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char kSource[] = "qbr-core/ibe/api/fpeobj";
constexpr std::uint32_t kDigestLength = 32;
constexpr std::uint32_t kDateRecordLength = 36;

static_assert(sizeof(ZkFPEDateRecord) == kDateRecordLength);

using qbr::ErrorSite;

// A block of the library context's memory table owned for one call; its
// bytes are wiped before it is freed (it may hold clear text).
class OwnedBlock {
public:
    explicit OwnedBlock(ZkLibCtx *ctx) : ctx_(ctx) {}
    ~OwnedBlock() { reset(); }
    OwnedBlock(const OwnedBlock &) = delete;
    OwnedBlock &operator=(const OwnedBlock &) = delete;

    unsigned char *get() const { return data_; }
    // For functions that hand out a new block and its size.
    unsigned char **slot() { return &data_; }
    std::uint32_t *sizeSlot() { return &size_; }
    void setSize(std::uint32_t size) { size_ = size; }

    int allocate(std::uint32_t size) {
        reset();
        void *block = nullptr;
        if (int status = ZkMalloc(ctx_, size == 0 ? 1 : size, 0, &block); status != 0)
            return status;
        data_ = static_cast<unsigned char *>(block);
        size_ = size;
        return 0;
    }

    void reset() {
        if (data_ != nullptr) {
            if (size_ != 0)
                OPENSSL_cleanse(data_, size_);
            void *block = data_;
            ZkFree(ctx_, &block);
        }
        data_ = nullptr;
        size_ = 0;
    }

private:
    ZkLibCtx *ctx_;
    unsigned char *data_ = nullptr;
    std::uint32_t size_ = 0;
};

// The 32-byte digest of the caller's tweak, wiped when the call ends.
struct TweakDigest {
    unsigned char bytes[kDigestLength] = {};
    std::uint32_t length = 0;
    ~TweakDigest() { OPENSSL_cleanse(bytes, sizeof bytes); }
    const unsigned char *data() const { return length != 0 ? bytes : nullptr; }
};

ZkLibCtx *ctxOf(const ZkFPEObject *object) { return object->header.libCtx; }

std::uint32_t lengthOf(ZkLibCtx *ctx, const char *text) {
    ZkU32 length = 0;
    ZkStrlen(ctx, text, &length);
    return length;
}

// Sets the tweak of cipher `which` for the value as it stands now.
int newTweak(const ErrorSite &err, ZkFPEObject *object, std::uint32_t which, const TweakDigest &digest,
             const unsigned char *value, std::uint32_t count, OwnedBlock &tweak) {
    ZkLibCtx *ctx = ctxOf(object);
    tweak.reset();
    std::uint32_t tweakLength = 0;
    if (int status = object->DeriveTweak(ctx, object, which, digest.data(), digest.length, value, count, tweak.slot(),
                                         &tweakLength);
        status != 0)
        return err.pass(status, __LINE__);
    tweak.setSize(tweakLength);
    ZkItem item{tweak.get(), tweakLength};
    ZkAlgorithmObject *cipher = which == 1 ? object->cipher1 : object->cipher2;
    return err.pass(CorxAlgorithmParamNewTweakVector(cipher, tweak.get() != nullptr ? &item : nullptr,
                                                     ZK_SEL_ALGORITHM_PARAM_SET),
                    __LINE__);
}

// The variable-length specified-characters path: the text is the string of
// an index, which the inner numbers object protects as decimal text.
int processVariable(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                    std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                    unsigned char *output, std::uint32_t usableSize, std::uint32_t *outputLength,
                    std::uint32_t direction) {
    ZkLibCtx *ctx = ctxOf(object);
    ErrorSite err(ctx, object, kSource, "CorxProcessVariableSpecASCII");
    auto *alphabetCtx = static_cast<CorxFPESpecASCIICtx *>(object->formatCtx);
    if (alphabetCtx == nullptr || alphabetCtx->inner == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);

    char *decimal = nullptr;
    if (int status = CorxGetNumberStringAlloc(ctx, object, alphabetCtx, alphabetCtx->mpCtx, nullptr, input,
                                              inputLength, &decimal);
        status != 0)
        return err.pass(status, __LINE__);
    OwnedBlock number(ctx);
    *number.slot() = reinterpret_cast<unsigned char *>(decimal);
    const std::uint32_t numberLength = lengthOf(ctx, decimal);
    number.setSize(numberLength);

    std::uint32_t innerLength = 0;
    int status = CorxFPProcess(alphabetCtx->inner, random, tweak, tweakLength, number.get(), numberLength, nullptr, 0,
                               &innerLength, direction);
    if (status == 0)
        return err.raise(ZK_ERROR_GENERAL, __LINE__);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(status, __LINE__);
    if (innerLength == UINT32_MAX)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    OwnedBlock processed(ctx);
    if (int allocated = processed.allocate(innerLength + 1); allocated != 0)
        return err.pass(allocated, __LINE__);
    if (int run = CorxFPProcess(alphabetCtx->inner, random, tweak, tweakLength, number.get(), numberLength,
                                processed.get(), innerLength + 1, &innerLength, direction);
        run != 0)
        return err.pass(run, __LINE__);
    processed.get()[innerLength] = '\0';

    char *string = nullptr;
    if (int back = CorxGetCharStringAlloc(ctx, object, alphabetCtx, alphabetCtx->mpCtx,
                                          reinterpret_cast<const char *>(processed.get()), innerLength, &string);
        back != 0)
        return err.pass(back, __LINE__);
    OwnedBlock text(ctx);
    *text.slot() = reinterpret_cast<unsigned char *>(string);
    const std::uint32_t textLength = lengthOf(ctx, string);
    text.setSize(textLength);

    *outputLength = textLength;
    if (usableSize < textLength)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (textLength != 0)
        std::memcpy(output, text.get(), textLength);
    return 0;
}

// Marks an FPE cipher as handed text in the working character set.
void markWorkingSet(ZkAlgorithmObject *cipher) {
    if (CorxFPECtx *fpe = qbr::fpeCtxOf(cipher); fpe != nullptr)
        fpe->textFlags = kFPETextFlagWorkingSet;
}

void markCipherAndMembers(ZkAlgorithmObject *cipher) {
    markWorkingSet(cipher);
    CorxCipherClassCtx *classCtx = qbr::fpeCipherCtxOf(cipher);
    if (classCtx == nullptr || cipher->subtype != ZK_CIPHER_SUBTYPE_FPE_CHOOSE)
        return;
    for (ZkAlgorithmObject *member : qbr::fpeCipherOwnOf<CorxFPEChooseOwnHead>(classCtx)->members)
        markWorkingSet(member);
}

// The pipeline proper, on an object that passed the checks.
int processValue(const ErrorSite &err, ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                 std::uint32_t tweakLength, const unsigned char *input, std::uint32_t inputLength,
                 unsigned char *output, std::uint32_t usableSize, std::uint32_t *outputLength,
                 std::uint32_t direction) {
    ZkLibCtx *ctx = ctxOf(object);
    ZkAlgorithmObject *cipher1 = object->cipher1;
    ZkAlgorithmObject *cipher2 = object->cipher2;
    if (direction == 1 && cipher1 == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    if (cipher1 == nullptr && cipher2 == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    std::uint32_t flags = direction;
    if (cipher1 != nullptr)
        flags |= kFPEReformatCipher1;
    if (cipher2 != nullptr)
        flags |= kFPEReformatCipher2;

    *outputLength = object->maximumLength != 0 ? object->maximumLength : inputLength;
    if (usableSize < *outputLength)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);

    TweakDigest digest;
    if (tweak != nullptr && tweakLength > 0) {
        if (int status = ZkDigestInit(object->tweakDigest); status != 0)
            return err.pass(status, __LINE__);
        if (int status = ZkDigestFinal(object->tweakDigest, tweak, tweakLength, digest.bytes, kDigestLength,
                                       &digest.length);
            status != 0)
            return err.pass(status, __LINE__);
    }

    CorxFPECtx *fpe = qbr::fpeCtxOf(cipher1 != nullptr ? cipher1 : cipher2);
    const std::uint32_t keyNumberFlag = fpe != nullptr && fpe->keyNumber != 0 ? 1 : 0;

    OwnedBlock value(ctx);
    std::uint32_t count = 0;
    if (int status = object->Distill(ctx, object, direction, keyNumberFlag, input, inputLength, value.slot(), &count,
                                     value.sizeSlot());
        status != 0)
        return err.pass(status, __LINE__);
    if (count < object->tailLength || count > *value.sizeSlot())
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    unsigned char *d = value.get();
    const std::uint32_t capacity = *value.sizeSlot();
    std::uint32_t n = count;
    std::uint32_t m = n - object->tailLength;

    if (cipher1 != nullptr) {
        if (int status = CorxCipherReInit(cipher1); status != 0)
            return err.pass(status, __LINE__);
    }
    if (cipher2 != nullptr) {
        if (int status = CorxCipherReInit(cipher2); status != 0)
            return err.pass(status, __LINE__);
    }

    OwnedBlock derived(ctx);
    if (direction == 1) {
        if (int status = newTweak(err, object, 1, digest, d, n, derived); status != 0)
            return status;
        if (int status = CorxFPEncryptFinal(cipher1, random, d, m, d, capacity, &m); status != 0)
            return err.pass(status, __LINE__);
        if (cipher2 == nullptr) {
            n = m;
        } else {
            if (int status = newTweak(err, object, 2, digest, d, n, derived); status != 0)
                return status;
            if (int status = CorxFPEncryptFinal(cipher2, random, d, n, d, capacity, &n); status != 0)
                return err.pass(status, __LINE__);
        }
    } else {
        if (cipher2 != nullptr) {
            if (int status = newTweak(err, object, 2, digest, d, n, derived); status != 0)
                return status;
            if (int status = CorxFPDecryptFinal(cipher2, random, d, n, d, capacity, &n); status != 0)
                return err.pass(status, __LINE__);
        }
        if (cipher1 != nullptr) {
            if (int status = newTweak(err, object, 1, digest, d, n, derived); status != 0)
                return status;
            if (int status = CorxFPDecryptFinal(cipher1, random, d, m, d, capacity, &m); status != 0)
                return err.pass(status, __LINE__);
            if (cipher2 == nullptr)
                n = m;
        }
    }

    if (int status = object->Reformat(ctx, object, flags, 0, d, n, output, usableSize, outputLength); status != 0)
        return err.pass(status, __LINE__);

    if (direction == 2 && (object->formatWord & qbr::fpe::kDateFormat) == 0 && object->maskFormat != nullptr &&
        object->maskFormat->kind != ZK_FPE_MASK_NONE) {
        OwnedBlock masked(ctx);
        if (int status = masked.allocate(*outputLength); status != 0)
            return err.pass(status, __LINE__);
        if (int status = CorxApplyMaskFormat(ctx, object, output, *outputLength, masked.get()); status != 0)
            return err.pass(status, __LINE__);
        if (*outputLength != 0)
            std::memcpy(output, masked.get(), *outputLength);
    }
    return 0;
}

int processExported(const char *function, ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                    ZkU32 tweakLength, const unsigned char *input, ZkU32 inputLength, unsigned char *output,
                    ZkU32 outputSize, ZkU32 *outputLength, std::uint32_t direction) {
    ErrorSite err(nullptr, qbr::isFPEObject(object) ? object : nullptr, kSource, function);
    return qbr::guarded(err, [&] {
        return err.pass(CorxFPEncryptDecrypt(object, random, tweak, tweakLength, input, inputLength, output,
                                             outputSize, outputLength, direction),
                        __LINE__);
    });
}

int processDate(const char *function, ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                ZkU32 tweakLength, const ZkFPEDateRecord *input, ZkFPEDateRecord *output, std::uint32_t direction) {
    ErrorSite err(nullptr, nullptr, kSource, function);
    if (object == nullptr || output == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isFPEObject(object))
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    err.setObject(object);
    if ((object->formatWord & qbr::fpe::kDateFormat) == 0)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    return qbr::guarded(err, [&] {
        std::uint32_t length = 0;
        return err.pass(CorxFPProcess(object, random, tweak, tweakLength,
                                      reinterpret_cast<const unsigned char *>(input), kDateRecordLength,
                                      reinterpret_cast<unsigned char *>(output),
                                      kDateRecordLength, &length, direction),
                        __LINE__);
    });
}

} // namespace

int CorxFPProcess(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak, std::uint32_t tweakLength,
                  const unsigned char *input, std::uint32_t inputLength, unsigned char *output,
                  std::uint32_t outputSize, std::uint32_t *outputLength, std::uint32_t direction) {
    ErrorSite err(nullptr, nullptr, kSource, "CorxFPProcess");
    if (object == nullptr || input == nullptr || inputLength == 0 || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (!qbr::isFPEObject(object))
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    err.setObject(object);
    if (object->Distill == nullptr || object->Reformat == nullptr || object->DeriveTweak == nullptr)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    if (direction != 1 && direction != 2)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__);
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
                         std::uint32_t direction) {
    if (object == nullptr || !qbr::isFPEObject(object))
        return CorxFPProcess(object, random, tweak, tweakLength, input, inputLength, output, outputSize, outputLength,
                             direction);
    ErrorSite err(nullptr, object, kSource, "CorxFPEncryptDecrypt");
    if (input == nullptr || outputLength == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    // A date object takes date records through the date calls only; a text
    // of the record's size must not be read as one.
    if ((object->formatWord & qbr::fpe::kDateFormat) != 0)
        return err.raise(ZK_ERROR_INVALID_FPE_OBJ, __LINE__);
    // The conversion takes an int length, where -1 would mean "measure the
    // string": a length beyond INT_MAX must not turn into that.
    if (inputLength > static_cast<std::uint32_t>(INT_MAX))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    ZkLibCtx *ctx = ctxOf(object);
    char *allocated = nullptr;
    const char *converted = nullptr;
    std::uint32_t convertedLength = 0;
    if (int status = CorxUTF8ConvertAlloc(object, object->characterSet, 0, 0, reinterpret_cast<const char *>(input),
                                          static_cast<int>(inputLength), &allocated, &converted, &convertedLength);
        status != 0)
        return err.pass(status, __LINE__);
    OwnedBlock convertedIn(ctx);
    *convertedIn.slot() = reinterpret_cast<unsigned char *>(allocated);
    convertedIn.setSize(allocated != nullptr ? convertedLength : 0);
    if (convertedLength == 0)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT, __LINE__);

    const auto *text = reinterpret_cast<const unsigned char *>(converted);
    if (text == input)
        return err.pass(CorxFPProcess(object, random, tweak, tweakLength, text, convertedLength, output, outputSize,
                                      outputLength, direction),
                        __LINE__);

    // The text was converted: run into a block of our own and convert back.
    std::uint32_t needed = 0;
    int status =
        CorxFPProcess(object, random, tweak, tweakLength, text, convertedLength, nullptr, 0, &needed, direction);
    if (status != ZK_ERROR_BUFFER_TOO_SMALL)
        return err.pass(status == 0 ? ZK_ERROR_GENERAL : status, __LINE__);
    OwnedBlock processed(ctx);
    if (int allocatedStatus = processed.allocate(needed); allocatedStatus != 0)
        return err.pass(allocatedStatus, __LINE__);
    if (int run = CorxFPProcess(object, random, tweak, tweakLength, text, convertedLength, processed.get(), needed,
                                &needed, direction);
        run != 0)
        return err.pass(run, __LINE__);
    if (needed > static_cast<std::uint32_t>(INT_MAX))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    char *backAllocated = nullptr;
    const char *back = nullptr;
    std::uint32_t backLength = 0;
    if (int backStatus = CorxUTF8ConvertAlloc(object, object->characterSet, 1, 0,
                                              reinterpret_cast<const char *>(processed.get()), static_cast<int>(needed),
                                              &backAllocated, &back, &backLength);
        backStatus != 0)
        return err.pass(backStatus, __LINE__);
    OwnedBlock convertedOut(ctx);
    *convertedOut.slot() = reinterpret_cast<unsigned char *>(backAllocated);
    convertedOut.setSize(backAllocated != nullptr ? backLength : 0);

    *outputLength = backLength;
    if ((output != nullptr ? outputSize : 0) < backLength)
        return err.raise(ZK_ERROR_BUFFER_TOO_SMALL, __LINE__);
    if (backLength != 0)
        std::memcpy(output, back, backLength);
    return 0;
}

int CorxFPEncryptFinal(ZkAlgorithmObject *cipher, ZkRandomObject *random, const unsigned char *input,
                       std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                       std::uint32_t *outputLength) {
    markCipherAndMembers(cipher);
    return ZkEncryptFinal(cipher, random, input, inputLength, output, outputSize, outputLength);
}

int CorxFPDecryptFinal(ZkAlgorithmObject *cipher, ZkRandomObject *random, const unsigned char *input,
                       std::uint32_t inputLength, unsigned char *output, std::uint32_t outputSize,
                       std::uint32_t *outputLength) {
    markCipherAndMembers(cipher);
    return ZkDecryptFinal(cipher, random, input, inputLength, output, outputSize, outputLength);
}

extern "C" ZK_EXPORT int ZkFPEncrypt(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                                     ZkU32 tweakLength, const unsigned char *input, ZkU32 inputLength,
                                     unsigned char *output, ZkU32 outputSize, ZkU32 *outputLength) {
    return processExported("ZkFPEncrypt", object, random, tweak, tweakLength, input, inputLength, output, outputSize,
                           outputLength, 1);
}

extern "C" ZK_EXPORT int ZkFPEncryptDate(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                                         ZkU32 tweakLength, const ZkFPEDateRecord *input, ZkFPEDateRecord *output) {
    return processDate("ZkFPEncryptDate", object, random, tweak, tweakLength, input, output, 1);
}

extern "C" ZK_EXPORT int ZkFPDecryptDate(ZkFPEObject *object, ZkRandomObject *random, const unsigned char *tweak,
                                         ZkU32 tweakLength, const ZkFPEDateRecord *input, ZkFPEDateRecord *output) {
    return processDate("ZkFPDecryptDate", object, random, tweak, tweakLength, input, output, 2);
}
