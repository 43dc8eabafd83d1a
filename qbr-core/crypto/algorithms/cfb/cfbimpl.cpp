// cfbimpl.cpp - cipher feedback (NIST SP 800-38A section 6.3) with 1-bit,
// 8-bit and full-block segments.  The full-block form keeps a running
// keystream so that any length can be processed across Updates.  Both
// directions run the cipher's encrypt function.
#include <cstring>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/algorithms/cbc/evp_feedback.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/cfb/cfbimpl";

using qbr::feedback::EvpMode;
using qbr::feedback::EvpRunner;

using FinalizeFunction = int (*)(ZkAlgorithmObject *object, ZkU32 event);

struct CfbCtx {
    std::uint32_t runState;
    std::uint32_t blockLength;
    unsigned char *vector;
    unsigned char *keystream;
    unsigned char *shiftRegister;
    std::uint32_t keystreamUsed;
    std::uint32_t feedbackBits;
    std::uint32_t bitsPerByte; // 8; 1 only inside ZkProcessCFBOneBit
    CorxEncDecInit encryptInit;
    CorxEncDecUpdate encryptUpdate;
    // AES only: the cipher's own Finalize, and EVP running the same segment
    // size over whole runs (see evp_feedback.h).
    FinalizeFunction innerFinalize;
    bool onEvp;
    EvpMode evpMode;
    EvpRunner runner;
    // keystream, shift register and vector copy follow
};

CfbCtx *cfbOf(ZkAlgorithmObject *object) {
    CorxBlockClassCtx *block = qbr::block::classOf(object);
    return block == nullptr ? nullptr : static_cast<CfbCtx *>(block->record.feedbackCtx);
}

void startIfFresh(CfbCtx *cfb) {
    if (cfb->runState == kRunFresh) {
        std::memcpy(cfb->shiftRegister, cfb->vector, cfb->blockLength);
        cfb->keystreamUsed = cfb->blockLength;
        cfb->runState = kRunRunning;
    }
}

// Both directions key the cipher for encryption; the EVP side is keyed for
// the direction of the run, since EVP's CFB decryption feeds back its input.
int cfbInit(ZkAlgorithmObject *object, ZkKeyObject *key, bool encrypting) {
    CfbCtx *cfb = cfbOf(object);
    cfb->runState = kRunFresh;
    qbr::feedback::forget(cfb->runner);
    if (int status = cfb->encryptInit(object, key); status != 0)
        return status;
    if (cfb->onEvp)
        qbr::feedback::remember(cfb->runner, cfb->evpMode, encrypting, key);
    return 0;
}

int CFBEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) { return cfbInit(object, key, true); }

int CFBDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) { return cfbInit(object, key, false); }

int CFBFinalize(ZkAlgorithmObject *object, ZkU32 event) {
    CfbCtx *cfb = cfbOf(object);
    if (cfb == nullptr)
        return 0;
    qbr::feedback::forget(cfb->runner);
    return cfb->innerFinalize != nullptr ? cfb->innerFinalize(object, event) : 0;
}

// Whether a run of length bytes goes to EVP: an AES key for it, buffers that
// are the same or apart, and a keyed context or a run long enough to repay
// keying one (the generic path costs a cipher call per block, byte or bit).
bool useEvp(const CfbCtx *cfb, const unsigned char *input, ZkU32 length, const unsigned char *output) {
    const ZkU32 threshold = cfb->evpMode == EvpMode::Cfb128 ? 128 : cfb->evpMode == EvpMode::Cfb8 ? 8 : 1;
    return cfb->runner.haveKey && length > 0 && (cfb->runner.keyed || length >= threshold) &&
           qbr::feedback::sameOrApart(input, output, length);
}

int evpFailed(ZkAlgorithmObject *object, const char *function, std::uint32_t line) {
    return qbr::ErrorSite(nullptr, object, kSource, function).raise(ZK_ERROR_GENERAL, line);
}

