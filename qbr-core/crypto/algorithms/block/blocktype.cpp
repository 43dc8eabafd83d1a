// blocktype.cpp - assembly and destruction of block ciphers.
#include "qbr-core/crypto/algorithms/block/blocktype.h"

#include <cstring>

#include "qbr-core/crypto/object/libctx.h"
#include "qbr-core/crypto/util/error_site.h"
#include "quiblumo/zk_selectors.h"
#include "quiblumo/zk_status.h"

namespace {

// Builds a block cipher onto an algorithm object from a cipher setter, an optional feedback set-up
// and an optional padding set-up, and tears it down again. The zeroed class context is attached to
// the object first, so each set-up step can find it through classOf and fill in its part. The
// setup stage kept in that context enforces the order: cipher, then feedback, then completion. A
// failure after attachment goes through abandon, which detaches the context and runs the same
// destroy function as a normal release.
constexpr const char *kSource = "qbr-core/crypto/algorithms/block/blocktype";

// Runs the parts' destroy functions in the order the parts were built on
// top of each other, outermost last.  The vector buffer belongs to the
// feedback context and goes with it.
int BlockCipherClassCtxDestroy(ZkObject *object, void *classCtx) {
    auto *block = static_cast<CorxBlockClassCtx *>(classCtx);
    if (object == nullptr || block == nullptr)
        return 0;
    auto *algorithm = qbr::asAlgorithm(object);
    CorxCipherClassCtx &cls = block->cls;
    // Finalize comes first, while the cipher and feedback contexts still exist. Each pointer is
    // tested because a half-built cipher may have only some parts, and the block started out
    // zeroed.
    if (cls.Finalize != nullptr)
        cls.Finalize(algorithm, ZK_CIPHER_EVENT_AFTER_FINAL);
    if (block->record.cipherCtxDestroy != nullptr)
        block->record.cipherCtxDestroy(object, block->record.cipherCtx);
    if (block->record.feedbackCtxDestroy != nullptr)
        block->record.feedbackCtxDestroy(object, block->record.feedbackCtx);
    if (cls.PaddingInfoDestroy != nullptr)
        cls.PaddingInfoDestroy(object, cls.paddingInfo);
    qbr::wipeAndFree(object, cls.buffer);
    // The block goes last, since every pointer used above is read out of it.
    qbr::wipeAndFree(object, block);
    return 0;
}

// Undoes a half-built cipher: the object goes back to having no class and
// no driver accepts it.
void abandon(ZkAlgorithmObject *object) {
    // Both fields are copied out before they are cleared, so the context can still be destroyed
    // while the object no longer refers to it.
    void *classCtx = object->classCtx;
    CorxContextDestroy destroy = object->classCtxDestroy;
    object->algClass = 0;
    object->classCtx = nullptr;
    object->classCtxDestroy = nullptr;
    if (destroy != nullptr)
        destroy(object, classCtx);
    CorxMarkAlgorithmUnusable(object);
}

// A refused feedback or padding means the caller's info does not fit the
// cipher (ZK_ERROR_INVALID_ASSOCIATED_INFO); running out of memory is no fault of the info and stays
// ZK_ERROR_MEMORY, so that the caller can tell the two apart.
int setupFailure(const qbr::ErrorSite &err, int status, std::uint32_t line) {
    if (status == ZK_ERROR_MEMORY)
        return err.pass(status, line);
    return err.raise(ZK_ERROR_INVALID_ASSOCIATED_INFO, line);
}

} // namespace

