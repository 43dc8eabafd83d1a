// brcwimpl.cpp - the BRCW cipher's operations.
//
// The output-size call packs the text into the value x and the domain's
// largest value M (47 to 64 bits) and keeps both; Update runs
//     E(x) = W((W(x) + t) mod (M + 1))   or   D(y) = W^-1((W^-1(y) - t) mod (M + 1))
// and unpacks the result.  W encrypts x as one big-endian triple-DES block
// and re-encrypts while the result lies above M.  Since triple DES permutes
// all 2^64 blocks, following the cycle of x until it re-enters [0, M] is a
// permutation of [0, M], and decryption follows the same cycle backwards.
// M = 2^64 - 1 leaves nothing outside the domain: one block operation, and
// the tweak is added modulo 2^64, so M + 1 is never formed.
#include <openssl/crypto.h>

#include "qbr-core/crypto/algorithms/brcw/brcw.h"
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/object/algobj.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_algorithms.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/brcw/brcwimpl";
constexpr std::uint32_t kSHA256Length = 32;

using qbr::Direction;
using qbr::ErrorSite;

CorxBRCWOwn *ownOf(CorxCipherClassCtx *classCtx) { return qbr::fpeCipherOwnOf<CorxBRCWOwn>(classCtx); }

// Big-endian bytes to a u64; false when a non-zero byte lies above the low
// eight.
bool readU64(const unsigned char *bytes, std::uint32_t length, std::uint64_t *value) {
    std::uint64_t v = 0;
    for (std::uint32_t i = 0; i < length; ++i) {
        if (i + 8 < length) {
            if (bytes[i] != 0)
                return false;
            continue;
        }
        v = (v << 8) | bytes[i];
    }
    *value = v;
    return true;
}