// A run of whole segments through EVP from the shift register.  Afterwards
// the register holds the last block of ciphertext (the register followed by
// the run's ciphertext, cut to its last block: right for every segment
// size), as the generic path would have left it.
bool evpRun(CfbCtx *cfb, const unsigned char *input, ZkU32 length, unsigned char *output, bool decrypting) {
    const std::uint32_t e = cfb->blockLength;
    const std::uint32_t keep = length < e ? length : e;
    unsigned char last[16];
    std::memcpy(last, input + length - keep, keep); // before an in-place run overwrites it
    if (!qbr::feedback::start(cfb->runner, cfb->shiftRegister) ||
        !qbr::feedback::run(cfb->runner, input, length, output))
        return false;
    const unsigned char *cipher = decrypting ? last : output + length - keep;
    std::memmove(cfb->shiftRegister, cfb->shiftRegister + keep, e - keep);
    std::memcpy(cfb->shiftRegister + e - keep, cipher, keep);
    if (cfb->evpMode == EvpMode::Cfb128) {
        // The keystream block of the last segment, all of it used.
        const unsigned char *out = output + length - e;
        for (std::uint32_t j = 0; j < e; ++j)
            cfb->keystream[j] = static_cast<unsigned char>(last[j] ^ out[j]);
    }
    return true;
}

int refill(ZkAlgorithmObject *object, ZkRandomObject *random, CfbCtx *cfb) {
    ZkU32 done = 0;
    return cfb->encryptUpdate(object, random, cfb->shiftRegister, cfb->blockLength, cfb->keystream, &done);
}

// Full-block segments.  The ciphertext byte (the output when encrypting, the
// input when decrypting) is read before the output is written, so in-place
// calls work.
int blockUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                unsigned char *output, ZkU32 *written, bool decrypting) {
    CfbCtx *cfb = cfbOf(object);
    const std::uint32_t e = cfb->blockLength;
    *written = 0;
    startIfFresh(cfb);
    ZkU32 i = 0;
    auto step = [&](std::uint32_t position) {
        unsigned char in = input[i];
        unsigned char out = static_cast<unsigned char>(in ^ cfb->keystream[position]);
        output[i] = out;
        cfb->shiftRegister[position] = decrypting ? in : out;
        ++i;
    };
    while (cfb->keystreamUsed < e && i < length)
        step(cfb->keystreamUsed++);
    if (const ZkU32 whole = (length - i) - (length - i) % e;
        useEvp(cfb, input + i, whole, output + i)) {
        if (!evpRun(cfb, input + i, whole, output + i, decrypting))
            return evpFailed(object, decrypting ? "CFBBlockDecrypt" : "CFBBlockEncrypt", __LINE__);
        i += whole;
    }
    while (length - i >= e) {
        if (int status = refill(object, random, cfb); status != 0)
            return status;
        for (std::uint32_t j = 0; j < e; ++j)
            step(j);
    }
    if (i < length) {
        if (int status = refill(object, random, cfb); status != 0)
            return status;
        std::uint32_t tail = length - i;
        for (std::uint32_t j = 0; j < tail; ++j)
            step(j);
        cfb->keystreamUsed = tail;
    }
    *written = length;
    return 0;
}

int byteUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
               unsigned char *output, ZkU32 *written, bool decrypting) {
    CfbCtx *cfb = cfbOf(object);
    const std::uint32_t e = cfb->blockLength;
    *written = length;
    startIfFresh(cfb);
    if (useEvp(cfb, input, length, output)) {
        if (!evpRun(cfb, input, length, output, decrypting)) {
            *written = 0;
            return evpFailed(object, decrypting ? "CFBByteDecrypt" : "CFBByteEncrypt", __LINE__);
        }
        return 0;
    }
    for (ZkU32 i = 0; i < length; ++i) {
        if (int status = refill(object, random, cfb); status != 0)
            return status;
        unsigned char in = input[i];
        unsigned char out = static_cast<unsigned char>(in ^ cfb->keystream[0]);
        output[i] = out;
        std::memmove(cfb->shiftRegister, cfb->shiftRegister + 1, e - 1);
        cfb->shiftRegister[e - 1] = decrypting ? in : out;
    }
    return 0;
}