namespace qbr::block {

CorxBlockClassCtx *classOf(ZkAlgorithmObject *object) {
    // The class check is what makes the cast below valid; an object of another class may carry a
    // different context type.
    if (object == nullptr || object->algClass != ZK_ALG_CLASS_BLOCK_CIPHER || object->classCtx == nullptr)
        return nullptr;
    return static_cast<CorxBlockClassCtx *>(object->classCtx);
}

void recordKeyBits(ZkAlgorithmObject *object, std::uint32_t keyBits) {
    if (CorxBlockClassCtx *block = classOf(object); block != nullptr)
        block->record.keyBits = keyBits;
}

// Returns 0 both for an object that is not a block cipher and for one whose key size was not
// recorded.
std::uint32_t keyBitsOf(ZkAlgorithmObject *object) {
    CorxBlockClassCtx *block = classOf(object);
    return block == nullptr ? 0 : block->record.keyBits;
}

// Also 0 while the CFB set-up itself is running, because the bits are stored only after that
// callback returns.
std::uint32_t feedbackBitsOf(ZkAlgorithmObject *object) {
    CorxBlockClassCtx *block = classOf(object);
    if (block == nullptr || (object->variant & ZK_VARIANT_FEEDBACK_MASK) != ZK_FEEDBACK_CFB)
        return 0;
    return block->record.feedbackBits;
}

// The zero fill matters to callers: null function pointers mean "not supplied" to the destroy
// function and to the defaults filled in at the end of assembly. The object must not be null.
void *allocZeroed(ZkAlgorithmObject *object, std::uint32_t size, const char *function, std::uint32_t line) {
    ZkLibCtx *ctx = qbr::header(object)->libCtx;
    void *block = qbr::tableAlloc(ctx->memory, size, 0, function, line);
    if (block != nullptr)
        std::memset(block, 0, size);
    return block;
}

void markUnusable(void *object) { CorxMarkAlgorithmUnusable(static_cast<ZkAlgorithmObject *>(object)); }

// The order of these tests matters, as the later rules use the block that an earlier one looked
// up. Those tests are lambdas because check has its condition evaluated before the call, when
// block is not yet set. The references feedback and block are outputs, meaningful only if every
// rule passed.
qbr::Entry feedbackEntry(const char *source, const char *function, ZkAlgorithmObject *object, void *info,
                         ZkU32 selector, const ZkFeedbackInfo *&feedback, CorxBlockClassCtx *&block) {
    qbr::Entry entry(source, function);
    entry.recordAgainst(object)
        .onFailure(markUnusable, object)
        .check(selector == ZK_SEL_FEEDBACK_SETUP, ZK_ERROR_INVALID_TYPE)
        .check(object != nullptr && info != nullptr && *static_cast<void **>(info) != nullptr,
               ZK_ERROR_INVALID_ASSOCIATED_INFO)
        .rule([&] { return (block = classOf(object)) != nullptr; }, ZK_ERROR_INVALID_TYPE)
        .rule([&] { return block->cls.setupStage == kStageCipherSet; }, ZK_ERROR_INVALID_SET)
        .rule(
            [&] {
                // Feedback needs a real block, equal in size on both sides; a cipher with block
                // size 1 is refused.
                return block->cls.plaintextBlockSize > 1 &&
                       block->cls.plaintextBlockSize == block->cls.ciphertextBlockSize;
            },
            ZK_ERROR_INVALID_SET)
        .rule(
            [&] {
                // The info argument is the address of a pointer, hence the double indirection. The
                // vector must be exactly one block: with 16-byte blocks, 8 or 17 bytes are
                // refused.
                feedback = *static_cast<const ZkFeedbackInfo *const *>(info);
                return feedback->vector.data != nullptr && feedback->vector.len == block->cls.plaintextBlockSize;
            },
            ZK_ERROR_INVALID_ASSOCIATED_INFO);
    return entry;
}

void installFeedback(ZkAlgorithmObject *object, CorxBlockClassCtx *block, unsigned char *vector,
                     std::uint8_t feedbackMode, bool streamMode) {
    CorxCipherClassCtx &cls = block->cls;
    // Saved before stream mode overwrites the block size: a 16-byte cipher then has block size 1
    // but still requires a 16-byte vector.
    const std::uint32_t e = cls.plaintextBlockSize;
    cls.vector = vector;
    cls.vectorLength = e;
    cls.requiredVectorLength = e;
    if (streamMode) {
        // With both sizes at 1, the assembly below allocates no block buffer.
        cls.plaintextBlockSize = 1;
        cls.ciphertextBlockSize = 1;
        cls.GetOutputSize = CorxStreamEncDecGetOutputSize;
    }
    cls.setupStage = kStageFeedbackSet;
    // Replaces only the feedback bits; other variant bits survive.
    object->variant = static_cast<std::uint8_t>((object->variant & ~ZK_VARIANT_FEEDBACK_MASK) | feedbackMode);
}

} // namespace qbr::block

