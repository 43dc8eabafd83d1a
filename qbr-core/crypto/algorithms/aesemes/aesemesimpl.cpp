// aesemesimpl.cpp - the operations of AES-EMES: the whole message of one
// Final through one EME* pass, with the optional padding.
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>

#include "qbr-core/crypto/algorithms/aesemes/aesemes.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/aesemes/aesemesimpl";
constexpr std::uint8_t kPaddingBit = 0x80; // in the object's variant byte

using qbr::ErrorSite;

constexpr ZkU32 kEncryptUpdate = 5;
constexpr ZkU32 kEncryptFinal = 6;
constexpr ZkU32 kDecryptUpdate = 9;
constexpr ZkU32 kDecryptFinal = 10;

bool padding(const ZkAlgorithmObject *object) { return (object->variant & kPaddingBit) != 0; }

// Grows the driver's buffer to size bytes, keeping what it holds.
bool growBuffer(ZkAlgorithmObject *object, CorxCipherClassCtx *classCtx, CorxEMEOwn *own, std::uint32_t size) {
    if (size <= own->bufferCapacity)
        return true;
    // A message fed in many Updates collects here whole: growing to the
    // exact size each time would copy it again on every call (quadratic in
    // the message length), so the capacity at least doubles.
    std::uint32_t capacity = size;
    if (own->bufferCapacity <= UINT32_MAX / 2 && own->bufferCapacity * 2 > capacity)
        capacity = own->bufferCapacity * 2;
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    auto *grown = static_cast<unsigned char *>(
        qbr::tableAlloc(memory, capacity, ZK_MEM_FLAG_OWNED_COPY, "AESEMESGetOutputSize", __LINE__));
    if (grown == nullptr)
        return false;
    const std::uint32_t kept = classCtx->bufferedLength;
    if (kept > 0)
        memory->Memcpy(grown, classCtx->buffer, kept, memory);
    memory->Memset(grown + kept, 0, capacity - kept, memory);
    qbr::wipeAndFree(object, classCtx->buffer);
    classCtx->buffer = grown;
    own->bufferCapacity = capacity;
    return true;
}

int getOutputSize(const ErrorSite &err, ZkAlgorithmObject *object, ZkU32 mode, ZkU32 inputLength,
                  ZkU32 *outputSize, ZkU32 *leftover) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxEMEOwn *own = emeOwnOf(classCtx);
    const bool encrypting = own->direction == qbr::Direction::Encrypt;
    const bool encryptMode = mode == kEncryptUpdate || mode == kEncryptFinal;
    const bool decryptMode = mode == kDecryptUpdate || mode == kDecryptFinal;
    if ((!encryptMode && !decryptMode) || encryptMode != encrypting || !own->keyed)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    const std::uint64_t total = static_cast<std::uint64_t>(inputLength) + classCtx->bufferedLength;
    const bool pad = padding(object);
    std::uint64_t out = 0;
    std::uint64_t blockSize = total > 0 ? total : 1;
    if (total > kAESEMESMaxLength)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "message above 536870910 bytes");
    if (mode == kEncryptFinal) {
        if (total == 0 || (!pad && total < qbr::eme::kBlock)) {
            *leftover = 0;
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        }
        out = !pad ? total : total >= qbr::eme::kBlock ? total + 1 : qbr::eme::kBlock;
        // The driver pads a buffer shorter than one block: one byte more.
        blockSize = total + 1;
    } else if (mode == kDecryptFinal) {
        if (total < qbr::eme::kBlock)
            return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
        out = total;
    }
    if (!growBuffer(object, classCtx, own, static_cast<std::uint32_t>(blockSize)))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    classCtx->plaintextBlockSize = static_cast<ZkU32>(blockSize);
    classCtx->ciphertextBlockSize = static_cast<ZkU32>(blockSize);
    // A Final whose message is all in its own input (nothing buffered by
    // earlier Updates) goes from the caller's input to the caller's output
    // in one transform: nothing is left over for the driver's buffer, and
    // neither its padding step nor its unpadding step runs (Update pads and
    // strips itself).  Otherwise the whole message collects in the buffer.
    const bool whole = (mode == kEncryptFinal || mode == kDecryptFinal) && classCtx->bufferedLength == 0;
    classCtx->Pad = whole ? nullptr : AESEMESPad;
    classCtx->Unpad = whole ? nullptr : AESEMESUnpad;
    own->messageLength = static_cast<std::uint32_t>(total);
    *outputSize = static_cast<ZkU32>(out);
    *leftover = whole ? 0 : inputLength;
    return 0;
}

