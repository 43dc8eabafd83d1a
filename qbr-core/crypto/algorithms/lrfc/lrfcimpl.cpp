// lrfcimpl.cpp - the LRFC cipher's operations.
//
// The output-size call packs the text into V and the domain's largest value
// Mx and fixes the Feistel geometry for that domain; Update permutes V and
// unpacks the result.  Domains have at most 127 bits, so V, N = Mx + 1 and
// the tweak reduced mod N are native 128-bit integers: no per-value
// allocation beyond the packer's own for texts longer than the stack
// buffers.
//
// The Feistel network permutes [0, 2^(2Q)), Q = ceil(bits/2).  A result at
// or above N is permuted again until it lies below N (cycle walking); since
// every cycle through [0, N) returns to it, this restricts the permutation
// to [0, N), and decryption walks the same cycle backwards.
#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstring>

#include "qbr-core/crypto/algorithms/aes/aes_fetch.h"
#include "qbr-core/crypto/algorithms/fpe_cipher_type.h"
#include "qbr-core/crypto/algorithms/lrfc/lrfc.h"
#include "qbr-core/crypto/object/keyobj.h"
#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/api_guard.h"
#include "qbr-core/crypto/util/error_site.h"
#include "qbr-core/crypto/util/secure_buffer.h"
#include "quiblumo/zk_block_cipher.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/lrfc/lrfcimpl";
// Spelled as single characters so that sizeof is 5, with no terminating zero entering the digest.
constexpr unsigned char kKeyLabel[] = {'k', 'e', 'y', '1', '1'};

using qbr::Direction;
using qbr::ErrorSite;
using U128 = unsigned __int128;
using qbr::lrfc::kBlockLength;

CorxLRFCOwn *ownOf(CorxCipherClassCtx *classCtx) { return qbr::fpeCipherOwnOf<CorxLRFCOwn>(classCtx); }

// Big-endian bytes without their leading zeros.
void trim(const unsigned char **bytes, std::uint32_t *length) {
    // Only the view moves, not the bytes. An all-zero input ends with length 0, which load turns
    // into the value 0.
    while (*length > 0 && (*bytes)[0] == 0) {
        ++*bytes;
        --*length;
    }
}

// At most 16 big-endian bytes as an integer.
U128 load(const unsigned char *bytes, std::uint32_t length) {
    // Beyond 16 bytes the leading ones would be shifted out unnoticed, so callers check the length
    // first.
    U128 value = 0;
    for (std::uint32_t i = 0; i < length; ++i)
        value = (value << 8) | bytes[i];
    return value;
}

// value into 16 bytes, big-endian, right-aligned.
void store16(U128 value, unsigned char out[kBlockLength]) {
    for (int i = static_cast<int>(kBlockLength) - 1; i >= 0; --i) {
        out[i] = static_cast<unsigned char>(value);
        value >>= 8;
    }
}

// Zero has length 0, 255 has 8 and 256 has 9.
std::uint32_t bitLength(U128 value) {
    std::uint32_t bits = 0;
    while (value != 0) {
        ++bits;
        value >>= 1;
    }
    return bits;
}

// The inverse of split: the object keeps its 128-bit numbers as two 64-bit halves.
U128 joined(std::uint64_t high, std::uint64_t low) { return (static_cast<U128>(high) << 64) | low; }

void split(U128 value, std::uint64_t *high, std::uint64_t *low) {
    *high = static_cast<std::uint64_t>(value >> 64);
    *low = static_cast<std::uint64_t>(value);
}

// The value and domain buffers of one output-size call: on the stack for
// texts up to kStack bytes (wiped on scope exit), else one self-wiping block
// of the memory table.
class PackBuffers {
public:
    explicit PackBuffers(ZkMemoryCtx *memory) : heap_(memory) {}
    ~PackBuffers() { wipeStack(); }
    PackBuffers(const PackBuffers &) = delete;
    PackBuffers &operator=(const PackBuffers &) = delete;

    // Drops the earlier contents, so pointers taken from value() or domain() before the call are
    // stale. One block serves both buffers: with capacity 32, the value is at bytes 0 to 31 and
    // the domain at 32 to 63.
    bool reserve(std::uint32_t capacity) {
        wipeStack();
        heap_.reset();
        base_ = nullptr;
        capacity_ = 0;
        // Keeps 2 * capacity, at most 2^29 here, from overflowing 32 bits.
        if (capacity > 0x10000000u)
            return false;
        // Capacity 256 still fits the 512-byte stack array; 257 goes to the heap.
        if (2 * capacity <= sizeof stack_) {
            base_ = stack_;
            stackUsed_ = 2 * capacity;
        } else {
            if (!heap_.allocate(2 * capacity, "LRFCEncDecGetOutputSize", __LINE__))
                return false;
            base_ = heap_.data();
        }
        capacity_ = capacity;
        return true;
    }