int CorxAlgorithmSetBlockCipher(ZkAlgorithmObject *object, CorxCipherSetter setter, const ZkBlockCipherInfo *info) {
    qbr::ErrorSite err(nullptr, object, kSource, "CorxAlgorithmSetBlockCipher");
    if (object == nullptr || setter == nullptr || info == nullptr)
        return err.raise(ZK_ERROR_NULL_ARG, __LINE__);
    auto *block = static_cast<CorxBlockClassCtx *>(
        qbr::block::allocZeroed(object, sizeof(CorxBlockClassCtx), "CorxAlgorithmSetBlockCipher", __LINE__));
    if (block == nullptr)
        return err.raise(ZK_ERROR_MEMORY, __LINE__);
    block->cls.inner = &block->record;
    block->cls.setupStage = kStageCipherRunning;
    // Attached before the setter runs, so that classOf works inside it and abandon has something
    // to destroy.
    object->algClass = ZK_ALG_CLASS_BLOCK_CIPHER;
    object->classCtx = block;
    object->classCtxDestroy = BlockCipherClassCtxDestroy;
    CorxCipherClassCtx &cls = block->cls;

    if (int status = setter(object, info->cipherInfo, ZK_SEL_BLOCK_CIPHER_SETUP); status != 0) {
        abandon(object);
        return err.pass(status, __LINE__);
    }
    if (info->feedback != nullptr) {
        // The callback gets the address of a local copy, so changing the pointer leaves the
        // caller's const info alone.
        void *feedbackInfo = info->feedbackInfo;
        if (int status = info->feedback(object, &feedbackInfo, ZK_SEL_FEEDBACK_SETUP); status != 0) {
            abandon(object);
            return setupFailure(err, status, __LINE__);
        }
        // The CFB set-up has accepted these bits; kept so that the segment
        // size can be written into the cipher's identifier.
        if ((object->variant & ZK_VARIANT_FEEDBACK_MASK) == ZK_FEEDBACK_CFB && info->feedbackInfo != nullptr)
            block->record.feedbackBits = static_cast<const ZkFeedbackInfo *>(info->feedbackInfo)->feedbackBits;
    } else {
        // A variant already chosen by the setter is kept. The stage is advanced here because no
        // feedback set-up does it.
        if (object->variant == 0)
            object->variant = ZK_FEEDBACK_NONE;
        cls.setupStage = kStageFeedbackSet;
    }
    if (info->padding != nullptr) {
        void *paddingInfo = info->paddingInfo;
        if (int status = info->padding(object, &paddingInfo, ZK_SEL_PADDING_SETUP); status != 0) {
            abandon(object);
            return setupFailure(err, status, __LINE__);
        }
    } else {
        object->variant |= ZK_VARIANT_NO_PADDING;
    }
    // The buffer holds the larger of the two blocks: sizes 16 and 24 give 24 bytes.
    if (cls.plaintextBlockSize != 1 || cls.ciphertextBlockSize != 1) {
        std::uint32_t size = cls.plaintextBlockSize > cls.ciphertextBlockSize ? cls.plaintextBlockSize
                                                                                : cls.ciphertextBlockSize;
        cls.buffer = static_cast<unsigned char *>(
            qbr::block::allocZeroed(object, size, "CorxAlgorithmSetBlockCipher", __LINE__));
        if (cls.buffer == nullptr) {
            abandon(object);
            return err.raise(ZK_ERROR_MEMORY, __LINE__);
        }
    }
    // Only empty slots get defaults, so the stream size function from installFeedback stays.
    if (cls.GetOutputSize == nullptr)
        cls.GetOutputSize = CorxDefaultEncDecGetOutputSize;
    if (cls.WrapSymKey == nullptr)
        cls.WrapSymKey = CorxDefaultWrapSymKey;
    if (cls.UnwrapSymKey == nullptr)
        cls.UnwrapSymKey = CorxDefaultUnwrapSymKey;
    // Set last, after every step that can fail.
    cls.setupStage = ZK_CIPHER_SETUP_COMPLETE;
    return 0;
}
