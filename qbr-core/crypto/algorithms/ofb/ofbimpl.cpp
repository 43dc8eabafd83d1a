// ofbimpl.cpp - output feedback (NIST SP 800-38A section 6.4) with a running
// keystream: one update serves both directions, any length per call.
#include <cstring>

#include "qbr-core/crypto/algorithms/block/blocktype.h"
#include "qbr-core/crypto/algorithms/cbc/evp_feedback.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_status.h"

namespace {

constexpr const char *kSource = "qbr-core/crypto/algorithms/ofb/ofbimpl";

using FinalizeFunction = int (*)(ZkAlgorithmObject *object, ZkU32 event);

// A run of at least this many bytes is worth keying the EVP context for;
// once keyed, any whole block goes there.
constexpr std::uint32_t kEvpRunThreshold = 128;

struct OfbCtx {
    std::uint32_t runState;
    std::uint32_t blockLength;
    unsigned char *vector;
    unsigned char *keystream;
    std::uint32_t keystreamUsed;
    CorxEncDecInit encryptInit;
    CorxEncDecUpdate encryptUpdate;
    // AES only: the cipher's own Finalize, and EVP running OFB over whole
    // blocks (see evp_feedback.h).
    FinalizeFunction innerFinalize;
    bool onEvp;
    qbr::feedback::EvpRunner runner;
    // keystream block and vector copy follow
};

OfbCtx *ofbOf(ZkAlgorithmObject *object) {
    CorxBlockClassCtx *block = qbr::block::classOf(object);
    return block == nullptr ? nullptr : static_cast<OfbCtx *>(block->record.feedbackCtx);
}

int OFBInit(ZkAlgorithmObject *object, ZkKeyObject *key) {
    OfbCtx *ofb = ofbOf(object);
    ofb->runState = kRunFresh;
    qbr::feedback::forget(ofb->runner);
    if (int status = ofb->encryptInit(object, key); status != 0)
        return status;
    if (ofb->onEvp)
        qbr::feedback::remember(ofb->runner, qbr::feedback::EvpMode::Ofb, true, key);
    return 0;
}

int OFBFinalize(ZkAlgorithmObject *object, ZkU32 event) {
    OfbCtx *ofb = ofbOf(object);
    if (ofb == nullptr)
        return 0;
    qbr::feedback::forget(ofb->runner);
    return ofb->innerFinalize != nullptr ? ofb->innerFinalize(object, event) : 0;
}

// Whole blocks through EVP from the current keystream block; the last
// keystream block, all of it used, comes back as input ^ output.
bool evpRun(OfbCtx *ofb, const unsigned char *input, ZkU32 whole, unsigned char *output) {
    const std::uint32_t e = ofb->blockLength;
    unsigned char last[16];
    std::memcpy(last, input + whole - e, e); // before an in-place run overwrites it
    if (!qbr::feedback::start(ofb->runner, ofb->keystream) ||
        !qbr::feedback::run(ofb->runner, input, whole, output))
        return false;
    const unsigned char *out = output + whole - e;
    for (std::uint32_t j = 0; j < e; ++j)
        ofb->keystream[j] = static_cast<unsigned char>(last[j] ^ out[j]);
    return true;
}

int OFBUpdate(ZkAlgorithmObject *object, ZkRandomObject *random, const unsigned char *input, ZkU32 length,
              unsigned char *output, ZkU32 *written) {
    OfbCtx *ofb = ofbOf(object);
    const std::uint32_t e = ofb->blockLength;
    *written = 0;
    if (ofb->runState == kRunFresh) {
        std::memcpy(ofb->keystream, ofb->vector, e);
        ofb->keystreamUsed = e;
        ofb->runState = kRunRunning;
    }
    auto next = [&]() {
        ZkU32 done = 0;
        return ofb->encryptUpdate(object, random, ofb->keystream, e, ofb->keystream, &done);
    };
    ZkU32 i = 0;
    while (ofb->keystreamUsed < e && i < length) {
        output[i] = static_cast<unsigned char>(input[i] ^ ofb->keystream[ofb->keystreamUsed++]);
        ++i;
    }
    if (const ZkU32 whole = (length - i) - (length - i) % e;
        ofb->runner.haveKey && whole > 0 && (ofb->runner.keyed || whole >= kEvpRunThreshold) &&
        qbr::feedback::sameOrApart(input + i, output + i, whole)) {
        if (!evpRun(ofb, input + i, whole, output + i))
            return qbr::ErrorSite(nullptr, object, kSource, "OFBUpdate").raise(ZK_ERROR_GENERAL, __LINE__);
        i += whole;
    }
    while (length - i >= e) {
        if (int status = next(); status != 0)
            return status;
        for (std::uint32_t j = 0; j < e; ++j, ++i)
            output[i] = static_cast<unsigned char>(input[i] ^ ofb->keystream[j]);
    }
    if (i < length) {
        if (int status = next(); status != 0)
            return status;
        std::uint32_t tail = length - i;
        for (std::uint32_t j = 0; j < tail; ++j, ++i)
            output[i] = static_cast<unsigned char>(input[i] ^ ofb->keystream[j]);
        ofb->keystreamUsed = tail;
    }
    *written = length;
    return 0;
}

int destroyOfb(ZkObject *object, void *context) {
    if (context != nullptr)
        qbr::feedback::release(static_cast<OfbCtx *>(context)->runner);
    qbr::wipeAndFree(object, context);
    return 0;
}

} // namespace

extern "C" ZK_EXPORT int ZkFeedbackOFB(ZkAlgorithmObject *object, void *info, ZkU32 selector) {
    const ZkFeedbackInfo *feedback = nullptr;
    CorxBlockClassCtx *block = nullptr;
    auto entry = qbr::block::feedbackEntry(kSource, "ZkFeedbackOFB", object, info, selector, feedback, block);
    return entry.run([&](qbr::ErrorSite &) {
        CorxCipherClassCtx &cls = block->cls;
        const std::uint32_t e = cls.plaintextBlockSize;
        auto *ofb = static_cast<OfbCtx *>(
            qbr::block::allocZeroed(object, sizeof(OfbCtx) + 2 * e, "SetObjectOFB", __LINE__));
        if (ofb == nullptr)
            return qbr::ErrorSite(nullptr, object, kSource, "SetObjectOFB").raise(ZK_ERROR_MEMORY, __LINE__);
        auto *blocks = reinterpret_cast<unsigned char *>(ofb + 1);
        ofb->runState = kRunFresh;
        ofb->blockLength = e;
        ofb->keystream = blocks;
        ofb->vector = blocks + e;
        ofb->keystreamUsed = e;
        std::memcpy(ofb->vector, feedback->vector.data, e);
        ofb->encryptInit = cls.EncryptInit;
        ofb->encryptUpdate = cls.EncryptUpdate;
        block->record.feedbackCtx = ofb;
        block->record.feedbackCtxDestroy = destroyOfb;
        // AES: whole blocks through EVP (evp_feedback.h).
        ofb->onEvp = qbr::feedback::runsOnEvp(object) && e == 16;
        if (ofb->onEvp) {
            ofb->innerFinalize = cls.Finalize;
            cls.Finalize = OFBFinalize;
        }
        cls.EncryptInit = OFBInit;
        cls.DecryptInit = OFBInit;
        cls.EncryptUpdate = OFBUpdate;
        cls.DecryptUpdate = OFBUpdate;
        qbr::block::installFeedback(object, block, ofb->vector, ZK_FEEDBACK_OFB, true);
        return 0;
    });
}
