// cbcimpl.cpp - cipher block chaining (NIST SP 800-38A section 6.2) on top
// of a block cipher's ECB functions.
#include <cstring>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/cbc/cbcimpl";

struct CbcCtx {
    std::uint32_t runState;
    std::uint32_t blockLength;
    unsigned char *vector;
    unsigned char *chain;
    CorxEncDecInit encryptInit;
    CorxEncDecUpdate encryptUpdate;
    CorxEncDecInit decryptInit;
    CorxEncDecUpdate decryptUpdate;
    unsigned char *saved;
    // chaining block, vector copy and saved block follow
};

CbcCtx *cbcOf(ZkAlgorithmObject *object) {
    CorxBlockClassCtx *block = qbr::block::classOf(object);
    return block == nullptr ? nullptr : static_cast<CbcCtx *>(block->record.feedbackCtx);
}

// Each Init restarts the chain from the vector at the first Update.
void startIfFresh(CbcCtx *cbc) {
    if (cbc->runState == kRunFresh) {
        std::memcpy(cbc->chain, cbc->vector, cbc->blockLength);
        cbc->runState = kRunRunning;
    }
}

int CBCEncryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    CbcCtx *cbc = cbcOf(object);
    cbc->runState = kRunFresh;
    return cbc->encryptInit(object, key);
}

int CBCDecryptInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    CbcCtx *cbc = cbcOf(object);
    cbc->runState = kRunFresh;
    return cbc->decryptInit(object, key);
}

int CBCEncryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                     unsigned char *output, ZkU32 *written) {
    CbcCtx *cbc = cbcOf(object);
    const std::uint32_t e = cbc->blockLength;
    *written = 0;
    startIfFresh(cbc);
    for (ZkU32 offset = 0; length - offset >= e; offset += e) {
        for (std::uint32_t i = 0; i < e; ++i)
            cbc->chain[i] ^= input[offset + i];
        ZkU32 done = 0;
        if (int status = cbc->encryptUpdate(object, random, cbc->chain, e, cbc->chain, &done); status != 0)
            return status;
        std::memcpy(output + offset, cbc->chain, e);
        *written += e;
    }
    return 0;
}

// Works in place: block by block, the ciphertext block is saved before its
// output overwrites it.  The cipher's update must take any whole number of
// blocks (every cipher of the class does).
int CBCDecryptUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
                     unsigned char *output, ZkU32 *written) {
    CbcCtx *cbc = cbcOf(object);
    const std::uint32_t e = cbc->blockLength;
    *written = 0;
    startIfFresh(cbc);
    const ZkU32 whole = length - length % e;
    if (input != output && whole > e) {
        // Separate buffers (the drivers never overlap them): the cipher
        // decrypts the whole run in one call, then each block is unchained
        // against the ciphertext block before it, still intact in input.
        ZkU32 done = 0;
        if (int status = cbc->decryptUpdate(object, random, input, whole, output, &done); status != 0)
            return status;
        for (std::uint32_t i = 0; i < e; ++i)
            output[i] ^= cbc->chain[i];
        for (ZkU32 i = e; i < whole; ++i)
            output[i] ^= input[i - e];
        std::memcpy(cbc->chain, input + whole - e, e);
        *written = whole;
        return 0;
    }
    for (ZkU32 offset = 0; length - offset >= e; offset += e) {
        std::memcpy(cbc->saved, input + offset, e);
        ZkU32 done = 0;
        if (int status = cbc->decryptUpdate(object, random, cbc->saved, e, output + offset, &done); status != 0)
            return status;
        for (std::uint32_t i = 0; i < e; ++i)
            output[offset + i] ^= cbc->chain[i];
        std::memcpy(cbc->chain, cbc->saved, e);
        *written += e;
    }
    return 0;
}

int destroyCbc(ZkObject *object, void *context) {
    qbr::wipeAndFree(object, context);
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkFeedbackCBC(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    const ZkFeedbackInfo *feedback = nullptr;
    CorxBlockClassCtx *block = nullptr;
    auto entry = qbr::block::feedbackEntry(kSource, "ZkFeedbackCBC", object, info, selector, feedback, block);
    return entry.run([&](qbr::ErrorSite &) {
        CorxCipherClassCtx &cls = block->cls;
        const std::uint32_t e = cls.plaintextBlockSize;
        auto *cbc =
            static_cast<CbcCtx *>(qbr::block::allocZeroed(object, sizeof(CbcCtx) + 3 * e, "SetObjectCBC", __LINE__));
        if (cbc == nullptr)
            return qbr::ErrorSite(nullptr, object, kSource, "SetObjectCBC").raise(ZK_ERROR_MEMORY, __LINE__);
        auto *blocks = reinterpret_cast<unsigned char *>(cbc + 1);
        cbc->runState = kRunFresh;
        cbc->blockLength = e;
        cbc->chain = blocks;
        cbc->vector = blocks + e;
        cbc->saved = blocks + 2 * e;
        std::memcpy(cbc->vector, feedback->vector.data, e);
        cbc->encryptInit = cls.EncryptInit;
        cbc->encryptUpdate = cls.EncryptUpdate;
        cbc->decryptInit = cls.DecryptInit;
        cbc->decryptUpdate = cls.DecryptUpdate;
        block->record.feedbackCtx = cbc;
        block->record.feedbackCtxDestroy = destroyCbc;
        cls.EncryptInit = CBCEncryptInit;
        cls.EncryptUpdate = CBCEncryptUpdate;
        cls.DecryptInit = CBCDecryptInit;
        cls.DecryptUpdate = CBCDecryptUpdate;
        cls.vector = cbc->vector;
        cls.vectorLength = e;
        cls.requiredVectorLength = e;
        cls.setupStage = kStageFeedbackSet;
        object->variant = static_cast<std::uint8_t>((object->variant & ~ZK_VARIANT_FEEDBACK_MASK) | ZK_FEEDBACK_CBC);
        return 0;
    });
}