// Shifts the register left by one bit, big-endian across the block, and
// puts bit into the lowest bit of the last byte.
void shiftInBit(unsigned char *reg, std::uint32_t e, unsigned bit) {
    for (std::uint32_t j = 0; j + 1 < e; ++j)
        reg[j] = static_cast<unsigned char>((reg[j] << 1) | (reg[j + 1] >> 7));
    reg[e - 1] = static_cast<unsigned char>((reg[e - 1] << 1) | (bit & 1u));
}

int bitUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
              unsigned char *output, ZkU32 *written, bool decrypting) {
    CfbCtx *cfb = cfbOf(object);
    const std::uint32_t e = cfb->blockLength;
    const int lowestBit = cfb->bitsPerByte == 1 ? 7 : 0;
    *written = length;
    startIfFresh(cfb);
    // Whole bytes only: one bit at a time (ZkProcessCFBOneBit) stays here.
    if (cfb->bitsPerByte == 8 && useEvp(cfb, input, length, output)) {
        if (!evpRun(cfb, input, length, output, decrypting)) {
            *written = 0;
            return evpFailed(object, decrypting ? "CFBBitDecrypt" : "CFBBitEncrypt", __LINE__);
        }
        return 0;
    }
    for (ZkU32 i = 0; i < length; ++i) {
        unsigned char in = input[i];
        unsigned char out = in;
        for (int b = 7; b >= lowestBit; --b) {
            if (int status = refill(object, random, cfb); status != 0)
                return status;
            unsigned inBit = (in >> b) & 1u;
            unsigned outBit = inBit ^ (cfb->keystream[0] >> 7);
            out = static_cast<unsigned char>((out & ~(1u << b)) | (outBit << b));
            shiftInBit(cfb->shiftRegister, e, decrypting ? inBit : outBit);
        }
        output[i] = out;
    }
    return 0;
}

#define CFB_UPDATE_PAIR(name, body)                                                                         \
    int name##Encrypt(ZkAlgorithmObject *o, ZkRandomObject *r, const unsigned char *in, ZkU32 n,             \
                      unsigned char *out, ZkU32 *w) {                                                       \
        return body(o, r, in, n, out, w, false);                                                            \
    }                                                                                                        \
    int name##Decrypt(ZkAlgorithmObject *o, ZkRandomObject *r, const unsigned char *in, ZkU32 n,             \
                      unsigned char *out, ZkU32 *w) {                                                       \
        return body(o, r, in, n, out, w, true);                                                             \
    }

CFB_UPDATE_PAIR(CFBBlock, blockUpdate)
CFB_UPDATE_PAIR(CFBByte, byteUpdate)
CFB_UPDATE_PAIR(CFBBit, bitUpdate)