    std::uint32_t capacity() const { return capacity_; }
    unsigned char *value() { return base_; }
    unsigned char *domain() { return base_ + capacity_; }

private:
    // OPENSSL_cleanse is used because a plain memset of an array about to go out of scope may be
    // optimised away.
    void wipeStack() {
        if (stackUsed_ != 0)
            OPENSSL_cleanse(stack_, stackUsed_);
        stackUsed_ = 0;
    }

    static constexpr std::uint32_t kStack = 256;
    unsigned char stack_[2 * kStack];
    std::uint32_t stackUsed_ = 0;
    qbr::SecureBuffer heap_;
    unsigned char *base_ = nullptr;
    std::uint32_t capacity_ = 0;
};

// Keeps Mx's octets as the packer gave them (variant 1 derives K1 from
// them); the buffer grows only.
int keepLargest(const ErrorSite &err, ZkAlgorithmObject *object, CorxLRFCOwn *own, const unsigned char *domain,
                std::uint32_t length) {
    // The new buffer is obtained before the old one is freed, so a failed allocation leaves
    // largest and its capacity consistent.
    if (length > own->largestCapacity) {
        ZkMemoryCtx *memory = qbr::memoryOf(object);
        const std::uint32_t capacity = length < 32 ? 32 : length;
        auto *grown = static_cast<unsigned char *>(
            memory->Malloc(capacity, memory, ZK_MEM_FLAG_NONE, "LRFCEncDecGetOutputSize", __LINE__));
        if (grown == nullptr)
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        qbr::wipeAndFree(object, own->largest);
        own->largest = grown;
        own->largestCapacity = capacity;
    }
    if (length > 0)
        std::memcpy(own->largest, domain, length);
    own->largestLength = length;
    return 0;
}

// The Feistel geometry of a domain of bits bits.
void setGeometry(CorxLRFCOwn *own, std::uint32_t bits) {
    // For bits = 37: 32 rounds, halves of 19 bits in 3 bytes, topMask 0xFF >> 5 = 0x07 as the
    // first byte holds only 3 bits, and offset 13.
    own->bits = bits;
    own->rounds = qbr::lrfc::roundsFor(bits);
    own->halfBits = (bits + 1) / 2;
    own->halfBytes = (own->halfBits + 7) / 8;
    own->topMask = own->halfBits % 8 == 0 ? 0xFFu : 0xFFu >> (8 - own->halfBits % 8);
    own->offset = kBlockLength - own->halfBytes;
}