void writeU64(std::uint64_t value, unsigned char out[8]) {
    for (int i = 7; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

std::uint64_t readBlock(const unsigned char in[8]) {
    std::uint64_t v = 0;
    for (int i = 0; i < 8; ++i)
        v = (v << 8) | in[i];
    return v;
}

// The direction of the object from its state: Encrypt after
// ZkEncryptInit, Decrypt after ZkDecryptInit.  False in neither (a finished
// object among them).
bool directionOf(const ZkAlgorithmObject *object, Direction *direction) {
    switch (object->state) {
    case ZK_ALG_STATE_ENCRYPT_INIT:
    case ZK_ALG_STATE_ENCRYPT_UPDATED:
        *direction = Direction::Encrypt;
        return true;
    case ZK_ALG_STATE_DECRYPT_INIT:
    case ZK_ALG_STATE_DECRYPT_UPDATED:
        *direction = Direction::Decrypt;
        return true;
    default:
        return false;
    }
}

// Variant 1: the triple-DES key of this domain, SHA-256(0x00 || c || M ||
// key), its first keyLength bytes loaded through the object's key
// parameter; the inner object is initialised with it for this direction.
int deriveKey(ZkAlgorithmObject *object, CorxBRCWOwn *own, Direction direction) {
    ErrorSite err(nullptr, object, kSource, "CorxDeriveBRCWKey");
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (own->keyCopy == nullptr)
        return err.raise(ZK_ERROR_NO_KEY, __LINE__);
    if (own->keyLength > kSHA256Length || object->keyParam == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_LENGTH, __LINE__);
    unsigned char prefix[10];
    const std::uint32_t prefixLength = qbr::brcw::derivationPrefix(own->largest, prefix);
    unsigned char digest[kSHA256Length];
    ZkAlgorithmObject *sha = nullptr;
    ZkKeyObject *key = nullptr;
    ZkU32 digestLength = 0;
    int status = ZkCreateAlgorithmObject(ctx, ZkAlgorithmImplSHA256, nullptr, &sha);
    if (status == 0)
        status = ZkDigestInit(sha);
    if (status == 0)
        status = ZkDigestUpdate(sha, prefix, prefixLength);
    if (status == 0)
        status = ZkDigestFinal(sha, own->keyCopy, own->keyLength, digest, sizeof digest, &digestLength);
    if (status == 0)
        status = ZkCreateKeyObject(ctx, ZkKeyImplDefault, nullptr, &key);
    if (status == 0) {
        ZkItem item{digest, own->keyLength};
        status = ZkSetKeyParam(key, object->keyParam, &item);
    }
    if (status == 0)
        status = direction == Direction::Encrypt ? ZkEncryptInit(own->tripleDES, key)
                                                 : ZkDecryptInit(own->tripleDES, key);
    OPENSSL_cleanse(digest, sizeof digest);
    OPENSSL_cleanse(prefix, sizeof prefix);
    ZkDestroyKeyObject(&key);
    ZkDestroyAlgorithmObject(&sha);
    return err.pass(status, __LINE__);
}

// W or W^-1 on the domain [0, largest], from value.  The 8-byte blocks are
// wiped on every path.
int walk(const ErrorSite &err, ZkAlgorithmObject *tripleDES, Direction direction, std::uint64_t largest,
         std::uint64_t *value) {
    unsigned char blocks[2][8];
    unsigned char *in = blocks[0];
    unsigned char *out = blocks[1];
    writeU64(*value, in);
    int status = 0;
    std::uint64_t result = 0;
    do {
        ZkU32 written = 0;
        status = direction == Direction::Encrypt ? ZkEncryptUpdate(tripleDES, nullptr, in, 8, out, 8, &written)
                                                 : ZkDecryptUpdate(tripleDES, nullptr, in, 8, out, 8, &written);
        if (status == 0 && written != 8)
            status = ZK_ERROR_UNEXPECTED_OUTPUT;
        if (status != 0)
            break;
        result = readBlock(out);
        unsigned char *swap = in;
        in = out;
        out = swap;
    } while (result > largest);
    OPENSSL_cleanse(blocks, sizeof blocks);
    if (status != 0)
        return status == ZK_ERROR_UNEXPECTED_OUTPUT ? err.raise(status, __LINE__) : err.pass(status, __LINE__);
    *value = result;
    return 0;
}

int packValue(const ErrorSite &err, ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
              std::uint32_t inputLength, ZkU32 *outputSize) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxBRCWOwn *own = ownOf(classCtx);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    own->sizedMode = 0;
    if (fpe->PackData == nullptr || fpe->UnpackData == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);

    // The value and the domain side by side in one block.
    qbr::SecureBuffer block(qbr::memoryOf(object));
    std::uint32_t capacity = inputLength;
    if (!block.allocate(2 * capacity, "BRCWEncDecGetOutputSize", __LINE__))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::uint32_t outputSymbols = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t domainLength = 0;
    std::uint32_t bits = 0;
    int status = fpe->PackData(ctx, fpe, mode, kFPETextByFlags, &outputSymbols, input, inputLength, block.data(),
                               capacity, &valueLength, block.data() + capacity, &domainLength, &bits);
    if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
        const std::uint32_t needed = valueLength > domainLength ? valueLength : domainLength;
        if (needed <= capacity || needed > 0x10000000u)
            return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
        capacity = needed;
        if (!block.allocate(2 * capacity, "BRCWEncDecGetOutputSize", __LINE__))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        status = fpe->PackData(ctx, fpe, mode, kFPETextByFlags, &outputSymbols, input, inputLength, block.data(),
                               capacity, &valueLength, block.data() + capacity, &domainLength, &bits);
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    if (bits < kBRCWMinBits || bits > kBRCWMaxBits)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__, "domain outside 47 to 64 bits");
    if (valueLength > capacity || domainLength > capacity)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    std::uint64_t value = 0;
    std::uint64_t largest = 0;
    if (!readU64(block.data(), valueLength, &value) || !readU64(block.data() + capacity, domainLength, &largest))
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "value wider than 64 bits");
    // The packer's bit length must describe M; the walk relies on it.
    if (largest >> (bits - 1) != 1)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    if (value > largest) {
        OPENSSL_cleanse(&value, sizeof value);
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "value above the domain");
    }

    const std::uint32_t unit = fpe->packedUnit == 0 ? 1 : fpe->packedUnit;
    std::uint64_t size = outputSymbols != 0 ? outputSymbols : static_cast<std::uint64_t>(inputLength) * unit;
    if (size < domainLength)
        size = domainLength;
    if (size > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);
    own->value = value;
    own->largest = largest;
    own->outputSize = static_cast<std::uint32_t>(size);
    own->sizedMode = mode;
    OPENSSL_cleanse(&value, sizeof value);
    *outputSize = own->outputSize;
    return 0;
}

int update(const ErrorSite &err, ZkAlgorithmObject *object, unsigned char *output, ZkU32 *written) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxBRCWOwn *own = ownOf(classCtx);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    *written = 0;
    Direction direction = Direction::Encrypt;
    if (!directionOf(object, &direction))
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    // The value must come from an output-size call of this direction.
    const std::uint32_t finalMode =
        direction == Direction::Encrypt ? ZK_CIPHER_SIZE_ENCRYPT_FINAL : ZK_CIPHER_SIZE_DECRYPT_FINAL;
    if (own->sizedMode != finalMode)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    own->sizedMode = 0;
    // UnpackData writes symbolCount units with no size argument: it must fit
    // what the output-size call promised, which the driver checked.
    const std::uint32_t unit = fpe->packedUnit == 0 ? 1 : fpe->packedUnit;
    if (static_cast<std::uint64_t>(fpe->symbolCount) * unit > own->outputSize)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    if (own->variant == 1)
        if (int status = deriveKey(object, own, direction); status != 0)
            return err.pass(status, __LINE__);

    const std::uint64_t largest = own->largest;
    std::uint64_t value = own->value;
    own->value = 0;
    int status = walk(err, own->tripleDES, direction, largest, &value);
    if (status == 0 && classCtx->vectorLength != 0) {
        const std::uint64_t t = qbr::brcw::reduceTweak(classCtx->vector, largest);
        value = direction == Direction::Encrypt ? qbr::brcw::addMod(value, t, largest)
                                                : qbr::brcw::subtractMod(value, t, largest);
        status = walk(err, own->tripleDES, direction, largest, &value);
    }
    if (status != 0) {
        OPENSSL_cleanse(&value, sizeof value);
        return status;
    }
    unsigned char block[8];
    writeU64(value, block);
    OPENSSL_cleanse(&value, sizeof value);
    status = fpe->UnpackData(ctx, fpe, qbr::fpecipher::packerCode(direction), kFPETextByFlags, block, 8,
                             fpe->symbolCount, output, written);
    OPENSSL_cleanse(block, sizeof block);
    return err.pass(status, __LINE__);
}