int destroyCfb(ZkObject *object, void *context) {
    if (context != nullptr)
        qbr::feedback::release(static_cast<CfbCtx *>(context)->runner);
    qbr::wipeAndFree(object, context);
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkFeedbackCFB(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    const ZkFeedbackInfo *feedback = nullptr;
    CorxBlockClassCtx *block = nullptr;
    auto entry = qbr::block::feedbackEntry(kSource, "ZkFeedbackCFB", object, info, selector, feedback, block);
    return entry.run([&](qbr::ErrorSite &err) {
        CorxCipherClassCtx &cls = block->cls;
        const std::uint32_t e = cls.plaintextBlockSize;
        const std::uint32_t bits = feedback->feedbackBits;
        if (bits != 1 && bits != 8 && bits != 8 * e)
            return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, __LINE__);
        auto *cfb = static_cast<CfbCtx *>(
            qbr::block::allocZeroed(object, sizeof(CfbCtx) + 3 * e, "SetObjectCFB", __LINE__));
        if (cfb == nullptr)
            return qbr::ErrorSite(nullptr, object, kSource, "SetObjectCFB").raise(ZK_ERROR_MEMORY, __LINE__);
        auto *blocks = reinterpret_cast<unsigned char *>(cfb + 1);
        cfb->runState = kRunFresh;
        cfb->blockLength = e;
        cfb->keystream = blocks;
        cfb->shiftRegister = blocks + e;
        cfb->vector = blocks + 2 * e;
        cfb->keystreamUsed = e;
        cfb->feedbackBits = bits;
        cfb->bitsPerByte = 8;
        std::memcpy(cfb->vector, feedback->vector.data, e);
        cfb->encryptInit = cls.EncryptInit;
        cfb->encryptUpdate = cls.EncryptUpdate;
        block->record.feedbackCtx = cfb;
        block->record.feedbackCtxDestroy = destroyCfb;
        // AES: whole runs through EVP (evp_feedback.h).
        cfb->onEvp = qbr::feedback::runsOnEvp(object) && e == 16;
        cfb->evpMode = bits == 1 ? EvpMode::Cfb1 : bits == 8 ? EvpMode::Cfb8 : EvpMode::Cfb128;
        if (cfb->onEvp) {
            cfb->innerFinalize = cls.Finalize;
            cls.Finalize = CFBFinalize;
        }
        cls.EncryptInit = CFBEncryptInit;
        cls.DecryptInit = CFBDecryptInit;
        if (bits == 1) {
            cls.EncryptUpdate = CFBBitEncrypt;
            cls.DecryptUpdate = CFBBitDecrypt;
        } else if (bits == 8) {
            cls.EncryptUpdate = CFBByteEncrypt;
            cls.DecryptUpdate = CFBByteDecrypt;
        } else {
            cls.EncryptUpdate = CFBBlockEncrypt;
            cls.DecryptUpdate = CFBBlockDecrypt;
        }
        qbr::block::installFeedback(object, block, cfb->vector, ZK_FEEDBACK_CFB, true);
        return 0;
    });
}

extern "C" ZK_EXPORT int ZkProcessCFBOneBit(ZkAlgorithmObject *object, ZkRandomObject *random, ZkU32 bit,
                                           ZkU32 *result) {
    return qbr::Entry(kSource, "ZkProcessCFBOneBit")
        .recordAgainst(object)
        .notNull(object, result)
        .rule([&] { return qbr::isAlgorithmObject(object) && qbr::isCipherClass(object->algClass); },
              ZK_ERROR_INVALID_CIPHER_OBJ)
        .run([&](qbr::ErrorSite &err) -> int {
            const std::uint8_t state = object->state;
            const bool encrypting = state == ZK_ALG_STATE_ENCRYPT_INIT || state == ZK_ALG_STATE_ENCRYPT_UPDATED;
            const bool decrypting = state == ZK_ALG_STATE_DECRYPT_INIT || state == ZK_ALG_STATE_DECRYPT_UPDATED;
            CfbCtx *cfb = cfbOf(object);
            if ((!encrypting && !decrypting) || (object->variant & ZK_VARIANT_FEEDBACK_MASK) != ZK_FEEDBACK_CFB ||
                cfb == nullptr || cfb->feedbackBits != 1)
                return err.raise(ZK_ERROR_INVALID_CALL_ORDER, __LINE__);
            unsigned char in = static_cast<unsigned char>((bit & 1u) << 7);
            unsigned char out = 0;
            ZkU32 outLength = 0;
            cfb->bitsPerByte = 1;
            int status = encrypting ? ZkEncryptUpdate(object, random, &in, 1, &out, 1, &outLength)
                                    : ZkDecryptUpdate(object, random, &in, 1, &out, 1, &outLength);
            cfb->bitsPerByte = 8;
            if (status != 0)
                return err.pass(status, __LINE__);
            *result = (out >> 7) & 1u;
            return 0;
        });
}