// Does all the reading of the text: the packed value, the domain size and the geometry are left in
// the object, and update later works from them alone.
int outputSize(const ErrorSite &err, ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input,
               std::uint32_t inputLength, ZkU32 *outputSize, ZkU32 *leftover) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxLRFCOwn *own = ownOf(classCtx);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    // Cleared before any check, so after a failed call update refuses to run instead of using an
    // earlier value.
    own->sized = false;
    own->largestLength = 0;
    if (mode == ZK_CIPHER_SIZE_ENCRYPT_FINAL)
        own->direction = Direction::Encrypt;
    else if (mode == ZK_CIPHER_SIZE_DECRYPT_FINAL)
        own->direction = Direction::Decrypt;
    else
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__, "LRFC runs whole values through Final");
    if (outputSize == nullptr || leftover == nullptr || fpe->PackData == nullptr || fpe->UnpackData == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    if (input == nullptr || inputLength == 0)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_ZERO, __LINE__);

    // Room for the text's bytes as the text says, and never less than a
    // 127-bit domain needs.
    PackBuffers buffers(qbr::memoryOf(object));
    if (!buffers.reserve(inputLength < 32 ? 32 : inputLength))
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    const std::uint32_t code = qbr::fpecipher::packerCode(own->direction);
    std::uint32_t outputSymbols = 0;
    std::uint32_t valueLength = 0;
    std::uint32_t domainLength = 0;
    std::uint32_t bits = 0;
    int status = fpe->PackData(ctx, fpe, code, kFPETextByFlags, &outputSymbols, input, inputLength, buffers.value(),
                               buffers.capacity(), &valueLength, buffers.domain(), &domainLength, &bits);
    // The packer reports the lengths it needs, so one retry with larger buffers is enough. If the
    // needed length already fitted, a retry would fail the same way, and the call ends with
    // ZK_ERROR_INVALID_IMPL.
    if (status == ZK_ERROR_BUFFER_TOO_SMALL) {
        const std::uint32_t needed = valueLength > domainLength ? valueLength : domainLength;
        if (needed <= buffers.capacity())
            return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
        if (!buffers.reserve(needed))
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        status = fpe->PackData(ctx, fpe, code, kFPETextByFlags, &outputSymbols, input, inputLength, buffers.value(),
                               buffers.capacity(), &valueLength, buffers.domain(), &domainLength, &bits);
    }
    if (status != 0)
        return err.pass(status, __LINE__);
    // The packer's reported lengths are checked before they are used to index the buffers.
    if (valueLength > buffers.capacity() || domainLength > buffers.capacity())
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);

    const unsigned char *domain = buffers.domain();
    // A largest value of 0 means a domain with a single member, which leaves nothing to permute.
    // Testing domainLength for 0 first keeps the index from wrapping.
    if (bits <= 1 && (domainLength == 0 || domain[domainLength - 1] == 0))
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_ZERO, __LINE__, "empty domain");
    if (bits < own->minBits)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_TOO_SHORT, __LINE__);
    if (bits > ZK_LRFC_MAX_BITS)
        return err.raise(ZK_ERROR_FPE_INPUT_LENGTH_TOO_LONG, __LINE__);

    // Trimming makes the 16-byte limit apply to significant octets only, so leading zeros from the
    // packer do no harm.
    const unsigned char *mxBytes = domain;
    std::uint32_t mxLength = domainLength;
    trim(&mxBytes, &mxLength);
    const unsigned char *vBytes = buffers.value();
    std::uint32_t vLength = valueLength;
    trim(&vBytes, &vLength);
    if (mxLength > kBlockLength)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);
    const U128 largest = load(mxBytes, mxLength);
    // The halves must cover the domain: a packer's bit count that disagrees
    // with its Mx would cut values short.
    if (bitLength(largest) != bits)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__, "bit count disagrees with the largest value");
    if (vLength > kBlockLength || load(vBytes, vLength) > largest)
        return err.raise(ZK_ERROR_INVALID_INPUT, __LINE__, "value above the domain");

    // A packedUnit of 0 counts as one byte per symbol.
    const std::uint32_t unit = fpe->packedUnit == 0 ? 1 : fpe->packedUnit;
    // Without a symbol count from the packer, the input length stands in for it. The result is
    // then raised to the recorded symbol count and to the domain's length, whichever is larger.
    std::uint64_t size = outputSymbols != 0 ? static_cast<std::uint64_t>(outputSymbols) * unit
                                            : static_cast<std::uint64_t>(inputLength) * unit;
    // UnpackData writes the recorded symbol count: never promise less.
    const std::uint64_t recorded = static_cast<std::uint64_t>(fpe->symbolCount) * unit;
    if (size < recorded)
        size = recorded;
    if (size < domainLength)
        size = domainLength;
    if (size > 0xFFFFFFFFu)
        return err.raise(ZK_ERROR_INVALID_INPUT_LENGTH, __LINE__);

    // The untrimmed octets are kept, because with variant 1 both their count and any leading zeros
    // enter the digest.
    if (int kept = keepLargest(err, object, own, domain, domainLength); kept != 0)
        return kept;
    setGeometry(own, bits);
    split(load(vBytes, vLength), &own->valueHigh, &own->valueLow);
    split(largest + 1, &own->sizeHigh, &own->sizeLow);
    own->outputSize = static_cast<std::uint32_t>(size);
    // Set last, once the value, size, geometry and promised output size all belong to the same
    // text.
    own->sized = true;
    *outputSize = static_cast<ZkU32>(size);
    *leftover = 0;
    return 0;
}