// Checks the padding of a decrypted message of length bytes and gives the
// count without it.  False when it does not check out.
bool stripPadding(const unsigned char *message, std::uint32_t length, std::uint32_t *unpadded) {
    const unsigned p = message[length - 1];
    if (p < 1 || p > 15)
        return false;
    if (length > qbr::eme::kBlock) {
        if (p != 1)
            return false;
    } else {
        unsigned bad = 0;
        for (std::uint32_t i = qbr::eme::kBlock - p; i < qbr::eme::kBlock; ++i)
            bad |= message[i] ^ p;
        if (bad != 0)
            return false;
    }
    *unpadded = length - p;
    return true;
}

int update(const ErrorSite &err, ZkAlgorithmObject *object, const unsigned char *input, ZkU32 length,
           unsigned char *output, ZkU32 *written) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxEMEOwn *own = emeOwnOf(classCtx);
    *written = 0;
    classCtx->Pad = nullptr;
    const bool encrypting = own->direction == qbr::Direction::Encrypt;
    // Encrypting, the driver hands over the message plus the one byte it
    // thinks it padded: the message is what the output-size call counted.
    if (encrypting)
        length = own->messageLength;
    if (length == 0)
        return 0;
    if (!own->keyed)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    const bool pad = padding(object);
    std::uint32_t padLength = 0;
    if (pad && encrypting)
        padLength = length < qbr::eme::kBlock ? qbr::eme::kBlock - length : 1;
    if (length > kAESEMESMaxLength || (!encrypting || !pad ? length < qbr::eme::kBlock : false))
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    // The tweak of this message: whatever the class context holds now.
    if (classCtx->vectorLength != 0 && classCtx->vectorLength != qbr::eme::kBlock)
        return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
    own->tweakLength = classCtx->vectorLength;
    const unsigned char *tweak = own->tweakLength != 0 ? classCtx->vector : nullptr;

    const std::uint32_t total = length + padLength;
    // Without padding the transform reads the message where it is; with it,
    // message and padding are put together in the output first.
    const unsigned char *source = input;
    // The transform reads its input in more than one pass: an input that
    // overlaps the output without being it is moved there first.
    const auto at = reinterpret_cast<std::uintptr_t>(input);
    const auto to = reinterpret_cast<std::uintptr_t>(output);
    if (padLength == 0 && input != output && at < to + length && to < at + length) {
        std::memmove(output, input, length);
        source = output;
    }
    if (padLength > 0) {
        if (output != input)
            std::memmove(output, input, length);
        std::memset(output + length, static_cast<int>(padLength), padLength);
        source = output;
    }
    if (int status = qbr::eme::transform(own->keys, encrypting, tweak, source, output, total * 8); status != 0) {
        OPENSSL_cleanse(output, total);
        return err.raise(status, __LINE__);
    }
    std::uint32_t count = total;
    if (pad && !encrypting && !stripPadding(output, total, &count)) {
        OPENSSL_cleanse(output, total);
        return err.raise(ZK_ERROR_INVALID_PAD, __LINE__);
    }
    *written = count;
    return 0;
}

} // namespace

int AESEMESGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *, ZkU32 inputLength,
                         ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *) {
    ErrorSite err(nullptr, object, kSource, "AESEMESGetOutputSize");
    return getOutputSize(err, object, mode, inputLength, outputSize, leftover);
}

static int initAndKey(ZkAlgorithmObject *object, ZkKeyObject *key, qbr::Direction direction, const char *name) {
    ErrorSite err(nullptr, object, kSource, name);
    CorxEMEOwn *own = emeOwnOf(qbr::cipherCtxOf(object));
    if (int status = FPELongInit(object, key, direction); status != 0)
        return err.pass(status, __LINE__);
    if (int status = FPELongKeySetup(object); status != 0)
        return err.pass(status, __LINE__);
    own->keyed = true;
    return 0;
}

int AESEMESEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    return initAndKey(object, key, qbr::Direction::Encrypt, "AESEMESEncryptInit");
}

int AESEMESDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    return initAndKey(object, key, qbr::Direction::Decrypt, "AESEMESDecryptInit");
}

int AESEMESUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *input, ZkU32 length,
                  unsigned char *output, ZkU32 *written) {
    ErrorSite err(nullptr, object, kSource, "AESEMESUpdate");
    // Only a Final runs the transform, and a Final that fails there leaves
    // the object wanting a new Init, as it does when the message went
    // through the driver's buffer.
    const int status = update(err, object, input, length, output, written);
    if (status != 0)
        object->state = ZK_ALG_STATE_CREATED;
    return status;
}

int AESEMESPad(ZkAlgorithmObject *, ZkRandomObject *, void *, unsigned char *, ZkU32, ZkU32) { return 0; }

int AESEMESUnpad(ZkAlgorithmObject *, void *, unsigned char *, ZkU32 length, ZkU32 *unpaddedLength) {
    *unpaddedLength = length;
    return 0;
}
