// cfbimpl.cpp - cipher feedback (NIST SP 800-38A section 6.3) with 1-bit,
// 8-bit and full-block segments.  The full-block form keeps a running
// keystream so that any length can be processed across Updates.  Both
// directions run the cipher's encrypt function.
#include <cstring>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/object/api_entry.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/cfb/cfbimpl";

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

int CFBInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    CfbCtx *cfb = cfbOf(object);
    cfb->runState = kRunFresh;
    return cfb->encryptInit(object, key);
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
        cls.EncryptInit = CFBInit;
        cls.DecryptInit = CFBInit;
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
        cls.vector = cfb->vector;
        cls.vectorLength = e;
        cls.requiredVectorLength = e;
        cls.plaintextBlockSize = 1;
        cls.ciphertextBlockSize = 1;
        cls.GetOutputSize = CorxStreamEncDecGetOutputSize;
        cls.setupStage = kStageFeedbackSet;
        object->variant = static_cast<std::uint8_t>((object->variant & ~ZK_VARIANT_FEEDBACK_MASK) | ZK_FEEDBACK_CFB);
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