// One pass of the Feistel network over value (below 2^(2Q)).
int feistel(CorxLRFCOwn *own, U128 value, U128 *result) {
    // The bytes ahead of each half must be zero, since the whole 16-byte buffer is fed to AES and
    // both directions have to present the same block.
    std::memset(own->left, 0, kBlockLength);
    std::memset(own->right, 0, kBlockLength);
    const U128 halfMask = (static_cast<U128>(1) << own->halfBits) - 1;
    // The upper bits go left and the lower halfBits go right. With halfBits = 11, the value 74565
    // splits into 36 and 837, as 36 * 2048 + 837 = 74565.
    store16(value >> own->halfBits, own->left);
    store16(value & halfMask, own->right);
    const bool encrypting = own->direction == Direction::Encrypt;
    // Encryption changes the left half in odd rounds and the right half in even ones. As roundsFor
    // gives only even counts (128, 32, 8), the last round changes the right half, so decryption
    // begins with left as its source. An odd count would break this pairing.
    unsigned char *source = encrypting ? own->right : own->left;
    unsigned char *target = encrypting ? own->left : own->right;
    for (std::uint32_t i = 1; i <= own->rounds; ++i) {
        // Decryption uses the same round numbers in reverse: with 8 rounds it runs 8 down to 1.
        const std::uint32_t round = encrypting ? i : own->rounds + 1 - i;
        // The round number makes each round's AES input differ. For domains of at most 127 bits a
        // half takes at most 8 bytes, so byte 0 is never part of it, and 128 still fits in one
        // byte.
        source[0] = static_cast<unsigned char>(round);
        if (int status = LrfcRand2(own, source, own->work); status != 0)
            return status;
        // Only the bytes that line up with the half are mixed in; the rest of the AES block is
        // ignored. XOR is its own inverse, so decryption uses the same step.
        for (std::uint32_t b = own->offset; b < kBlockLength; ++b)
            target[b] ^= own->work[b];
        // Cuts the half back to halfBits bits. With 11 bits in 2 bytes the mask is 0x07; without
        // it the joined result could leave [0, 2^(2Q)).
        target[own->offset] &= static_cast<unsigned char>(own->topMask);
        unsigned char *swap = source;
        source = target;
        target = swap;
    }
    *result = (load(own->left + own->offset, own->halfBytes) << own->halfBits) |
              load(own->right + own->offset, own->halfBytes);
    return 0;
}

// Clears the per-value traces of a value in the object.
void wipeValue(CorxLRFCOwn *own) {
    // The halves go too, since they hold the text's value or the result. N and Mx stay, being
    // properties of the domain.
    OPENSSL_cleanse(own->left, kBlockLength);
    OPENSSL_cleanse(own->right, kBlockLength);
    OPENSSL_cleanse(own->work, sizeof own->work);
    own->valueHigh = 0;
    own->valueLow = 0;
}