int init(const ErrorSite &err, ZkAlgorithmObject *object, ZkKeyObject *key, Direction direction) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxBRCWOwn *own = ownOf(classCtx);
    own->sizedMode = 0;
    if (own->variant == 0) {
        int status = direction == Direction::Encrypt ? ZkEncryptInit(own->tripleDES, key)
                                                     : ZkDecryptInit(own->tripleDES, key);
        if (status != 0)
            return err.pass(status, __LINE__);
    } else {
        ZkItem *bytes = nullptr;
        if (int status = ZkGetKeyParam(key, object->keyParam, reinterpret_cast<void **>(&bytes)); status != 0)
            return err.pass(status, __LINE__);
        if (bytes == nullptr || bytes->data == nullptr || bytes->len == 0)
            return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
        ZkMemoryCtx *memory = qbr::memoryOf(object);
        auto *copy = static_cast<unsigned char *>(
            qbr::tableAlloc(memory, bytes->len, ZK_MEM_FLAG_NONE, "BRCWEncryptInit", __LINE__));
        if (copy == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        memory->Memcpy(copy, bytes->data, bytes->len, memory);
        qbr::wipeFree(memory, own->keyCopy);
        own->keyCopy = copy;
        own->keyLength = bytes->len;
    }
    // Both variants hand the key numbers on, so that key-number embedding
    // sees them whichever variant runs.
    fpe->keyNumber = key->keyNumber;
    if (direction == Direction::Encrypt)
        fpe->secondKeyNumber = key->secondKeyNumber;
    return 0;
}

} // namespace

namespace qbr::brcw {

std::uint64_t addMod(std::uint64_t x, std::uint64_t t, std::uint64_t largest) {
    if (largest == UINT64_MAX)
        return x + t; // modulo 2^64
    // x, t <= M: x + t overflows the domain exactly when x > M - t.
    return x > largest - t ? x - (largest - t) - 1 : x + t;
}

std::uint64_t subtractMod(std::uint64_t x, std::uint64_t t, std::uint64_t largest) {
    if (largest == UINT64_MAX)
        return x - t;
    return x >= t ? x - t : x + (largest - t) + 1;
}

std::uint64_t reduceTweak(const unsigned char *tweak8, std::uint64_t largest) {
    const std::uint64_t t = readBlock(tweak8);
    return largest == UINT64_MAX ? t : t % (largest + 1);
}

std::uint32_t derivationPrefix(std::uint64_t largest, unsigned char out[10]) {
    std::uint32_t count = 1;
    while (count < 8 && (largest >> (8 * count)) != 0)
        ++count;
    out[0] = 0x00;
    out[1] = static_cast<unsigned char>(count);
    for (std::uint32_t i = 0; i < count; ++i)
        out[2 + i] = static_cast<unsigned char>(largest >> (8 * (count - 1 - i)));
    return 2 + count;
}

} // namespace qbr::brcw

int BRCWEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input, ZkU32 inputLength,
                            ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *) {
    ErrorSite err(nullptr, object, kSource, "BRCWEncDecGetOutputSize");
    *leftover = 0;
    // A value is processed whole: only the Final drivers' modes.
    if (mode != ZK_CIPHER_SIZE_ENCRYPT_FINAL && mode != ZK_CIPHER_SIZE_DECRYPT_FINAL)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    if (input == nullptr || inputLength == 0)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_ZERO, __LINE__);
    return packValue(err, object, mode, input, inputLength, outputSize);
}

int BRCWEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ErrorSite err(nullptr, object, kSource, "BRCWEncryptInit");
    return init(err, object, key, Direction::Encrypt);
}

int BRCWDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ErrorSite err(nullptr, object, kSource, "BRCWDecryptInit");
    return init(err, object, key, Direction::Decrypt);
}

int BRCWUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *, ZkU32, unsigned char *output,
               ZkU32 *written) {
    ErrorSite err(nullptr, object, kSource, "BRCWUpdate");
    return update(err, object, output, written);
}