int update(const ErrorSite &err, ZkAlgorithmObject *object, unsigned char *output, ZkU32 *written) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxLRFCOwn *own = ownOf(classCtx);
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    if (written == nullptr || output == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    *written = 0;
    if (!own->sized)
        return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
    own->sized = false; // the value is used up whatever happens
    if (own->key == nullptr)
        return err.raise(ZK_ERROR_NO_KEY, __LINE__);
    // With variant 1, K1 depends on the domain's Mx, so the round cipher is keyed afresh for each
    // value.
    if (own->variant == 1) {
        if (int status = LRFCKeySetup(object); status != 0)
            return err.pass(status, __LINE__);
    }
    // Reached with a key copy but no K1 when the derivation during init failed.
    if (!own->keyed)
        return err.raise(ZK_ERROR_NO_KEY, __LINE__);
    const std::uint32_t unit = fpe->packedUnit == 0 ? 1 : fpe->packedUnit;
    // The caller sized its output from the earlier promise, so a symbol count that has grown since
    // then must not reach UnpackData.
    if (static_cast<std::uint64_t>(fpe->symbolCount) * unit > own->outputSize)
        return err.raise(ZK_ERROR_INVALID_IMPL, __LINE__);

    const U128 size = joined(own->sizeHigh, own->sizeLow);
    U128 value = joined(own->valueHigh, own->valueLow);
    bool tweakPending = classCtx->vectorLength != 0;
    // Reducing the tweak mod N lets the later addition and subtraction work on two numbers below
    // N.
    const U128 tweak = tweakPending ? load(classCtx->vector, kBlockLength) % size : 0;
    // Without a tweak this is one cycle walk; with one it is two, with the tweak applied between
    // them. N has as many bits as Mx or is one above it, so 2^(2Q) is less than 4 * N and a walk
    // takes few passes on average.
    for (;;) {
        if (int status = feistel(own, value, &value); status != 0) {
            wipeValue(own);
            // LrfcRand2 records nothing itself, so the failure is first raised here under the
            // inner name and then passed on by the caller's site.
            ErrorSite round(nullptr, object, kSource, "DoLrfc");
            round.raise(status, __LINE__);
            return err.pass(status, __LINE__);
        }
        // feistel wrote its result back into value, so continuing permutes that result and not the
        // starting value.
        if (value >= size)
            continue;
        // The first arrival below N applies the tweak, the second ends the loop. With N = 1000 and
        // tweak 300, encryption turns 800 into 100, and decryption turns 100 back into 100 + (1000
        // - 300) = 800 without going below zero.
        if (!tweakPending)
            break;
        // value, tweak < size <= 2^127: the sum cannot overflow.
        if (own->direction == Direction::Encrypt)
            value = (value + tweak) % size;
        else
            value = value >= tweak ? value - tweak : value + (size - tweak);
        tweakPending = false;
    }

    // V' as minimal big-endian octets (one byte for 0) in L's buffer.
    store16(value, own->left);
    // Stopping at the last byte leaves one octet for the value 0.
    std::uint32_t start = 0;
    while (start < kBlockLength - 1 && own->left[start] == 0)
        ++start;
    // The packers' direction follows the object's state, not the
    // output-size call: outside an encryption, decrypting.
    Direction stateDirection = Direction::Decrypt;
    qbr::fpecipher::directionOf(object, &stateDirection);
    const std::uint32_t code = qbr::fpecipher::packerCode(stateDirection);
    int status = fpe->UnpackData(ctx, fpe, code, kFPETextByFlags, own->left + start, kBlockLength - start,
                                 fpe->symbolCount, output, written);
    // Must follow UnpackData, which reads its input straight from own->left.
    wipeValue(own);
    return err.pass(status, __LINE__);
}

int init(const ErrorSite &err, ZkAlgorithmObject *object, ZkKeyObject *key) {
    CorxCipherClassCtx *classCtx = qbr::cipherCtxOf(object);
    CorxFPECtx *fpe = qbr::fpeCtxOf(classCtx);
    CorxLRFCOwn *own = ownOf(classCtx);
    // The old key is dropped before the new one is looked at, so a failed init leaves the object
    // without a key, not with the previous one.
    own->keyed = false;
    own->sized = false;
    qbr::wipeAndFree(object, own->key);
    own->key = nullptr;
    own->keyLength = 0;
    if (key == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    ZkItem *bytes = nullptr;
    if (int status = ZkGetKeyParam(key, ZkKeyParamAES, reinterpret_cast<void **>(&bytes)); status != 0)
        return err.pass(status, __LINE__);
    if (bytes == nullptr || bytes->data == nullptr)
        return err.raise(ZK_ERROR_INVALID_KEY_OBJ, __LINE__);
    // K1 has the caller's key's length and must be an AES key: refuse other
    // lengths here rather than at the first value.
    if (bytes->len != 16 && bytes->len != 24 && bytes->len != 32)
        return err.raise(ZK_ERROR_INVALID_KEY_LENGTH, __LINE__);
    ZkMemoryCtx *memory = qbr::memoryOf(object);
    // A private copy is needed because variant 1 hashes the key again at every update, long after
    // this call has returned.
    own->key = static_cast<unsigned char *>(memory->Malloc(bytes->len, memory, ZK_MEM_FLAG_NONE, "LRFCInit", __LINE__));
    if (own->key == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    std::memcpy(own->key, bytes->data, bytes->len);
    own->keyLength = bytes->len;
    fpe->keyNumber = key->keyNumber;
    fpe->secondKeyNumber = key->secondKeyNumber;
    // Variant 0 can derive K1 at once. Variant 1 has to wait for a text, as its Mx is known only
    // after an output-size call.
    if (own->variant == 0)
        return err.pass(LRFCKeySetup(object), __LINE__);
    return 0;
}

// K1 is the leading keyLength bytes of SHA-256 over the label, then with variant 1 the length and
// octets of Mx, then the key. The order of these updates defines K1, so changing it would make
// existing ciphertexts undecryptable.
int keySetup(const ErrorSite &err, ZkAlgorithmObject *object) {
    CorxLRFCOwn *own = ownOf(qbr::cipherCtxOf(object));
    // Stays false on every failure path, so update cannot run rounds under a stale K1.
    own->keyed = false;
    if (own->key == nullptr)
        return err.raise(ZK_ERROR_NO_KEY, __LINE__);
    ZkAlgorithmObject *sha = own->sha256;
    int status = ZkDigestInit(sha);
    if (status == 0)
        status = ZkDigestUpdate(sha, kKeyLabel, sizeof kKeyLabel);
    if (status == 0 && own->variant == 1) {
        // A 4-octet Mx enters the digest as the bytes 00 04 followed by its four octets.
        const unsigned char lengthBytes[2] = {0, static_cast<unsigned char>(own->largestLength % 256)};
        status = ZkDigestUpdate(sha, lengthBytes, 2);
        if (status == 0 && own->largestLength > 0)
            status = ZkDigestUpdate(sha, own->largest, own->largestLength);
    }
    if (status == 0)
        status = ZkDigestUpdate(sha, own->key, own->keyLength);
    ZkU32 digestLength = 0;
    if (status == 0)
        status = ZkDigestFinal(sha, nullptr, 0, own->digest, sizeof own->digest, &digestLength);
    if (status != 0) {
        OPENSSL_cleanse(own->digest, sizeof own->digest);
        return err.pass(status, __LINE__);
    }
    const qbr::aes::EcbCiphers &ciphers = qbr::aes::ecbCiphers();
    // The cipher chosen sets how many digest bytes are read as the key: 16, 24 or all 32.
    const EVP_CIPHER *cipher = own->keyLength == 16   ? ciphers.aes128
                               : own->keyLength == 24 ? ciphers.aes192
                                                      : ciphers.aes256;
    int ok = 0;
    // With padding on, OpenSSL would handle the single-block calls of LrfcRand2 as parts of a
    // padded message; here each call must give exactly one raw block.
    if (cipher != nullptr && own->rounds128 != nullptr)
        ok = EVP_EncryptInit_ex2(own->rounds128, cipher, own->digest, nullptr, nullptr) == 1 &&
             EVP_CIPHER_CTX_set_padding(own->rounds128, 0) == 1;
    // The cipher context has its own key schedule by now, so the digest holding K1 is wiped
    // whether or not the set-up worked.
    OPENSSL_cleanse(own->digest, sizeof own->digest);
    if (!ok)
        return err.raise(ZK_ERROR_GENERAL, __LINE__, "AES-ECB key set-up failed");
    own->keyed = true;
    return 0;
}

} // namespace

// Runs AES forwards for decryption as well, because a Feistel network inverts by repeating its
// round function. The context is keyed once and reused for each round, with no state carried
// between ECB blocks.
int LrfcRand2(CorxLRFCOwn *own, const unsigned char *source, unsigned char *work) {
    int length = 0;
    if (EVP_EncryptUpdate(own->rounds128, work, &length, source, static_cast<int>(kBlockLength)) != 1 ||
        length != static_cast<int>(kBlockLength))
        return ZK_ERROR_GENERAL;
    return 0;
}

int LRFCEncDecGetOutputSize(ZkAlgorithmObject *object, ZkU32 mode, const unsigned char *input, ZkU32 inputLength,
                            ZkU32 *outputSize, ZkU32 *leftover, ZkRandomObject *) {
    ErrorSite err(nullptr, object, kSource, "LRFCEncDecGetOutputSize");
    // The leading :: is needed because the parameter outputSize hides the function of that name.
    return qbr::guarded(err, [&] { return ::outputSize(err, object, mode, input, inputLength, outputSize, leftover); });
}

int LRFCInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    ErrorSite err(nullptr, object, kSource, "LRFCInit");
    return qbr::guarded(err, [&] { return init(err, object, key); });
}

// The input arguments are ignored: the value comes from the last output-size call, so a different
// text passed here has no effect.
int LRFCUpdate(ZkAlgorithmObject *object, ZkRandomObject *, const unsigned char *, ZkU32, unsigned char *output,
               ZkU32 *written) {
    ErrorSite err(nullptr, object, kSource, "LRFCUpdate");
    return qbr::guarded(err, [&] { return update(err, object, output, written); });
}

// Called from both init and update, which pass its status on through their own error sites.
int LRFCKeySetup(ZkAlgorithmObject *object) {
    ErrorSite err(nullptr, object, kSource, "LRFCKeySetup");
    return qbr::guarded(err, [&] { return keySetup(err, object); });
}
